#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class arkFileMap;
class ListingWriter;

// What the progress line shows, fitted into `columns` characters (0: the
// width is not known; 80 is assumed): entries done of total, bytes done of
// total, the rate and the time left. On a narrow terminal the rate goes
// first, then the bytes, then the time left; what still does not fit is cut.
// The line stays one character short of the width, so that the cursor never
// moves to a next line.
std::string ProgressLine(std::uint64_t entries, std::uint64_t totalEntries, std::uint64_t bytes,
                         std::uint64_t totalBytes, double bytesPerSecond, double secondsLeft,
                         int columns);

// A self-erasing progress line on standard error for work over many entries
// (ProgressLine). It appears only when standard error is a terminal and the
// work has run for about a second, and is refreshed a few times per second,
// always fitted to the terminal's width then; standard output never sees
// it, and a redirected run sees nothing at all. Lines the work prints
// through a ListingWriter made for it go out before each drawing.
class Progress {
 public:
  Progress(std::uint64_t totalEntries, std::uint64_t totalBytes);
  // For work over every entry of `fileMap`: its entries and their sizes are
  // the totals, summed only when the line can show.
  explicit Progress(const arkFileMap& fileMap);
  // Whether a progress line can show at all: callers skip working out
  // totals that nobody would see.
  static bool OnTerminal();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Erases the line, if one is shown.
  ~Progress();

  // One more entry is done, having moved `bytes` bytes. Where the total
  // counted `planned` bytes for it, the total follows what was moved.
  void EntryDone(std::uint64_t bytes);
  void EntryDone(std::uint64_t bytes, std::uint64_t planned);
  // Erases the line before other output, so it never stands among the
  // command's own lines on a terminal. The next refresh draws it again.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(Clock::time_point now);

  friend class ListingWriter;
  friend void PrintWarning(const std::string& text, Progress* progress);
  ListingWriter* lines_ = nullptr;  // set and reset by the writer

  bool enabled_;
  std::uint64_t totalEntries_;
  std::uint64_t totalBytes_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  Clock::time_point start_;
  Clock::time_point nextDraw_;
  std::size_t shownLength_ = 0;
};

// "arkiv: warning: <text>" on standard error, for a run that goes on in spite
// of what the text says: only the first warning of the run (one is enough
// to send the user to verifyArchive), and none for the empty text. With
// `progress`, the lines of its writer go out first and its line is erased,
// so that the warning stands after those lines and above the line.
void PrintWarning(const std::string& text, Progress* progress = nullptr);

// A line on standard error for a step that reports no progress of its own
// and can take seconds, such as forcing a rewritten pair to disk: shown from
// its construction to its destruction, when standard error is a terminal
// and a progress line was shown earlier in the run (the user has been
// watching one; a quick run stays quiet).
class ProgressNote {
 public:
  explicit ProgressNote(const char* text);
  ~ProgressNote();
  ProgressNote(const ProgressNote&) = delete;
  ProgressNote& operator=(const ProgressNote&) = delete;

 private:
  std::size_t shownLength_ = 0;
};
