// A full disk while the new pair is written: the archive stays as it was and
// no lock file is left. The archive lives in a small tmpfs of its own, which
// needs root to mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace {

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::filesystem::create_directory(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs at " << mount;
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount(mount.c_str());
  }
  std::string In(const std::string& name) const { return mount + "/" + name; }
  void ExpectOnlyTheArchive() {
    EXPECT_EQ(safety::NamesIn(mount), (std::vector<std::string>{"a.hf", "a.pf"}));
  }

  fixture::ScratchDir dir;
  std::string mount = dir / "mnt";
  bool mounted = false;
};

TEST_F(DiskFull, UpdateLeavesThePairUnchanged) {
  // 400 KiB fit; the new pair, with 700 KiB in one entry, does not fit beside it.
  safety::WriteArchive(In("a.hf"), In("a.pf"), 2, 200 * 1024);
  safety::WriteArchive(dir / "old.hf", dir / "old.pf", 2, 200 * 1024);
  safety::WritePatternFile(dir / "r.bin", 700 * 1024, 1);

  const cli::Result result =
      cli::Run({"updateArchive", In("a.hf"), In("a.pf"), "2", dir / "r.bin"}, dir.Path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(result.out), "Replace File with ID 2 with content from file " +
                                                  (dir / "r.bin") + ".\n" +
                                                  cli::WriteFileFailed(source::kUpdate));
  EXPECT_TRUE(safety::SameBytes(In("a.hf"), dir / "old.hf"));
  EXPECT_TRUE(safety::SameBytes(In("a.pf"), dir / "old.pf"));
  ExpectOnlyTheArchive();
}

TEST_F(DiskFull, CompactionInPlaceLeavesThePairUnchanged) {
  // 600 KiB fit once, not twice.
  safety::WriteArchive(In("a.hf"), In("a.pf"), 3, 200 * 1024);
  safety::WriteArchive(dir / "old.hf", dir / "old.pf", 3, 200 * 1024);

  const cli::Result result =
      cli::Run({"compactArchive", In("a.hf"), In("a.pf"), In("a.hf"), In("a.pf")}, dir.Path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(result.out), cli::WriteFileFailed(source::kCompact));
  EXPECT_TRUE(safety::SameBytes(In("a.hf"), dir / "old.hf"));
  EXPECT_TRUE(safety::SameBytes(In("a.pf"), dir / "old.pf"));
  ExpectOnlyTheArchive();
}

// Adding, removing and creating over the pair: each new pair fits the disk
// alone but not beside the old one.
TEST_F(DiskFull, AuthoringLeavesThePairUnchanged) {
  // 900 KiB fit once.
  safety::WriteArchive(dir / "old.hf", dir / "old.pf", 3, 300 * 1024);
  safety::WritePatternFile(dir / "r.bin", 300 * 1024, 1);
  const std::string add = "Add File with ID 9 with content from file " + (dir / "r.bin") + ".\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"addFiles", In("a.hf"), In("a.pf"), "9", dir / "r.bin"}, add},
      {{"removeFiles", In("a.hf"), In("a.pf"), "2"}, "Remove File with ID 2.\n"},
      {{"createArchive", In("a.hf"), In("a.pf"), "9", dir / "r.bin", "8", dir / "old.pf"},
       add + "Add File with ID 8 with content from file " + (dir / "old.pf") + ".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::filesystem::copy_file(dir / "old.hf", In("a.hf"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dir / "old.pf", In("a.pf"),
                               std::filesystem::copy_options::overwrite_existing);
    const cli::Result result = cli::Run(c.args, dir.Path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(cli::NormalizeReport(result.out), c.out + cli::WriteFileFailed(source::kAuthoring));
    EXPECT_TRUE(safety::SameBytes(In("a.hf"), dir / "old.hf"));
    EXPECT_TRUE(safety::SameBytes(In("a.pf"), dir / "old.pf"));
    ExpectOnlyTheArchive();
  }
}

TEST_F(DiskFull, CompactionIntoOtherFilesFailsWithTheWriteError) {
  safety::WriteArchive(dir / "a.hf", dir / "a.pf", 3, 400 * 1024);
  const cli::Result result =
      cli::Run({"compactArchive", "a.hf", "a.pf", In("b.hf"), In("b.pf")}, dir.Path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(result.out), cli::WriteFileFailed(source::kCompact));
}

// Two entries of 600 KiB into a directory that takes one: the first is
// written and reported, the second fails with the write error.
TEST_F(DiskFull, ExtractionsIntoAFullDirectoryFailWithTheWriteError) {
  safety::WriteArchive(dir / "a.hf", dir / "a.pf", 2, 600 * 1024);
  fixture::WriteFile(dir / "none.hf", fixture::MapBytes({}));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"extractAllFiles", "a.hf", "a.pf", mount},
       "File extracted ( ID=1 Size=614400 File=" + In("file_1.dat") + " )\n" +
           cli::WriteFileFailed(source::kExtract)},
      {{"extractDiff", "none.hf", "a.hf", "a.pf", mount},
       "Written " + In("added_1.dat") + "\n" + cli::WriteFileFailed(source::kDiffing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    for (const auto& item : std::filesystem::directory_iterator(mount)) {
      std::filesystem::remove(item.path());
    }
    const cli::Result result = cli::Run(c.args, dir.Path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(cli::NormalizeReport(result.out), c.out);
  }
}

}  // namespace
