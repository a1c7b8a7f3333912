// The progress line: shown on a terminal once work has run for a second,
// erased at the end, never mixed into standard output, and absent when
// standard error is not a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.h"
#include "support/fixture.h"

namespace {

const std::string kStdout =
    "Replace File with ID 2 with content from file new.dat.\n"
    "Updated archive a.pf and file map a.hf\n";
const std::string kUpdate = "updateArchive a.hf a.pf 2 new.dat";

// Four entries, the second replaced from a FIFO whose writer this fixture
// starts only after a pause, so the update runs for longer than a second.
// (A FIFO where extractAllFiles makes its names would not hold it up: it is
// replaced by a regular file, never opened.)
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fixture::Pair pair =
        fixture::BuildPair({{1, "aaaaa"}, {2, "bbbbb"}, {3, "ccccc"}, {4, "ddddd"}});
    fixture::WriteFile(dir / "a.hf", pair.map);
    fixture::WriteFile(dir / "a.pf", pair.pack);
    ASSERT_EQ(::mkfifo((dir / "new.dat").c_str(), 0644), 0);
    reader = std::thread([fifo = dir / "new.dat"] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) {
        (void)!::write(fd, "BBBBB", 5);
        ::close(fd);
      }
    });
  }
  void TearDown() override {
    if (reader.joinable()) reader.join();
  }

  fixture::ScratchDir dir;
  std::thread reader;
};

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

TEST_F(ProgressTest, ShowsOnATerminalAndErasesItself) {
  // `script` runs the command on a pseudo-terminal and copies what reaches
  // the terminal (here standard error alone) to its own standard output.
  const std::string command =
      "cd " + Quoted(dir.Path()) + " && " + Quoted(cli::Binary()) + " " + kUpdate + " > stdout.txt";
  const fixture::ScratchDir capture;
  const std::string terminal = capture / "terminal.txt";
  const std::string shell = "script -qec " + Quoted(command) + " /dev/null > " + Quoted(terminal);
  ASSERT_EQ(std::system(shell.c_str()), 0);
  reader.join();

  EXPECT_EQ(fixture::ReadFile(dir / "stdout.txt"), kStdout);
  const std::string shown = fixture::ReadFile(terminal);
  EXPECT_NE(shown.find("2/4 entries, 10 B of 20 B, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  // The last thing written erases the line: a return, blanks, a return.
  const std::size_t lastReturn = shown.find_last_of('\r');
  ASSERT_NE(lastReturn, std::string::npos) << shown;
  const std::size_t previousReturn = shown.find_last_of('\r', lastReturn - 1);
  ASSERT_NE(previousReturn, std::string::npos) << shown;
  EXPECT_EQ(
      shown.substr(previousReturn + 1, lastReturn - previousReturn - 1).find_first_not_of(' '),
      std::string::npos)
      << shown;
}

// What reached a pseudo-terminal of `columns` columns (0: as `script` sets
// it up) as standard error of `arkivArgs` run in `dir`, standard output going
// to stdout.txt there.
std::string OnTerminal(const std::string& dir, const std::string& arkivArgs, int columns) {
  const std::string size = columns > 0 ? "stty cols " + std::to_string(columns) + " && " : "";
  const std::string command = size + "cd " + Quoted(dir) + " && " + Quoted(cli::Binary()) + " " +
                              arkivArgs + " > stdout.txt";
  const fixture::ScratchDir capture;
  const std::string terminal = capture / "terminal.txt";
  const std::string shell = "script -qec " + Quoted(command) + " /dev/null > " + Quoted(terminal);
  EXPECT_EQ(std::system(shell.c_str()), 0) << command;
  return fixture::ReadFile(terminal);
}

// Every drawing of the line, as it stands between two returns.
std::vector<std::string> Drawings(const std::string& shown) {
  std::vector<std::string> drawings;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = shown.find('\r', start)) != std::string::npos;
       start = end + 1) {
    if (end > start) drawings.push_back(shown.substr(start, end - start));
  }
  if (start < shown.size()) drawings.push_back(shown.substr(start));
  return drawings;
}

TEST_F(ProgressTest, FitsANarrowTerminal) {
  const std::string shown = OnTerminal(dir.Path(), kUpdate, 30);
  reader.join();
  EXPECT_EQ(fixture::ReadFile(dir / "stdout.txt"), kStdout);
  EXPECT_NE(shown.find("2/4 entries, 0:0"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(" B of "), std::string::npos) << "the bytes do not fit: " << shown;
  for (const std::string& drawing : Drawings(shown)) {
    EXPECT_LE(drawing.size(), 29u) << "wider than the terminal: \"" << drawing << "\"";
  }
}

// A writer that opens the FIFO at `fifo` after a pause and writes `bytes`
// into it: a run reading the FIFO as a data file is held for more than a
// second, so that its progress line shows.
std::thread DelayedWriter(const std::string& fifo, const std::string& bytes) {
  return std::thread([fifo, bytes] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, bytes.data(), bytes.size());
      ::close(fd);
    }
  });
}

// A rewrite that ran long enough for a progress line says so while it forces
// the new pair to disk, and erases that line too.
TEST(ProgressNoteTest, RewriteSaysItSyncs) {
  fixture::ScratchDir dir;
  const fixture::Pair pair = fixture::BuildPair({{1, "aaaaa"}, {2, "bbbbb"}});
  fixture::WriteFile(dir / "a.hf", pair.map);
  fixture::WriteFile(dir / "a.pf", pair.pack);
  ASSERT_EQ(::mkfifo((dir / "new.dat").c_str(), 0644), 0);
  // The replacement's data comes after a pause, so the update runs for more
  // than a second.
  std::thread writer = DelayedWriter(dir / "new.dat", "new");
  const std::string shown = OnTerminal(dir.Path(), "updateArchive a.hf a.pf 1 new.dat", 0);
  writer.join();
  EXPECT_EQ(fixture::ReadFile(dir / "stdout.txt"),
            "Replace File with ID 1 with content from file new.dat.\n"
            "Updated archive a.pf and file map a.hf\n");
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), fixture::BuildPair({{1, "new"}, {2, "bbbbb"}}).map);
  const std::vector<std::string> drawings = Drawings(shown);
  ASSERT_GE(drawings.size(), 2u) << shown;
  EXPECT_NE(shown.find("1/2 entries"), std::string::npos) << shown;
  EXPECT_EQ(drawings[drawings.size() - 2].rfind("syncing the new archive to disk", 0), 0u) << shown;
  EXPECT_EQ(drawings.back().find_first_not_of(' '), std::string::npos) << shown;
}

// The bytes of the line's total are every byte of data that the run writes:
// the copied entries, the data files of new entries and replacements by
// their sizes, and a pipe's content once it has been read. A FIFO as the
// first data file holds the run until the line shows.
TEST(ProgressTotals, CountEveryByteTheRunWrites) {
  struct Case {
    std::string args;
    std::string drawn;  // what the first drawing starts with
  };
  const Case cases[] = {
      {"createArchive n.hf n.pf 1 fifo.dat 2 b.txt 3 c.txt", "1/3 entries, 5 B of 15 B, "},
      {"addFiles a.hf a.pf 5 fifo.dat 6 c.txt", "3/4 entries, 15 B of 20 B, "},
      {"updateArchive a.hf a.pf 1 fifo.dat 2 big.txt", "1/2 entries, 5 B of 55 B, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fixture::ScratchDir dir;
    const fixture::Pair pair = fixture::BuildPair({{1, "aaaaa"}, {2, "bbbbb"}});
    fixture::WriteFile(dir / "a.hf", pair.map);
    fixture::WriteFile(dir / "a.pf", pair.pack);
    fixture::WriteFile(dir / "b.txt", "bbbbb");
    fixture::WriteFile(dir / "c.txt", "ccccc");
    fixture::WriteFile(dir / "big.txt", std::string(50, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo.dat").c_str(), 0644), 0);
    std::thread writer = DelayedWriter(dir / "fifo.dat", "fffff");
    const std::string shown = OnTerminal(dir.Path(), c.args, 0);
    writer.join();
    const std::vector<std::string> drawings = Drawings(shown);
    ASSERT_FALSE(drawings.empty()) << shown;
    EXPECT_EQ(drawings.front().rfind(c.drawn, 0), 0u) << shown;
    // No drawing shows more bytes done than the total.
    const std::regex bytes(R"((\d+) B of (\d+) B)");
    for (const std::string& drawing : drawings) {
      std::smatch match;
      if (std::regex_search(drawing, match, bytes)) {
        EXPECT_LE(std::stoull(match[1]), std::stoull(match[2])) << drawing;
      }
    }
  }
}

TEST_F(ProgressTest, RedirectedRunPrintsNothingOnStandardError) {
  const cli::Result result =
      cli::Run({"updateArchive", "a.hf", "a.pf", "2", "new.dat"}, dir.Path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, kStdout);
  EXPECT_EQ(result.err, "");
}

}  // namespace
