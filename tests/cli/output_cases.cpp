// Standard output that cannot be written: every command's result becomes a
// failure with status 1, whether the output was a listing, the usage text or
// an error report, short (left in the stream's buffer until exit) or long
// (written while the command runs). A full device gets a line on standard
// error; a closed pipe, whose reader wanted no more, none. A failing command
// still gets its own line.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"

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

}  // namespace

INSTANTIATE_TEST_SUITE_P(Output, CliTest, ::testing::ValuesIn(OutputCases()), CaseName);

}  // namespace cli
