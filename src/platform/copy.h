#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// Collects small writes to one file into large ones. It never writes on its
// own behalf at destruction: the owner calls Flush() on the success path, so
// a failure path drops what was not yet written.
//
// Besides bytes, what it has still to write may hold a run of whole blocks
// of another file that CopyData found the target's file system can share;
// Flush() shares them then, or copies them where sharing is refused.
class BufferedWriter {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;

  explicit BufferedWriter(File& file) : file_(file) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  void Write(const void* data, std::size_t size, kuSite where = kuSite::Here());
  void Flush(kuSite where = kuSite::Here());

  // Room for `size` bytes (at most kCapacity) at the end of the pending data,
  // flushing first when it does not fit. The bytes become pending only when
  // Commit(size) follows.
  std::byte* Reserve(std::size_t size, kuSite where = kuSite::Here());
  void Commit(std::size_t size) { pending_ += size; }

  File& Target() { return file_; }

 private:
  friend std::uint64_t CopyData(File& source, std::uint64_t offset, std::uint64_t size,
                                BufferedWriter& target, kuSite where);

  // Appends the range to the file, sharing its whole blocks where the range
  // lies at the same place within a block as the file's position. Returns
  // false, having appended nothing, when the range is not to be shared.
  bool AppendShared(File& source, std::uint64_t offset, std::uint64_t size, kuSite where);
  // Shares the run of blocks into the file, or copies the run where the file
  // system refuses; for Flush().
  void FlushRun(kuSite where);

  // The target's position once everything pending is written.
  std::uint64_t Position() const { return file_.Position() + run_.size + pending_; }

  // Bytes of `source` from `offset`, a block boundary, that come in the
  // output after what the file holds and before the pending bytes: their
  // whole blocks are shared, the rest copied. The handle is the writer's
  // own, so the run outlives the caller's File.
  struct SharedRun {
    File source;
    FileIdentity identity;
    std::uint64_t sourceSize = 0;  // when the run began
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  File& file_;
  std::vector<std::byte> buffer_;
  std::size_t pending_ = 0;
  SharedRun run_;
  // The target's sharing unit, 0 until asked; sharing stops once refused.
  std::uint64_t shareBlock_ = 0;
  bool shareRefused_ = false;
};

// Ranges of at most this size are only read into the writer's buffer: they
// reach the target file with the writer's next flush, so CopyData writes
// nothing of them itself (when the buffer has room).
constexpr std::uint64_t kBufferedCopyLimit = std::uint64_t{64} * 1024;

// Appends `size` bytes of `source`, starting at `offset`, to what `target`
// has written so far. Memory stays bounded whatever the size: small ranges
// go through the writer's buffer, large ones by the platform's fastest way
// (copy.cpp says which, and what was measured). Where the target's file
// system shares blocks between files and the range lies at the same place
// within a block as the target's position, the range's whole blocks are
// shared instead of copied (at the writer's next flush), its ragged ends
// copied; the bytes are the same either way.
//
// When `size` is File::kUnknownSize (a source whose length shows only by
// reading it, such as a pipe or a device), everything from the source's
// current position to its end is appended instead, and `offset` is not used.
//
// Returns the number of bytes appended. Raises kueReadFile when the source
// ends (or fails) before `size` bytes, or a read of a source of unknown
// length fails, and kueWriteFile when the target cannot take them. Either
// way the target may hold part of the range.
std::uint64_t CopyData(File& source, std::uint64_t offset, std::uint64_t size,
                       BufferedWriter& target, kuSite where = kuSite::Here());

// A file read ahead of need, for sources whose small ranges are asked for in
// order (the entries of a pack, as extracting all of them meets them): such
// ranges come out of one read of up to `ahead` bytes instead of a read each.
// A range that does not follow the one before it is read alone, so ranges
// asked for out of order read no more than they need. The window holds what
// the file held when it was read.
class ReadAhead {
 public:
  // Reads `file`, which must outlive this, `ahead` bytes at a time at most
  // (up to BufferedWriter::kCapacity).
  ReadAhead(File& file, std::size_t ahead);

  File& Source() { return file_; }
  // The most one read brings in.
  std::size_t Ahead() const { return ahead_; }

  // The `size` bytes at `offset` (a range of at most kBufferedCopyLimit
  // bytes), read into the window unless it holds them already; null when
  // the file ends or fails before the range does.
  const std::byte* Fetch(std::uint64_t offset, std::size_t size);

 private:
  File& file_;
  std::size_t ahead_;
  std::unique_ptr<std::byte[]> window_;
  std::uint64_t windowOffset_ = 0;
  std::size_t windowSize_ = 0;
  std::uint64_t lastEnd_ = 0;  // where the range asked for last ended
};

// CopyData from a file read ahead: a small range is written from its window
// to the target file at once (after what the writer holds), others are
// copied as from the file itself.
std::uint64_t CopyData(ReadAhead& source, std::uint64_t offset, std::uint64_t size,
                       BufferedWriter& target, kuSite where = kuSite::Here());

// Appends everything from the source's current position to its end, for a
// source whose length shows only by reading it, but never more than `limit`
// bytes: a source that holds more (an endless device, say) raises
// kueWriteFile as soon as that shows, having appended at most `limit` bytes.
// Returns the number of bytes appended; a failing read raises kueReadFile.
std::uint64_t CopyToEnd(File& source, std::uint64_t limit, BufferedWriter& target,
                        kuSite where = kuSite::Here());

// Appends the whole content of `source`, a file whose position is at its
// start, whatever its size says: read to its end, for a size is only what
// the system guesses for some files (many of its own say 0, or 4096), and a
// file may grow while it is read. No more than `limit` bytes: a source that
// holds more raises kueWriteFile (before any of it is copied when its size
// says so already). Returns the number of bytes appended; a failing read,
// or a large file that ends before its size, raises kueReadFile.
std::uint64_t CopyContent(File& source, std::uint64_t limit, BufferedWriter& target,
                          kuSite where = kuSite::Here());

}  // namespace platform
