// mountArchive against what a user would do instead: the time until the
// mount is ready; find over the mounted view against find over a real
// directory of the same files on tmpfs; sequential reads of a 1 GiB entry
// against cat of the same bytes; random 4 KiB reads by 8 readers against
// pread of the pack; and the server's peak memory beside its map. Beside
// it, mount_checks: reads through the mount against the same reads through
// a mount of another arkiv (ARKIV_REFERENCE), such as a build from before
// the server looked at the pack twice a read.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "filemap/layout.h"
#include "support/mounted.h"

namespace bench {
namespace {

constexpr std::uint32_t kManyCount = 200000;
constexpr std::uint32_t kManySize = 100;
constexpr std::uint32_t kLargeSize = 1u << 30;
constexpr int kReaders = 8;
constexpr int kReadsPerReader = 20000;
constexpr std::size_t kReadSize = 4096;

// --random-reads FILE OFFSET LENGTH: kReaders threads, each reading
// kReadsPerReader blocks of 4 KiB at random places of the LENGTH bytes from
// OFFSET, with pread.
int RandomReads(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  const int fd = ::open(args[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const std::uint64_t offset = std::stoull(args[1]);
  const std::uint64_t blocks = std::stoull(args[2]) / kReadSize;
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937_64 random(static_cast<std::uint64_t>(r) + 1);
      std::vector<char> buffer(kReadSize);
      for (int i = 0; i < kReadsPerReader; ++i) {
        const std::uint64_t at = offset + random() % blocks * kReadSize;
        if (::pread(fd, buffer.data(), kReadSize, static_cast<off_t>(at)) !=
            static_cast<ssize_t>(kReadSize)) {
          failed = true;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  ::close(fd);
  return failed ? 1 : 0;
}
BENCH_MODE(random_reads, "--random-reads", RandomReads);

// Runs `words` once, outside every timing.
void Once(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A mount of `map` and `pack` at `dir`, made outside every timing, by this
// build or by the arkiv binary `binary`.
void MountAt(const fs::path& map, const fs::path& pack, const fs::path& dir,
             const std::string& binary = {}) {
  mounted::Unmount(dir.string());
  cli::RunOptions options;
  options.binary = binary;
  const cli::Result result = cli::Run({"mountArchive", map.string(), pack.string(), dir.string()},
                                      WorkDir().string(), options);
  if (result.exitCode != 0) throw std::runtime_error("mountArchive failed: " + result.err);
}

// The servers that the runs of one command read through, each mounted
// fresh before its run, and the CPU time each spent, all its threads: the
// driver is the subreaper of the servers (they leave their parent when they
// go to the background), so each one's usage comes back to it when it ends.
struct Servers {
  fs::path map, pack, dir;
  std::string binary;  // empty: this build
  std::vector<double> cpu;
  int running = 0;

  void Next(const std::string& warm) {
    End();
    MountAt(map, pack, dir, binary);
    const std::vector<int> pids = mounted::ServerPids(dir.string());
    if (pids.size() != 1) throw std::runtime_error("no server found for " + dir.string());
    running = pids[0];
    Once(warm);
  }

  void End() {
    if (running == 0) return;
    mounted::Unmount(dir.string());
    int status = 0;
    rusage usage{};
    if (::wait4(running, &status, 0, &usage) != running) {
      throw std::runtime_error("the server of " + dir.string() + " did not come back");
    }
    running = 0;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpu.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }

  double MedianCpu() const {
    std::vector<double> sorted = cpu;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

// Reads through a mount of this build against the same reads through a
// mount of `reference`, side by side, every run on a fresh mount so that
// every byte passes through the server: a sequential cat and random reads
// by 8 readers. CPU counts the reader's and the server's. Targets: within 2 %
// of the reference's CPU time and 5 % of its wall time.
void AgainstReference(const fs::path& map, const fs::path& pack, const std::string& reference,
                      const std::string& warm) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot reap servers");
  Servers now{map, pack, WorkDir() / "now_mnt", {}, {}, 0};
  Servers then{map, pack, WorkDir() / "reference_mnt", reference, {}, 0};
  fs::create_directory(now.dir);
  fs::create_directory(then.dir);
  const std::string length = std::to_string(kLargeSize);
  struct Reads {
    const char* what;
    std::vector<std::string> words;  // after the entry's path is put in for "%"
  };
  const std::vector<Reads> kinds = {
      {"cat of the entry", {"cat", "%"}},
      {"8 readers, 4 KiB at random", {Self(), "--random-reads", "%", "0", length}},
  };
  for (const Reads& reads : kinds) {
    auto words = [&](const Servers& servers) {
      std::vector<std::string> command = reads.words;
      for (std::string& word : command) {
        if (word == "%") word = (servers.dir / "file_0.dat").string();  // WriteMap's first ID is 0
      }
      return command;
    };
    now.cpu.clear();
    then.cpu.clear();
    const std::vector<Measurement> runs = SideBySide(
        {{std::string(reads.what) + ", this build", words(now), [&] { now.Next(warm); }},
         {std::string(reads.what) + ", the reference", words(then), [&] { then.Next(warm); }}});
    now.End();
    then.End();
    std::printf("  %-56s %7.3f s against %.3f s\n", "  server CPU, median", now.MedianCpu(),
                then.MedianCpu());
    Ratio(std::string(reads.what) + ", wall against the reference",
          runs[0].medianSeconds / runs[1].medianSeconds, 1.05);
    Ratio(std::string(reads.what) + ", CPU (reader and server) against the reference",
          (runs[0].medianCpuSeconds + now.MedianCpu()) /
              (runs[1].medianCpuSeconds + then.MedianCpu()),
          1.02);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// How long after an updateArchive of one entry ends a new open of it reads
// the new bytes, with every name of the view known to the kernel (after the
// find), so that the new version drops all of them.
void RewriteShows(const fs::path& map, const fs::path& pack, const fs::path& mnt) {
  const fs::path replacement = WorkDir() / "replacement.dat";
  const std::string entry = (mnt / "file_0.dat").string();  // WriteMap's first ID is 0
  std::vector<double> delays;
  for (int i = 0; i < Repeat(); ++i) {
    const std::string data(kManySize, static_cast<char>('a' + i));
    std::ofstream(replacement, std::ios::binary) << data;
    const cli::Result update =
        cli::Run({"updateArchive", map.string(), pack.string(), "0", replacement.string()},
                 WorkDir().string());
    if (update.exitCode != 0) throw std::runtime_error("updateArchive failed: " + update.err);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      std::ifstream in(entry, std::ios::binary);
      const std::string now((std::istreambuf_iterator<char>(in)), {});
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (now == data) {
        delays.push_back(seconds);
        break;
      }
      if (seconds > 10) throw std::runtime_error("the rewrite did not show within 10 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::sort(delays.begin(), delays.end());
  const double median = delays[delays.size() / 2];
  std::printf("  %-56s %7.3f s (target <= 1 s: %s)\n", "a rewrite shows on new opens, median",
              median, median <= 1 ? "holds" : "MISSED");
  fs::remove(replacement);
}

void ManyEntries() {
  std::printf("mountArchive: %u entries of %u bytes\n", kManyCount, kManySize);
  const fs::path map = WriteMap("many.hf", kManyCount, kManySize);
  const fs::path pack = WritePack("many.pf", kManyCount, kManySize);
  const fs::path mnt = WorkDir() / "many_mnt";
  fs::create_directory(mnt);
  const auto unmount = [&] { mounted::Unmount(mnt.string()); };

  const Measurement ready = Measure(
      {Arkiv(), "mountArchive", map.string(), pack.string(), mnt.string()}, "/dev/null", unmount);
  Report("arkiv mountArchive, until the mount is ready", ready);
  std::printf("  %-56s %7.3f s (target <= 0.10 s: %s)\n", "mountArchive until ready, median wall",
              ready.medianSeconds, ready.medianSeconds <= 0.1 ? "holds" : "MISSED");

  // The same names and sizes as real files on tmpfs.
  const fs::path real = fs::path("/dev/shm") / ("arkiv-bench-" + std::to_string(::getpid()));
  fs::create_directories(real);
  Once(Self() + " --create-files " + real.string() + " " + std::to_string(kManyCount) + " " +
       std::to_string(kManySize));
  const std::vector<Measurement> find =
      SideBySide({{"find over the view, first after mounting",
                   {"find", mnt.string(), "-type", "f", "-size", "-1k"},
                   [&] { MountAt(map, pack, mnt); }},
                  {"reference: find over a real directory on tmpfs",
                   {"find", real.string(), "-type", "f", "-size", "-1k"},
                   {}}});
  Ratio("find over the view / find over tmpfs, wall", find[0].medianSeconds / find[1].medianSeconds,
        1.5);
  std::printf("  find over the view / find over tmpfs, CPU: %.3fx (no target)\n",
              find[0].medianCpuSeconds / find[1].medianCpuSeconds);

  // The server's peak after it listed and looked up every entry.
  const std::vector<int> servers = mounted::ServerPids(mnt.string());
  if (servers.size() == 1) {
    const double mib = PeakKiBOf(servers[0]) / 1024.0;
    const double target = static_cast<double>(fs::file_size(map)) / (1 << 20) + 16;
    std::printf(
        "  peak memory of the server, %u entries: %.1f MiB (target <= map %.1f MiB + 16 "
        "= %.1f MiB: %s)\n",
        kManyCount, mib, target - 16, target, mib <= target ? "holds" : "MISSED");
  }
  RewriteShows(map, pack, mnt);
  unmount();
  fs::remove_all(real);
  fs::remove(map);
  fs::remove(pack);
}

void LargeEntry() {
  std::printf("mountArchive: one entry of 1 GiB\n");
  const fs::path map = WriteMap("large.hf", 1, kLargeSize);
  const fs::path pack = WritePack("large.pf", 1, kLargeSize);
  const fs::path plain = WorkDir() / "large.dat";
  {
    std::ifstream in(pack, std::ios::binary);
    std::ofstream to(plain, std::ios::binary);
    in.seekg(layout::kFirstDataOffset);
    to << in.rdbuf();
    if (!to.flush()) throw std::runtime_error("cannot write " + plain.string());
  }
  const fs::path mnt = WorkDir() / "large_mnt";
  fs::create_directory(mnt);
  const std::string entry = (mnt / "file_0.dat").string();  // WriteMap's first ID is 0
  const std::string warmPack = "cat " + pack.string() + " " + plain.string() + " >/dev/null";

  // Every run on a fresh mount: the kernel has nothing cached for the
  // entry, the pack is in the page cache.
  const std::vector<Measurement> first =
      SideBySide({{"cat of the entry, first read after mounting",
                   {"cat", entry},
                   [&] {
                     MountAt(map, pack, mnt);
                     Once(warmPack);
                   }},
                  {"reference: cat of the pack file, warm", {"cat", pack.string()}, {}}});
  std::printf("  first read / cat of the pack, wall: %.3fx, CPU: %.3fx (no target)\n",
              first[0].medianSeconds / first[1].medianSeconds,
              first[0].medianCpuSeconds / first[1].medianCpuSeconds);

  MountAt(map, pack, mnt);
  Once("cat " + entry + " >/dev/null");
  const std::vector<Measurement> second = SideBySide(
      {{"cat of the entry, read before", {"cat", entry}, {}},
       {"reference: cat of a plain file of the same bytes", {"cat", plain.string()}, {}}});
  Ratio("second read / cat of a plain file, wall",
        second[0].medianSeconds / second[1].medianSeconds, 1.2);
  std::printf("  second read / cat of a plain file, CPU: %.3fx (no target)\n",
              second[0].medianCpuSeconds / second[1].medianCpuSeconds);

  const std::string length = std::to_string(kLargeSize);
  const std::vector<Measurement> random = SideBySide(
      {{"8 readers, 4 KiB at random, first reads after mounting",
        {Self(), "--random-reads", entry, "0", length},
        [&] { MountAt(map, pack, mnt); }},
       {"8 readers, 4 KiB at random, read before",
        {Self(), "--random-reads", entry, "0", length},
        {}},
       {"reference: the same reads of the pack with pread",
        {Self(), "--random-reads", pack.string(), std::to_string(layout::kFirstDataOffset), length},
        {}}});
  std::printf(
      "  random reads, first / pread, wall: %.3fx; read before / pread: %.3fx (no target)\n",
      random[0].medianSeconds / random[2].medianSeconds,
      random[1].medianSeconds / random[2].medianSeconds);

  mounted::Unmount(mnt.string());
  fs::remove(plain);
  fs::remove(map);
  fs::remove(pack);
}

void Mounting() {
  if (const std::string missing = mounted::Missing(); !missing.empty()) {
    std::printf("mounting skipped: %s\n", missing.c_str());
    return;
  }
  ManyEntries();
  LargeEntry();
}

}  // namespace

// Reads through this build's mount against reads through the mount of the
// arkiv that ARKIV_REFERENCE names, on one entry of 1 GiB.
void MountChecks() {
  if (const std::string missing = mounted::Missing(); !missing.empty()) {
    std::printf("mount_checks skipped: %s\n", missing.c_str());
    return;
  }
  const std::string reference = ReferenceArkiv();
  if (reference.empty()) {
    std::printf(
        "mount_checks: skipped (set ARKIV_REFERENCE to an arkiv whose server looks at the pack "
        "once a read)\n");
    return;
  }
  std::printf("mount_checks: reads of one entry of 1 GiB through the mount, against %s\n",
              reference.c_str());
  const fs::path map = WriteMap("checks.hf", 1, kLargeSize);
  const fs::path pack = WritePack("checks.pf", 1, kLargeSize);
  AgainstReference(map, pack, reference, "cat " + pack.string() + " >/dev/null");
  fs::remove(map);
  fs::remove(pack);
}

BENCH_SCENARIO(mounting, Mounting);
BENCH_SCENARIO(mount_checks, MountChecks);

}  // namespace bench
