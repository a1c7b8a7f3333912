// ContentHash gives the same digest however the bytes are fed. (Its hex
// form is checked against xxhsum by the hashFiles tests.)
#include "archive/contentHash.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "support/fixture.h"

namespace {

// Every length class of XXH3-128 (empty, 1-3, 4-8, 9-16, 17-128, 129-240,
// then the striped loop and its blocks of 1 KiB), each fed whole, in two
// parts at every kind of split, and byte by byte.
TEST(ContentHash, PiecesGiveTheDigestOfTheWhole) {
  ContentHash hash;
  for (const std::size_t size : std::initializer_list<std::size_t>{
           0, 1, 3, 4, 8, 9, 16, 17, 128, 129, 240, 241, 1023, 1024, 1025, 65536 + 7}) {
    const fixture::Bytes bytes = fixture::Pattern(size);
    const ContentHash::Digest whole = ContentHash::Of(bytes.data(), bytes.size());
    for (const std::size_t split : {std::size_t{0}, size / 3, size / 2, size}) {
      hash.Reset();
      hash.Update(bytes.data(), split);
      hash.Update(bytes.data() + split, size - split);
      EXPECT_EQ(hash.Final(), whole) << size << " bytes split at " << split;
    }
    hash.Reset();
    for (const char byte : bytes) hash.Update(&byte, 1);
    EXPECT_EQ(hash.Final(), whole) << size << " bytes one at a time";
  }
}

TEST(ContentHash, DigestsOfOtherBytesDiffer) {
  const fixture::Bytes bytes = fixture::Pattern(300);
  fixture::Bytes other = bytes;
  other[299] = static_cast<char>(other[299] ^ 1);
  EXPECT_NE(ContentHash::Of(bytes.data(), bytes.size()),
            ContentHash::Of(other.data(), other.size()));
  EXPECT_NE(ContentHash::Of(bytes.data(), 299), ContentHash::Of(bytes.data(), 300));
}

// A copy goes on from what the original was fed, and the two stay apart:
// bytes tried on the copy leave the original as it was.
TEST(ContentHash, CopiesGoOnApart) {
  const fixture::Bytes bytes = fixture::Pattern(5000);
  ContentHash original;
  original.Update(bytes.data(), 2000);
  ContentHash copy(original);
  copy.Update(bytes.data() + 2000, 3000);
  EXPECT_EQ(copy.Final(), ContentHash::Of(bytes.data(), 5000));
  EXPECT_EQ(original.Final(), ContentHash::Of(bytes.data(), 2000));
  original = copy;
  EXPECT_EQ(original.Final(), ContentHash::Of(bytes.data(), 5000));
}

}  // namespace
