#pragma once

// The lock protocol of an archive pair: a new content is written beside the
// pair into lock files and renamed over it, so readers and other writers
// see one version whole or find the lock files.

#include <optional>

#include "kuException.h"
#include "platform/file.h"
#include "platform/replace.h"

// Raises kueInvalidParam, after saying so, when the two paths of a pair lead
// to the same file (writing both would leave only one of them), or when
// either is named like the other's lock file (the lock file would be the
// other file of the pair).
void RefuseOneFilePair(const char* fileMapPath, const char* packPath,
                       kuSite where = kuSite::Here());

// Whether writing the destination pair would overwrite a file of the source
// pair (by identity: links and other names count), which the writer still
// has to read.
bool WritesOverASource(const char* fileMapPath, const char* packPath, const char* destFileMapPath,
                       const char* destPackPath);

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
// The same holds after a power cut, when a file system keeps only what was
// synced: both lock files' names are made durable (their directories
// synced) before anything is written into them, the file map's rename
// before the pack file's, and both directories after it; so a lone pack
// file's lock file that is a pack is never kept without the new file map,
// nor the new file map without the new pack file or its lock file.
// TakeLocks() also refuses a "<map>.lock.old" left beside the pair.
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
  // Gives `error` the explanation of that state: which lock file is there
  // and how to finish the rewrite it belongs to, or, when that file is no
  // pack file, what it is and that renaming it would finish nothing.
  void ExplainBetweenRenames(kuException& error) const;

  platform::File& MapOutput() { return map_.Output(); }
  platform::File& PackOutput() { return pack_.Output(); }

  // Syncs and closes both lock files (closes a target written directly),
  // checks that both targets may be written and replaced (a line says why
  // one cannot be, then kueWriteFile), renames the lock files over the file
  // map and then the pack file, syncing the directories before, between and
  // after the renames (see the class comment). Should the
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
