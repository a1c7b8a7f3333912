// Entries compared and hashed piece by piece: byte-exact whatever the
// sizes and places, an entry against itself settled without reading, and a
// pack that ends early reported as a short read.
#include "archive/entryContent.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixture.h"
#include "support/raised.h"

namespace {

using fixture::Bytes;

constexpr std::size_t kPiece = PackContent::kPiece;

struct Packs {
  fixture::ScratchDir dir;
  platform::File first;
  platform::File second;
  Packs(const Bytes& firstBytes, const Bytes& secondBytes) {
    fixture::WriteFile(dir / "1.pf", firstBytes);
    fixture::WriteFile(dir / "2.pf", secondBytes);
    first = platform::File::OpenRead((dir / "1.pf").c_str());
    second = platform::File::OpenRead((dir / "2.pf").c_str());
  }
};

// One difference at each place that a piece-wise walk could miss: the
// first and last byte, either side of a piece boundary, and none.
TEST(SameContent, FindsADifferenceAtAnyPlace) {
  const std::size_t size = 2 * kPiece + 100;
  const Bytes data = fixture::Pattern(size + 50).substr(50);
  for (const std::size_t at : {std::size_t{0}, kPiece - 1, kPiece, 2 * kPiece, size - 1, size}) {
    Bytes changed = data;
    if (at < size) changed[at] = static_cast<char>(changed[at] ^ 0x40);
    // The entries lie at other offsets in their packs, with other bytes
    // around them.
    Packs packs("12345" + data + "tail", "abc" + changed);
    PackContent first(packs.first);
    PackContent second(packs.second);
    const auto n = static_cast<std::uint32_t>(size);
    EXPECT_EQ(SameContent(first, arkFileMapEntry(1, 5, n), second, arkFileMapEntry(1, 3, n)),
              at == size)
        << "difference at " << at;
  }
}

TEST(SameContent, SizesDifferOrAreZero) {
  Packs packs("aaaa", "aaaa");
  PackContent first(packs.first);
  PackContent second(packs.second);
  EXPECT_FALSE(SameContent(first, arkFileMapEntry(1, 0, 3), second, arkFileMapEntry(1, 0, 4)));
  // Size 0 needs no data, wherever it points.
  EXPECT_TRUE(SameContent(first, arkFileMapEntry(1, 999, 0), second, arkFileMapEntry(1, 5, 0)));
}

// The same range of the same file (here by a second name) is equal without
// a read: the file is emptied first, so any read would fail.
TEST(SameContent, AnEntryAgainstItselfIsNotRead) {
  Packs packs("0123456789", "");
  std::filesystem::remove(packs.dir / "2.pf");
  std::filesystem::create_hard_link(packs.dir / "1.pf", packs.dir / "2.pf");
  platform::File again = platform::File::OpenRead((packs.dir / "2.pf").c_str());
  PackContent first(packs.first);
  PackContent second(again);
  std::filesystem::resize_file(packs.dir / "1.pf", 0);
  EXPECT_TRUE(SameContent(first, arkFileMapEntry(1, 2, 6), second, arkFileMapEntry(1, 2, 6)));
  EXPECT_EQ(support::RaisedName([&] {
              SameContent(first, arkFileMapEntry(1, 2, 6), second, arkFileMapEntry(1, 3, 6));
            }),
            "ReadFileFailed");
}

// A caller that keeps an equal range gets its digest from the comparison:
// ranges across piece boundaries in two files, and a range against itself
// (the same file by a second name), which is not compared but still read.
TEST(SameBytes, DigestsTheFirstRangeAsItCompares) {
  const Bytes data = fixture::Pattern(2 * kPiece + 9);
  Packs packs("abc" + data, "z" + data);
  PackContent first(packs.first);
  PackContent second(packs.second);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kPiece, 2 * kPiece + 9}) {
    ContentHash hash;
    EXPECT_TRUE(SameBytes(first, 3, second, 1, size, &hash)) << size;
    EXPECT_EQ(hash.Final(), ContentHash::Of(data.data(), size)) << size;
  }
  ContentHash unused;
  EXPECT_FALSE(SameBytes(first, 3, second, 2, kPiece + 1, &unused));

  std::filesystem::remove(packs.dir / "2.pf");
  std::filesystem::create_hard_link(packs.dir / "1.pf", packs.dir / "2.pf");
  platform::File again = platform::File::OpenRead((packs.dir / "2.pf").c_str());
  PackContent itself(again);
  ContentHash hash;
  EXPECT_TRUE(SameBytes(first, 3, itself, 3, data.size(), &hash));
  EXPECT_EQ(hash.Final(), ContentHash::Of(data.data(), data.size()));
}

TEST(HashContent, MatchesTheDigestOfTheBytesWhateverTheirSize) {
  const Bytes data = fixture::Pattern(3 * kPiece + 7);
  Packs packs("xy" + data, "");
  PackContent pack(packs.first);
  ContentHash hash;
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kPiece, kPiece + 1, data.size()}) {
    const arkFileMapEntry entry(1, 2, static_cast<std::uint32_t>(size));
    EXPECT_EQ(HashContent(pack, entry, hash), ContentHash::Of(data.data(), size)) << size;
  }
}

// A range the pack does not hold: found by CheckRanges before any reading,
// and by the reading itself when the pack shrank after the check.
TEST(EntryContent, ShortPackIsAShortRead) {
  Packs packs("0123456789", "");
  arkFileMap fileMap;
  fileMap.AddEntry(1, 0, 10);
  fileMap.AddEntry(2, 12345, 0);
  EXPECT_EQ(support::RaisedName([&] { CheckRanges(fileMap, packs.first); }), "nothing");
  fileMap.AddEntry(3, 4, 7);
  EXPECT_EQ(support::RaisedWithDetail([&] { CheckRanges(fileMap, packs.first); }),
            "ReadFileFailed: cannot read 7 bytes at offset 4 of " + (packs.dir / "1.pf") +
                ": the file holds 10 bytes");

  std::filesystem::resize_file(packs.dir / "1.pf", 6);
  PackContent pack(packs.first);
  ContentHash hash;
  EXPECT_EQ(support::RaisedName([&] { HashContent(pack, arkFileMapEntry(1, 0, 10), hash); }),
            "ReadFileFailed");
}

}  // namespace
