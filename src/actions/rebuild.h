#pragma once

// The rebuild pass that writes a new archive pair entry by entry, and the
// safe replacement of a pair by one written beside it. Every command that
// writes a pair uses both.

#include <cstdint>
#include <functional>
#include <optional>

#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/replace.h"

// Writes one entry's data to the new pack file directly behind its lead
// block and returns how many bytes it wrote.
using EntryDataStep =
    std::function<std::uint64_t(const arkFileMapEntry& entry, platform::BufferedWriter& pack)>;

// The rebuild pass: writes a new pair from `source` into the empty, open
// files `destMap` and `destPack`. The map gets its header {16, count} and,
// per entry in index order, the record {1, n, n, id, position, 0}; the pack
// gets its header {16, 0} and, per entry, 268 spaces followed by the n bytes
// that `step` writes. The position is the pack's position after the lead
// block. Both files are flushed at the end, not closed.
//
// Raises kueWriteFile at `where` when a write fails, or when a position or an
// n does not fit the format's 32-bit fields (before that record is written),
// and passes on whatever `step` raises.
void RebuildArchive(const arkFileMap& source, platform::File& destMap, platform::File& destPack,
                    const EntryDataStep& step, kuSite where = kuSite::Here());

// The data step of compaction: copies the entry's `size` bytes from its
// `offset` in `sourcePack`. Raises kueReadFile when the pack ends first.
std::uint64_t CopyEntryData(platform::File& sourcePack, const arkFileMapEntry& entry,
                            platform::BufferedWriter& pack, kuSite where = kuSite::Here());

// The data step for an entry whose data is a file's whole content (a
// replacement, a new entry): copies the file at `path`. A file too large for
// the format's size field is refused with kueWriteFile before any of it is
// copied; a pipe or device is read to its end, and one that holds more than
// the size field allows raises kueWriteFile once that shows (an endless
// device would otherwise fill the disk). A file that cannot be opened
// raises kueFileNotFound, a failed read kueReadFile.
std::uint64_t CopyFileContent(const char* path, platform::BufferedWriter& pack,
                              kuSite where = kuSite::Here());

// Raises kueInvalidParam, after saying so, when the two paths of a pair lead
// to the same file (writing both would leave only one of them), or when
// either is named like the other's lock file (the lock file would be the
// other file of the pair).
void RefuseOneFilePair(const char* fileMapPath, const char* packPath,
                       kuSite where = kuSite::Here());

// A new content for an archive pair, written into "<map>.lock" and
// "<pack>.lock" and put in place only when complete, so the pair is never
// left half-written and two writers never interleave.
//
// Order: TakeLocks() creates the file map's lock file, then the pack file's;
// Commit() renames the file map's over the file map, then the pack file's
// over the pack file. So leftover lock files always tell how far an
// interrupted run got: both, or only the file map's, mean it changed
// nothing; only the pack file's means the file map is already the new one.
// Any failure before the renames removes both lock files (on destruction, or
// on SIGINT, SIGTERM, SIGHUP and SIGQUIT). Commit() makes sure first that
// both renames can be done, and should the second fail all the same, puts
// the old file map back.
//
// The steps are apart so that an action can report its failures in its own
// order: TakeLocks() before the sources are read (so that a rewrite running
// meanwhile is either finished or found), OpenOutputs() before the new pair
// is written, CheckWritable() where the action would open the targets for
// writing; Commit() checks again. Lock() does all three at once.
class ArchiveReplacement {
 public:
  // What becomes of a target that exists but is not a regular file (nor a
  // link to one): refused, or written directly and never renamed over (a
  // compaction into a device or a FIFO).
  enum class NonRegular { kRefuse, kWriteDirectly };

  ArchiveReplacement(const char* fileMapPath, const char* packPath,
                     NonRegular nonRegular = NonRegular::kRefuse);

  void Lock(kuSite where = kuSite::Here());

  // Refuses a target that is not a regular file (with NonRegular::kRefuse):
  // a line names it and kueWriteFile is raised, before anything is created.
  // Then creates the lock files. When one already exists it says what that
  // means and what to do, and raises kueWriteFile; a lock file that cannot
  // be created for another reason (a directory that may not be written) is
  // reported by OpenOutputs().
  void TakeLocks(kuSite where = kuSite::Here());
  // Raises the failure to create a lock file, if there was one, and opens
  // the targets that are written directly: the file map's, then the pack
  // file's.
  void OpenOutputs(kuSite where = kuSite::Here());
  // Raises kueWriteFile when a target that is replaced exists but may not be
  // written: the file map, then the pack file.
  void CheckWritable(kuSite where = kuSite::Here());

  // Whether the pair is caught between the two renames of a rewrite, this
  // one or another: "<pack>.lock" exists and "<map>.lock" does not, so the
  // file map may already be the new one while the pack file is the old.
  bool BetweenRenames() const;
  // The line for that state: which lock file is there and how to finish the
  // rewrite it belongs to, or, when that file is no pack file, what it is
  // and that renaming it would finish nothing.
  void ExplainBetweenRenames() const;

  platform::File& MapOutput() { return map_.Output(); }
  platform::File& PackOutput() { return pack_.Output(); }

  // Syncs and closes both lock files (closes a target written directly),
  // checks that both targets may be written and replaced (a line says why
  // one cannot be, then kueWriteFile), renames the lock files over the file
  // map and then the pack file, and syncs their directories. Should the
  // second rename fail, the old file map is put back and kueWriteFile
  // raised: the pair is the old one. Only where that cannot be done either
  // does the new pack file stay in its lock file, with a line that says how
  // to finish.
  void Commit(kuSite where = kuSite::Here());

 private:
  // One file of the pair: replaced through its lock file, or written
  // directly.
  struct Target {
    explicit Target(const char* path) : path(path), replacement(path) {}
    platform::File& Output() { return direct ? directOutput : replacement.Output(); }

    const char* path;  // as the caller gave it
    platform::ReplacementFile replacement;
    bool direct = false;
    platform::File directOutput;
    std::optional<kuException> lockFailure;  // why its lock file could not be created
  };

  void RefuseNonRegular(Target& target, kuSite where);
  // Creates the lock file; false when one exists already.
  bool TakeLock(Target& target, kuSite where);
  void ReplaceBoth(kuSite where);

  Target map_;
  Target pack_;
  NonRegular nonRegular_;
};

// What a rewrite in place puts into the new pair: its entries in order (the
// loaded file map, or a map the command keeps) and the data step that fills
// each of them, given the source pack.
struct sRewrite {
  const arkFileMap* entries;
  std::function<std::uint64_t(const arkFileMapEntry& entry, platform::File& sourcePack,
                              platform::BufferedWriter& pack)>
      step;
};

// The frame of the commands that rewrite a pair in place under its own names
// (updateArchive, addFiles, removeFiles), in this order: refuses a one-file
// pair; takes both lock files before anything is read, so that a rewrite
// running meanwhile has either finished (and its result is what is read
// here) or is found by its lock files; loads the file map; calls `plan`,
// which prints the command's lines and says what the new pair holds; opens
// the pack; rebuilds the pair into the lock files; renames them over the pair
// and prints "Updated archive %s and file map %s\n". A map or pack that may
// not be written shows only where the pair would be opened for writing,
// after the rebuild (Commit()). Failures are raised at `where`, except those
// of loading the map and whatever `plan` and the step raise.
void RewriteInPlace(const char* fileMapPath, const char* packPath,
                    const std::function<sRewrite(arkFileMap& fileMap)>& plan,
                    kuSite where = kuSite::Here());
