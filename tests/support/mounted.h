#pragma once

// Real mounts of arkiv's view for the tests and the bench: whether this
// machine can make them, the server processes that serve a directory, and a
// guard that always unmounts, whatever happened, so that no mount outlives
// its test.

#include <string>
#include <vector>

#include "support/cli.h"

namespace mounted {

// What this machine lacks for real mounts (the FUSE device, or
// fusermount3), or the empty text when it has both.
std::string Missing();

// The process IDs of the mountArchive servers whose mount directory is
// `dir` (as it was given on their command line).
std::vector<int> ServerPids(const std::string& dir);

// Runs fusermount3 with `args`; its exit status.
int Fusermount(const std::vector<std::string>& args);

// Unmounts `dir` (lazily: also while files in it are open) and waits until
// its servers have ended; one that has not after a few seconds is killed.
void Unmount(const std::string& dir);

// `arkiv mountArchive map pack dir`, run in `workDir`, unmounted at
// destruction. `dir` should be absolute, so that ServerPids finds the
// server by it.
class Mounted {
 public:
  Mounted(const std::string& map, const std::string& pack, const std::string& dir,
          const std::string& workDir);
  ~Mounted();
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  const cli::Result& Result() const { return result_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  cli::Result result_;
};

}  // namespace mounted
