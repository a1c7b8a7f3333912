#pragma once

#include <string>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// New content for a file, written beside it and put in its place only on
// Commit(). The new content goes to "<target>.lock" (or another suffix), created exclusively, so
// two writers of one file never interleave and an earlier run's leftover is
// noticed rather than overwritten. A target that is a symbolic link is
// replaced through the link: the lock file sits beside the file the link
// leads to, and the link stays. The target need not exist yet; Commit() then
// creates it.
//
// The lock file carries an OS lock from before it is visible under its name
// until it is renamed over the target or removed (File::CreateLocked), so
// another process tells a lock file that a running rewrite holds from one
// left by a run that has ended (File::TryLock).
//
// Until Commit() (or Keep()), the lock file is removed again when this object
// is destroyed, and also when the process is ended by SIGINT, SIGTERM, SIGHUP
// or SIGQUIT (on Windows: by Ctrl-C, Ctrl-Break or closing the console), so
// an interrupted run leaves the target as it was. A signal that was ignored
// when the process started stays ignored. SIGKILL (on Windows: being
// terminated) leaves the lock file behind; the next run finds it.
class ReplacementFile {
 public:
  // Works out where the lock file goes; creates nothing.
  // The new content goes to the target's path with `suffix` appended.
  explicit ReplacementFile(const char* target, const char* suffix = ".lock");
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // The file that is replaced (a link's destination) and the lock file.
  const std::string& TargetPath() const { return target_; }
  const std::string& LockPath() const { return lock_; }

  // Raises kueWriteFile when the target exists but may not be written (or,
  // on Windows, is held open by a program that keeps it from being
  // replaced). Never waits, not even for a FIFO. A target
  // that does not exist passes: creating the lock file tells whether it can
  // be made.
  void CheckWritable(kuSite where = kuSite::Here()) const;

  // Creates the lock file: with the target's permission bits, owner and
  // group when the target exists (where the owner or group cannot be kept,
  // without the set-user-ID and set-group-ID bits), and as a new file would
  // be created otherwise. Returns false,
  // creating nothing, when something already exists at the lock file's path;
  // raises kueWriteFile on any other failure.
  bool Create(kuSite where = kuSite::Here());

  // The lock file, open for writing, from Create() to Finish().
  File& Output() { return output_; }

  // Flushes the new content to the storage device and closes it.
  void Finish(kuSite where = kuSite::Here());

  // Renames the finished lock file over the target. Afterwards the target
  // holds the new content and nothing is left to remove. Commit() raises
  // kueWriteFile when the rename fails; TryCommit() answers false instead.
  // Either way a failed rename leaves the lock file in place and still
  // looked after. Windows refuses to replace a file that is open, in this
  // process or another: close every File on the target first.
  void Commit(kuSite where = kuSite::Here());
  bool TryCommit();

  // Why renaming the finished lock file over the target is bound to fail,
  // found without trying: nullptr when nothing known stands in the way,
  // otherwise the reason, such as "it is a mount point". Looks at what the
  // system lets it see cheaply: a target that is a mount point or on another
  // file system than its lock file, and (POSIX) a sticky directory in which
  // only the target's owner, the directory's owner or root may replace it.
  const char* RenameObstacle() const;

  // For the first file of a pair, whose replacement may have to be undone
  // should the second one's fail. KeepOld(), before Commit(), gives the
  // target's present content a second name, "<lock file>.old" (a hard link);
  // it returns false, creating nothing, when something exists at that name
  // already. RestoreOld(), after Commit(), puts the old content back under
  // the target's name, or removes the new target where there was none
  // before; it answers false when it cannot, which includes a file system
  // without hard links. DropOld() removes the second name. Any second name
  // still there at destruction is removed.
  bool KeepOld();
  bool RestoreOld();
  void DropOld();
  // Worked out at construction, so a destructor that removes it allocates
  // nothing.
  const std::string& OldPath() const { return oldPath_; }

  // Gives up looking after the lock file: it stays on disk, for the user to
  // deal with, also when this object is destroyed or the process interrupted.
  // Its OS lock stays held until the process ends.
  void Keep();

 private:
  // Closes the lock file this object created and removes it, handles and
  // all; nothing when none was created.
  void Discard();

  std::string target_;
  std::string lock_;
  std::string oldPath_;
  File output_;
  File held_;  // keeps the lock file's OS lock after output_ is closed
  bool created_ = false;
  int slot_ = -1;  // this lock file's place in the interrupt cleanup list
  // What KeepOld() did: nothing yet, a second name made, no target to keep,
  // or no second name to be had.
  enum class Old { kNone, kLinked, kAbsent, kUnavailable };
  Old old_ = Old::kNone;
};

// A file that this run writes under its final name, such as an extracted
// entry. While it is listed, an interrupt that would remove a
// ReplacementFile's lock file (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows
// Ctrl-C, Ctrl-Break or closing the console) removes it too, so that no
// file cut short stays under a name that stands for a whole one. Listing
// and unlisting ask the system nothing.
class RemovedOnInterrupt {
 public:
  RemovedOnInterrupt() = default;
  RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
  RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
  ~RemovedOnInterrupt() { Unlist(); }

  // Holds an interrupt back for its lifetime, as DeferInterrupts does but
  // without a call to the system, while a file is created and listed: an
  // interrupt then never finds it there and unlisted. For those few steps
  // only (File::OpenOutput takes them under one).
  class Creating {
   public:
    Creating();
    ~Creating();
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;
  };

  // Lists the file at `path`, which this run has just created (under a
  // Creating that also covers its creation).
  void List(const std::string& path);
  // Takes the file off the list: it is whole, or what it holds stays for
  // the error that stopped it to explain.
  void Unlist();

 private:
  int slot_ = -1;
};

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back for its lifetime; one that arrived
// meanwhile takes effect when the outermost DeferInterrupts ends. Steps that
// must not be cut in two, such as renaming the two files of a pair, run
// under one.
class DeferInterrupts {
 public:
  DeferInterrupts();
  ~DeferInterrupts();
  DeferInterrupts(const DeferInterrupts&) = delete;
  DeferInterrupts& operator=(const DeferInterrupts&) = delete;
};

// What an interrupt would leave of the files being rewritten, said on
// standard error as one line, "arkiv: " and `text`, when SIGINT, SIGTERM,
// SIGHUP or SIGQUIT (on Windows: a console event) ends the process, after
// the lock files are dealt with; an empty text says nothing. Kept in a
// buffer of fixed size, which the handler can use as it is: a longer text
// is cut short.
void SetInterruptNote(const std::string& text) noexcept;

// Makes the renames inside the directory that holds `path` durable.
void SyncDirectoryOf(const std::string& path, kuSite where = kuSite::Here());

// For settling what an interrupted run left: renames `from` over `to` in one
// step, and removes the file at `path`. Each raises kueWriteFile, with the
// system's reason, when it fails.
void RenameOver(const std::string& from, const std::string& to, kuSite where = kuSite::Here());
void RemoveLeftover(const std::string& path, kuSite where = kuSite::Here());

}  // namespace platform
