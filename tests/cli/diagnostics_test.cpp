// Standard error lines of failures that only root can stage: a pack that
// another user may not read, and a disk that fills while an entry is
// written (a small tmpfs of the test's own).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace {

class DiagnosticsAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user's run, a tmpfs of its own";
    // The 200000 bytes of ID 9 can't fit in the 64k tmpfs, while the 5 bytes of ID 7 can.
    const fixture::Pair pair = fixture::BuildPair({{7, "hello"}, {9, fixture::Pattern(200000)}});
    fixture::WriteFile(dir / "a.hf", pair.map);
    fixture::WriteFile(dir / "a.pf", pair.pack);
  }
  void TearDown() override {
    // Unmounting happens here because TearDown runs before `dir` is destroyed; the scratch
    // directory could not be removed with a file system still mounted in it.
    if (mounted) ::umount(mount.c_str());
  }

  fixture::ScratchDir dir;
  // Built from `dir`, which therefore has to be declared first.
  std::string mount = dir / "mnt";
  bool mounted = false;
};

TEST_F(DiagnosticsAsRoot, PackThatAnotherUserMayNotRead) {
  ::chmod(dir.Path().c_str(), 0755);
  ::chmod((dir / "a.hf").c_str(), 0644);
  ::chmod((dir / "a.pf").c_str(), 0600);
  // Root may read a file of mode 0600, so the child gives up root through setpriv. The directory
  // and the map stay readable to it, which leaves the pack as the one file refused.
  const cli::Result result =
      cli::Run({"extractFile", "a.hf", "a.pf", "7", "/dev/null"}, dir.Path(),
               {.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(result.out), cli::FileNotFound(source::kExtract));
  EXPECT_EQ(result.err, "arkiv: cannot open a.pf: Permission denied\n");
}

TEST_F(DiagnosticsAsRoot, DiskThatFillsNamesTheOutputBeingWritten) {
  std::filesystem::create_directory(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs at " << mount;
  }
  // Set only after the mount succeeds, so a skipped test unmounts nothing.
  mounted = true;
  const cli::Result result = cli::Run({"extractAllFiles", "a.hf", "a.pf", "mnt"}, dir.Path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(result.out),
            "File extracted ( ID=7 Size=5 File=mnt/file_7.dat )\n" +
                cli::WriteFileFailed(source::kExtract));
  EXPECT_EQ(result.err, "arkiv: cannot write mnt/file_9.dat: No space left on device\n");
}

}  // namespace
