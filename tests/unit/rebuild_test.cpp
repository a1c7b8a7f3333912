// The rebuild pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive/rebuild.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "support/fixture.h"
#include "support/raised.h"

namespace {

using fixture::ScratchDir;

using support::RaisedWithDetail;

// The pass with a data step that writes nothing and claims `claimed` bytes.
std::string RebuildClaiming(const ScratchDir& dir, std::uint64_t claimed) {
  // The source entry has ID 7, offset 276 and size 1. That size plays no part in the outcome: the
  // pass records what the data step returns.
  arkFileMap source;
  source.AddEntry(7, 276, 1);
  platform::File map = platform::File::OpenWrite((dir / "b.hf").c_str());
  platform::File pack = platform::File::OpenWrite((dir / "b.pf").c_str());
  // The step ignores the room it is offered and just returns its claim, so the limit tested here
  // is the one RebuildArchive applies to the returned count, not one kept by a copying step.
  return RaisedWithDetail([&] {
    RebuildArchive(
        source, map, pack,
        [&](const arkFileMapEntry&, platform::BufferedWriter&, std::uint64_t) { return claimed; });
  });
}

// The entry's data starts at 276: it may end at 4 GiB, not one byte later,
// whatever its size field could hold.
TEST(RebuildArchive, EntriesMustEndWithin4GiB) {
  // This is 4294967296 - 276 = 4294967020, the largest size whose end lands exactly on 4 GiB.
  const std::uint64_t fits = (UINT64_C(1) << 32) - 276;
  struct Case {
    std::uint64_t claimed;
    std::string raised;
  };
  // For a refused claim, the expected text is the end position, 276 + claimed: UINT32_MAX gives
  // 4294967571 although it fits a 32-bit size field, and 4 GiB gives 4294967572 although it would
  // wrap to a size of 0.
  for (const Case& c : {Case{fits, "nothing"}, Case{fits + 1, "4294967297"},
                        Case{UINT32_MAX, "4294967571"}, Case{UINT64_C(1) << 32, "4294967572"}}) {
    ScratchDir dir;
    const std::string raised = RebuildClaiming(dir, c.claimed);
    if (c.raised == "nothing") {
      EXPECT_EQ(raised, "nothing");
      // The record carries the claimed size in place of the source's 1, and the offset is still
      // 276 as this is the first entry.
      EXPECT_EQ(fixture::ReadFile(dir / "b.hf"),
                fixture::MapBytes({fixture::Rec(7, 276, static_cast<std::uint32_t>(c.claimed))}));
      continue;
    }
    // The message names the pack, not the map, and gives the end computed in 64 bits; a 32-bit sum
    // would show 1 for the first refused claim.
    EXPECT_EQ(raised, "WriteFileFailed: cannot write " + (dir / "b.pf") +
                          ": entry 7 would end at byte " + c.raised +
                          ", past the 4 GiB that every reader of the format can reach")
        << c.claimed;
    // Nothing of the record, wrapped or not, reached the map.
    EXPECT_EQ(fixture::ReadFile(dir / "b.hf").size(), 0u) << c.claimed;
  }
}

// Entries left out leave no trace: the count, the records and the pack
// hold only the others, in their order, with positions as if the others
// had been alone.
TEST(RebuildArchive, LeavesOutTheEntriesNamed) {
  // The IDs are deliberately unsorted, one entry is empty and one has the largest 32-bit ID, so
  // sorting the records or dropping empty data would show up in the comparison.
  const std::vector<fixture::Entry> entries = {
      {7, "hello"}, {3, "ten bytes."}, {0, ""}, {4294967295u, "z"}};
  const fixture::Pair source = fixture::BuildPair(entries);
  struct Case {
    std::string name;
    std::set<std::uint32_t> leftOut;
  };
  // The sets cover both ends, neighbours in the middle, everything, and IDs the map does not hold,
  // which must change nothing.
  for (const Case& c :
       {Case{"none", {}}, Case{"first", {7}}, Case{"last", {4294967295u}},
        Case{"middle_and_empty", {3, 0}}, Case{"all_but_one", {7, 3, 0}},
        Case{"every_entry", {7, 3, 0, 4294967295u}}, Case{"ids_not_in_the_map", {1, 8}}}) {
    ScratchDir dir;
    fixture::WriteFile(dir / "a.hf", source.map);
    fixture::WriteFile(dir / "a.pf", source.pack);
    arkFileMap map;
    map.ReadFromFile((dir / "a.hf").c_str());
    platform::File sourcePack = platform::File::OpenRead((dir / "a.pf").c_str());
    platform::File destMap = platform::File::OpenWrite((dir / "b.hf").c_str());
    platform::File destPack = platform::File::OpenWrite((dir / "b.pf").c_str());
    std::vector<std::uint32_t> stepped;
    // The last argument is the filter: returning true leaves the entry out. The step notes each ID
    // it is called with, and its returned byte count becomes the size in the new record.
    RebuildArchive(
        map, destMap, destPack,
        [&](const arkFileMapEntry& entry, platform::BufferedWriter& pack, std::uint64_t room) {
          stepped.push_back(entry.GetID());
          return CopyEntryData(sourcePack, entry, pack, room);
        },
        {}, [&](const arkFileMapEntry& entry) { return c.leftOut.contains(entry.GetID()); });
    std::vector<fixture::Entry> kept;
    std::vector<std::uint32_t> keptIDs;
    for (const fixture::Entry& entry : entries) {
      if (c.leftOut.contains(entry.id)) continue;
      kept.push_back(entry);
      keptIDs.push_back(entry.id);
    }
    // The expected pair is built from the kept entries alone, so a gap left in the pack or an
    // offset carried over from the source map makes the bytes differ.
    const fixture::Pair expected = fixture::BuildPair(kept);
    EXPECT_EQ(fixture::ReadFile(dir / "b.hf"), expected.map) << c.name;
    EXPECT_EQ(fixture::ReadFile(dir / "b.pf"), expected.pack) << c.name;
    // A left-out entry's data is never asked for.
    EXPECT_EQ(stepped, keptIDs) << c.name;
  }
}

// The entry asks for 5 bytes at offset 276, but the pack file is only the 5 bytes of "short", so
// the copy fails while reading. The site is handed both to the copy inside the step and to the
// pass, and the exception must carry that file and line.
TEST(RebuildArchive, ReportsTheCallersSite) {
  ScratchDir dir;
  arkFileMap source;
  source.AddEntry(7, 276, 5);
  fixture::WriteFile(dir / "a.pf", "short");
  platform::File sourcePack = platform::File::OpenRead((dir / "a.pf").c_str());
  platform::File map = platform::File::OpenWrite((dir / "b.hf").c_str());
  platform::File pack = platform::File::OpenWrite((dir / "b.pf").c_str());
  const kuSite site{"caller.cpp", 42};
  try {
    RebuildArchive(
        source, map, pack,
        [&](const arkFileMapEntry& entry, platform::BufferedWriter& writer, std::uint64_t room) {
          return CopyEntryData(sourcePack, entry, writer, room, site);
        },
        {}, {}, site);
    // Without this, a copy that raised nothing would let the test pass, since the checks are all
    // in the handler.
    FAIL() << "a range past the end of the pack was copied";
  } catch (const kuException& error) {
    EXPECT_STREQ(error.GetName(), "ReadFileFailed");
    EXPECT_STREQ(error.GetSourceFile(), "caller.cpp");
    EXPECT_EQ(error.GetSourceLine(), 42);
  }
}

}  // namespace
