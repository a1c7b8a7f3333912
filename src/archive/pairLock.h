#pragma once

// The lock protocol of an archive pair: a new content is written beside the
// pair into lock files and renamed over it, so readers and other writers
// see one version whole or find the lock files.

#include <initializer_list>
#include <optional>
#include <vector>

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

// The two files of an archive pair that a run names.
struct sPairPaths {
  const char* fileMap;
  const char* pack;
};

// Raises kueInvalidParam, with an explanation that names it, when a file
// that a run names (a file of one of its `pairs`, or one of its
// `dataFiles`) is, or would be once created, one of the files that arkiv
// keeps beside the files of those pairs: a lock file, the second name it
// has while it is made ("<path>.lock.new"), the old file map of a rewrite
// between its renames ("<map>.lock.old"), or the partial copy that an
// extraction over a pack once wrote ("<pack>.partial"). Such a file is written,
// renamed or removed behind the user's back, and its name tells every later
// run of a state that it is not in. A pair named like the other's lock file
// is RefuseOneFilePair's, which comes first.
void RefuseArkivNames(std::initializer_list<sPairPaths> pairs,
                      const std::vector<const char*>& dataFiles, kuSite where = kuSite::Here());

// The command that settles what an interrupted rewrite of `pair` left:
// "arkiv recoverArchive <map> <pack>", named by every line about a leftover.
std::string RecoverCommand(const sPairPaths& pair);

// The second line of every report of a leftover that no run holds: the
// command that settles it, without the "arkiv: " prefix.
std::string RecoverAdvice(const sPairPaths& pair);

// A new content for an archive pair, written into "<map>.lock" and
// "<pack>.lock" and put in place only when complete, so the pair is never
// left half-written and two writers never interleave.
//
// Order: TakeLocks() creates the file map's lock file, then the pack file's,
// and looks for "<map>.lock.old" (the old file map that a run killed
// between its renames leaves), which every line about leftovers names;
// Commit() renames the file map's over the file map, then the pack file's
// over the pack file. So leftover lock files always tell how far an
// interrupted run got: both, or only the file map's, mean it changed
// nothing; only the pack file's means the file map is already the new one.
// Any failure before the renames removes both lock files (on destruction, or
// on SIGINT, SIGTERM, SIGHUP and SIGQUIT; an interrupt then says on standard
// error that the pair is as it was, or, should it end the run after the
// first rename, what recoverArchive will do). Commit() makes sure first that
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
  // link to one), or that names a descriptor of this run (/dev/stdout):
  // refused, or written directly and never renamed over (a compaction into
  // a device, a FIFO or standard output).
  enum class NonRegular { kRefuse, kWriteDirectly };

  ArchiveReplacement(const char* fileMapPath, const char* packPath,
                     NonRegular nonRegular = NonRegular::kRefuse);
  ~ArchiveReplacement();
  ArchiveReplacement(const ArchiveReplacement&) = delete;
  ArchiveReplacement& operator=(const ArchiveReplacement&) = delete;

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
  // written: the file map, then the pack file; then CheckReplaceable().
  void CheckWritable(kuSite where = kuSite::Here());
  // Raises kueWriteFile, explained, when renaming a lock file over its
  // target is bound to fail (a mount point, an append-only directory:
  // platform::ReplacementFile::RenameObstacle()): the file map, then the
  // pack file. Nothing has been renamed yet.
  void CheckReplaceable(kuSite where = kuSite::Here());

  // Whether the pair is caught between the two renames of a rewrite, this
  // one or another: "<pack>.lock" exists and "<map>.lock" does not, so the
  // file map may already be the new one while the pack file is the old. An
  // empty "<pack>.lock" is no such sign: a run between its renames has
  // written its whole pack there, and an empty one is what a run leaves
  // that could not remove its lock file.
  bool BetweenRenames() const;
  // Gives `error` the explanation of that state: which lock file is there
  // and how to finish the rewrite it belongs to, or, when that file is no
  // pack file, what it is and that renaming it would finish nothing.
  void ExplainBetweenRenames(kuException& error) const;

  // Whether a running process holds the OS lock of one of the pair's lock
  // files, other than this object's own: a rewrite is going on. Lock files that nobody holds were
  // left by a run that has ended.
  bool RewriteRunning() const;
  // Gives `error` the detail line for lock files found in the way of
  // `doing` ("cannot rewrite"): that a rewrite is running, or that they are
  // leftovers, with a second line that names the command settling them.
  void TellRunningOrLeftover(kuException& error, const char* doing) const;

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
  // to finish. Should a directory sync fail after the renames, the
  // explanation says that the new pair is in place but may not survive a
  // power loss, and kueWriteFile is raised.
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
    bool taken = false;                      // its lock file is this run's own
  };

  void RefuseNonRegular(Target& target, kuSite where);
  // RecoverCommand() of this pair, as the run names it.
  std::string RecoverCommand() const;
  // Says, from now on, what an interrupt leaves of the pair
  // (platform::SetInterruptNote), for a pair of two replaced files.
  void NoteForInterrupt(const std::string& text);
  // The note while nothing is replaced.
  std::string Unchanged() const;
  // The leftover's detail line of TellRunningOrLeftover().
  void TellLeftover(kuException& error, const char* doing, const std::string& leftover) const;
  // Creates the lock file; false when one exists already.
  bool TakeLock(Target& target, kuSite where);
  // Gives `error` the explanation of a file map's lock file that exists
  // already.
  void ExplainMapLock(kuException& error) const;
  // Whether "<map>.lock.old" is there, where a run makes one.
  bool OldMapLeft() const;
  void ExplainOldMap(kuException& error) const;
  void ReplaceBoth(kuSite where);
  void SyncDirectories(kuSite where);

  Target map_;
  Target pack_;
  NonRegular nonRegular_;
  bool noted_ = false;  // an interrupt note of this run's is set
};
