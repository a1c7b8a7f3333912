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

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/target.h"

namespace cli {

// A file a case starts from: where it goes and what it holds.
struct PathAndBytes {
  std::string path;  // relative to the case's directory; a trailing '/' makes a directory
  std::string bytes;
};

struct CliCase {
  std::string name;
  std::vector<PathAndBytes> given;
  std::vector<std::string> args;
  int exitCode = 0;
  std::string out;  // standard output, error reports' line numbers written as N
  // Files that must hold exactly these bytes afterwards. Every given file not
  // named here must be unchanged.
  std::vector<PathAndBytes> expect;
  std::vector<std::string> absent;  // paths that must not exist afterwards
  // Extra preparation in the case's directory (links, sparse files).
  std::function<void(const std::string& dir)> prepare;
  // Standard error. A run that succeeds prints nothing there unless a case
  // says otherwise; a failing run's is compared only when a case gives it.
  std::optional<std::string> err;
  Output output = Output::kCaptured;  // where standard output goes
  Input input = Input::kNull;         // where standard input comes from
  std::string inputPath;              // for Input::kFile, in the case's directory
  // What the case needs of the platform; without it the case is skipped.
  std::vector<target::Feature> needs;
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

// Failure messages show a case by its name rather than as raw bytes.
inline void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Preparation hooks: a hard link, or a symbolic link to `target`, named
// `link`; both paths relative to the case's directory.
inline std::function<void(const std::string&)> HardLink(const std::string& existing,
                                                        const std::string& link) {
  return [=](const std::string& dir) {
    std::filesystem::create_hard_link(dir + "/" + existing, dir + "/" + link);
  };
}
inline std::function<void(const std::string&)> Symlink(const std::string& target,
                                                       const std::string& link) {
  return [=](const std::string& dir) { std::filesystem::create_symlink(target, dir + "/" + link); };
}

// The name arkiv prints for `fileName` inside the directory text `dir`
// (which does not end in a separator): joined by the target's separator.
inline std::string PrintedPath(const std::string& dir, const std::string& fileName) {
  return dir + target::PathSeparator() + fileName;
}

// Directory texts for the output name rule, each with the directory a case
// makes for it, the name arkiv prints for `fileName` inside it and where that
// file is on disk. One separator is added unless the text ends in the
// target's own: on POSIX '\' is an ordinary character, and on Windows a
// trailing '/' still gets a '\'.
struct DirectoryName {
  std::string text;
  std::string made;  // as a PathAndBytes path: ends in '/'
  std::string printed;
  std::string onDisk;
};
inline std::vector<DirectoryName> DirectoryNames(const std::string& fileName) {
  const std::string f = fileName;
  if (target::IsWindows()) {
    return {{"out", "out/", "out\\" + f, "out/" + f},
            {"out\\", "out/", "out\\" + f, "out/" + f},
            {"out/", "out/", "out/\\" + f, "out/" + f},
            {".\\out\\\\", "out/", ".\\out\\\\" + f, "out/" + f}};
  }
  return {{"out", "out/", "out/" + f, "out/" + f},
          {"out/", "out/", "out/" + f, "out/" + f},
          {"out\\", "out\\/", "out\\/" + f, "out\\/" + f},
          {"./out//", "out/", "./out//" + f, "out/" + f}};
}

// For INSTANTIATE_TEST_SUITE_P: the case's name as the test's name.
std::string CaseName(const ::testing::TestParamInfo<CliCase>& info);

}  // namespace cli
