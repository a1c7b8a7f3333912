// Benchmark driver: builds archives of chosen shapes, runs the arkiv binary
// (and reference commands) on them and reports wall and CPU time (medians),
// peak memory (the children's maximum resident size) and the ratios that
// matter, each against its target.
//
//   arkiv_bench [--dir DIR] [--repeat N] [SCENARIO...]
//
// Without scenarios it runs all of them. DIR (default: a fresh directory
// under the temporary directory) receives the generated archives; it is removed afterwards.
#include "bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "filemap/layout.h"
#include "support/fixture.h"

// Scenarios and modes from other source files register in two lists before main starts; main then
// either hands over to the mode whose flag is the first argument or runs the chosen scenarios. A
// scenario writes its archives with WriteMap and WritePack, then calls Measure, MeasureFailure or
// SideBySide. These start one child process per run through RunOnce and condense the runs with
// Summary. The repeat count and the work directory are shared state that main sets before the
// first scenario, so a mode runs with the default count and an empty directory path.
extern char** environ;

namespace bench {
namespace {
// Stays at 1 or more, because Median needs at least one value.
int repeatCount = 5;
fs::path workDir;
}  // namespace

int Repeat() { return repeatCount; }
const fs::path& WorkDir() { return workDir; }

// Works bit by bit without a table. The mask 0u - (crc & 1u) is all ones when the low bit is set
// and zero otherwise, so the polynomial is applied without a branch. Empty text gives 0.
std::uint32_t Crc32(const std::string& text) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : text) {
    // Without the cast, a char above 127 could be sign-extended and disturb the upper 24 bits as
    // well.
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The list is a local static, built on first use, because registrars in other source files call
// this during static initialization, whose order between files is not fixed.
std::vector<Scenario>& Scenarios() {
  static std::vector<Scenario> scenarios;
  return scenarios;
}

std::vector<Mode>& Modes() {
  static std::vector<Mode> modes;
  return modes;
}

// Takes the kernel's high-water mark from /proc, so the process need not have ended. A line
// "VmHWM:  5120 kB" gives 5120, as stol skips the blanks and stops at the unit. If the process is
// gone the file does not open and the loop never runs.
long PeakKiBOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

std::string Arkiv() {
  const char* fromEnv = std::getenv("ARKIV_BINARY");
  return fromEnv != nullptr ? fromEnv : ARKIV_BINARY;
}

std::string ReferenceArkiv() {
  const char* fromEnv = std::getenv("ARKIV_REFERENCE");
  return fromEnv != nullptr ? fromEnv : "";
}

namespace {

struct Run {
  double wall = 0;
  double cpu = 0;
  long peakKiB = 0;
};

Run RunOnce(const std::vector<std::string>& command, const std::string& outPath,
            int expectedStatus = 0) {
  // The argument array needs writable char pointers, so the words are copied; the copy must stay
  // unchanged until the spawn, or the pointers would dangle.
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The clock starts before the spawn, so process start-up counts as part of the wall time.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // Released before the result is checked, so a failed start frees it too.
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + command.front());
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this child alone; RUSAGE_CHILDREN would mix in earlier runs, and its
  // peak could never fall again.
  wait4(pid, &status, 0, &usage);
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peakKiB = usage.ru_maxrss;
  // Death by a signal counts as a failure whatever status was expected.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedStatus) {
    std::string line;
    for (const std::string& word : command) line += word + " ";
    throw std::runtime_error("failed: " + line);
  }
  return run;
}

// Takes a copy because it sorts. Five values give the one at index 2; 1, 2, 4, 9 give (2 + 4) / 2
// = 3. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Measurement Summary(const std::vector<Run>& runs) {
  std::vector<double> walls;
  std::vector<double> cpus;
  // The huge starting time is replaced by the first run's.
  Measurement m{1e100, 0};
  for (const Run& run : runs) {
    walls.push_back(run.wall);
    cpus.push_back(run.cpu);
    m.seconds = std::min(m.seconds, run.wall);
    m.peakKiB = std::max(m.peakKiB, run.peakKiB);
  }
  m.medianSeconds = Median(walls);
  m.medianCpuSeconds = Median(cpus);
  return m;
}

}  // namespace

Measurement Measure(const std::vector<std::string>& command, const std::string& outPath,
                    const std::function<void()>& beforeEach, int count) {
  std::vector<Run> runs;
  // The caller's count can only raise the number of runs: with a repeat count of 5, a count of 3
  // still gives 5 runs and 20 gives 20.
  for (int i = 0; i < std::max(repeatCount, count); ++i) {
    if (beforeEach) beforeEach();
    runs.push_back(RunOnce(command, outPath));
  }
  return Summary(runs);
}

Measurement MeasureFailure(const std::vector<std::string>& command) {
  std::vector<Run> runs;
  for (int i = 0; i < repeatCount; ++i) runs.push_back(RunOnce(command, "/dev/null", 1));
  return Summary(runs);
}

std::vector<Measurement> SideBySide(const std::vector<Command>& commands) {
  std::vector<std::vector<Run>> runs(commands.size());
  for (int round = 0; round < repeatCount; ++round) {
    // Every other round in the reverse order, so that no command always
    // runs first, or always after the same other: reads through a mount
    // measured against the same reads through a mount of the same server
    // code took 1.09 times the wall time of the second in each round, and
    // 1.01 times with the two swapped.
    for (std::size_t at = 0; at < commands.size(); ++at) {
      // Three commands run as 0, 1, 2 in even rounds and 2, 1, 0 in odd ones. Runs are stored by
      // command index, so the results keep the caller's order.
      const std::size_t i = round % 2 == 0 ? at : commands.size() - 1 - at;
      if (commands[i].beforeEach) commands[i].beforeEach();
      runs[i].push_back(RunOnce(commands[i].words, "/dev/null"));
    }
  }
  std::vector<Measurement> results;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    results.push_back(Summary(runs[i]));
    Report(commands[i].label, results.back());
  }
  return results;
}

void Report(const std::string& what, const Measurement& m) {
  std::printf("  %-56s %8.3f s wall %8.3f s CPU %7.1f MiB peak\n", what.c_str(), m.medianSeconds,
              m.medianCpuSeconds, m.peakKiB / 1024.0);
  // Output to a file or pipe is block-buffered, so without the flush the line could appear long
  // after its measurement.
  std::fflush(stdout);
}

// The verdict is only printed; a missed target does not change the driver's exit status.
void Ratio(const std::string& what, double value, double target) {
  std::printf("  %-56s %7.3fx (target <= %.2fx: %s)\n", what.c_str(), value, target,
              value <= target ? "holds" : "MISSED");
  std::fflush(stdout);
}

void Peak(const std::string& what, const Measurement& m) {
  constexpr double kTargetMiB = 16;
  const double mib = m.peakKiB / 1024.0;
  std::printf("  peak memory of %-41s %7.1f MiB (target <= %.0f MiB: %s)\n", what.c_str(), mib,
              kTargetMiB, mib <= kTargetMiB ? "holds" : "MISSED");
  std::fflush(stdout);
}

fs::path WriteMap(const std::string& name, std::uint32_t count, std::uint32_t entrySize) {
  const fs::path path = workDir / name;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path.string());
  unsigned char header[layout::kMapHeaderSize];
  layout::EncodeMapHeader(header, {layout::kMagic, count});
  std::fwrite(header, 1, sizeof header, out);
  // Records go out in blocks, so a map of millions costs few writes.
  std::vector<unsigned char> block(4096 * layout::kMapRecordSize);
  std::size_t filled = 0;
  std::uint64_t offset = layout::kFirstDataOffset;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The multiplier is odd, so multiplying modulo 2^32 maps no two indexes to one ID: 0, 1, 2
    // give 0, 2654435761, 1013904226.
    const std::uint32_t id = i * 2654435761u;  // distinct for every i below 2^32
    layout::EncodeMapRecord(block.data() + filled,
                            {layout::kFirstValue, entrySize, entrySize, id,
                             static_cast<std::uint32_t>(offset), layout::kLastValue});
    filled += layout::kMapRecordSize;
    // The block holds a whole number of records, so it fills exactly. 10,000 entries go out as
    // 4096, 4096 and 1808 records; a count of 0 leaves just the header.
    if (filled == block.size() || i + 1 == count) {
      std::fwrite(block.data(), 1, filled, out);
      filled = 0;
    }
    // The next entry's data starts after its own lead block, so entries of 10 bytes lie 278 apart.
    // WritePack must keep the same spacing.
    offset += entrySize + layout::kLeadBlockSize;
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path.string());
  return path;
}

fs::path WritePack(const std::string& name, std::uint32_t count, std::uint32_t entrySize) {
  const fs::path path = workDir / name;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path.string());
  unsigned char header[layout::kPackHeaderSize];
  layout::EncodePackHeader(header);
  std::fwrite(header, 1, sizeof header, out);
  const std::string lead(layout::kLeadBlockSize, static_cast<char>(layout::kLeadByte));
  // At most 1 MiB is held in memory however large the entry is. The pattern restarts with each
  // chunk, and all entries get the same bytes.
  std::string chunk(std::min<std::uint32_t>(entrySize, 1u << 20), '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('A' + i % 53);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::fwrite(lead.data(), 1, lead.size(), out);
    // An entry of 2.5 MiB is written as 1, 1 and 0.5 MiB; one of size 0 skips the loop and is a
    // lead block alone.
    for (std::uint32_t left = entrySize; left > 0;) {
      const std::uint32_t part =
          std::min<std::uint32_t>(left, static_cast<std::uint32_t>(chunk.size()));
      std::fwrite(chunk.data(), 1, part, out);
      left -= part;
    }
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace bench

int main(int argc, char** argv) {
  if (argc > 1) {
    for (const bench::Mode& mode : bench::Modes()) {
      // Checked before any option is parsed, so a mode receives its arguments untouched, even ones
      // like --dir.
      if (mode.flag == argv[1]) return mode.run(std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  std::vector<std::string> chosen;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, which becomes 1 here.
      bench::repeatCount = std::max(1, std::atoi(argv[++i]));
    } else {
      chosen.push_back(arg);
    }
  }
  // Without --dir, a fresh scratch directory, removed at the end as DIR is.
  std::optional<fixture::ScratchDir> scratch;
  if (dir.empty()) dir = scratch.emplace().Path();
  bench::workDir = dir;
  bench::fs::create_directories(bench::workDir);
  int status = 0;
  try {
    for (const bench::Scenario& scenario : bench::Scenarios()) {
      // Scenarios run in the order they were registered, not the order named on the command line.
      if (chosen.empty() ||
          std::find(chosen.begin(), chosen.end(), scenario.name) != chosen.end()) {
        scenario.run();
      }
    }
  } catch (const std::exception& error) {
    // The first exception ends the whole run, so later scenarios are skipped.
    std::fprintf(stderr, "arkiv_bench: %s\n", error.what());
    status = 1;
  }
  // Also reached after a failed scenario. The whole directory goes, with anything it held before
  // the run.
  bench::fs::remove_all(bench::workDir);
  return status;
}
