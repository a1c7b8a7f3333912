#pragma once

#include <string>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// New content for an existing file, written beside it and put in its place
// only on Commit(). The new content goes to "<target>.lock", created
// exclusively, so two writers of one file never interleave and an earlier
// run's leftover is noticed rather than overwritten. A target that is a
// symbolic link is replaced through the link: the lock file sits beside the
// file the link leads to.
//
// Until Commit(), the lock file is removed again when this object is
// destroyed, and also when the process is ended by SIGINT, SIGTERM or SIGHUP
// (on Windows: by Ctrl-C, Ctrl-Break or closing the console), so an
// interrupted run leaves the target as it was. SIGKILL (on Windows: being
// terminated) leaves the lock file behind; the next run finds it.
class ReplacementFile {
 public:
  // Works out where the lock file goes; creates nothing.
  explicit ReplacementFile(const char* target);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // The file that is replaced (a link's destination) and the lock file.
  const std::string& TargetPath() const { return target_; }
  const std::string& LockPath() const { return lock_; }

  // Raises kueWriteFile unless the target can be opened for writing, so a
  // read-only target fails before anything is created.
  void CheckWritable(kuSite where = kuSite::Here()) const;

  // Creates the lock file, with the target's permission bits when the target
  // exists. Returns false, creating nothing, when something already exists at
  // the lock file's path; raises kueWriteFile on any other failure.
  bool Create(kuSite where = kuSite::Here());

  // The lock file, open for writing, from Create() to Finish().
  File& Output() { return output_; }

  // Flushes the new content to the storage device and closes it.
  void Finish(kuSite where = kuSite::Here());

  // Renames the finished lock file over the target. Afterwards the target
  // holds the new content and nothing is left to remove. Windows refuses to
  // replace a file that is open, in this process or another: close every
  // File on the target first (the rename then fails as kueWriteFile).
  void Commit(kuSite where = kuSite::Here());

 private:
  std::string target_;
  std::string lock_;
  File output_;
  bool created_ = false;
  int slot_ = -1;  // this lock file's place in the interrupt cleanup list
};

// Makes the renames inside the directory that holds `path` durable.
void SyncDirectoryOf(const std::string& path, kuSite where = kuSite::Here());

}  // namespace platform
