// Standard output that cannot be written: every command's result becomes a
// failure with status 1, whether the output was a listing, the usage text or
// an error report, short (left in the stream's buffer until exit) or long
// (written while the command runs). A full device gets a line on standard
// error; a closed pipe, whose reader wanted no more, none. A failing command
// still gets its own line.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::MapBytes;
using fixture::Rec;

std::vector<CliCase> OutputCases() {
  const std::string small = MapBytes({Rec(7, 276, 5)});
  // About 150 KiB of listing: more than one block of the listing writer.
  std::vector<fixture::Record> records;
  for (std::uint32_t id = 0; id < 5000; ++id) records.push_back(Rec(id, 276 + id, 1));
  const std::string large = MapBytes(records);

  struct Target {
    const char* name;
    Output output;
    std::string line;  // on standard error
  };
  const Target targets[] = {{"full_device", Output::kFullDevice,
                             "arkiv: cannot write to standard output: No space left on device\n"},
                            {"closed_pipe", Output::kClosedPipe, ""}};
  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // the command's own line on standard error
  };
  const std::vector<Command> commands = {
      {"filemap_short", {"filemap", "small.hf"}, ""},
      {"filemap_long", {"filemap", "large.hf"}, ""},
      {"filemapCSV_long", {"filemapCSV", "large.hf"}, ""},
      {"usage_text", {}, ""},
      {"error_report",
       {"filemap", "missing.hf"},
       "arkiv: cannot open missing.hf: " + target::SystemText(target::SystemError::kNoSuchFile) +
           "\n"},
  };
  std::vector<CliCase> cases;
  for (const Target& target : targets) {
    for (const Command& command : commands) {
      cases.push_back({.name = std::string(command.name) + "_to_" + target.name,
                       .given = {{"small.hf", small}, {"large.hf", large}},
                       .args = command.args,
                       .exitCode = 1,
                       .err = command.line + target.line,
                       .output = target.output});
    }
  }
  return cases;
}

// A destination that names a descriptor of the run (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1) is written through it where it stands: a log that
// standard output appends to keeps what it held and gets the data after
// it, and a pipe gets the data alone. The result lines, which would join
// the data, go to standard error. A rewrite in place knows its result only
// at its end, so applyPatch refuses such a destination, changing nothing.
std::vector<CliCase> DescriptorCases() {
  const fixture::Pair pair = fixture::BuildPair({{7, "hello"}, {9, "world"}});
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  const auto extracted = [](const std::string& file) {
    return "File extracted:\n- ID: 7\n- Size: 5 bytes\n- File: " + file + "\n";
  };
  const std::vector<target::Feature> linux = {target::Feature::kDeviceFiles};
  std::vector<CliCase> cases;
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    for (const Output output : {Output::kAppendedLog, Output::kPipe}) {
      const bool log = output == Output::kAppendedLog;
      const std::string label = std::string(log ? "_appended_to_a_log" : "_into_a_pipe") + "_" +
                                std::to_string(cases.size());
      cases.push_back({.name = "extractFile_through" + label,
                       .given = archive,
                       .args = {"extractFile", "a.hf", "a.pf", "7", name},
                       .out = std::string(log ? kLogLine : "") + "hello",
                       .err = extracted(name),
                       .output = output,
                       .needs = linux});
    }
  }
  cases.push_back({.name = "extractFile_into_standard_error_keeps_its_lines",
                   .given = archive,
                   .args = {"extractFile", "a.hf", "a.pf", "7", "/dev/stderr"},
                   .out = std::string(kLogLine) + extracted("/dev/stderr"),
                   .err = "hello",
                   .output = Output::kAppendedLog,
                   .needs = linux});
  cases.push_back({.name = "extractFile_into_the_file_behind_standard_output",
                   .given = archive,
                   .args = {"extractFile", "a.hf", "a.pf", "7", "/dev/stdout"},
                   .out = "hello",
                   .err = extracted("/dev/stdout"),
                   .needs = linux});
  cases.push_back({.name = "compactArchive_pack_appended_to_a_log",
                   .given = archive,
                   .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "/dev/stdout"},
                   .out = std::string(kLogLine) + pair.pack,
                   .expect = {{"b.hf", pair.map}},
                   .err = "Created archive /dev/stdout and file map b.hf\n",
                   .output = Output::kAppendedLog,
                   .needs = linux});
  cases.push_back({.name = "createArchive_pack_into_a_pipe",
                   .given = {{"d.txt", "data"}},
                   .args = {"createArchive", "n.hf", "/dev/stdout", "1", "d.txt"},
                   .out = fixture::BuildPair({{1, "data"}}).pack,
                   .expect = {{"n.hf", fixture::BuildPair({{1, "data"}}).map}},
                   .err = "Add File with ID 1 with content from file d.txt.\n"
                          "Created archive /dev/stdout and file map n.hf\n",
                   .output = Output::kPipe,
                   .needs = linux});
  const auto patched = [&](const std::string& dir) {
    cli::Run({"makePatch", "a.hf", "a.pf", "a.hf", "a.pf", "p.akp"}, dir);
  };
  for (const auto& [map, pack] : {std::pair{"/dev/stdout", "x.pf"}, {"x.hf", "/dev/fd/1"}}) {
    cases.push_back(
        {.name = std::string("applyPatch_refuses_a_descriptor_as_its_") +
                 (map[0] == '/' ? "map" : "pack"),
         .given = archive,
         .args = {"applyPatch", "a.hf", "a.pf", "p.akp", map, pack},
         .exitCode = 1,
         .out = std::string(kLogLine) + (map[0] == '/' ? map : pack) +
                " names a descriptor of this run, not a file, so it cannot be replaced by a "
                "rewritten archive file.\n" +
                WriteFileFailed(source::kPatching),
         .absent = {"x.hf", "x.pf"},
         .prepare = patched,
         .output = Output::kAppendedLog,
         .needs = linux});
  }
  // The console, which Windows names CON in any directory and any case.
  if (target::IsWindows()) {
    for (const std::string console : {"CON", "conout$"}) {
      cases.push_back({.name = "applyPatch_refuses_the_console_" + std::to_string(cases.size()),
                       .given = archive,
                       .args = {"applyPatch", "a.hf", "a.pf", "p.akp", "x.hf", console},
                       .exitCode = 1,
                       .out = console +
                              " names a descriptor of this run, not a file, so it cannot be "
                              "replaced by a rewritten archive file.\n" +
                              WriteFileFailed(source::kPatching),
                       .absent = {"x.hf", "x.hf.lock"},
                       .prepare = patched});
    }
  }
  return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Output, CliTest, ::testing::ValuesIn(OutputCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Descriptors, CliTest, ::testing::ValuesIn(DescriptorCases()), CaseName);

}  // namespace cli
