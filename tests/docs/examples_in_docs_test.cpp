// The examples shown in the README and the manual page run as written: every
// "$ command" line, in order, in a scratch copy of the bundled example
// archives, with the built arkiv first on the PATH; what it prints must be
// the lines shown after it. Lines shown that begin with "arkiv: " are what
// arkiv prints on standard error; all others are standard output. The
// source line of an error report is not compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/fixture.h"
#include "support/mounted.h"

namespace {

struct Example {
  int line;             // of the command in its document
  std::string command;  // for the shell
  std::string out;      // shown lines meant for standard output
  std::string err;      // shown lines meant for standard error
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The examples in the blocks between a line `open` and a line `close`, with
// each line passed through `unescape` first.
template <typename Unescape>
std::vector<Example> ExamplesIn(const std::string& text, bool (*opens)(const std::string&),
                                const std::string& close, Unescape unescape) {
  std::vector<Example> examples;
  bool inBlock = false;
  bool inExample = false;
  int number = 0;
  for (const std::string& raw : Lines(text)) {
    ++number;
    if (!inBlock) {
      inBlock = opens(raw);
      continue;
    }
    if (raw == close) {
      inBlock = inExample = false;
      continue;
    }
    const std::string line = unescape(raw);
    if (line.rfind("$ ", 0) == 0) {
      examples.push_back({number, line.substr(2), "", ""});
      inExample = true;
    } else if (inExample) {
      (line.rfind("arkiv: ", 0) == 0 ? examples.back().err : examples.back().out) += line + "\n";
    }
  }
  return examples;
}

std::vector<Example> ReadmeExamples(const std::string& text) {
  return ExamplesIn(
      text, [](const std::string& line) { return line.rfind("```", 0) == 0; }, "```",
      [](const std::string& line) { return line; });
}

// Roff: the escapes that a manual page's example block uses.
std::string Unroff(const std::string& line) {
  std::string plain;
  for (std::string::size_type i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      plain += line[i];
      continue;
    }
    const char next = line[++i];
    if (next == '-' || next == '\\' || next == '.') {
      plain += next;
    } else if (next == 'e') {
      plain += '\\';
    } else if (next == '&') {
      // a zero-width break: nothing
    } else if (line.compare(i, 3, "(aq") == 0) {
      plain += '\'';
      i += 2;
    } else {
      plain += '\\';
      plain += next;
    }
  }
  return plain;
}

std::vector<Example> ManualExamples(const std::string& text) {
  return ExamplesIn(
      text, [](const std::string& line) { return line == ".nf"; }, ".fi", Unroff);
}

// Where the package installs the example archives, which the manual page's
// examples copy from.
const std::string kInstalledExamples = "/usr/share/doc/arkiv/examples";

// Runs every example of `examples` in order in one fresh copy of examples/,
// as a user following the document from a fresh clone would; the installed
// examples are that copy too.
void RunInOrder(const std::string& document, const std::vector<Example>& examples) {
  ASSERT_FALSE(examples.empty()) << document << " shows no examples";
  fixture::ScratchDir work;
  fixture::ScratchDir capture;
  // The mount example mounts at mnt: unmounted at the end, whatever
  // happened; on a machine without FUSE its lines are not run.
  const std::string noMounts = mounted::Missing();
  struct Unmount {
    std::string dir;
    ~Unmount() { mounted::Unmount(dir); }
  } unmount{work / "mnt"};
  std::filesystem::copy(std::string(ARKIV_SOURCE_DIR) + "/examples", work / "examples",
                        std::filesystem::copy_options::recursive);
  const std::string binDir = std::filesystem::path(cli::Binary()).parent_path().string();
  for (const Example& example : examples) {
    if (!noMounts.empty() && (example.command.find("mnt") != std::string::npos)) {
      std::printf("%s:%d: not run (%s): $ %s\n", document.c_str(), example.line, noMounts.c_str(),
                  example.command.c_str());
      continue;
    }
    std::string command = example.command;
    for (std::string::size_type at; (at = command.find(kInstalledExamples)) != std::string::npos;) {
      command.replace(at, kInstalledExamples.size(), work / "examples");
    }
    fixture::WriteFile(capture / "example.sh", command + "\n");
    const std::string run = "cd '" + work.Path() + "' && PATH='" + binDir + "':\"$PATH\" sh '" +
                            (capture / "example.sh") + "' >'" + (capture / "out") + "' 2>'" +
                            (capture / "err") + "' </dev/null";
    const int status = std::system(run.c_str());
    ASSERT_NE(status, -1);
    const std::string where =
        document + ":" + std::to_string(example.line) + ": $ " + example.command;
    // Error reports name a source line, which edits of the code move.
    EXPECT_EQ(cli::NormalizeReport(fixture::ReadFile(capture / "out")),
              cli::NormalizeReport(example.out))
        << where;
    EXPECT_EQ(fixture::ReadFile(capture / "err"), example.err) << where;
  }
}

std::string Source(const std::string& path) {
  return fixture::ReadFile(std::string(ARKIV_SOURCE_DIR) + "/" + path);
}

TEST(DocExamples, ReadmeRunsAsShown) {
  RunInOrder("README.md", ReadmeExamples(Source("README.md")));
}

TEST(DocExamples, ManualPageRunsAsShown) {
  RunInOrder("man/arkiv.1", ManualExamples(Source("man/arkiv.1")));
}

// Each command line of the manual page's examples fits a terminal of 80
// columns as man shows it, indented by 7 (output lines are as the tool
// prints them).
TEST(DocExamples, ManualPageCommandsFitEightyColumns) {
  constexpr std::string::size_type kIndent = 7;
  for (const Example& example : ManualExamples(Source("man/arkiv.1"))) {
    EXPECT_LE(kIndent + 2 + example.command.size(), 80u)
        << "man/arkiv.1:" << example.line << ": $ " << example.command;
  }
}

// The reader of examples itself: what counts as a command, as its output and
// as neither.
TEST(DocExamples, ExamplesAreReadFromBlocksOnly) {
  const std::string readme =
      "$ outside a block\n"
      "```sh\n"
      "bash scripts/test.sh\n"
      "```\n"
      "```\n"
      "$ arkiv one\n"
      "first\n"
      "arkiv: to stderr\n"
      "$ arkiv two\n"
      "```\n"
      "not output\n";
  const std::vector<Example> examples = ReadmeExamples(readme);
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_EQ(examples[0].line, 6);
  EXPECT_EQ(examples[0].command, "arkiv one");
  EXPECT_EQ(examples[0].out, "first\n");
  EXPECT_EQ(examples[0].err, "arkiv: to stderr\n");
  EXPECT_EQ(examples[1].command, "arkiv two");
  EXPECT_EQ(examples[1].out, "");

  const std::vector<Example> manual =
      ManualExamples(".SH EXAMPLES\n.nf\n$ arkiv filemapCSV a\\-b.hf\nEntry,ID\n.fi\n$ no\n");
  ASSERT_EQ(manual.size(), 1u);
  EXPECT_EQ(manual[0].command, "arkiv filemapCSV a-b.hf");
  EXPECT_EQ(manual[0].out, "Entry,ID\n");
}

TEST(DocExamples, RoffEscapesBecomePlainText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\-b", "a-b"},
      {"out\\efile", "out\\file"},
      {"\\&.hidden", ".hidden"},
      {"it\\(aqs", "it's"},
      {"\\\\", "\\"},
      {"\\fBbold\\fR", "\\fBbold\\fR"},
      {"trailing\\", "trailing\\"},
  };
  for (const auto& [roff, plain] : cases) EXPECT_EQ(Unroff(roff), plain) << roff;
}

}  // namespace
