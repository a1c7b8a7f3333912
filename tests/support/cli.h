#pragma once

// Runs the arkiv binary of the build (through the launcher prefix, if one is
// set) and captures what it did.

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
// test process does with it).
enum class Output { kCaptured, kFullDevice, kClosedPipe };

// Runs arkiv with `args` (not including the program name) in `workDir`.
Result Run(const std::vector<std::string>& args, const std::string& workDir,
           Output output = Output::kCaptured);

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
