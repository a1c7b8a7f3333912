#pragma once

// What the tests of safe rewriting share: archives too large to hold as
// text, comparing files, waiting for lock files, feeding a FIFO that holds a
// run in the middle of its rebuild, and file attributes.

#include <cstdint>
#include <string>
#include <vector>

#include "support/cli.h"

namespace safety {

// Writes an archive pair as arkiv lays it out, entry i being `entrySize`
// bytes of a pattern that differs per entry, with IDs 1 .. count.
void WriteArchive(const std::string& mapPath, const std::string& packPath, std::uint32_t count,
                  std::uint32_t entrySize);
// A file of `size` pattern bytes.
void WritePatternFile(const std::string& path, std::uint64_t size, unsigned seed);

// Whether both files exist and hold the same bytes.
bool SameBytes(const std::string& first, const std::string& second);

// Polls until `path` exists; false after `seconds` without it.
bool WaitFor(const std::string& path, double seconds = 20);

// Makes a FIFO at `path`. A run that opens it as a replacement file waits
// in the middle of its rebuild (lock files created) until Feed() writes it;
// Feed() waits for the run to open it.
void MakeFifo(const std::string& path);
void Feed(const std::string& fifo, const std::string& bytes);

// Runs arkiv with `args` in `dir` while another thread reads everything it
// writes into the FIFO at `fifo` (a path inside `dir`), which is made first.
struct FifoRun {
  cli::Result result;
  std::string received;
};
FifoRun RunIntoFifo(const std::vector<std::string>& args, const std::string& dir,
                    const std::string& fifo);

// Makes a character device node at `path` (needs root); false when it cannot.
bool MakeCharDevice(const std::string& path, unsigned major, unsigned minor);
bool IsCharDevice(const std::string& path);

// Whether the tests run as root; words that run a command as the user
// nobody and the group nogroup (RunOptions::prefix).
bool IsRoot();
std::vector<std::string> AsNobody();

// The names in `dir`, sorted.
std::vector<std::string> NamesIn(const std::string& dir);

// Sets or clears the immutable attribute ("+i" / "-i"); false when the file
// system or the user cannot.
bool Chattr(const std::string& flag, const std::string& path);

// Permission bits of a file; whether a path is a symbolic link.
unsigned ModeOf(const std::string& path);
bool IsSymlink(const std::string& path);

}  // namespace safety
