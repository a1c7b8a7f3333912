// The recorder that the crash-state test replays sees every call that
// changes a file: a clean run under strace, which sees the system calls
// themselves, makes as many of each kind as the recorder wrote down, and as
// many bytes reach standard output as the recorder saw in lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "safety/crash_model.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;

struct RecorderCase {
  std::string name;
  std::function<void(const fixture::ScratchDir&)> setUp;
  std::vector<std::string> args;
};

void PrintTo(const RecorderCase& c, std::ostream* out) { *out << c.name; }

void WriteArchive(const fixture::ScratchDir& dir, const fixture::Pair& pair) {
  fixture::WriteFile(dir / "a.hf", pair.map);
  fixture::WriteFile(dir / "a.pf", pair.pack);
}

const std::vector<RecorderCase>& Cases() {
  static const std::vector<RecorderCase> cases = {
      {"updateArchive",
       [](const fixture::ScratchDir& dir) {
         WriteArchive(dir, fixture::BuildPair({{1, "first"}, {2, "second"}}));
         fixture::WriteFile(dir / "r.bin", "replacement");
       },
       {"updateArchive", "a.hf", "a.pf", "2", "r.bin"}},
      // Entries of megabytes go by the kernel's copies, and the pack is
      // handed to the device while it is written.
      {"compactArchiveOfLargeEntries",
       [](const fixture::ScratchDir& dir) {
         WriteArchive(dir, fixture::BuildPair({{1, fixture::Pattern(std::size_t{9} << 20)},
                                               {2, "small"},
                                               {3, fixture::Pattern(std::size_t{3} << 20)}}));
       },
       {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"}},
  };
  return cases;
}

// The system calls that change a file, as strace names them, and the
// recorder's name of each.
const std::map<std::string, std::string> kRecordedAs = {
    {"openat", "openat"},       {"write", "write"},
    {"pwrite64", "pwrite"},     {"copy_file_range", "copy_file_range"},
    {"splice", "splice"},       {"sendfile", "sendfile"},
    {"ioctl", "ioctl"},         {"fsync", "fsync"},
    {"fdatasync", "fdatasync"}, {"sync_file_range", "sync_file_range"},
    {"rename", "rename"},       {"renameat", "renameat"},
    {"renameat2", "renameat2"}, {"link", "link"},
    {"linkat", "linkat"},       {"unlink", "unlink"},
    {"unlinkat", "unlinkat"},   {"ftruncate", "ftruncate"},
    {"fchmod", "fchmod"},       {"fchown", "fchown"},
};

struct Seen {
  std::map<std::string, int> calls;
  long standardOutputBytes = 0;
};

// Reads `strace -y` output: the successful calls that change a regular file
// or a directory, leaving out the recorder's own (its log, and its reads
// back through /proc). `existing`: the files there before the run.
Seen FromStrace(const std::string& trace, const std::string& log,
                const std::set<std::string>& existing) {
  static const std::regex call(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+))");
  static const std::regex firstFd(R"(^(\d+)<([^>]*)>)");
  Seen seen;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, call) || match[3].str()[0] == '-') continue;
    const std::string name = match[1].str();
    const std::string args = match[2].str();
    if (kRecordedAs.count(name) == 0) continue;
    // Which file a call on a descriptor concerns: the first one it names,
    // except for the copies, whose destination comes second (splice,
    // copy_file_range) or first (sendfile).
    std::string target = args;
    if (name == "splice" || name == "copy_file_range") {
      target = args.substr(args.find(", ") + 2);
      target = target.substr(target.find(", ") + 2);
    }
    std::smatch fd;
    const bool onFd = std::regex_search(target, fd, firstFd);
    if (name == "openat") {
      // Creating a file that is there already changes nothing.
      static const std::regex opened(R"re(^AT_FDCWD<([^>]*)>, "([^"]*)")re");
      std::smatch path;
      const bool existed = std::regex_search(args, path, opened) &&
                           existing.count(path[1].str() + "/" + path[2].str()) == 1;
      const bool changes = args.find("O_TRUNC") != std::string::npos ||
                           (args.find("O_CREAT") != std::string::npos && !existed);
      if (!changes || args.find('"' + log + '"') != std::string::npos) continue;
    } else if (name == "write" && onFd && fd[1].str() == "1") {
      seen.standardOutputBytes += std::stol(match[3].str());
      continue;
    } else if (name == "ioctl" && args.find("FICLONERANGE") == std::string::npos) {
      continue;
    } else if (onFd) {
      const std::string path = fd[2].str();
      if (path == log || path.rfind("pipe:", 0) == 0 || path.rfind("/dev/", 0) == 0) continue;
    }
    ++seen.calls[kRecordedAs.at(name)];
  }
  return seen;
}

Seen FromRecorder(const std::vector<crash::Event>& events) {
  Seen seen;
  for (const crash::Event& event : events) {
    if (event.effect == "line") {
      seen.standardOutputBytes += static_cast<long>(event.bytes.size());
    } else {
      // open is the openat system call in the C library.
      ++seen.calls[event.call == "open" ? "openat" : event.call];
    }
  }
  return seen;
}

class Recorder : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(Recorder, SeesEveryCallThatChangesAFile) {
  const RecorderCase& c = GetParam();
  fixture::ScratchDir dir;
  c.setUp(dir);
  std::set<std::string> existing;
  for (const crash::InitialFile& file : crash::TakeInitial(fs::canonical(dir.Path()).string())) {
    existing.insert(file.path);
  }
  fixture::ScratchDir records;
  const std::string log = fs::canonical(records.Path()).string() + "/calls";
  const std::string trace = records / "trace";
  std::vector<std::string> strace = {"strace", "-f", "-y", "-o", trace, "-e", "trace="};
  for (const auto& [name, recorded] : kRecordedAs) strace.back() += name + ",";
  strace.back().pop_back();
  cli::RunOptions options;
  options.binary = ARKIV_FAULTY_BINARY;
  options.prefix = strace;
  // The leak checker of the sanitizer build cannot work under a tracer.
  options.prefix.insert(options.prefix.end(),
                        {"env", "ARKIV_RECORD=" + log, "ASAN_OPTIONS=detect_leaks=0"});
  const cli::Result run = cli::Run(c.args, dir.Path(), options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  const Seen traced = FromStrace(fixture::ReadFile(trace), log, existing);
  const Seen recorded = FromRecorder(crash::ReadEvents(fixture::ReadFile(log)));
  EXPECT_EQ(recorded.calls, traced.calls);
  EXPECT_EQ(recorded.standardOutputBytes, traced.standardOutputBytes);
  EXPECT_EQ(recorded.standardOutputBytes, static_cast<long>(run.out.size()));
  EXPECT_GT(traced.calls.count("rename"), 0u) << "the trace shows no rename, so it saw nothing";
}

INSTANTIATE_TEST_SUITE_P(crash, Recorder, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
