#pragma once

// Reading entries' data to compare or fingerprint it, in bounded memory.

#include <cstddef>
#include <cstdint>

#include "archive/contentHash.h"
#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"

// Raises kueReadFile, naming the pack and its length, for the first entry of
// `fileMap` (in map order) whose data does not lie wholly inside `pack`. The
// pack is measured once; a device, which has no size, is asked for each
// range's last byte. Entries of size 0 need no data, wherever they point.
void CheckRanges(const arkFileMap& fileMap, platform::File& pack, kuSite where = kuSite::Here());

// A pack whose entries are read piece by piece: memory stays at a window of
// kPiece bytes whatever an entry's size, and small entries taken in pack
// order come out of one read of many (platform::ReadAhead). The pack must
// outlive this.
class PackContent {
 public:
  // The largest piece handed over at once. Comparing two 1 GiB packs of
  // 1 MiB entries (bench/contents.cpp, medians of 15, warm page cache) took
  // 1.26x, 0.87x, 1.17x and 1.37x the wall time of cat of both packs with
  // pieces of 128 KiB, 256 KiB, 512 KiB and 1 MiB: two pieces of 256 KiB
  // stay in the processor's cache between the reads and the comparison.
  static constexpr std::size_t kPiece = std::size_t{256} * 1024;

  explicit PackContent(platform::File& pack);

  // Whether `other` reads the very file this does (by identity).
  bool SameFileAs(const PackContent& other) const;

  // The window the pieces come out of, for a look at the bytes around them.
  platform::ReadAhead& Window() { return window_; }

  // The `length` bytes at `offset` (at most kPiece), valid until the next
  // Fetch from this pack. Raises kueReadFile when the pack ends first
  // (another program may have shortened it since CheckRanges).
  const std::byte* Fetch(std::uint64_t offset, std::size_t length, kuSite where = kuSite::Here());

 private:
  platform::ReadAhead window_;
  platform::FileIdentity identity_;
};

// Whether entry `a` of `first` and entry `b` of `second` hold the same
// bytes, compared byte for byte (a digest alone proves no equality).
// Entries of different sizes never do; an entry and itself (the same range
// of the same file) always do, found without reading. Raises kueReadFile
// as PackContent::Fetch does.
bool SameContent(PackContent& first, const arkFileMapEntry& a, PackContent& second,
                 const arkFileMapEntry& b, kuSite where = kuSite::Here());

// The same for `length` bytes at `fromFirst` in `first` and at `fromSecond`
// in `second`, the first difference ending the reading. When `hash` is
// given, the bytes of `first` compared go to it, so a caller that keeps the
// range has its digest too; the same range of the same file then reads
// `first` alone.
bool SameBytes(PackContent& first, std::uint64_t fromFirst, PackContent& second,
               std::uint64_t fromSecond, std::uint64_t length, ContentHash* hash = nullptr,
               kuSite where = kuSite::Here());

// The XXH3-128 digest of `entry`'s data in `pack`; `hash` is the state it is
// worked out in, reused from entry to entry. Raises kueReadFile as
// PackContent::Fetch does.
ContentHash::Digest HashContent(PackContent& pack, const arkFileMapEntry& entry, ContentHash& hash,
                                kuSite where = kuSite::Here());
