// CopyData moves ranges of every size and alignment exactly, whichever way
// it takes (buffered, splice, the plain loop, shared blocks), on a file
// system that shares blocks between files and on ones that refuse to, and
// says which side failed. Shared blocks stay the copy's own: a later change
// to the source does not show in it.
#include "platform/copy.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/raised.h"

namespace {

using fixture::Bytes;
using fixture::ScratchDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether this build's copy shares blocks where the file system can: the
// portable POSIX variant copies every byte.
#ifdef ARKIV_PORTABLE_POSIX
constexpr bool kSharesBlocks = false;
#else
constexpr bool kSharesBlocks = true;
#endif
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// Where a test's files live: the scratch directory, or a file system of
// their own mounted for the test (which needs root): tmpfs, XFS sharing
// blocks (reflink), and XFS refusing to.
enum class FileSystem { kScratch, kTmpfs, kSharingXfs, kPlainXfs };

std::string NameOf(FileSystem fs) {
  switch (fs) {
    case FileSystem::kScratch:
      return "scratch";
    case FileSystem::kTmpfs:
      return "tmpfs";
    case FileSystem::kSharingXfs:
      return "xfs_reflink";
    case FileSystem::kPlainXfs:
      return "xfs_no_reflink";
  }
  return "unknown";
}

// The file system, mounted at construction and unmounted at destruction;
// Reason() says why not when it could not be.
class Mounted {
 public:
  explicit Mounted(FileSystem fs) {
    if (fs == FileSystem::kScratch) {
      path_ = scratch_.Path();
      return;
    }
    if (::geteuid() != 0) {
      reason_ = "mounting a file system needs root";
      return;
    }
    path_ = scratch_ / "mnt";
    std::filesystem::create_directory(path_);
    if (fs == FileSystem::kTmpfs) {
      mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64m") == 0;
      if (!mounted_) reason_ = "cannot mount a tmpfs";
      return;
    }
    // A sparse image: the file system's 512 MiB cost only what is written.
    const std::string image = scratch_ / "xfs.img";
    fixture::WriteFile(image, {});
    std::filesystem::resize_file(image, 512 * kMiB);
    const std::string command =
        std::string("mkfs.xfs -q -m reflink=") + (fs == FileSystem::kSharingXfs ? "1 " : "0 ") +
        image + " >/dev/null 2>&1 && mount -o loop " + image + " " + path_ + " >/dev/null 2>&1";
    mounted_ = std::system(command.c_str()) == 0;
    if (!mounted_) {
      reason_ =
          "cannot make and loop-mount an XFS image (needs mkfs.xfs from xfsprogs and a loop "
          "device)";
    }
  }
  ~Mounted() {
    if (mounted_) ::umount(path_.c_str());
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  const std::string& Reason() const { return reason_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Bytes in use on the file system.
  std::uint64_t Used() const {
    struct statvfs info {};
    if (::statvfs(path_.c_str(), &info) != 0) return 0;
    return (info.f_blocks - info.f_bfree) * info.f_frsize;
  }

 private:
  fixture::ScratchDir scratch_;
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

class CopyOn : public ::testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    fs_ = std::make_unique<Mounted>(GetParam());
    if (!fs_->Reason().empty()) GTEST_SKIP() << NameOf(GetParam()) << ": " << fs_->Reason();
  }
  std::string In(const std::string& name) const { return *fs_ / name; }

  std::unique_ptr<Mounted> fs_;
};

INSTANTIATE_TEST_SUITE_P(FileSystems, CopyOn,
                         ::testing::Values(FileSystem::kScratch, FileSystem::kTmpfs,
                                           FileSystem::kSharingXfs, FileSystem::kPlainXfs),
                         [](const auto& info) { return NameOf(info.param); });

// Writes `bytes` at `offset` of an existing file.
void WriteAt(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// The ranges' source: data at its start and across 4 GiB, holes elsewhere.
constexpr std::uint64_t kStartData = 3 * kMiB + 5000;
constexpr std::uint64_t kHighData = k4GiB - kMiB;
constexpr std::uint64_t kHighDataSize = 3 * kMiB;
constexpr std::uint64_t kSourceSize = k4GiB + 4 * kMiB;

const Bytes& StartData() {
  static const Bytes bytes = fixture::Pattern(kStartData);
  return bytes;
}
const Bytes& HighData() {
  static const Bytes bytes = fixture::Pattern(kHighDataSize + 777).substr(777);
  return bytes;
}

// What the source holds in the range, worked out from how it was made.
Bytes SourceBytes(std::uint64_t offset, std::uint64_t size) {
  Bytes bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) {
    const std::uint64_t at = offset + i;
    if (at < kStartData) {
      bytes[i] = StartData()[at];
    } else if (at >= kHighData && at < kHighData + kHighDataSize) {
      bytes[i] = HighData()[at - kHighData];
    }
  }
  return bytes;
}

struct Range {
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;
  std::size_t before;  // bytes the target holds ahead of the range
};

TEST_P(CopyOn, CopiesEveryRangeExactly) {
  const std::string source = In("source");
  fixture::WriteSparseFile(source, kSourceSize, kHighData, HighData());
  WriteAt(source, 0, StartData());
  const std::vector<Range> ranges = {
      {"small", 5, 100, 0},
      {"largest_buffered", 276, 64 * 1024, 0},
      {"smallest_unbuffered", 276, 64 * 1024 + 1, 0},
      {"page_aligned", 4096, 2 * kMiB + 3, 0},
      {"aligned_by_the_bytes_before", 276, 2 * kMiB, 276},
      {"misaligned_many_pipe_rounds", 276, 3 * kMiB, 0},
      {"misaligned_by_the_bytes_before", 4096, kMiB + kMiB / 2, 10},
      {"to_the_last_data_byte", 1000, kStartData - 1000, 3},
      {"data_then_hole", 2 * kMiB, 3 * kMiB, 0},
      {"hole_only", 16 * kMiB + 276, kMiB, 276},
      {"across_4_GiB_aligned", k4GiB - 12288, 2 * kMiB, 0},
      {"across_4_GiB_misaligned", k4GiB - 1000, 2 * kMiB + 7, 5},
      {"to_the_end_of_the_source", kSourceSize - 2 * kMiB - 100, 2 * kMiB + 100, 100},
      {"empty", 123, 0, 7},
  };
  for (const Range& range : ranges) {
    platform::File in = platform::File::OpenRead(source.c_str());
    {
      platform::File out = platform::File::OpenWrite(In("target").c_str());
      platform::BufferedWriter writer(out);
      writer.Write(StartData().data(), range.before);
      EXPECT_EQ(platform::CopyData(in, range.offset, range.size, writer), range.size) << range.name;
      writer.Flush();
      out.Close();
    }
    const Bytes expected =
        StartData().substr(0, range.before) + SourceBytes(range.offset, range.size);
    const Bytes written = fixture::ReadFile(In("target"));
    EXPECT_EQ(written.size(), expected.size()) << range.name;
    EXPECT_TRUE(written == expected) << range.name;
  }
}

// How a compaction's source pack is laid out, next to the pack written.
struct Layout {
  const char* name;
  char leadByte;         // fills the source's lead blocks; the target's hold spaces
  std::size_t extraGap;  // bytes between the source's entries beyond the lead block
  bool reopenPerEntry;   // the source is opened for each entry and closed after it
  bool shares;           // on XFS with reflink, the data's blocks are shared
};

// A compaction's pattern of use: header, then per entry a lead block written
// and the entry's data copied, all through one writer. Where the source is
// laid out as the target, the shared run goes on across whole entries.
TEST_P(CopyOn, CopiesEntriesBetweenWrittenBytes) {
  constexpr std::size_t kLead = 268;
  const std::vector<std::size_t> sizes = {kMiB, kMiB, 100, kMiB, 2 * kMiB + 5, 300 * 1024, kMiB};
  const std::vector<Layout> layouts = {
      {"compact_source", ' ', 0, false, true},
      {"compact_source_opened_per_entry", ' ', 0, true, true},
      {"other_bytes_in_the_lead_blocks", '#', 0, false, true},
      {"source_with_gaps", ' ', 1000, false, false},
  };
  const Bytes header = "HEADER!!";
  for (const Layout& layout : layouts) {
    Bytes source = header;
    Bytes expected = header;
    std::vector<std::uint64_t> offsets;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const Bytes data = fixture::Pattern(sizes[i] + i).substr(i);
      source += Bytes(kLead, layout.leadByte) + Bytes(layout.extraGap, '-');
      offsets.push_back(source.size());
      source += data;
      expected += Bytes(kLead, ' ') + data;
      total += sizes[i];
    }
    fixture::WriteFile(In("pack"), source);
    std::filesystem::remove(In("target"));
    ::sync();  // the source's blocks are allocated before the space is counted
    const std::uint64_t usedBefore = fs_->Used();
    {
      platform::File in;
      platform::File out = platform::File::OpenWrite(In("target").c_str());
      platform::BufferedWriter writer(out);
      writer.Write(header.data(), header.size());
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (!in.IsOpen() || layout.reopenPerEntry) {
          in = platform::File::OpenRead(In("pack").c_str());
        }
        writer.Write(Bytes(kLead, ' ').data(), kLead);
        platform::CopyData(in, offsets[i], sizes[i], writer);
        if (layout.reopenPerEntry) in = platform::File();
      }
      writer.Flush();
      out.Sync();
      out.Close();
    }
    EXPECT_TRUE(fixture::ReadFile(In("target")) == expected) << layout.name;
    if (GetParam() == FileSystem::kSharingXfs && layout.shares && kSharesBlocks) {
      const auto grown = static_cast<std::int64_t>(fs_->Used() - usedBefore);
      EXPECT_LT(grown, static_cast<std::int64_t>(total / 4))
          << layout.name << ": blocks not shared";
    }
    // Every byte of the source changes; the copy keeps its own.
    fixture::WriteFile(In("pack"), Bytes(source.size(), '~'));
    EXPECT_TRUE(fixture::ReadFile(In("target")) == expected) << layout.name << ", source changed";
  }
}

// From one file system into another: XFS refuses to share with a source
// elsewhere, and the bytes are copied.
TEST(CopyData, CopiesFromAnotherFileSystem) {
  const Mounted xfs(FileSystem::kSharingXfs);
  if (!xfs.Reason().empty()) GTEST_SKIP() << xfs.Reason();
  fixture::ScratchDir dir;
  const Bytes source = fixture::Pattern(3 * kMiB);
  fixture::WriteFile(dir / "source", source);
  platform::File in = platform::File::OpenRead((dir / "source").c_str());
  platform::File out = platform::File::OpenWrite((xfs / "target").c_str());
  platform::BufferedWriter writer(out);
  writer.Write(source.data(), 4096);
  platform::CopyData(in, 4096, 2 * kMiB, writer);
  writer.Flush();
  out.Close();
  EXPECT_TRUE(fixture::ReadFile(xfs / "target") == source.substr(0, 2 * kMiB + 4096));
}

struct Fetch {
  std::uint64_t offset;
  std::size_t size;
};

struct FetchCase {
  const char* name;
  std::size_t ahead;
  std::vector<Fetch> fetches;  // asked for in this order
};

// A file read ahead gives every range's own bytes, in order or not, across
// the window's end, after a jump back, and nothing for a range the file
// does not wholly hold.
TEST(ReadAhead, GivesEachRangeItsBytes) {
  fixture::ScratchDir dir;
  const Bytes source = fixture::Pattern(3 * kMiB + 123);
  fixture::WriteFile(dir / "source", source);
  constexpr std::size_t k64KiB = 64 * 1024;
  const std::vector<FetchCase> cases = {
      {"in_order", kMiB, {{276, 1024}, {1568, 1024}, {2860, 1}, {2861, k64KiB}}},
      {"across_the_window_end", kMiB, {{kMiB - 100, 1000}, {kMiB + 900, 5000}}},
      {"backwards", kMiB, {{2 * kMiB, 10}, {kMiB, 10}, {0, k64KiB}}},
      {"far_jumps", kMiB, {{0, 10}, {2 * kMiB, 10}, {100, 10}, {3 * kMiB, 123}}},
      {"no_read_ahead", 0, {{276, 1024}, {1300, 1024}, {1300, 1024}}},
      {"window_smaller_than_a_range", 4096, {{0, k64KiB}, {k64KiB, k64KiB}}},
      {"to_the_last_byte", kMiB, {{source.size() - 5000, 4000}, {source.size() - 1000, 1000}}},
  };
  for (const FetchCase& c : cases) {
    platform::File file = platform::File::OpenRead((dir / "source").c_str());
    platform::ReadAhead ahead(file, c.ahead);
    for (const Fetch& fetch : c.fetches) {
      const std::byte* data = ahead.Fetch(fetch.offset, fetch.size);
      ASSERT_NE(data, nullptr) << c.name << " at " << fetch.offset;
      EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(data), fetch.size) ==
                  source.substr(fetch.offset, fetch.size))
          << c.name << " at " << fetch.offset;
    }
    // One byte more than the file holds, right after the ranges read.
    EXPECT_EQ(ahead.Fetch(source.size() - 10, 11), nullptr) << c.name;
    EXPECT_EQ(ahead.Fetch(source.size(), 1), nullptr) << c.name;
  }
}

struct Failure {
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;
  const char* target;  // on the file system tested unless absolute
  const char* kind;
};

TEST_P(CopyOn, NamesTheFailingSideAndTheCaller) {
  const Bytes source = fixture::Pattern(2 * kMiB);
  fixture::WriteFile(In("source"), source);
  const std::vector<Failure> failures = {
      {"small_past_the_end", source.size() - 10, 11, "target", "ReadFileFailed"},
      {"aligned_past_the_end", 4096, source.size(), "target", "ReadFileFailed"},
      {"misaligned_past_the_end", 276, source.size(), "target", "ReadFileFailed"},
      {"small_into_a_full_device", 0, 100, "/dev/full", "WriteFileFailed"},
      {"large_into_a_full_device", 276, kMiB, "/dev/full", "WriteFileFailed"},
      {"aligned_into_a_full_device", 0, kMiB, "/dev/full", "WriteFileFailed"},
  };
  for (const Failure& failure : failures) {
    const std::string target = failure.target[0] == '/' ? failure.target : In(failure.target);
    platform::File in = platform::File::OpenRead(In("source").c_str());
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
  EXPECT_EQ(
      support::RaisedName([&] { platform::CopyData(directory, 0, directory.Size(), writer); }),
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
        support::RaisedName([&] { copied = platform::CopyToEnd(in, c.limit, writer); });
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

}  // namespace
