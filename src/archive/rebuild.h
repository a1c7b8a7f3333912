#pragma once

// The rebuild pass that writes a new archive pair entry by entry, its data
// steps, and the rewrite of a pair in place under its own names.

#include <cstdint>
#include <functional>
#include <vector>

#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"

// Writes one entry's data to the new pack file directly behind its lead
// block and returns how many bytes it wrote. `room` is the most it may
// write: more would end the pack past 4 GiB, beyond the reach of the
// format's 32-bit offsets (and not fit the size field either); a step that
// knows its size beforehand refuses with kueWriteFile before it writes any
// of it.
using EntryDataStep = std::function<std::uint64_t(
    const arkFileMapEntry& entry, platform::BufferedWriter& pack, std::uint64_t room)>;

// The rebuild pass: writes a new pair from `source` into the empty, open
// files `destMap` and `destPack`, leaving out the entries that `leftOut`
// names (none when it is empty). The map gets its header {16, count} and,
// per entry kept in index order, the record {1, n, n, id, position, 0}; the pack
// gets its header {16, 0} and, per entry, 268 spaces followed by the n bytes
// that `step` writes. The position is the pack's position after the lead
// block. Both files are flushed at the end, not closed.
//
// Raises kueWriteFile at `where` when a write fails, or when a position does
// not fit the format's 32-bit field or an entry would end past 4 GiB (before
// that record is written), and passes on whatever `step` raises.
//
// `planned` says how many bytes the step will write for the entry at an
// index of `source`, as far as can be known before (the entry's size when it
// is copied, the size of the file whose content it takes): the progress
// line's total bytes are their sum over the entries kept, and follow what
// the step wrote where it differs. Without it, every entry's size is taken.
//
// Leaving entries out here, rather than copying the rest into a map of
// their own, keeps a removal from a large pair within the loaded map's
// memory: the caller holds only the set of entries to leave out.
using PlannedBytes = std::function<std::uint64_t(int index, const arkFileMapEntry& entry)>;
using EntryFilter = std::function<bool(const arkFileMapEntry& entry)>;
void RebuildArchive(const arkFileMap& source, platform::File& destMap, platform::File& destPack,
                    const EntryDataStep& step, const PlannedBytes& planned = {},
                    const EntryFilter& leftOut = {}, kuSite where = kuSite::Here());

// The data step of compaction: copies the entry's `size` bytes from its
// `offset` in `sourcePack`. Raises kueReadFile when the pack ends first, and
// kueWriteFile when `size` exceeds `room`, before copying any of it.
std::uint64_t CopyEntryData(platform::File& sourcePack, const arkFileMapEntry& entry,
                            platform::BufferedWriter& pack, std::uint64_t room,
                            kuSite where = kuSite::Here());

// The data step for an entry whose data is a file's whole content (a
// replacement, a new entry): copies the file at `path`, read to its end
// whatever its size says (platform::CopyContent). A file too large for the
// format's size field, or larger than `room`, is refused with kueWriteFile
// before any of it is copied when its size shows it, and otherwise once
// that shows (an endless device would otherwise fill the disk). A file that
// cannot be opened raises kueFileNotFound, a failed read kueReadFile.
std::uint64_t CopyFileContent(const char* path, platform::BufferedWriter& pack, std::uint64_t room,
                              kuSite where = kuSite::Here());
// The bytes CopyFileContent will copy for `path`, as far as a look at it
// tells: a regular file's size, 0 for anything else (a pipe shows its
// length only once read).
std::uint64_t FileContentSize(const char* path);

// What a rewrite in place puts into the new pair: its entries in order (the
// loaded file map, or a map the command keeps) less those `leftOut` names,
// and the data step that fills each of them, given the source pack.
struct sRewrite {
  const arkFileMap* entries;
  std::function<std::uint64_t(const arkFileMapEntry& entry, platform::File& sourcePack,
                              platform::BufferedWriter& pack, std::uint64_t room)>
      step;
  PlannedBytes planned = {};  // as RebuildArchive takes it; empty: the entries' sizes
  // Whether an entry of the loaded map gets new data (replaced), so that its
  // old range need not fit the pack.
  EntryFilter rewritten = [](const arkFileMapEntry&) { return false; };
  // The entries of `entries` that the new pair leaves out (removed): never
  // read, so their ranges need not fit the pack either. Empty: none.
  EntryFilter leftOut = {};
};

// The frame of the commands that rewrite a pair in place under its own names
// (updateArchive, addFiles, removeFiles), in this order: refuses a one-file
// pair, and a pair or one of the `dataFiles` named like a file that arkiv
// keeps beside the pair (RefuseArkivNames); takes both lock files before
// anything is read, so that a rewrite running meanwhile has either finished
// (and its result is what is read here) or is found by its lock files;
// loads the file map; calls `plan`, which prints the command's lines and
// says what the new pair holds; opens the pack; refuses a pair whose map
// does not fit its pack (RefuseUnfitPair) or whose files cannot be replaced
// by renaming, before anything is written; rebuilds the pair into the lock
// files; renames them over the pair. The command then prints "Updated archive %s and file map
// %s\n". A map or pack that may not be written shows only where the pair would be opened for
// writing, after the rebuild (Commit()). Failures are raised at `where`, except those of loading
// the map and whatever `plan` and the step raise.
void RewriteInPlace(const char* fileMapPath, const char* packPath,
                    const std::vector<const char*>& dataFiles,
                    const std::function<sRewrite(arkFileMap& fileMap)>& plan,
                    kuSite where = kuSite::Here());
