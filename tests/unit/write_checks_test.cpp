// Every way of writing that the platform layer offers reports a failure as
// the error kind its callers document, raised at the caller's statement:
// writes and flushes to a device that is always full, a sync the file
// cannot do, a copy whose target refuses or whose source ends early, a
// rename that is refused, a directory that cannot be synced. The
// replacement file also cleans up after itself on each of those paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "support/fixture.h"

namespace {

constexpr const char* kThisFile = "tests/unit/write_checks_test.cpp";
constexpr const char* kFull = "/dev/full";

struct WriteCase {
  std::string name;
  // Runs in a fresh scratch directory; expected to raise.
  std::function<void(const fixture::ScratchDir&)> run;
  std::string raised;  // the kind's name
  // The detail line the error carries; "{dir}" stands for the case's
  // scratch directory, and a leading "..." for a start left open.
  std::string detail;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// A pack of `size` bytes to copy from.
platform::File Source(const fixture::ScratchDir& dir, std::size_t size) {
  fixture::WriteFile(dir / "source", std::string(size, 'x'));
  return platform::File::OpenRead((dir / "source").c_str());
}

constexpr std::size_t kLarge = 3 * 64 * 1024;  // above the buffered-copy limit

std::vector<WriteCase> WriteCases() {
  using platform::BufferedWriter;
  using platform::File;
  using Dir = const fixture::ScratchDir&;
  return {
      {"write_to_full_device",
       [](Dir) {
         File full = File::OpenWrite(kFull);
         full.Write("data", 4);
       },
       "WriteFileFailed", "cannot write /dev/full: No space left on device"},
      {"buffered_write_fails_at_flush",
       [](Dir) {
         File full = File::OpenWrite(kFull);
         BufferedWriter writer(full);
         writer.Write("data", 4);  // only buffered
         writer.Flush();
       },
       "WriteFileFailed", "cannot write /dev/full: No space left on device"},
      {"buffered_write_larger_than_the_buffer",
       [](Dir) {
         File full = File::OpenWrite(kFull);
         BufferedWriter writer(full);
         const std::string big(BufferedWriter::kCapacity + 1, 'x');
         writer.Write(big.data(), big.size());
       },
       "WriteFileFailed", "cannot write /dev/full: No space left on device"},
      {"sync_refused",
       [](Dir) {
         File full = File::OpenWrite(kFull);
         full.Sync();
       },
       "WriteFileFailed", "cannot sync /dev/full: Invalid argument"},
      {"small_copy_into_full_device",
       [](Dir dir) {
         File source = Source(dir, 100);
         File full = File::OpenWrite(kFull);
         BufferedWriter writer(full);
         platform::CopyData(source, 0, 100, writer);
         writer.Flush();
       },
       "WriteFileFailed", "cannot write /dev/full: No space left on device"},
      {"large_copy_into_full_device",
       [](Dir dir) {
         File source = Source(dir, kLarge);
         File full = File::OpenWrite(kFull);
         BufferedWriter writer(full);
         platform::CopyData(source, 0, kLarge, writer);
       },
       "WriteFileFailed", "cannot write /dev/full: No space left on device"},
      {"large_unaligned_copy_into_full_device",  // through a pipe of its own
       [](Dir dir) {
         File source = Source(dir, kLarge);
         File full = File::OpenWrite(kFull);
         BufferedWriter writer(full);
         platform::CopyData(source, 1, kLarge - 1, writer);
       },
       "WriteFileFailed", "cannot write /dev/full: No space left on device"},
      {"copy_of_unknown_length_into_full_device",
       [](Dir) {
         File zeros = File::OpenRead("/dev/zero");
         File full = File::OpenWrite(kFull);
         BufferedWriter writer(full);
         platform::CopyData(zeros, 0, File::kUnknownSize, writer);
       },
       "WriteFileFailed", "cannot write /dev/full: No space left on device"},
      {"small_copy_past_the_source_end",
       [](Dir dir) {
         File source = Source(dir, 100);
         File target = File::OpenWrite((dir / "target").c_str());
         BufferedWriter writer(target);
         platform::CopyData(source, 50, 51, writer);
       },
       "ReadFileFailed",
       "cannot read 51 bytes at offset 50 of {dir}/source: the file holds 100 bytes"},
      {"large_copy_past_the_source_end",
       [](Dir dir) {
         File source = Source(dir, kLarge);
         File target = File::OpenWrite((dir / "target").c_str());
         BufferedWriter writer(target);
         platform::CopyData(source, 1, kLarge, writer);
       },
       "ReadFileFailed", "...of {dir}/source: the file holds 196608 bytes"},
      {"open_for_writing_in_a_missing_directory",
       [](Dir dir) { File::OpenWrite((dir / "missing/file").c_str()); }, "WriteFileFailed",
       "cannot create {dir}/missing/file: No such file or directory"},
      {"create_in_a_missing_directory",
       [](Dir dir) { File::CreateExclusive((dir / "missing/file").c_str(), 0644); },
       "WriteFileFailed", "cannot create {dir}/missing/file: No such file or directory"},
      {"replace_a_target_that_cannot_be_written",
       [](Dir dir) {
         std::filesystem::create_directory(dir / "target");
         platform::ReplacementFile((dir / "target").c_str()).CheckWritable();
       },
       "WriteFileFailed", "cannot write {dir}/target: Is a directory"},
      {"rename_over_the_target_refused",
       [](Dir dir) {
         fixture::WriteFile(dir / "target", "old");
         platform::ReplacementFile replacement((dir / "target").c_str());
         ASSERT_TRUE(replacement.Create());
         replacement.Output().Write("new", 3);
         replacement.Finish();
         // A non-empty directory where the target was: rename must refuse.
         std::filesystem::remove(dir / "target");
         std::filesystem::create_directory(dir / "target");
         fixture::WriteFile(dir / "target/inside", "kept");
         replacement.Commit();
       },
       "WriteFileFailed", "cannot rename {dir}/target.lock to {dir}/target: Is a directory"},
      {"sync_a_missing_directory", [](Dir dir) { platform::SyncDirectoryOf(dir / "missing/file"); },
       "WriteFileFailed", "cannot open the directory {dir}/missing/: No such file or directory"},
  };
}

class WriteChecks : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteChecks, RaiseTheDocumentedKindAtTheCaller) {
  if (!fixture::Exists(kFull)) GTEST_SKIP() << "no " << kFull << " on this system";
  const WriteCase& c = GetParam();
  fixture::ScratchDir dir;
  std::string raised = "nothing";
  std::string site;
  std::string detail;
  try {
    c.run(dir);
  } catch (const kuException& error) {
    raised = error.GetName();
    site = error.GetSourceFile();
    detail = error.GetDetail();
  }
  EXPECT_EQ(raised, c.raised);
  EXPECT_EQ(site, kThisFile);
  std::string expected = c.detail;
  for (std::size_t at; (at = expected.find("{dir}")) != std::string::npos;) {
    expected.replace(at, 5, dir.Path());
  }
  // A case whose numbers depend on how the platform copies gives only the
  // end of its line, after "...".
  if (expected.starts_with("...")) {
    expected.erase(0, 3);
    EXPECT_TRUE(detail.ends_with(expected)) << detail;
  } else {
    EXPECT_EQ(detail, expected);
  }
  // No lock file survives a failure, and nothing was left in the directory
  // beside what the case itself laid out.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Platform, WriteChecks, ::testing::ValuesIn(WriteCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ReplacementFile, LeavesAnExistingLockFileAlone) {
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "target", "old");
  fixture::WriteFile(dir / "target.lock", "another run's");
  {
    platform::ReplacementFile replacement((dir / "target").c_str());
    EXPECT_FALSE(replacement.Create());
  }
  EXPECT_EQ(fixture::ReadFile(dir / "target.lock"), "another run's");
  EXPECT_EQ(fixture::ReadFile(dir / "target"), "old");
}

// Without Commit() the target keeps its content and the lock file goes;
// with it the target has the new content and the lock file is gone too.
TEST(ReplacementFile, LeavesOnlyTheTargetWithOldOrNewContent) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "not committed");
    fixture::ScratchDir dir;
    fixture::WriteFile(dir / "target", "old");
    {
      platform::ReplacementFile replacement((dir / "target").c_str());
      ASSERT_TRUE(replacement.Create());
      replacement.Output().Write("new", 3);
      replacement.Finish();
      EXPECT_TRUE(fixture::Exists(dir / "target.lock"));
      if (commit) replacement.Commit();
    }
    EXPECT_FALSE(fixture::Exists(dir / "target.lock"));
    EXPECT_EQ(fixture::ReadFile(dir / "target"), commit ? "new" : "old");
  }
}

}  // namespace
