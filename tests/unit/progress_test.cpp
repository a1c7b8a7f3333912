// The progress line fitted into the terminal's width: what goes first when
// there is no room, and that it never reaches the last column; and lines
// printed beside it, which always stand above it.
#include "report/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "report/listing.h"

namespace {

TEST(ProgressLine, FitsTheTerminal) {
  struct Case {
    int columns;
    std::string line;
  };
  const std::string full = "1/4 entries, 5.0 KiB of 20.0 KiB, 2.5 KiB/s, 0:06 left";
  ASSERT_EQ(full.size(), 54u);
  const Case cases[] = {
      {120, full},
      {55, full},  // the last column stays free
      {54, "1/4 entries, 5.0 KiB of 20.0 KiB, 0:06 left"},
      {44, "1/4 entries, 5.0 KiB of 20.0 KiB, 0:06 left"},
      {43, "1/4 entries, 0:06 left"},
      {23, "1/4 entries, 0:06 left"},
      {22, "1/4 entries"},
      {8, "1/4 ent"},
      {1, "1"},
      {0, full},  // width unknown: 80 columns
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine(1, 4, 5 * 1024, 20 * 1024, 2.5 * 1024, 6, c.columns);
    EXPECT_EQ(line, c.line) << c.columns << " columns";
    if (c.columns > 1) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << c.columns << " columns";
    }
  }
}

TEST(ProgressLine, ShowsLargeCountsAndLongTimes) {
  EXPECT_EQ(ProgressLine(999999, 1000000, std::uint64_t{3} << 30, std::uint64_t{4} << 30,
                         1.5 * (1 << 20), 3725, 200),
            "999999/1000000 entries, 3.0 GiB of 4.0 GiB, 1.5 MiB/s, 1:02:05 left");
}

// The time left is rounded up: a part of a second still to go is a second.
TEST(ProgressLine, RoundsTheTimeLeftUp) {
  const struct {
    double seconds;
    std::string left;
  } cases[] = {{0, "0:00"},    {0.01, "0:01"},      {0.5, "0:01"}, {1, "0:01"},
               {59.2, "1:00"}, {3599.5, "1:00:00"}, {-3, "0:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine(1, 2, 1, 2, 1, c.seconds, 80),
              "1/2 entries, 1 B of 2 B, 1 B/s, " + c.left + " left")
        << c.seconds << " s";
  }
}

// Standard output and standard error of this process on one pseudo-terminal
// for as long as it lives; Shown() is what reached the terminal, with the
// terminal's "\r\n" line ends back to "\n".
class BothStreamsOnATerminal {
 public:
  BothStreamsOnATerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
    ::close(terminal);
  }
  ~BothStreamsOnATerminal() {
    Restore();
    if (master_ >= 0) ::close(master_);
  }
  BothStreamsOnATerminal(const BothStreamsOnATerminal&) = delete;
  BothStreamsOnATerminal& operator=(const BothStreamsOnATerminal&) = delete;

  bool Ready() const { return savedOut_ >= 0 && savedErr_ >= 0; }

  std::string Shown() {
    Restore();
    std::string shown;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    for (ssize_t got; (got = ::read(master_, chunk, sizeof chunk)) > 0;) {
      shown.append(chunk, static_cast<std::size_t>(got));
    }
    for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
    return shown;
  }

 private:
  void Restore() {
    if (!Ready()) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
    savedOut_ = savedErr_ = -1;
  }

  int master_ = -1;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

// A listing writer made for a progress line: the lines printed before a
// drawing reach the terminal before it, in their order, and no line is
// ever written onto a drawing (the line is erased first), up to the last,
// which goes out when the writer does.
TEST(ProgressWithLines, LinesStandAboveTheLine) {
  BothStreamsOnATerminal terminal;
  ASSERT_TRUE(terminal.Ready());
  {
    Progress progress(3, 3);
    ListingWriter out(progress);
    out << "first " << 1 << "\n";
    progress.EntryDone(1);
    // The line shows once the work has run for a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    out << "second " << 2 << "\n";
    progress.EntryDone(1);
    out << "third " << 3 << "\n";
    progress.EntryDone(1);
  }
  const std::string shown = terminal.Shown();
  const std::size_t drawn = shown.find('\r');
  ASSERT_NE(drawn, std::string::npos) << "no progress line: " << shown;
  EXPECT_EQ(shown.substr(0, drawn), "first 1\nsecond 2\n") << shown;
  EXPECT_EQ(shown.compare(drawn, 13, "\r2/3 entries,"), 0) << shown;
  // Every piece between two returns is a drawing, its erasure, or lines
  // written after an erasure: a drawing that lines were written onto holds
  // both.
  std::size_t start = drawn + 1;
  for (std::size_t end; start < shown.size(); start = end + 1) {
    end = shown.find('\r', start);
    if (end == std::string::npos) end = shown.size();
    const std::string piece = shown.substr(start, end - start);
    EXPECT_FALSE(piece.find("entries") != std::string::npos &&
                 piece.find('\n') != std::string::npos)
        << "a line written onto the progress line: " << shown;
  }
  // The last line comes after the progress line was erased.
  const std::size_t last = shown.rfind('\r');
  EXPECT_EQ(shown.substr(last + 1), "third 3\n") << shown;
  EXPECT_EQ(shown.substr(drawn, last - drawn).find("third"), std::string::npos) << shown;
}

}  // namespace
