// How diagnostics show a name: as it is when it cannot mislead, otherwise in
// a form that the shell turns back into the very name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/failure.h"
#include "support/fixture.h"

namespace {

// One table of names and expected forms drives two tests: the first compares Quoted with the
// table, the second has bash print each quoted form into a file and compares the bytes with the
// name. A third test checks that Failure puts its path through the same quoting.
struct QuotingCase {
  std::string name;
  std::string shown;
};

// Control characters call for the $'...' form, while an empty name or a space at either end needs
// only plain quotes. In "bell\a1" the escape is \x07 followed by a literal 1, since bash reads at
// most two hex digits after \x.
const QuotingCase kQuotingCases[] = {
    {"first.txt", "first.txt"},
    {"my file.txt", "my file.txt"},
    {"it's.txt", "it's.txt"},
    {"kartä.hf", "kartä.hf"},
    {"", "''"},
    {" first.txt", "' first.txt'"},
    {"first.txt ", "'first.txt '"},
    {" it's ", "' it'\\''s '"},
    {"evil\nFile extracted:", "$'evil\\nFile extracted:'"},
    {"tab\there", "$'tab\\there'"},
    {"cr\r", "$'cr\\r'"},
    {"bell\a1", "$'bell\\x071'"},
    {"del\x7f", "$'del\\x7f'"},
    {"esc\x1b[31m", "$'esc\\x1b[31m'"},
    {" back\\slash 'quote'\n", "$' back\\\\slash \\'quote\\'\\n'"},
};

TEST(Quoted, ShowsMisleadingNamesQuoted) {
  for (const QuotingCase& c : kQuotingCases) {
    EXPECT_EQ(platform::Quoted(c.name), c.shown) << "name: " << c.name;
  }
}

TEST(Quoted, TheShellReadsTheNameBack) {
  const fixture::ScratchDir dir;
  for (const QuotingCase& c : kQuotingCases) {
    if (c.shown == c.name) continue;  // shown as it is: nothing to read back
    // The command goes through a script file so that the shell started by std::system never parses
    // the quoted name itself.
    fixture::WriteFile(dir / "read.sh", "printf %s " + platform::Quoted(c.name) + " >name\n");
    ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && bash read.sh").c_str()), 0) << c.shown;
    EXPECT_EQ(fixture::ReadFile(dir / "name"), c.name) << c.shown;
  }
}

TEST(Quoted, FailureLinesQuoteThePath) {
  EXPECT_EQ(platform::Failure("cannot open", " first.txt", "No such file or directory"),
            "cannot open ' first.txt': No such file or directory");
  EXPECT_EQ(platform::Failure("cannot open", "evil\nFile extracted:", "No such file or directory"),
            "cannot open $'evil\\nFile extracted:': No such file or directory");
}

}  // namespace
