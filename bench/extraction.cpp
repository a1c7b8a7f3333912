// Extraction against references doing the least the same result needs:
// many small entries against creating the same files with open, write and
// close (on the work directory's file system, on a fresh tmpfs and on a
// fresh ext4 in a loop device); one large entry against cp of a file of the
// same size.
//
// Submitting the opens, writes and closes of many files together through an
// io_uring (64 files a submission, the descriptors kept in the ring) was
// tried and dropped: for 100,000 files of 1 KiB a minimal writer built that
// way took 1.8 s of CPU on tmpfs and 4.2 s on ext4, against 0.9 s and 2.8 s
// for the plain open, write and close writer (medians of 5), since the
// ring hands the opens to its worker threads, which then contend for the
// directory. Extraction makes the plain calls.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench.h"
#include "filemap/layout.h"

namespace bench {
namespace {

constexpr std::uint32_t kSmallCount = 100000;
constexpr std::uint32_t kSmallSize = 1024;
constexpr std::uint32_t kLargeSize = 1u << 30;
// --create-files DIR COUNT SIZE: the files extractAllFiles would write for
// the map WriteMap makes (same names, same sizes), each with open, one write
// and close.
int CreateFiles(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  const std::string dir = args[0];
  const auto count = static_cast<std::uint32_t>(std::stoul(args[1]));
  const std::string data(std::stoul(args[2]), 'x');
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string name = dir + "/file_" + std::to_string(i * 2654435761u) + ".dat";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 1;
    if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return 1;
    if (::close(fd) != 0) return 1;
  }
  return 0;
}
BENCH_MODE(create_files, "--create-files", CreateFiles);

// A file system mounted for the runs under the work directory, unmounted
// (and its image removed) when it goes; `path` is empty where mounting
// failed (mounting needs root), and the runs there are skipped.
class Mounted {
 public:
  Mounted(const std::string& name, const std::string& type) {
    const fs::path point = WorkDir() / name;
    fs::create_directory(point);
    std::string command;
    if (type == "tmpfs") {
      command = "mount -t tmpfs -o size=1g none '" + point.string() + "'";
    } else {
      image_ = WorkDir() / (name + ".img");
      command = "truncate -s 2G '" + image_.string() + "' && mkfs." + type + " -q -F '" +
                image_.string() + "' && mount -o loop '" + image_.string() + "' '" +
                point.string() + "'";
    }
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) path_ = point;
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() {
    if (!path_.empty()) std::system(("umount '" + path_.string() + "'").c_str());
    if (!image_.empty()) fs::remove(image_);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  fs::path image_;
};

void ManySmallEntries(const fs::path& map, const fs::path& pack, const fs::path& where,
                      const std::string& label) {
  std::printf("extractAllFiles: %u entries of %u bytes into an empty directory on %s\n",
              kSmallCount, kSmallSize, label.c_str());
  const fs::path out = where / "small_out";
  // Each run starts from an empty directory, with the previous run's data
  // on disk, so no run pays for another's writeback.
  const auto emptyOut = [&] {
    fs::remove_all(out);
    fs::create_directory(out);
    ::sync();
  };
  const std::vector<Measurement> m =
      SideBySide({{"arkiv extractAllFiles",
                   {Arkiv(), "extractAllFiles", map.string(), pack.string(), out.string()},
                   emptyOut},
                  {"reference: open/write/close of the same files",
                   {Self(), "--create-files", out.string(), std::to_string(kSmallCount),
                    std::to_string(kSmallSize)},
                   emptyOut}});
  Ratio("extractAllFiles / open-write-close writer, CPU (" + label + ")",
        m[0].medianCpuSeconds / m[1].medianCpuSeconds, 1.05);
  std::printf("  extractAllFiles / open-write-close writer, wall: %.3fx (no target)\n",
              m[0].medianSeconds / m[1].medianSeconds);
  Peak("extractAllFiles", m[0]);
  fs::remove_all(out);
}

void ManySmallEntries() {
  const fs::path map = WriteMap("small.hf", kSmallCount, kSmallSize);
  const fs::path pack = WritePack("small.pf", kSmallCount, kSmallSize);
  ManySmallEntries(map, pack, WorkDir(), "the work directory's file system");
  for (const char* type : {"tmpfs", "ext4"}) {
    const Mounted mounted(std::string("small_") + type, type);
    if (mounted.Path().empty()) {
      std::printf("extractAllFiles on %s: skipped (cannot mount one here)\n", type);
      continue;
    }
    ManySmallEntries(map, pack, mounted.Path(), std::string("a fresh ") + type);
  }
  fs::remove(map);
  fs::remove(pack);
}

void OneLargeEntry() {
  std::printf("extractFile: one entry of 1 GiB\n");
  const fs::path map = WriteMap("large.hf", 1, kLargeSize);
  const fs::path pack = WritePack("large.pf", 1, kLargeSize);
  // The same bytes as a plain file, for cp.
  const fs::path plain = WorkDir() / "large.dat";
  {
    std::FILE* in = std::fopen(pack.c_str(), "rb");
    std::FILE* to = std::fopen(plain.c_str(), "wb");
    if (in == nullptr || to == nullptr) throw std::runtime_error("cannot write " + plain.string());
    std::fseek(in, layout::kFirstDataOffset, SEEK_SET);
    std::string chunk(1 << 20, '\0');
    for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
      std::fwrite(chunk.data(), 1, got, to);
    }
    std::fclose(in);
    if (std::fclose(to) != 0) throw std::runtime_error("cannot write " + plain.string());
  }
  const fs::path out = WorkDir() / "large_out.dat";
  const auto noOut = [&] {
    fs::remove(out);
    ::sync();
  };
  // ID 0: WriteMap's first entry.
  const std::vector<Measurement> m =
      SideBySide({{"arkiv extractFile",
                   {Arkiv(), "extractFile", map.string(), pack.string(), "0", out.string()},
                   noOut},
                  {"cp of a 1 GiB file", {"cp", plain.string(), out.string()}, noOut}});
  Ratio("extractFile / cp, CPU", m[0].medianCpuSeconds / m[1].medianCpuSeconds, 1.03);
  std::printf("  extractFile / cp, wall: %.3fx (no target)\n",
              m[0].medianSeconds / m[1].medianSeconds);
  Peak("extractFile", m[0]);
  fs::remove(out);
  fs::remove(plain);
  fs::remove(map);
  fs::remove(pack);
}

void Extraction() {
  ManySmallEntries();
  OneLargeEntry();
}

}  // namespace

BENCH_SCENARIO(extraction, Extraction);

}  // namespace bench
