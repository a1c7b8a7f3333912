#include "report/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "filemap/arkFileMap.h"
#include "platform/console.h"
#include "report/listing.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kFirstDraw = 1s;
constexpr auto kRefresh = 250ms;

std::string Bytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string Duration(double seconds) {
  // Rounded up, so that "0:00 left" never shows while work remains; capped,
  // so that no estimate, however far off, overflows the conversion.
  const auto total = static_cast<unsigned long long>(std::ceil(std::clamp(seconds, 0.0, 1e12)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
  }
  return text;
}

// Whether a progress line was drawn in this run.
bool lineShown = false;

constexpr int kAssumedColumns = 80;

// The room for a line on the terminal: one less than its width.
std::size_t Room(int columns) {
  return static_cast<std::size_t>(std::max(columns > 0 ? columns : kAssumedColumns, 2) - 1);
}

// Draws `line` over the one shown, `shown` characters long, and returns the
// length now shown.
std::size_t Show(const std::string& line, std::size_t shown) {
  // Pad over a longer previous line, then return to the line's start.
  const std::size_t width = std::max(line.size(), shown);
  std::fprintf(stderr, "\r%-*s", static_cast<int>(width), line.c_str());
  std::fflush(stderr);
  return width;
}

void Erase(std::size_t shown) {
  if (shown == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
  std::fflush(stderr);
}

}  // namespace

std::string ProgressLine(std::uint64_t entries, std::uint64_t totalEntries, std::uint64_t bytes,
                         std::uint64_t totalBytes, double bytesPerSecond, double secondsLeft,
                         int columns) {
  // In the order shown; the higher `keep`, the longer a part stays as the
  // room shrinks.
  struct Part {
    std::string text;
    int keep;
  };
  std::vector<Part> parts = {
      {std::to_string(entries) + "/" + std::to_string(totalEntries) + " entries", 3},
      {Bytes(static_cast<double>(bytes)) + " of " + Bytes(static_cast<double>(totalBytes)), 1},
      {Bytes(bytesPerSecond) + "/s", 0},
      {Duration(secondsLeft) + " left", 2},
  };
  const std::size_t room = Room(columns);
  for (int dropped = 0;; ++dropped) {
    std::string line;
    for (const Part& part : parts) {
      if (part.keep < dropped) continue;
      line += (line.empty() ? "" : ", ") + part.text;
    }
    if (line.size() <= room || dropped == 3) return line.substr(0, room);
  }
}

bool Progress::OnTerminal() { return platform::StandardErrorIsTerminal(); }

Progress::Progress(std::uint64_t totalEntries, std::uint64_t totalBytes)
    : enabled_(OnTerminal()),
      totalEntries_(totalEntries),
      totalBytes_(totalBytes),
      start_(Clock::now()),
      nextDraw_(start_ + kFirstDraw) {}

Progress::Progress(const arkFileMap& fileMap)
    : Progress(static_cast<std::uint64_t>(fileMap.GetEntryCount()), 0) {
  if (!enabled_) return;
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) totalBytes_ += fileMap.GetEntryAt(i)->GetSize();
}

Progress::~Progress() {
  Clear();
  if (lines_ != nullptr) lines_->progress_ = nullptr;
}

void Progress::EntryDone(std::uint64_t bytes, std::uint64_t planned) {
  totalBytes_ = totalBytes_ - std::min(planned, totalBytes_) + bytes;
  EntryDone(bytes);
}

void Progress::EntryDone(std::uint64_t bytes) {
  ++entries_;
  bytes_ += bytes;
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now >= nextDraw_) Draw(now);
}

void Progress::Clear() {
  Erase(shownLength_);
  shownLength_ = 0;
}

void Progress::Draw(Clock::time_point now) {
  // The lines printed so far stand above the line (the writer erases it
  // before they go out).
  if (lines_ != nullptr) lines_->Flush();
  nextDraw_ = now + kRefresh;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(bytes_) / elapsed : 0;
  // Time left from the bytes still to move, or from the entries when the
  // entries carry no bytes to speak of.
  double left = 0;
  if (bytes_ > 0 && totalBytes_ >= bytes_) {
    left = elapsed * static_cast<double>(totalBytes_ - bytes_) / static_cast<double>(bytes_);
  } else if (entries_ > 0 && totalEntries_ >= entries_) {
    left = elapsed * static_cast<double>(totalEntries_ - entries_) / static_cast<double>(entries_);
  }
  // Measured at every refresh: the terminal may have been resized. Padding
  // over the old line stops short of the new width, or it would wrap.
  const int columns = platform::StandardErrorColumns();
  shownLength_ = std::min(shownLength_, Room(columns));
  shownLength_ =
      Show(ProgressLine(entries_, totalEntries_, bytes_, totalBytes_, rate, left, columns),
           shownLength_);
  lineShown = true;
}

void PrintWarning(const std::string& text, Progress* progress) {
  static bool given = false;
  if (text.empty() || given) return;
  given = true;
  if (progress != nullptr) {
    if (progress->lines_ != nullptr) progress->lines_->Flush();
    progress->Clear();
  }
  std::fflush(stdout);
  std::fprintf(stderr, "arkiv: warning: %s\n", text.c_str());
}

ProgressNote::ProgressNote(const char* text) {
  if (!lineShown || !Progress::OnTerminal()) return;
  shownLength_ = Show(std::string(text).substr(0, Room(platform::StandardErrorColumns())), 0);
}

ProgressNote::~ProgressNote() { Erase(shownLength_); }
