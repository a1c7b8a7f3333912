// Extraction against references doing the least the same result needs:
// many small entries against creating the same files with open, write and
// close; one large entry against cp of a file of the same size.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench.h"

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

// Measures `command` and `reference` in alternating rounds, keeping each
// one's best time and largest peak, so a burst of load on the machine
// spoils at most a round of each rather than all runs of one.
std::pair<Measurement, Measurement> Alternating(const std::vector<std::string>& command,
                                                const std::vector<std::string>& reference,
                                                const std::function<void()>& beforeEach) {
  Measurement best[2] = {{1e100, 0}, {1e100, 0}};
  for (int round = 0; round < 3; ++round) {
    int which = 0;
    for (const auto* words : {&command, &reference}) {
      const Measurement m = Measure(*words, "/dev/null", beforeEach);
      best[which].seconds = std::min(best[which].seconds, m.seconds);
      best[which].peakKiB = std::max(best[which].peakKiB, m.peakKiB);
      ++which;
    }
  }
  return {best[0], best[1]};
}

void ManySmallEntries() {
  std::printf("extractAllFiles: %u entries of %u bytes into an empty directory\n", kSmallCount,
              kSmallSize);
  const fs::path map = WriteMap("small.hf", kSmallCount, kSmallSize);
  const fs::path pack = WritePack("small.pf", kSmallCount, kSmallSize);
  const fs::path out = WorkDir() / "small_out";
  // Each run starts from an empty directory, with the previous run's data
  // on disk, so no run pays for another's writeback.
  const auto emptyOut = [&] {
    fs::remove_all(out);
    fs::create_directory(out);
    ::sync();
  };
  const auto [arkiv, reference] =
      Alternating({Arkiv(), "extractAllFiles", map.string(), pack.string(), out.string()},
                  {Self(), "--create-files", out.string(), std::to_string(kSmallCount),
                   std::to_string(kSmallSize)},
                  emptyOut);
  Report("arkiv extractAllFiles", arkiv);
  Report("reference: open/write/close of the same files", reference);
  std::printf("  ratio arkiv / reference: %.2fx (target: within 1.3x); arkiv peak %.1f MiB\n",
              arkiv.seconds / reference.seconds, arkiv.peakKiB / 1024.0);
  fs::remove_all(out);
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
    std::fseek(in, 276, SEEK_SET);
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
  const auto [arkiv, cp] =
      Alternating({Arkiv(), "extractFile", map.string(), pack.string(), "0", out.string()},
                  {"cp", plain.string(), out.string()}, noOut);
  Report("arkiv extractFile", arkiv);
  Report("cp of a 1 GiB file", cp);
  std::printf("  ratio arkiv / cp: %.2fx (target: within 1.2x)\n", arkiv.seconds / cp.seconds);
  std::printf("  peak memory: arkiv %.1f MiB, cp %.1f MiB (target: under 32 MiB)\n",
              arkiv.peakKiB / 1024.0, cp.peakKiB / 1024.0);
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
