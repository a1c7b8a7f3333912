#pragma once

// Shared pieces of the benchmark driver: running a command and measuring it,
// generating archives, and the scenario registry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// What the runs of one command came to: the best wall time, the medians of
// wall and CPU (user and system) seconds, and the largest peak resident
// size of any run.
struct Measurement {
  double seconds = 0;  // the best wall time
  long peakKiB = 0;
  double medianSeconds = 0;
  double medianCpuSeconds = 0;
};

// How many times each command runs (at least 5 by default); medians count.
int Repeat();
// Where generated archives go; removed when the driver ends.
const fs::path& WorkDir();
// The arkiv binary of this build, or ARKIV_BINARY from the environment.
std::string Arkiv();

// An earlier build of arkiv to measure this one against, side by side
// (ARKIV_REFERENCE from the environment), or empty when none is given.
std::string ReferenceArkiv();

// This driver's own executable, for scenarios that run one of its modes.
std::string Self();

// Runs `command` with standard output sent to `outPath`, `Repeat()` times
// (or `runs` times, when that is more), calling `beforeEach` before every
// run (outside the timing). A failing command raises std::runtime_error.
Measurement Measure(const std::vector<std::string>& command,
                    const std::string& outPath = "/dev/null",
                    const std::function<void()>& beforeEach = {}, int runs = 0);

// Runs `command`, `Repeat()` times, expecting it to fail with status 1
// (anything else raises std::runtime_error); standard error is kept.
Measurement MeasureFailure(const std::vector<std::string>& command);

// A command to be measured next to others, and what prepares each run of
// it (outside the timing).
struct Command {
  std::string label;
  std::vector<std::string> words;
  std::function<void()> beforeEach;
};

// Runs the commands in rounds, each once per round, `Repeat()` rounds, so
// a burst of load on the machine spoils a round of each rather than all
// runs of one, every other round in the reverse order; returns their
// measurements in order, each also reported.
std::vector<Measurement> SideBySide(const std::vector<Command>& commands);

// A ratio against its target ("at most"), printed with whether it holds.
void Ratio(const std::string& what, double value, double target);
// A command's peak memory against the target every command has (16 MiB).
void Peak(const std::string& what, const Measurement& m);

// The peak resident size so far of a process that runs on by itself (a
// server in the background), in KiB; 0 when it cannot be read.
long PeakKiBOf(int pid);

// One result line: what, median wall and CPU seconds, peak memory.
void Report(const std::string& what, const Measurement& m);

// A file map of `count` entries of `entrySize` bytes each, with offsets as
// arkiv lays out packs (268-byte lead blocks) and distinct scattered IDs.
fs::path WriteMap(const std::string& name, std::uint32_t count, std::uint32_t entrySize);

// A pack file as arkiv lays them out for the map WriteMap makes with the same
// count and size: header, then per entry a lead block and `entrySize` bytes
// of a repeating non-zero pattern.
fs::path WritePack(const std::string& name, std::uint32_t count, std::uint32_t entrySize);

// The CRC-32 of a text: the entry ID an application would give a file by its
// path, for archives made from real releases.
std::uint32_t Crc32(const std::string& text);

struct Scenario {
  std::string name;
  std::function<void()> run;
};
std::vector<Scenario>& Scenarios();
struct Registrar {
  Registrar(const char* name, std::function<void()> run) {
    Scenarios().push_back({name, std::move(run)});
  }
};
#define BENCH_SCENARIO(name, function) \
  static const ::bench::Registrar registrar_##name(#name, function)

// A mode runs instead of the scenarios when the driver's first argument is
// its flag: a reference program that scenarios measure next to arkiv. It
// gets the arguments after the flag and returns the exit status.
struct Mode {
  std::string flag;
  std::function<int(const std::vector<std::string>&)> run;
};
std::vector<Mode>& Modes();
struct ModeRegistrar {
  ModeRegistrar(const char* flag, std::function<int(const std::vector<std::string>&)> run) {
    Modes().push_back({flag, std::move(run)});
  }
};
#define BENCH_MODE(name, flag, function) \
  static const ::bench::ModeRegistrar mode_##name(flag, function)

}  // namespace bench
