// Every command that the program has is named wherever a user looks for
// it: the manual page's NAME line (what apropos finds), its SYNOPSIS, and
// the command list of the build, from which the package description and
// the version resource of arkiv.exe are made. The commands are those that
// the usage text lists, so a new row of the command table fails here until
// the documents name it.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/cli.h"
#include "support/fixture.h"

namespace {

std::string Source(const std::string& path) {
  return fixture::ReadFile(std::string(ARKIV_SOURCE_DIR) + "/" + path);
}

// The commands of the usage text, which names each as "arkiv.exe <command> ...".
std::set<std::string> UsageCommands() {
  const fixture::ScratchDir dir;
  const cli::Result result = cli::Run({"--help"}, dir.Path());
  std::set<std::string> commands;
  const std::regex line(R"(^arkiv\.exe ([a-zA-Z]+)( |$))");
  std::istringstream lines(result.out);
  for (std::string text; std::getline(lines, text);) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::smatch match;
    if (std::regex_search(text, match, line)) commands.insert(match[1]);
  }
  return commands;
}

// The text of the manual page's section `name`, roff requests and font and
// hyphenation escapes removed.
std::string ManualSection(const std::string& name) {
  const std::string page = Source("man/arkiv.1");
  const std::string::size_type start = page.find(".SH " + name + "\n");
  if (start == std::string::npos) return "";
  const std::string::size_type end = page.find("\n.SH ", start + 1);
  std::string text = page.substr(start, end == std::string::npos ? end : end - start);
  for (const char* escape : {"\\%", "\\fB", "\\fI", "\\fR", "\\fP"}) {
    for (std::string::size_type at; (at = text.find(escape)) != std::string::npos;) {
      text.erase(at, std::string(escape).size());
    }
  }
  return text;
}

bool NamesWord(const std::string& text, const std::string& word) {
  return std::regex_search(text, std::regex("(^|[^a-zA-Z])" + word + "([^a-zA-Z]|$)"));
}

TEST(CommandsInDocs, EveryCommandIsNamed) {
  const std::set<std::string> commands = UsageCommands();
  ASSERT_GE(commands.size(), 13u) << "the usage text lists too few commands";
  std::set<std::string> built;
  std::istringstream list(ARKIV_COMMANDS);
  for (std::string name; std::getline(list >> std::ws, name, ',');) built.insert(name);
  EXPECT_EQ(built, commands) << "ARKIV_COMMANDS in CMakeLists.txt lists other commands than "
                                "the usage text";
  const std::string name = ManualSection("NAME");
  const std::string synopsis = ManualSection("SYNOPSIS");
  for (const std::string& command : commands) {
    EXPECT_TRUE(NamesWord(name, command)) << "man/arkiv.1's NAME line lacks " << command;
    EXPECT_TRUE(NamesWord(synopsis, command)) << "man/arkiv.1's SYNOPSIS lacks " << command;
  }
}

// The sections a reader of a manual page expects, each with what belongs in it.
TEST(CommandsInDocs, ManualPageHasItsSections) {
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS",
                              "EXAMPLES", "REPORTING BUGS", "SEE ALSO"}) {
    EXPECT_NE(ManualSection(section), "") << "man/arkiv.1 has no " << section;
  }
  const std::string seeAlso = ManualSection("SEE ALSO");
  for (const char* page : {"tar", "zip", "xxhsum", "xdelta3", "zstd", "fusermount3"}) {
    EXPECT_TRUE(NamesWord(seeAlso, page)) << "SEE ALSO lacks " << page;
  }
}

}  // namespace
