#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/pairLock.h"
#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"

// Writes `size` bytes of `pack`, starting at `offset`, into the file at
// `path`: created, or truncated when it exists, and closed (checked) before
// this returns. Memory stays bounded whatever the size. `links` tells what
// happens to a link at `path` (platform::File::OpenOutput): a destination
// the user named is written through it, a name made inside a destination
// directory never is.
//
// The range is checked against the pack before `path` is touched: data that
// does not lie wholly inside the pack raises kueReadFile and leaves any file
// at `path` as it was. A size of 0 needs no data, wherever its offset points.
// A destination that cannot be opened, written or closed raises kueWriteFile
// and keeps what was written.
//
// When `path` leads to the pack itself (by another name or through a link
// the user named),
// the data is written into a lock file beside it (platform::ReplacementFile)
// and renamed over it, so the pack is never read after it was truncated. If that lock file already
// exists, a line naming it is printed and kueWriteFile raised, changing
// nothing; the detail says whether a run holds it, and for a leftover of
// `pair`'s pack, that recoverArchive of `pair` removes it.
//
// With PackAfter::kDone the pack is closed once the data is out of it: some
// platforms (Windows) refuse to rename over a file that is open, so there
// only a caller that is done with the pack can have it replaced; with
// kNeeded such a replacement fails there with kueWriteFile, changing
// nothing.
//
// Errors name the caller's statement.
enum class PackAfter { kNeeded, kDone };
void WriteEntryData(const sPairPaths& pair, platform::File& pack, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    PackAfter after, kuSite where = kuSite::Here());
// The same, from a pack read ahead: entries taken in pack order come out of
// one read of many, and a small entry costs opening, one write and closing
// its file (with a look at which file it is when the name exists).
void WriteEntryData(const sPairPaths& pair, platform::ReadAhead& pack, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    PackAfter after, kuSite where = kuSite::Here());

// Sets `name` to the file an entry is written to: `directory` (a path that
// ends in its separator), `prefix`, the entry's ID and ".dat". The string
// keeps its room, so a loop over many entries builds every name in place.
void SetEntryFileName(std::string& name, std::string_view directory, std::string_view prefix,
                      std::uint32_t id);
