// The check of a pair whose pack passes in order as it is written says what
// the check of a pack on disk says, however the bytes are cut into parts: a
// lead block split between parts, parts of one byte, entries at a part's
// very start or end, maps out of pack order, and faults of every kind.
#include "archive/pairCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"

namespace {

using fixture::Bytes;
using fixture::Rec;

const Bytes kHeader = fixture::U32(16) + fixture::U32(0);
const Bytes kLead(268, ' ');

struct Case {
  std::string name;
  std::vector<fixture::Record> records;
  Bytes pack;
  std::string problem;  // empty: every entry fits
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  // Entries at 276 (9 bytes), 553 (5 bytes) and 826 (3 bytes); 829 bytes.
  const Bytes pack = kHeader + kLead + "entry one" + kLead + "two!!" + kLead + "3rd";
  Bytes firstByte = pack;
  firstByte[553 - 268] = 'x';  // the first byte of the second entry's lead block
  Bytes lastByte = pack;
  lastByte[552] = '\0';  // its last byte
  const std::string noLead = "entry 1 (ID 2): no lead block of 268 spaces before its data at ";
  const std::string pastEnd = "reach past the end of the pack file (829 bytes)";
  return {
      {"Fit", {Rec(1, 276, 9), Rec(2, 553, 5), Rec(3, 826, 3)}, pack, ""},
      {"OutOfOrderAndShared",
       {Rec(3, 826, 3), Rec(1, 276, 9), Rec(4, 276, 9), Rec(2, 553, 5), Rec(5, 900, 0)},
       pack,
       ""},
      {"LeadBlockFirstByte",
       {Rec(1, 276, 9), Rec(2, 553, 5), Rec(3, 826, 3)},
       firstByte,
       noLead + "offset 553"},
      {"LeadBlockLastByte", {Rec(1, 276, 9), Rec(2, 553, 5)}, lastByte, noLead + "offset 553"},
      {"AtTheStart", {Rec(1, 276, 9), Rec(2, 0, 4)}, pack, noLead + "offset 0"},
      {"InsideTheHeader", {Rec(1, 276, 9), Rec(2, 4, 4)}, pack, noLead + "offset 4"},
      {"PastTheEnd",
       {Rec(1, 276, 9), Rec(2, 826, 4)},
       pack,
       "entry 1 (ID 2): offset 826 and size 4 " + pastEnd},
      // The first entry in map order is named, whatever comes first in the
      // pack, and whichever half of the check finds it.
      {"RangeFaultFirstInMap",
       {Rec(1, 826, 40), Rec(2, 280, 4)},
       pack,
       "entry 0 (ID 1): offset 826 and size 40 " + pastEnd},
      {"LeadFaultFirstInMap",
       {Rec(3, 826, 3), Rec(2, 280, 4), Rec(1, 826, 40)},
       pack,
       "entry 1 (ID 2): no lead block of 268 spaces before its data at offset 280"},
  };
}

class PassingPackCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(PassingPackCheckTest, SaysWhatTheCheckOfThePackOnDiskSays) {
  const Case& c = GetParam();
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "p.pf", c.pack);
  arkFileMap map;
  const Bytes mapBytes = fixture::MapBytes(c.records);
  map.ReadFromBytes("m.hf",
                    {reinterpret_cast<const unsigned char*>(mapBytes.data()), mapBytes.size()});
  platform::File file = platform::File::OpenRead((dir / "p.pf").c_str());
  PackBytes onDisk(file, file.Size());
  EXPECT_EQ(FirstUnfitEntry(map, onDisk, nullptr), c.problem);
  for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{267}, std::size_t{268},
                                 std::size_t{269}, c.pack.size()}) {
    PassingPackCheck check(map, c.pack.size());
    for (std::size_t at = 0; at < c.pack.size(); at += part) {
      const std::size_t size = std::min(part, c.pack.size() - at);
      check.Pass({reinterpret_cast<const std::byte*>(c.pack.data()) + at, size});
    }
    EXPECT_EQ(check.Problem(), c.problem) << "parts of " << part;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, PassingPackCheckTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
