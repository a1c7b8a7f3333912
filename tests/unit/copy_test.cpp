// CopyData moves ranges of every size and alignment exactly, whichever way
// it takes (buffered, kernel copy, splice, chunks), and says which side
// failed.
#include "platform/copy.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

using fixture::Bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Range {
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;
  std::size_t before;  // bytes the target holds ahead of the range
};

TEST(CopyData, CopiesEveryRangeExactly) {
  const Bytes source = fixture::Pattern(3 * kMiB + 5000);
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "source", source);
  const std::vector<Range> ranges = {
      {"small", 5, 100, 0},
      {"largest_buffered", 276, 64 * 1024, 0},
      {"smallest_unbuffered", 276, 64 * 1024 + 1, 0},
      {"page_aligned", 4096, 2 * kMiB + 3, 0},
      {"aligned_by_the_bytes_before", 276, 2 * kMiB, 276},
      {"misaligned_many_pipe_rounds", 276, 3 * kMiB, 0},
      {"misaligned_by_the_bytes_before", 4096, kMiB + kMiB / 2, 10},
      {"to_the_last_byte", 1000, source.size() - 1000, 3},
      {"empty", 123, 0, 7},
  };
  for (const Range& range : ranges) {
    platform::File in = platform::File::OpenRead((dir / "source").c_str());
    {
      platform::File out = platform::File::OpenWrite((dir / "target").c_str());
      platform::BufferedWriter writer(out);
      writer.Write(source.data(), range.before);
      platform::CopyData(in, range.offset, range.size, writer);
      writer.Flush();
      out.Close();
    }
    const Bytes expected = source.substr(0, range.before) + source.substr(range.offset, range.size);
    const Bytes written = fixture::ReadFile(dir / "target");
    EXPECT_EQ(written.size(), expected.size()) << range.name;
    EXPECT_TRUE(written == expected) << range.name;
  }
}

struct Failure {
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;
  const char* target;  // relative to the scratch directory unless absolute
  const char* kind;
};

TEST(CopyData, NamesTheFailingSideAndTheCaller) {
  const Bytes source = fixture::Pattern(2 * kMiB);
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "source", source);
  const std::vector<Failure> failures = {
      {"small_past_the_end", source.size() - 10, 11, "target", "ReadFileFailed"},
      {"aligned_past_the_end", 4096, source.size(), "target", "ReadFileFailed"},
      {"misaligned_past_the_end", 276, source.size(), "target", "ReadFileFailed"},
      {"small_into_a_full_device", 0, 100, "/dev/full", "WriteFileFailed"},
      {"large_into_a_full_device", 276, kMiB, "/dev/full", "WriteFileFailed"},
      {"aligned_into_a_full_device", 0, kMiB, "/dev/full", "WriteFileFailed"},
  };
  for (const Failure& failure : failures) {
    const std::string target = failure.target[0] == '/' ? failure.target : dir / failure.target;
    platform::File in = platform::File::OpenRead((dir / "source").c_str());
    platform::File out = platform::File::OpenWrite(target.c_str());
    platform::BufferedWriter writer(out);
    try {
      platform::CopyData(in, failure.offset, failure.size, writer);
      writer.Flush();
      ADD_FAILURE() << failure.name << ": no error";
    } catch (const kuException& error) {
      EXPECT_STREQ(error.GetName(), failure.kind) << failure.name;
      EXPECT_STREQ(error.GetSourceFile(), "tests/unit/copy_test.cpp") << failure.name;
    }
  }
}

}  // namespace
