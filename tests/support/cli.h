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

struct RunOptions {
  // Where standard output goes; empty: captured into Result::out.
  std::string stdoutPath;
  // Words put in front of the launcher and binary (for example a resource limiter).
  std::vector<std::string> prefix;
};

// Runs arkiv with `args` (not including the program name) in `workDir`.
Result Run(const std::vector<std::string>& args, const std::string& workDir,
           const RunOptions& options = {});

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
