#pragma once

// One command-line case: files to lay out in a fresh directory, the
// arguments, and everything the run must leave behind. Each group of
// commands keeps its cases in a table of its own and instantiates CliTest
// with it.
//
// The suites run against the native binary and against arkiv.exe under wine
// (scripts/test.sh). Outputs are written with "\n" line ends; whatever else
// the platform decides comes from support/target.h. Command-line tests
// outside these tables name their suite Cli..., so that the Windows run
// picks them up too.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/target.h"

namespace cli {

struct FileSpec {
  std::string path;  // relative to the case's directory; a trailing '/' makes a directory
  std::string bytes;
};

struct CliCase {
  std::string name;
  std::vector<FileSpec> given;
  std::vector<std::string> args;
  int exitCode = 0;
  std::string out;  // standard output, error reports' line numbers written as N
  // Files that must hold exactly these bytes afterwards. Every given file not
  // named here must be unchanged.
  std::vector<FileSpec> expect;
  std::vector<std::string> absent;  // paths that must not exist afterwards
  // Extra preparation in the case's directory (links, sparse files).
  std::function<void(const std::string& dir)> prepare;
  std::string err;                    // standard error, compared only when not empty
  Output output = Output::kCaptured;  // where standard output goes
  // What the case needs of the platform; without it the case is skipped.
  std::vector<target::Feature> needs;
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

// Failure messages show a case by its name rather than as raw bytes.
inline void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// For INSTANTIATE_TEST_SUITE_P: the case's name as the test's name.
std::string CaseName(const ::testing::TestParamInfo<CliCase>& info);

}  // namespace cli
