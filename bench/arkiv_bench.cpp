// Benchmark driver: builds archives of chosen shapes, runs the arkiv binary
// (and reference commands) on them and reports wall time, peak memory and
// the ratios that matter.
//
//   arkiv_bench [--dir DIR] [--repeat N] [SCENARIO...]
//
// Without scenarios it runs all of them. DIR (default: a fresh directory
// under /tmp) receives the generated archives; it is removed afterwards.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Measurement {
  double seconds = 0;
  long peakKiB = 0;
};

int repeat = 3;
fs::path workDir;

std::string Arkiv() {
  const char* fromEnv = std::getenv("ARKIV_BINARY");
  return fromEnv != nullptr ? fromEnv : ARKIV_BINARY;
}

// Runs a command with standard output sent to `outPath`; returns the best
// wall time of `repeat` runs and the largest peak resident size.
Measurement Measure(const std::vector<std::string>& command,
                    const std::string& outPath = "/dev/null",
                    const std::function<void()>& beforeEach = {}) {
  Measurement best{1e100, 0};
  for (int run = 0; run < repeat; ++run) {
    if (beforeEach) beforeEach();
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + command.front());
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error(command.front() + " " + (command.size() > 1 ? command[1] : "") +
                               " failed");
    }
    best.seconds = std::min(best.seconds, seconds);
    best.peakKiB = std::max(best.peakKiB, usage.ru_maxrss);
  }
  return best;
}

void Report(const std::string& what, const Measurement& m) {
  std::printf("  %-46s %9.3f s  %8.1f MiB peak\n", what.c_str(), m.seconds, m.peakKiB / 1024.0);
}

void PutU32(std::FILE* out, std::uint32_t value) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  std::fwrite(bytes, 1, 4, out);
}

// A file map of `count` entries of `entrySize` bytes each, laid out as arkiv
// writes packs (268-byte lead blocks), with shuffled-looking IDs.
fs::path WriteMap(const std::string& name, std::uint32_t count, std::uint32_t entrySize) {
  const fs::path path = workDir / name;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path.string());
  PutU32(out, 16);
  PutU32(out, count);
  std::uint64_t offset = 276;
  for (std::uint32_t i = 0; i < count; ++i) {
    PutU32(out, 1);
    PutU32(out, entrySize);
    PutU32(out, entrySize);
    PutU32(out, i * 2654435761u);  // distinct for every i below 2^32
    PutU32(out, static_cast<std::uint32_t>(offset));
    PutU32(out, 0);
    offset += entrySize + 268;
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path.string());
  return path;
}

void Listing() {
  std::printf("listing: filemap and filemapCSV, output to /dev/null\n");
  std::map<std::string, double> seconds;
  for (std::uint32_t count : {100000u, 1000000u}) {
    const fs::path map = WriteMap("list_" + std::to_string(count) + ".hf", count, 10);
    for (const char* command : {"filemap", "filemapCSV"}) {
      const Measurement m = Measure({Arkiv(), command, map.string()});
      Report(std::string(command) + " " + std::to_string(count) + " entries", m);
      seconds[std::string(command) + std::to_string(count)] = m.seconds;
    }
  }
  for (const char* command : {"filemap", "filemapCSV"}) {
    std::printf(
        "  %s growth 100,000 -> 1,000,000 entries: %.1fx (linear is 10x)\n", command,
        seconds[std::string(command) + "1000000"] / seconds[std::string(command) + "100000"]);
  }
}

const std::vector<std::pair<std::string, std::function<void()>>> kScenarios = {
    {"listing", Listing},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> chosen;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      chosen.push_back(arg);
    }
  }
  if (dir.empty()) {
    char pattern[] = "/tmp/arkiv-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
  }
  workDir = dir;
  fs::create_directories(workDir);
  int status = 0;
  try {
    for (const auto& [name, run] : kScenarios) {
      if (chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end()) run();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "arkiv_bench: %s\n", error.what());
    status = 1;
  }
  fs::remove_all(workDir);
  return status;
}
