// The bash completion that the package installs: command names first, then
// for each argument the files of its kind, or the IDs of the file map given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/fixture.h"

namespace {

// Runs the bash completion without a terminal: each case is a command line already cut into words,
// which the test turns into a small script that sources the completion, fills COMP_WORDS and
// COMP_CWORD as bash would, calls _arkiv and prints COMPREPLY. Bash's own splitting and quoting of
// a typed line therefore play no part here. All cases share one scratch directory, and the names
// in it are what the expected replies list.
struct Case {
  std::vector<std::string> words;  // after the program's name; the last is being completed
  std::string replies;             // sorted, one per line
};

TEST(BashCompletion, OffersWhatEachArgumentNames) {
  fixture::ScratchDir dir;
  // A script or output file in dir would itself be offered where any file fits, as after addFiles
  // with "@".
  const fixture::ScratchDir capture;  // the script and what it printed, apart from dir
  // Two of the IDs begin with 4, so typing "4" must keep 42 and 4000000000 and drop 7.
  const fixture::Pair pair = fixture::BuildPair({{7, "a"}, {42, "b"}, {4000000000u, "c"}});
  fixture::WriteFile(dir / "a.hf", pair.map);
  fixture::WriteFile(dir / "a.pf", pair.pack);
  fixture::WriteFile(dir / "notes.txt", "");
  std::filesystem::create_directory(dir / "out");

  // An empty last word stands for Tab pressed after a space. Replies are in byte order, so
  // 4000000000 comes before 42.
  const std::vector<Case> cases = {
      {{"f"}, "filemap\nfilemapCSV\n"},
      {{"extract"}, "extractAllFiles\nextractDiff\nextractFile\n"},
      {{"c"}, "catFile\ncompactArchive\ncreateArchive\n"},
      {{"d"}, "diffArchive\ndiffFileMap\n"},
      {{"h"}, "hashFiles\n"},
      {{"--"}, "--help\n--version\n"},
      {{"-"}, "--help\n--version\n"},
      {{"filemap", ""}, "a.hf\nout\n"},
      {{"filemap", "a.hf", ""}, ""},
      {{"verifyArchive", "a.hf", ""}, "a.pf\nout\n"},
      {{"extractFile", "a.hf", "a.pf", ""}, "4000000000\n42\n7\n"},
      {{"extractFile", "a.hf", "a.pf", "4"}, "4000000000\n42\n"},
      {{"extractFile", "a.hf", "a.pf", "7", "n"}, "notes.txt\n"},
      {{"extractAllFiles", "a.hf", "a.pf", ""}, "out\n"},
      {{"extractDiff", "a.hf", "a.hf", "a.pf", "o"}, "out\n"},
      {{"catFile", "a.hf", "a.pf", "4"}, "4000000000\n42\n"},
      {{"diffArchive", "a.hf", "a.pf", "a.hf", ""}, "a.pf\nout\n"},
      {{"diffArchive", "a.hf", "a.pf", "a.hf", "a.pf", ""}, "out\n"},
      {{"hashFiles", "a.hf", ""}, "a.pf\nout\n"},
      {{"catFile", "a.hf", "a.pf", "7", ""}, ""},
      {{"updateArchive", "a.hf", "a.pf", "7", "notes.txt", "4"}, "4000000000\n42\n"},
      {{"updateArchive", "a.hf", "a.pf", "7", "notes.txt", "42", "n"}, "notes.txt\n"},
      {{"removeFiles", "a.hf", "a.pf", "7", "4"}, "4000000000\n42\n"},
      {{"removeFiles", "a.hf", "a.pf", "@n"}, "@notes.txt\n"},
      {{"addFiles", "a.hf", "a.pf", "@"}, "@a.hf\n@a.pf\n@notes.txt\n@out\n"},
      {{"addFiles", "a.hf", "a.pf", "9", ""}, "a.hf\na.pf\nnotes.txt\nout\n"},
      {{"m"}, "makePatch\nmountArchive\n"},
      {{"mountArchive", "a.hf", "a.pf", ""}, "out\n"},
      {{"mountArchive", "a.hf", "a.pf", "out", ""}, ""},
      {{"makePatch", "a.hf", "a.pf", "a.hf", "a.pf", "n"}, "notes.txt\n"},
      {{"applyPatch", "a.hf", "a.pf", "notes.txt", ""}, "a.hf\nout\n"},
      {{"extractFile", "missing.hf", "a.pf", ""}, ""},
      {{"unknown", ""}, ""},
  };
  const std::string script = std::string(ARKIV_SOURCE_DIR) + "/packaging/arkiv.bash-completion";
  for (const Case& c : cases) {
    std::ostringstream shell;
    // Words go between single quotes, so neither a case nor a path may contain one.
    shell << "source '" << script << "'\nCOMP_WORDS=('" << cli::Binary() << "'";
    for (const std::string& word : c.words) shell << " '" << word << "'";
    // The index is that of the last word: "filemap" and "" make three elements with the program,
    // so it is 2. With no replies printf still prints one blank line, which sed drops to leave an
    // empty file.
    shell << ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_arkiv\n"
          << "printf '%s\\n' \"${COMPREPLY[@]}\" | sed '/^$/d' | LC_ALL=C sort\n";
    fixture::WriteFile(capture / "complete.sh", shell.str());
    // Relative names such as a.hf resolve only from inside dir.
    const std::string run = "cd '" + dir.Path() + "' && bash '" + (capture / "complete.sh") +
                            "' >'" + (capture / "replies") + "' 2>'" + (capture / "errors") +
                            "' </dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0) << fixture::ReadFile(capture / "errors");
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    EXPECT_EQ(fixture::ReadFile(capture / "replies"), c.replies) << "arkiv " << shown;
    // The script's exit status is that of sort, so an error message from the completion shows up
    // only here.
    EXPECT_EQ(fixture::ReadFile(capture / "errors"), "") << "arkiv " << shown;
  }
}

}  // namespace
