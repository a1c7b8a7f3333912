/*
 * Shows a one-line progress display on standard error, and only when that is a terminal. EntryDone
 * adds up finished entries and their bytes and redraws once the next draw time has come; Clear,
 * which also runs on destruction, wipes the line. Draw and Clear share shownLength_, the width now
 * on screen.
 */
#include "actions/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filemap/arkFileMap.h"
#include "platform/console.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kFirstDraw = 1s;
constexpr auto kRefresh = 250ms;

// Goes up one unit per factor of 1024 and stops at TiB: 1536 reads "1.5 KiB", while 512 stays in
// whole bytes as "512 B".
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

// Rounds to whole seconds before choosing the form: 3725 reads "1:02:05", and 59.6 reads "1:00".
std::string Duration(double seconds) {
  // Capped, so that no estimate, however far off, overflows the conversion.
  const auto total = static_cast<unsigned long long>(std::llround(std::min(seconds, 1e12)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
  }
  return text;
}

}  // namespace

bool Progress::OnTerminal() { return platform::StandardErrorIsTerminal(); }

Progress::Progress(std::uint64_t totalEntries, std::uint64_t totalBytes)
    : enabled_(OnTerminal()),
      totalEntries_(totalEntries),
      totalBytes_(totalBytes),
      start_(Clock::now()),
      nextDraw_(start_ + kFirstDraw) {}

Progress::Progress(const arkFileMap& fileMap)
    : Progress(static_cast<std::uint64_t>(fileMap.GetEntryCount()), 0) {
  // Nothing is drawn without a terminal, so the walk that totals the bytes is skipped.
  if (!enabled_) return;
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) totalBytes_ += fileMap.GetEntryAt(i)->GetSize();
}

Progress::~Progress() { Clear(); }

void Progress::EntryDone(std::uint64_t bytes) {
  ++entries_;
  bytes_ += bytes;
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now >= nextDraw_) Draw(now);
}

void Progress::Clear() {
  if (shownLength_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownLength_), "");
  std::fflush(stderr);
  shownLength_ = 0;
}

void Progress::Draw(Clock::time_point now) {
  nextDraw_ = now + kRefresh;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(bytes_) / elapsed : 0;
  // Time left from the bytes still to move, or from the entries when the
  // entries carry no bytes to speak of.
  double left = 0;
  // With 30 of 120 bytes moved in 10 seconds, 10 * 90 / 30 leaves 30 seconds. The >= tests keep
  // the unsigned subtractions from wrapping when more was moved than announced.
  if (bytes_ > 0 && totalBytes_ >= bytes_) {
    left = elapsed * static_cast<double>(totalBytes_ - bytes_) / static_cast<double>(bytes_);
  } else if (entries_ > 0 && totalEntries_ >= entries_) {
    left = elapsed * static_cast<double>(totalEntries_ - entries_) / static_cast<double>(entries_);
  }
  const std::string line = std::to_string(entries_) + "/" + std::to_string(totalEntries_) +
                           " entries, " + Bytes(static_cast<double>(bytes_)) + " of " +
                           Bytes(static_cast<double>(totalBytes_)) + ", " + Bytes(rate) + "/s, " +
                           Duration(left) + " left";
  // Pad over a longer previous line, then return to the line's start.
  const std::size_t width = line.size() < shownLength_ ? shownLength_ : line.size();
  std::fprintf(stderr, "\r%-*s", static_cast<int>(width), line.c_str());
  std::fflush(stderr);
  // Keeps the padded width, not the text's length, so it shrinks again only through Clear.
  shownLength_ = width;
}
