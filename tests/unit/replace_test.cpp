// The safe-replace routine: new content written beside the target and put
// in its place only on Commit().
#include "platform/replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fixture.h"
#include "support/raised.h"

namespace {

using fixture::ScratchDir;
using support::RaisedName;

// Each test starts with a scratch directory whose target holds "old", then watches the target and
// the lock file beside it. Create makes the lock file, Write fills it through Output and ends with
// Finish, and only then is it committed, kept or abandoned. What the destructor does with the lock
// file depends on which of these happened, so several tests end the object's life in an inner
// block before looking.
class Replacement : public ::testing::Test {
 protected:
  void SetUp() override { fixture::WriteFile(target, "old"); }
  void Write(platform::ReplacementFile& file, const std::string& bytes) {
    file.Output().Write(bytes.data(), bytes.size());
    file.Finish();
  }
  // Declared first because members are initialized in this order and both paths below are built
  // from it.
  ScratchDir dir;
  std::string target = dir / "t";
  std::string lock = dir / "t.lock";
};

TEST_F(Replacement, CommitPutsTheNewContentInPlace) {
  platform::ReplacementFile file(target.c_str());
  ASSERT_TRUE(file.Create());
  EXPECT_TRUE(fixture::Exists(lock));
  Write(file, "new");
  EXPECT_EQ(fixture::ReadFile(target), "old");
  file.Commit();
  EXPECT_EQ(fixture::ReadFile(target), "new");
  EXPECT_FALSE(fixture::Exists(lock));
}

TEST_F(Replacement, WithoutCommitTheLockFileGoes) {
  {
    platform::ReplacementFile file(target.c_str());
    ASSERT_TRUE(file.Create());
    Write(file, "new");
  }
  EXPECT_EQ(fixture::ReadFile(target), "old");
  EXPECT_FALSE(fixture::Exists(lock));
}

TEST_F(Replacement, AnExistingLockFileIsLeftAlone) {
  fixture::WriteFile(lock, "someone else's");
  {
    platform::ReplacementFile file(target.c_str());
    // A refused Create also means the destructor must not remove the lock file, as this object did
    // not make it.
    EXPECT_FALSE(file.Create());
  }
  EXPECT_EQ(fixture::ReadFile(lock), "someone else's");
  EXPECT_EQ(fixture::ReadFile(target), "old");
}

TEST_F(Replacement, KeptLockFileStays) {
  {
    platform::ReplacementFile file(target.c_str());
    ASSERT_TRUE(file.Create());
    Write(file, "new");
    file.Keep();
  }
  EXPECT_EQ(fixture::ReadFile(lock), "new");
}

TEST_F(Replacement, FailedRenameKeepsLookingAfterTheLockFile) {
  const std::string blocked = dir / "d";
  // The inner directory makes the target non-empty, which is what makes the rename fail.
  std::filesystem::create_directories(blocked + "/inside");
  {
    platform::ReplacementFile file(blocked.c_str());
    ASSERT_TRUE(file.Create());
    Write(file, "new");
    EXPECT_FALSE(file.TryCommit());  // a file cannot replace a non-empty directory
    // The failed attempt leaves the lock file where it is; removing it is still the destructor's
    // job.
    EXPECT_TRUE(fixture::Exists(blocked + ".lock"));
  }
  EXPECT_FALSE(fixture::Exists(blocked + ".lock"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
}

// A replacement takes over the mode of an existing target, here 0640, while a new file gets the
// usual 0666 less the umask: with 022, 0644.
TEST_F(Replacement, PermissionBits) {
  ::chmod(target.c_str(), 0640);
  platform::ReplacementFile existing(target.c_str());
  ASSERT_TRUE(existing.Create());
  struct stat info {};
  ::fstat(static_cast<int>(existing.Output().NativeHandle()), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // The umask belongs to the whole process, so it is put back before the assertion, which could
  // leave the test early.
  const mode_t mask = ::umask(022);
  platform::ReplacementFile fresh((dir / "new").c_str());
  const bool created = fresh.Create();
  ::umask(mask);
  ASSERT_TRUE(created);
  ::fstat(static_cast<int>(fresh.Output().NativeHandle()), &info);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(Replacement, CheckWritable) {
  EXPECT_EQ(RaisedName([&] { platform::ReplacementFile(target.c_str()).CheckWritable(); }),
            "nothing");
  EXPECT_EQ(RaisedName([&] { platform::ReplacementFile((dir / "new").c_str()).CheckWritable(); }),
            "nothing");
  // The path is the scratch directory itself, which cannot be opened for writing as a file.
  EXPECT_EQ(RaisedName([&] { platform::ReplacementFile(dir.Path().c_str()).CheckWritable(); }),
            "WriteFileFailed");
}

}  // namespace
