/*
 * Pins the file map's record bytes and the behaviour of its entries: adding, looking up, removing
 * and loading. The map is driven through its public calls, and the helper that lists IDs in
 * position order shows both content and order at once. Errors are compared by kind name, with
 * "nothing" standing for no error. The loading tests write generated maps to a scratch directory
 * and check which entries survive a failure as well as which error was raised.
 */
#include "filemap/arkFileMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "filemap/layout.h"
#include "kuException.h"
#include "support/fixture.h"
#include "support/raised.h"
#include "support/sources.h"

namespace {

using fixture::MapBytes;
using fixture::Rec;

using support::RaisedName;

std::vector<std::uint32_t> IDs(const arkFileMap& map) {
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < map.GetEntryCount(); ++i) ids.push_back(map.GetEntryAt(i)->GetID());
  return ids;
}

TEST(Layout, PinsTheBytesOfARecord) {
  // The record of an entry with ID 7 whose five bytes start at 276, the first
  // data byte of a pack: first 1, size 5, second size 5, id 7, offset 276, last 0.
  const unsigned char expected[24] = {1, 0, 0, 0, 5,    0, 0, 0, 5, 0, 0, 0,
                                      7, 0, 0, 0, 0x14, 1, 0, 0, 0, 0, 0, 0};
  unsigned char bytes[24];
  // 276 is 0x114, stored low byte first as 0x14, 1, 0, 0. Decoding below starts from the literal
  // bytes, not from this result, so an encoder and decoder that were wrong in the same way would
  // still fail.
  layout::EncodeMapRecord(bytes, {1, 5, 5, 7, 276, 0});
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
  const layout::MapRecord back = layout::DecodeMapRecord(expected);
  EXPECT_EQ(back.size, 5u);
  EXPECT_EQ(back.id, 7u);
  EXPECT_EQ(back.offset, 276u);
  unsigned char big[4];
  // Four different bytes, so any change of byte order shows.
  layout::StoreU32(big, 0x12345678);
  EXPECT_EQ(big[0], 0x78);
  EXPECT_EQ(big[3], 0x12);
}

TEST(arkFileMap, AddAndLookUp) {
  arkFileMap map;
  map.AddEntry(5, 100, 10);
  // The map takes over an entry it accepts, so nothing here deletes it.
  map.AddEntry(new arkFileMapEntry(3, 200, 20));
  ASSERT_EQ(map.GetEntryCount(), 2);
  // Order is that of insertion, not of ID: 5 stays ahead of 3.
  EXPECT_EQ(IDs(map), (std::vector<std::uint32_t>{5, 3}));
  const arkFileMapEntry* found = map.GetEntryWithID(3);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetOffset(), 200u);
  EXPECT_EQ(found->GetSize(), 20u);
  EXPECT_EQ(map.GetEntryAt(1), found);
  EXPECT_TRUE(map.HasEntryWithID(5));
  EXPECT_FALSE(map.HasEntryWithID(4));
  EXPECT_EQ(map.GetEntryWithID(4), nullptr);
}

// A refused addition must neither replace the entry already there nor take over the one offered.
// Both ways of adding are tried with the ID in use.
TEST(arkFileMap, RefusesDuplicatesAndLeavesTheEntryWithItsCaller) {
  arkFileMap map;
  map.AddEntry(5, 1, 2);
  EXPECT_EQ(RaisedName([&] { map.AddEntry(5, 3, 4); }), "InvalidParam");
  // The unique_ptr keeps ownership while get() lends the raw pointer. If the map kept or deleted a
  // refused entry, it would be freed twice.
  auto refused = std::make_unique<arkFileMapEntry>(5, 7, 8);
  EXPECT_EQ(RaisedName([&] { map.AddEntry(refused.get()); }), "InvalidParam");
  EXPECT_EQ(refused->GetSize(), 8u);  // still the caller's, still usable
  EXPECT_EQ(RaisedName([&] { map.AddEntry(nullptr); }), "InvalidParam");
  EXPECT_EQ(map.GetEntryCount(), 1);
  EXPECT_EQ(map.GetEntryWithID(5)->GetOffset(), 1u);
}

// Valid positions run from 0 to count - 1, so an empty map refuses even 0, and with one entry both
// neighbours of 0 are refused.
TEST(arkFileMap, GetEntryAtChecksTheIndex) {
  arkFileMap map;
  EXPECT_EQ(RaisedName([&] { map.GetEntryAt(0); }), "InvalidParam");
  map.AddEntry(1, 0, 0);
  EXPECT_EQ(RaisedName([&] { map.GetEntryAt(-1); }), "InvalidParam");
  EXPECT_EQ(RaisedName([&] { map.GetEntryAt(1); }), "InvalidParam");
  EXPECT_EQ(RaisedName([&] { map.GetEntryAt(0); }), "nothing");
}

TEST(arkFileMap, RemoveEntry) {
  arkFileMap map;
  arkFileMap other;
  map.AddEntry(1, 0, 0);
  map.AddEntry(2, 0, 0);
  map.AddEntry(3, 0, 0);
  other.AddEntry(2, 0, 0);
  EXPECT_EQ(RaisedName([&] { map.RemoveEntry(nullptr); }), "InvalidParam");
  // Removal goes by the entry object, not its ID: this map has an ID 2 of its own, yet the other
  // map's entry with that ID is refused and both maps stay whole.
  EXPECT_EQ(RaisedName([&] { map.RemoveEntry(other.GetEntryAt(0)); }), "InvalidParam");
  EXPECT_EQ(IDs(map), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(IDs(other), (std::vector<std::uint32_t>{2}));

  map.RemoveEntry(map.GetEntryWithID(2));
  EXPECT_EQ(IDs(map), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_FALSE(map.HasEntryWithID(2));
  map.AddEntry(2, 9, 9);  // the ID is free again
  // The entries after a removed one close up, and an ID added again goes to the end, not back to
  // its old position.
  EXPECT_EQ(IDs(map), (std::vector<std::uint32_t>{1, 3, 2}));
  map.RemoveAllEntries();
  EXPECT_EQ(map.GetEntryCount(), 0);
  // Clearing must empty the look-up by ID as well as the list, or this would find an entry that is
  // gone.
  EXPECT_EQ(map.GetEntryWithID(1), nullptr);
}

// The same predicate takes a pointer to a map entry or a plain struct with an id member.
TEST(fEqualID, MatchesEntriesAndRecords) {
  struct Replacement {
    std::uint32_t id;
  };
  const arkFileMapEntry entry(9);
  EXPECT_TRUE(fEqualID(9)(&entry));
  EXPECT_FALSE(fEqualID(8)(&entry));
  EXPECT_TRUE(fEqualID(4)(Replacement{4}));
  EXPECT_FALSE(fEqualID(4)(Replacement{5}));
}

class ReadFromFileTest : public ::testing::Test {
 protected:
  // Each call writes to the same path, so a test that writes twice replaces its earlier file and
  // must have finished loading it.
  std::string Write(const std::string& bytes) {
    const std::string path = dir / "map.hf";
    fixture::WriteFile(path, bytes);
    return path;
  }
  fixture::ScratchDir dir;
};

TEST_F(ReadFromFileTest, KeepsEntriesLoadedBeforeAFailureAndAppendsToExisting) {
  arkFileMap map;
  map.AddEntry(100, 0, 0);
  // The header claims three records but two follow, so the load fails only after both are in.
  // Entry 100 was there before and must stay first.
  const std::string path = Write(MapBytes({Rec(1, 276, 1), Rec(2, 277, 1)}, 16, 3));
  testing::internal::CaptureStdout();
  EXPECT_EQ(RaisedName([&] { map.ReadFromFile(path.c_str()); }), "ReadFileFailed");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(IDs(map), (std::vector<std::uint32_t>{100, 1, 2}));
}

TEST_F(ReadFromFileTest, RaisesFromTheFileMapSource) {
  arkFileMap map;
  try {
    map.ReadFromFile((dir / "missing.hf").c_str());
    FAIL() << "no error";
  } catch (const kuException& error) {
    EXPECT_STREQ(error.GetName(), "FileNotFound");
    EXPECT_EQ(error.GetSourceFile(), source::kFileMap);
  }
}

// A valid map cut at every length fails as a short read, and loads whole.
TEST_F(ReadFromFileTest, EveryTruncationIsAShortRead) {
  const std::string whole = MapBytes({Rec(1, 276, 3), Rec(2, 547, 4), Rec(3, 819, 5)});
  for (std::size_t length = 0; length < whole.size(); ++length) {
    arkFileMap map;
    const std::string path = Write(whole.substr(0, length));
    EXPECT_EQ(RaisedName([&] { map.ReadFromFile(path.c_str()); }), "ReadFileFailed") << length;
    // The header takes 8 bytes and each record 24, so a cut at 57 keeps (57 - 8) / 24 = 2 entries.
    // Lengths below 8 are handled apart because the unsigned subtraction would wrap round.
    EXPECT_EQ(map.GetEntryCount(), static_cast<int>(length < 8 ? 0 : (length - 8) / 24));
  }
  arkFileMap map;
  const std::string path = Write(whole);
  map.ReadFromFile(path.c_str());
  EXPECT_EQ(IDs(map), (std::vector<std::uint32_t>{1, 2, 3}));
}

// Records arrive in blocks; a map larger than one block loads in file order,
// and a failure in a later block still reports its own record.
TEST_F(ReadFromFileTest, LoadsAcrossReadBlocks) {
  std::vector<fixture::Record> records;
  // IDs fall from 10000 to 1 while positions rise, so a map ordered by ID would fail the check at
  // position 9999.
  for (std::uint32_t i = 0; i < 10000; ++i) records.push_back(Rec(10000 - i, i, i % 7));
  arkFileMap map;
  map.ReadFromFile(Write(MapBytes(records)).c_str());
  ASSERT_EQ(map.GetEntryCount(), 10000);
  EXPECT_EQ(map.GetEntryAt(9999)->GetID(), 1u);
  EXPECT_EQ(map.GetEntryWithID(5000)->GetOffset(), 5000u);

  // The message must count records from the start of the file, not of the block being read: 9000,
  // with entries 0 to 8999 kept.
  records[9000].last = 7;
  arkFileMap damaged;
  const std::string path = Write(MapBytes(records));
  std::string explanation;
  EXPECT_EQ(RaisedName([&] {
              // RaisedName yields only the kind, so the explanation is saved here and the same
              // exception is passed on for it to name.
              try {
                damaged.ReadFromFile(path.c_str());
              } catch (const kuException& error) {
                explanation = error.GetExplanation();
                throw;
              }
            }),
            "InvalidFileFormat");
  EXPECT_EQ(explanation,
            path + " is not a valid file map (entry 9000: last value is 7 instead of 0).\n");
  EXPECT_EQ(damaged.GetEntryCount(), 9000);
}

// Loading bytes held in memory ends as loading a file of them does: the
// same error, the same line naming the path, the same entries kept.
TEST_F(ReadFromFileTest, BytesInMemoryLoadAsTheFileOfThem) {
  std::vector<fixture::Record> records = {Rec(1, 276, 3), Rec(2, 547, 4), Rec(3, 819, 5)};
  // The faults sit at different depths: the third record here and the second below, so two and one
  // of the loaded records should remain before them.
  std::vector<fixture::Record> lastWrong = records;
  lastWrong[2].last = 9;
  std::vector<fixture::Record> firstWrong = records;
  firstWrong[1].first = 0;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"whole", MapBytes(records)},
      {"trailing bytes", MapBytes(records, 16, std::nullopt, "xyz")},
      {"empty", ""},
      {"header cut", MapBytes({}).substr(0, 5)},
      {"record cut", MapBytes(records).substr(0, 8 + 24 + 10)},
      {"count beyond records", MapBytes(records, 16, 7)},
      {"magic wrong", MapBytes(records, 0xFFFFFFFF)},
      {"first value wrong", MapBytes(firstWrong)},
      {"last value wrong", MapBytes(lastWrong)},
      {"ID repeated", MapBytes({Rec(4, 0, 0), Rec(5, 0, 0), Rec(4, 1, 1)})},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.bytes);
    arkFileMap fromFile;
    // An entry present beforehand in both maps shows that either kind of load appends to what is
    // there, also when it fails. No case uses ID 100.
    fromFile.AddEntry(100, 0, 0);
    testing::internal::CaptureStdout();
    const std::string fileError = RaisedName([&] { fromFile.ReadFromFile(path.c_str()); });
    const std::string fileLine = testing::internal::GetCapturedStdout();

    arkFileMap fromBytes;
    fromBytes.AddEntry(100, 0, 0);
    // The span only borrows the case's string, which outlives the load.
    const std::span bytes(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    testing::internal::CaptureStdout();
    const std::string bytesError =
        RaisedName([&] { fromBytes.ReadFromBytes(path.c_str(), bytes); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), fileLine) << c.name;
    EXPECT_EQ(bytesError, fileError) << c.name;
    // Stops the test on a mismatch, since the loop walks both maps by the file map's count and
    // GetEntryAt raises for a position past the end.
    ASSERT_EQ(fromBytes.GetEntryCount(), fromFile.GetEntryCount()) << c.name;
    for (int i = 0; i < fromFile.GetEntryCount(); ++i) {
      EXPECT_EQ(fromBytes.GetEntryAt(i)->GetID(), fromFile.GetEntryAt(i)->GetID()) << c.name;
      EXPECT_EQ(fromBytes.GetEntryAt(i)->GetOffset(), fromFile.GetEntryAt(i)->GetOffset());
      EXPECT_EQ(fromBytes.GetEntryAt(i)->GetSize(), fromFile.GetEntryAt(i)->GetSize());
    }
  }
}

}  // namespace
