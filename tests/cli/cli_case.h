#pragma once

// One command-line case: files to lay out in a fresh directory, the
// arguments, and everything the run must leave behind. Each group of
// commands keeps its cases in a table of its own and instantiates CliTest
// with it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
  std::string err;  // standard error, compared only when not empty
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

// Failure messages show a case by its name rather than as raw bytes.
inline void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Directory texts for the output name rule: each with the directory a case
// makes for it and the path of `fileName` inside it. One '/' is added unless
// the text ends in one; '\' is an ordinary character on this platform.
struct DirectoryName {
  std::string text;
  std::string made;  // as a FileSpec path: ends in '/'
  std::string path;
};
inline std::vector<DirectoryName> DirectoryNames(const std::string& fileName) {
  return {{"out", "out/", "out/" + fileName},
          {"out/", "out/", "out/" + fileName},
          {"out\\", "out\\/", "out\\/" + fileName},
          {"./out//", "./out//", "./out//" + fileName}};
}

// For INSTANTIATE_TEST_SUITE_P: the case's name as the test's name.
std::string CaseName(const ::testing::TestParamInfo<CliCase>& info);

}  // namespace cli
