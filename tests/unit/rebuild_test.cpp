// The rebuild pass, the safe-replace routine and the helpers they rest on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "actions/rebuild.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "support/fixture.h"
#include "support/raised.h"

namespace {

using fixture::ScratchDir;

using support::RaisedName;
using support::RaisedWithDetail;

// The pass with a data step that writes nothing and claims `claimed` bytes.
std::string RebuildClaiming(const ScratchDir& dir, std::uint64_t claimed) {
  arkFileMap source;
  source.AddEntry(7, 276, 1);
  platform::File map = platform::File::OpenWrite((dir / "b.hf").c_str());
  platform::File pack = platform::File::OpenWrite((dir / "b.pf").c_str());
  return RaisedWithDetail([&] {
    RebuildArchive(source, map, pack,
                   [&](const arkFileMapEntry&, platform::BufferedWriter&) { return claimed; });
  });
}

TEST(RebuildArchive, SizesMustFitTheirField) {
  ScratchDir dir;
  EXPECT_EQ(RebuildClaiming(dir, UINT64_C(1) << 32),
            "WriteFileFailed: cannot write " + (dir / "b.pf") +
                ": the size of entry 7, 4294967296, does not fit the file map's 32 bits");
  // Nothing of the record, wrapped or not, reached the map.
  EXPECT_EQ(fixture::ReadFile(dir / "b.hf").size(), 0u);

  EXPECT_EQ(RebuildClaiming(dir, UINT32_MAX), "nothing");
  EXPECT_EQ(fixture::ReadFile(dir / "b.hf"), fixture::MapBytes({fixture::Rec(7, 276, UINT32_MAX)}));
}

TEST(RebuildArchive, ReportsTheCallersSite) {
  ScratchDir dir;
  arkFileMap source;
  source.AddEntry(7, 276, 5);
  fixture::WriteFile(dir / "a.pf", "short");
  platform::File sourcePack = platform::File::OpenRead((dir / "a.pf").c_str());
  platform::File map = platform::File::OpenWrite((dir / "b.hf").c_str());
  platform::File pack = platform::File::OpenWrite((dir / "b.pf").c_str());
  const kuSite site{"caller.cpp", 42};
  try {
    RebuildArchive(
        source, map, pack,
        [&](const arkFileMapEntry& entry, platform::BufferedWriter& writer) {
          return CopyEntryData(sourcePack, entry, writer, site);
        },
        site);
    FAIL() << "a range past the end of the pack was copied";
  } catch (const kuException& error) {
    EXPECT_STREQ(error.GetName(), "ReadFileFailed");
    EXPECT_STREQ(error.GetSourceFile(), "caller.cpp");
    EXPECT_EQ(error.GetSourceLine(), 42);
  }
}

TEST(CopyData, ReadsASourceOfUnknownLengthToItsEnd) {
  ScratchDir dir;
  const std::string data(200 * 1024 + 3, 'q');
  fixture::WriteFile(dir / "in", data);
  platform::File in = platform::File::OpenRead((dir / "in").c_str());
  platform::File out = platform::File::OpenWrite((dir / "out").c_str());
  platform::BufferedWriter writer(out);
  EXPECT_EQ(platform::CopyData(in, 12345, platform::File::kUnknownSize, writer), data.size());
  writer.Flush();
  out.Close();
  EXPECT_EQ(fixture::ReadFile(dir / "out"), data);

  // A directory opens for reading but cannot be read: a read error, not an
  // empty file.
  platform::File directory = platform::File::OpenRead(dir.Path().c_str());
  EXPECT_EQ(RaisedName([&] { platform::CopyData(directory, 0, directory.Size(), writer); }),
            "ReadFileFailed");
}

// A source of unknown length is read to its end, up to a limit: one that
// holds more fails with the write error, having appended no more than the
// limit allows.
TEST(CopyToEnd, StopsAtItsLimit) {
  struct Case {
    std::size_t length;
    std::uint64_t limit;
    bool fits;
  };
  const std::size_t large = 200 * 1024 + 3;  // more than one read
  const Case cases[] = {
      {0, 0, true},
      {5, 5, true},
      {6, 5, false},
      {5, 0, false},
      {large, large, true},
      {large, large - 1, false},
      {large, 64 * 1024, false},
      {100, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, limit " + std::to_string(c.limit));
    ScratchDir dir;
    const std::string data = fixture::Pattern(c.length);
    fixture::WriteFile(dir / "in", data);
    platform::File in = platform::File::OpenRead((dir / "in").c_str());
    platform::File out = platform::File::OpenWrite((dir / "out").c_str());
    platform::BufferedWriter writer(out);
    std::uint64_t copied = 0;
    const std::string raised =
        RaisedName([&] { copied = platform::CopyToEnd(in, c.limit, writer); });
    writer.Flush();
    out.Close();
    const std::string written = fixture::ReadFile(dir / "out");
    if (c.fits) {
      EXPECT_EQ(raised, "nothing");
      EXPECT_EQ(copied, c.length);
      EXPECT_EQ(written, data);
    } else {
      EXPECT_EQ(raised, "WriteFileFailed");
      EXPECT_LE(written.size(), c.limit);
      EXPECT_EQ(written, data.substr(0, written.size()));
    }
  }
}

TEST(SameFile, ByIdentityOrByLocation) {
  ScratchDir dir;
  fixture::WriteFile(dir / "a", "a");
  fixture::WriteFile(dir / "b", "b");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  std::filesystem::create_symlink("a", dir / "soft");
  // Links whose destination does not exist yet: "dangling" -> "t",
  // "chain" -> "dangling", "up" -> "../<dir>/t" by another way.
  std::filesystem::create_symlink("t", dir / "dangling");
  std::filesystem::create_symlink("dangling", dir / "chain");
  std::filesystem::create_symlink(dir / "sub/../t", dir / "up");
  struct Case {
    std::string first, second;
    bool same;
  };
  const std::vector<Case> cases = {
      {"a", "a", true},          {"a", "b", false},        {"a", "hard", true},
      {"soft", "a", true},       {"sub/../a", "a", true},  {"new", "sub/../new", true},
      {"new", "sub/new", false}, {"a", "new", false},      {"no/x", "no/x", true},
      {"dangling", "t", true},   {"chain", "t", true},     {"up", "dangling", true},
      {"dangling", "u", false},  {"dangling", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SameFile((dir / c.first).c_str(), (dir / c.second).c_str()), c.same)
        << c.first << " / " << c.second;
  }
}

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override { fixture::WriteFile(target, "old"); }
  void Write(platform::ReplacementFile& file, const std::string& bytes) {
    file.Output().Write(bytes.data(), bytes.size());
    file.Finish();
  }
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
  std::filesystem::create_directories(blocked + "/inside");
  {
    platform::ReplacementFile file(blocked.c_str());
    ASSERT_TRUE(file.Create());
    Write(file, "new");
    EXPECT_FALSE(file.TryCommit());  // a file cannot replace a non-empty directory
    EXPECT_TRUE(fixture::Exists(blocked + ".lock"));
  }
  EXPECT_FALSE(fixture::Exists(blocked + ".lock"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
}

TEST_F(Replacement, PermissionBits) {
  ::chmod(target.c_str(), 0640);
  platform::ReplacementFile existing(target.c_str());
  ASSERT_TRUE(existing.Create());
  struct stat info {};
  ::fstat(static_cast<int>(existing.Output().NativeHandle()), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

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
  EXPECT_EQ(RaisedName([&] { platform::ReplacementFile(dir.Path().c_str()).CheckWritable(); }),
            "WriteFileFailed");
}

}  // namespace
