#pragma once

// Runs the arkiv binary of the build (through the launcher prefix, if one is
// set) and captures what it did.

#include <memory>
#include <string>
#include <vector>

namespace cli {

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// ARKIV_BINARY and ARKIV_LAUNCHER from the environment win over the build's.
std::string Binary();
std::vector<std::string> Launcher();

// Where the run's standard output goes: captured into Result::out, a device
// that refuses every write for lack of space, or a pipe whose reader has
// already gone (the child gets the default action for SIGPIPE, whatever the
// test process does with it); or, also into Result::out, a log that holds
// kLogLine already and is appended to (`>> log`), or a pipe that is read to
// its end (`| cat > file`).
enum class Output { kCaptured, kFullDevice, kClosedPipe, kAppendedLog, kPipe };
inline constexpr const char* kLogLine = "an earlier line of the log\n";

// What the run's standard input is: /dev/null, the file at `inputPath`
// (relative to the run's directory), or no open file at all.
enum class Input { kNull, kFile, kClosed };

struct RunOptions {
  Output output = Output::kCaptured;
  Input input = Input::kNull;
  std::string inputPath;
  // Words put in front of the launcher and binary (for example a resource limiter).
  std::vector<std::string> prefix;
  // A native program to run in place of the launcher and the build's arkiv
  // (such as the build whose system calls fail on demand); empty for arkiv.
  std::string binary;
  // Another build of arkiv to run through the launcher in place of Binary()
  // (the Windows build whose calls fail on demand); empty for Binary().
  std::string build;
  // Standard descriptors (0, 1, 2) that the run starts with closed, as a
  // shell's `2>&-` leaves them; standard output closed is never captured.
  std::vector<int> closed;
};

// Runs arkiv with `args` (not including the program name) in `workDir`.
// A run killed by a signal reports 128 + the signal's number as exitCode.
Result Run(const std::vector<std::string>& args, const std::string& workDir,
           const RunOptions& options = {});

// An arkiv run in progress, for tests that act while it runs (signals, a
// second run). Wait() collects its result; a run never waited for is killed
// and collected at destruction.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::string& workDir,
          const RunOptions& options = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  int Pid() const { return pid_; }
  Result Wait();

 private:
  struct Capture;
  std::unique_ptr<Capture> capture_;
  int pid_ = -1;
};

// The six-line error report; its line number is written as N, matching
// output passed through NormalizeReport.
std::string Report(const std::string& name, const std::string& description,
                   const std::string& sourceFile);
std::string NormalizeReport(const std::string& output);

// Error reports of each kind, raised in `sourceFile`.
std::string FileNotFound(const std::string& sourceFile);
std::string ReadFileFailed(const std::string& sourceFile);
std::string WriteFileFailed(const std::string& sourceFile);
std::string OutOfMemory(const std::string& sourceFile);
std::string InvalidParam(const std::string& sourceFile);
std::string InvalidFileFormat(const std::string& sourceFile);

}  // namespace cli
