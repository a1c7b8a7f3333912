// How each command reads an ID text. The specified commands read leniently
// (digits up to the first other character, the low 32 bits) and say so on
// standard error; arkiv's own commands and every list file take only
// decimal digits worth at most 4294967295, or "-1", and refuse anything
// else before anything is read or written. Also: "@-" reads a list from
// standard input, for every command that takes one.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/lines.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::BuildPair;
using lines::Add;
using lines::Remove;
using lines::Replace;
using lines::Updated;

std::vector<PathAndBytes> With(std::vector<PathAndBytes> files,
                               const std::vector<PathAndBytes>& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

std::vector<PathAndBytes> Archive(const fixture::Pair& pair, const std::string& name = "a") {
  return {{name + ".hf", pair.map}, {name + ".pf", pair.pack}};
}

// An ID text and what it stands for when read leniently: the ID and whether
// a line says how it was read. Strictly, only the texts with a `strict` ID
// are taken.
struct IDText {
  std::string name;
  std::string text;
  std::string lenient;  // the ID it is read as leniently
  bool warned;          // whether the lenient reading says so
  bool strict;          // whether a strict reading takes it
};

const std::vector<IDText> kTexts = {
    {"digits", "42", "42", false, true},
    {"leading_zero", "042", "42", false, true},
    {"minus_1", "-1", "4294967295", true, true},
    {"largest", "4294967295", "4294967295", false, true},
    {"past_32_bits", "4294967338", "42", true, false},
    {"thousands_separator", "42,000", "42", true, false},
    {"plus_sign", "+42", "42", false, false},
    {"leading_space", " 42", "42", false, false},
    {"trailing_space", "42 ", "42", true, false},
    {"hexadecimal", "0x2a", "0", true, false},
    {"empty", "", "0", true, false},
    {"other_negative", "-4294967254", "42", true, false},
};

// The text in double quotes, as the lines about it show it.
std::string InQuotes(const std::string& text) {
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

std::string Warning(const IDText& t) {
  if (!t.warned) return "";
  return "arkiv: ID text " + InQuotes(t.text) + " read as " + t.lenient + "\n";
}

std::string Refusal(const std::string& text) {
  return InQuotes(text) + " is not a file ID: give decimal digits for 0 to 4294967295, or -1.\n" +
         InvalidParam(source::kArguments);
}
std::string RefusalLine(const std::string& text) {
  return "arkiv: the ID text " + InQuotes(text) +
         " is not a file ID: decimal digits for 0 to 4294967295, or -1\n";
}

std::vector<CliCase> IDCases() {
  // Entries 42 and 4294967295 (the IDs every text reads as, leniently or
  // strictly), and 0 (for the texts without digits).
  const fixture::Pair pair = BuildPair({{42, "forty-two"}, {4294967295u, "max"}, {0, "zero"}});
  const std::vector<PathAndBytes> archive = {
      {"a.hf", pair.map}, {"a.pf", pair.pack}, {"new.txt", "new"}};
  std::vector<CliCase> cases;
  for (const IDText& t : kTexts) {
    const std::string& id = t.lenient;
    // extractFile, a specified command: always read, with its warning.
    cases.push_back({.name = "extractFile_" + t.name,
                     .given = archive,
                     .args = {"extractFile", "a.hf", "a.pf", t.text, "out.dat"},
                     .out = "File extracted:\n- ID: " + id + "\n- Size: " +
                            std::to_string(id == "42"  ? 9
                                           : id == "0" ? 4
                                                       : 3) +
                            " bytes\n- File: out.dat\n",
                     .err = Warning(t)});
    // updateArchive, specified too.
    cases.push_back({.name = "updateArchive_" + t.name,
                     .given = archive,
                     .args = {"updateArchive", "a.hf", "a.pf", t.text, "new.txt"},
                     .out = Replace(id, "new.txt") + Updated("a.pf", "a.hf"),
                     .expect = Archive(BuildPair({{42, id == "42" ? "new" : "forty-two"},
                                                  {4294967295u, id == "4294967295" ? "new" : "max"},
                                                  {0, id == "0" ? "new" : "zero"}})),
                     .err = Warning(t)});
    if (t.strict) {
      const std::string strictID = t.lenient;
      cases.push_back(
          {.name = "removeFiles_" + t.name,
           .given = archive,
           .args = {"removeFiles", "a.hf", "a.pf", t.text},
           .out = Remove(strictID) + Updated("a.pf", "a.hf"),
           .expect = Archive(strictID == "42" ? BuildPair({{4294967295u, "max"}, {0, "zero"}})
                                              : BuildPair({{42, "forty-two"}, {0, "zero"}}))});
      cases.push_back({.name = "addFiles_" + t.name,
                       .given = {{"a.hf", fixture::MapBytes({})}, {"a.pf", ""}, {"new.txt", "new"}},
                       .args = {"addFiles", "a.hf", "a.pf", t.text, "new.txt"},
                       .out = Add(strictID, "new.txt") + Updated("a.pf", "a.hf"),
                       .expect = Archive(BuildPair(
                           {{static_cast<std::uint32_t>(std::stoul(strictID)), "new"}}))});
      cases.push_back(
          {.name = "list_for_createArchive_" + t.name,
           .given = {{"list.txt", t.text + " new.txt\n"}, {"new.txt", "new"}},
           .args = {"createArchive", "n.hf", "n.pf", "@list.txt"},
           .out = Add(strictID, "new.txt") + lines::Created("n.pf", "n.hf"),
           .expect = Archive(BuildPair({{static_cast<std::uint32_t>(std::stoul(strictID)), "new"}}),
                             "n")});
      continue;
    }
    // Refused before anything is read or written: archives and data files
    // that do not exist change nothing in what is said.
    for (const char* command : {"removeFiles", "addFiles", "createArchive"}) {
      std::vector<std::string> args = {command, "missing.hf", "missing.pf", t.text};
      if (std::string(command) != "removeFiles") args.push_back("missing.txt");
      cases.push_back({.name = std::string(command) + "_" + t.name,
                       .args = args,
                       .exitCode = 1,
                       .out = Refusal(t.text),
                       .absent = {"missing.hf", "missing.pf", "missing.hf.lock"},
                       .err = RefusalLine(t.text)});
    }
    // In a list file, for each of the four commands that take one, the
    // line is bad. (A list line ends at its first blank, so the texts with
    // blanks are not IDs of a line there.)
    if (t.text.find(' ') != std::string::npos || t.text.empty()) continue;
    for (const char* command : {"createArchive", "updateArchive", "addFiles", "removeFiles"}) {
      const bool ids = std::string(command) == "removeFiles";
      const std::string path = ids ? "" : " new.txt";
      std::string list = "7";
      list.append(path).append("\n").append(t.text).append(path).append("\n");
      cases.push_back({.name = std::string("list_for_") + command + "_" + t.name,
                       .given = With(archive, {{"list.txt", list}}),
                       .args = {command, "a.hf", "a.pf", "@list.txt"},
                       .exitCode = 1,
                       .out = std::string("list.txt is not a valid list file (line 2 is not ") +
                              (ids ? "a file ID" : "a file ID, a space or tab and a path") +
                              ").\n" + InvalidParam(source::kListFile)});
    }
  }
  // catFile, arkiv's own (its refusals, on standard error, are in its own
  // table).
  cases.push_back({.name = "catFile_strict_id",
                   .given = archive,
                   .args = {"catFile", "a.hf", "a.pf", "-1"},
                   .out = "max"});
  // A text with a line break is shown in the $'...' form.
  cases.push_back({.name = "removeFiles_id_with_a_line_break",
                   .given = archive,
                   .args = {"removeFiles", "a.hf", "a.pf", "4\n2"},
                   .exitCode = 1,
                   .out = "$'4\\n2' is not a file ID: give decimal digits for 0 to 4294967295, or "
                          "-1.\n" +
                          InvalidParam(source::kArguments),
                   .err = "arkiv: the ID text $'4\\n2' is not a file ID: decimal digits for 0 "
                          "to 4294967295, or -1\n"});
  return cases;
}

// "@-" reads the list from standard input for all four commands; a standard
// input that was closed is no empty list. A bare "-" is a file name.
std::vector<CliCase> StandardInputCases() {
  const fixture::Pair pair = BuildPair({{7, "hello"}, {9, "world"}});
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map},
                                             {"a.pf", pair.pack},
                                             {"new.txt", "new"},
                                             {"pairs", "9 new.txt\n"},
                                             {"ids", "9\n"}};
  std::vector<CliCase> cases = {
      {.name = "createArchive",
       .given = archive,
       .args = {"createArchive", "n.hf", "n.pf", "@-"},
       .out = Add("9", "new.txt") + lines::Created("n.pf", "n.hf"),
       .expect = Archive(BuildPair({{9, "new"}}), "n"),
       .input = Input::kFile,
       .inputPath = "pairs"},
      {.name = "addFiles",
       .given = With(archive, {{"pairs", "5 new.txt\n"}}),
       .args = {"addFiles", "a.hf", "a.pf", "@-"},
       .out = Add("5", "new.txt") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}, {9, "world"}, {5, "new"}})),
       .input = Input::kFile,
       .inputPath = "pairs"},
      {.name = "updateArchive",
       .given = archive,
       .args = {"updateArchive", "a.hf", "a.pf", "@-"},
       .out = Replace("9", "new.txt") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}, {9, "new"}})),
       .input = Input::kFile,
       .inputPath = "pairs"},
      {.name = "removeFiles",
       .given = archive,
       .args = {"removeFiles", "a.hf", "a.pf", "@-"},
       .out = Remove("9") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}})),
       .input = Input::kFile,
       .inputPath = "ids"},
      {.name = "bad_line",
       .given = archive,
       .args = {"removeFiles", "a.hf", "a.pf", "@-"},
       .exitCode = 1,
       .out = "standard input is not a valid list file (line 1 is not a file ID).\n" +
              InvalidParam(source::kListFile),
       .input = Input::kFile,
       .inputPath = "pairs"},
      {.name = "closed",
       .given = archive,
       .args = {"createArchive", "n.hf", "n.pf", "@-"},
       .exitCode = 1,
       .out = FileNotFound(source::kListFile),
       .absent = {"n.hf", "n.pf"},
       // Wine hands arkiv.exe a handle there all the same, which fails to read.
       .err = target::IsWindows()
                  ? "arkiv: cannot read the list file standard input: Invalid function\n"
                  : "arkiv: cannot read standard input: it is closed\n",
       .input = Input::kClosed},
      {.name = "bare_dash_is_a_file_name",
       .given = With(archive, {{"-", "dash"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "7", "-"},
       .out = Replace("7", "-") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "dash"}, {9, "world"}})),
       .input = Input::kFile,
       .inputPath = "pairs"},
  };
  return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(IDTexts, CliTest, ::testing::ValuesIn(IDCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ListFromStandardInput, CliTest, ::testing::ValuesIn(StandardInputCases()),
                         CaseName);

}  // namespace cli
