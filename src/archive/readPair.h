#pragma once

// Reading an archive pair that a rewrite may be replacing meanwhile, and
// telling whether an entry's range lies inside its pack.

#include <cstdint>
#include <functional>
#include <string>

#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "platform/file.h"

// Loads `fileMap` (empty) from `fileMapPath` and, unless `needsPack` answers
// false for the loaded map, opens `packPath`; returns the open pack, or an
// unopened File. The two come from one version of the pair: once both are
// open, both paths must still name the very files read (by identity, not by
// name), and the pair must not be caught between a rewrite's two renames
// ("<pack>.lock" there without "<map>.lock": the map may be the new one, the
// pack the old). Otherwise the map is emptied and everything starts over, a
// few times within about a second. A pair still caught between the renames
// then fails with the line a rewrite prints for that leftover and
// kueReadFile; a pair that keeps being replaced fails with kueReadFile.
// The errors of loading and opening pass through unchanged. The pack, once
// checked, holds its version whatever happens to the names afterwards. The
// map is loaded for `use`.
platform::File ReadPair(arkFileMap& fileMap, const char* fileMapPath, const char* packPath,
                        const std::function<bool(const arkFileMap&)>& needsPack,
                        kuSite where = kuSite::Here(),
                        arkFileMap::Use use = arkFileMap::Use::kLookUp);

// For the readers of one entry (extractFile, catFile): reads the pair as
// ReadPair does, opening the pack into `pack` only when the map holds
// `fileID`, and returns that entry, or null without one.
const arkFileMapEntry* ReadPairForEntry(arkFileMap& fileMap, const char* fileMapPath,
                                        const char* packPath, std::uint32_t fileID,
                                        platform::File& pack, kuSite where = kuSite::Here());

// For ReadPair: every reader that reads entry data needs the pack, unless
// its map has no entries at all.
inline bool HasEntries(const arkFileMap& fileMap) { return fileMap.GetEntryCount() > 0; }

// Whether every byte of the range lies inside `pack`, so that copying it
// cannot end early: a regular file is measured, a device is asked for the
// range's last byte. A size of 0 needs no data, wherever its offset points.
bool InsidePack(platform::File& pack, std::uint64_t offset, std::uint64_t size);

// How many bytes a map file of `size` bytes holds after the records of
// `fileMap`, which was loaded from it; 0 when it ends with its last record.
std::uint64_t BytesAfterRecords(const arkFileMap& fileMap, std::uint64_t size);

// For arkiv's own readers, after ReadPair: raises kueInvalidFileFormat,
// explained as a damaged map is, when the file at `fileMapPath` holds bytes
// after the records of `fileMap`, which was loaded from it. A file map ends
// with its last record; a pack file given in its place reads as a map of a
// few entries, or none, followed by nearly all of its bytes.
void RefuseBytesAfterRecords(const char* fileMapPath, const arkFileMap& fileMap,
                             kuSite where = kuSite::Here());

// For the specified commands, which read such a map as it is: the text of a
// warning that the file at `fileMapPath` holds bytes after the records of
// `fileMap`, loaded from it, and so may be a pack file (that verifyArchive
// lists every problem); the empty text for a map that ends with its last
// record, and for one that can no longer be opened.
std::string BytesAfterRecordsWarning(const char* fileMapPath, const arkFileMap& fileMap);
