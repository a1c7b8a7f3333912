// The copy routine of every platform, the writer it appends to, and its
// block sharing; CopyRange, ShareUnit and ShareBlocks are the platform's
// parts.
//
// Measured on Linux 6.18 (a 1 GiB pack of 1,024 entries of 1 MiB that start
// 276 bytes into a page, copied to a new file as a compaction does; CPU
// seconds, median of 5 to 7 runs; cp of the whole pack for comparison):
//
//                                       ext4    tmpfs   XFS
//   cp of the whole pack (*)            0.32    0.53    0.21
//   splice through a 1 MiB pipe         0.31    0.51    0.15
//   pread + write, 1 MiB buffer         0.35    0.59    0.20
//   copy_file_range per entry           0.44    0.52    0.27
//   sharing the whole blocks per entry  -       -       0.06
//   one shared run for all entries      -       -       0.001
//   (*) one copy_file_range; on XFS cp --reflink=never: read and write
//
// Where blocks are not shared, CopyRange therefore splices on Linux; the
// plain loop is what remains where a file takes no part in splicing. A page
// aligned buffer, one placed at the source's offset within a page, and
// buffers of 128 KiB to 4 MiB made the loop no faster. Sharing costs one
// call per run however large the run, so a run goes on across the bytes
// between two ranges whenever the source holds those very bytes there (the
// lead block between two entries of a compact pack).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/copy.h"
#include "platform/copy_native.h"
#include "platform/failure.h"

namespace platform {
namespace {

// The largest sharing unit used; a file system that shares only in larger
// units gets its ranges copied.
constexpr std::uint64_t kMaxShareUnit = std::uint64_t{64} * 1024;

// Appends `size` bytes of `source` from `offset` to the writer's pending
// bytes.
void AppendRead(BufferedWriter& target, File& source, std::uint64_t offset, std::size_t size,
                kuSite where) {
  if (size == 0) return;
  std::byte* room = target.Reserve(size, where);
  if (source.ReadAt(offset, room, size) < size) {
    throw kueReadFile(where, source.ReadFailure(offset, size));
  }
  target.Commit(size);
}

// Writes the range to `target` at its position, unshared: the platform's
// own way first, then the plain loop, pread and write through a buffer of
// its own, for what that leaves.
void CopyDirect(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                kuSite where) {
  if (size == 0) return;
  std::uint64_t left = CopyRange(source, offset, size, target, where);
  if (left == 0) return;
  std::uint64_t position = offset + (size - left);
  const auto capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, BufferedWriter::kCapacity));
  const std::unique_ptr<std::byte[]> buffer(new std::byte[capacity]);
  while (left > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity));
    if (source.ReadAt(position, buffer.get(), chunk) < chunk) {
      throw kueReadFile(where, source.ReadFailure(position, chunk));
    }
    target.Write(buffer.get(), chunk, where);
    position += chunk;
    left -= chunk;
  }
}

// Whether `source` holds `bytes` at `offset`.
bool SourceHolds(File& source, std::uint64_t offset, const std::byte* bytes, std::size_t size) {
  constexpr std::size_t kChunk = std::size_t{16} * 1024;
  std::byte chunk[kChunk];
  while (size > 0) {
    const std::size_t part = std::min(size, kChunk);
    if (source.ReadAt(offset, chunk, part) < part || std::memcmp(chunk, bytes, part) != 0) {
      return false;
    }
    offset += part;
    bytes += part;
    size -= part;
  }
  return true;
}

}  // namespace

namespace {

// The failure of a source that holds more than `limit` bytes.
kueWriteFile MoreThan(std::uint64_t limit, const File& source, kuSite where) {
  return kueWriteFile(where, Joined({"cannot take all of ", source.Path(), ": it holds more than ",
                                     std::to_string(limit), " bytes"}));
}

// CopyToEnd from the current position, or from `*from` when it is given.
std::uint64_t AppendToEnd(File& source, const std::uint64_t* from, std::uint64_t limit,
                          BufferedWriter& target, kuSite where) {
  // Reads go straight into the writer's buffer; a failing read is told
  // apart from the end of the data. Near the limit a read asks for one byte
  // more than may come, which tells a source that ends there from one that
  // holds more.
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  std::uint64_t copied = 0;
  for (;;) {
    const std::size_t ask =
        limit - copied >= kChunk ? kChunk : static_cast<std::size_t>(limit - copied + 1);
    std::byte* room = target.Reserve(ask, where);
    std::int64_t got = 0;
    if (from == nullptr) {
      got = source.ReadSome(room, ask);
      if (got < 0) throw kueReadFile(where, Failure("cannot read", source.Path()));
    } else {
      got = static_cast<std::int64_t>(source.ReadAt(*from + copied, room, ask));
      if (got == 0 && source.LastReadFailed()) {
        throw kueReadFile(where, source.ReadFailure(*from + copied, ask));
      }
    }
    if (got == 0) return copied;
    if (static_cast<std::uint64_t>(got) > limit - copied) throw MoreThan(limit, source, where);
    target.Commit(static_cast<std::size_t>(got));
    copied += static_cast<std::uint64_t>(got);
  }
}

}  // namespace

std::uint64_t CopyToEnd(File& source, std::uint64_t limit, BufferedWriter& target, kuSite where) {
  return AppendToEnd(source, nullptr, limit, target, where);
}

// A small file is read into the writer's buffer by one read that asks for
// a byte more than its size: one that holds just its size ends there, and
// one that holds less (the system's own files, whose size is a round guess)
// or more (one that grew) is read on to its end, as a pipe is. That costs no
// call more than trusting the size. A file of size 0 (many of the system's
// own, whatever they hold) and a pipe are read to their end. A large file
// takes CopyData's fast ways for the size it states, then a read from there
// tells whether more came.
std::uint64_t CopyContent(File& source, std::uint64_t limit, BufferedWriter& target, kuSite where) {
  const std::uint64_t size = source.Size();
  if (size != File::kUnknownSize && size > limit) throw MoreThan(limit, source, where);
  if (size == File::kUnknownSize || size == 0 || size == limit) {
    return CopyToEnd(source, limit, target, where);
  }
  if (size <= kBufferedCopyLimit) {
    const auto ask = static_cast<std::size_t>(size) + 1;
    const std::int64_t got = source.ReadSome(target.Reserve(ask, where), ask);
    if (got < 0) throw kueReadFile(where, Failure("cannot read", source.Path()));
    target.Commit(static_cast<std::size_t>(got));
    const auto read = static_cast<std::uint64_t>(got);
    if (read == size) return size;
    return read + CopyToEnd(source, limit - read, target, where);
  }
  CopyData(source, 0, size, target, where);
  return size + AppendToEnd(source, &size, limit - size, target, where);
}

void BufferedWriter::Write(const void* data, std::size_t size, kuSite where) {
  const auto* bytes = static_cast<const std::byte*>(data);
  while (size > 0) {
    const std::size_t chunk = std::min(size, kCapacity);
    std::memcpy(Reserve(chunk, where), bytes, chunk);
    Commit(chunk);
    bytes += chunk;
    size -= chunk;
  }
}

std::byte* BufferedWriter::Reserve(std::size_t size, kuSite where) {
  if (pending_ + size > buffer_.size()) {
    if (pending_ + size > kCapacity) Flush(where);
    // Grow only as far as the data asks, so writing small files keeps small buffers.
    if (pending_ + size > buffer_.size()) {
      buffer_.resize(std::min(kCapacity, std::max(pending_ + size, 2 * buffer_.size())));
    }
  }
  return buffer_.data() + pending_;
}

void BufferedWriter::Flush(kuSite where) {
  if (run_.size > 0) FlushRun(where);
  if (pending_ == 0) return;
  const std::size_t size = pending_;
  pending_ = 0;
  file_.Write(buffer_.data(), size, where);
}

bool BufferedWriter::AppendShared(File& source, std::uint64_t offset, std::uint64_t size,
                                  kuSite where) {
  if (shareRefused_) return false;
  if (shareBlock_ == 0) {
    shareBlock_ = ShareUnit(file_);
    if (shareBlock_ == 0 || shareBlock_ > kMaxShareUnit) {
      shareRefused_ = true;
      return false;
    }
  }
  const std::uint64_t block = shareBlock_;
  const std::uint64_t end = offset + size;
  SharedRun& run = run_;
  if (run.size > 0 && run.offset + run.size + pending_ == offset && offset <= run.sourceSize &&
      size <= run.sourceSize - offset && source.Identity() == run.identity &&
      SourceHolds(run.source, run.offset + run.size, buffer_.data(), pending_)) {
    // What lies between the run and this range is the source's own bytes:
    // the run goes on over them.
    pending_ = 0;
    run.size = end - run.offset;
    return true;
  }
  // A range the source does not wholly hold takes the ordinary path, which
  // reports the short read where it happens.
  const std::uint64_t sourceSize = source.Size();
  if (sourceSize == File::kUnknownSize || offset > sourceSize || size > sourceSize - offset) {
    return false;
  }
  if (offset % block != Position() % block) return false;
  const std::uint64_t shareStart = (offset + block - 1) / block * block;
  if (end / block * block <= shareStart) return false;  // not one whole block
  File handle = source.Duplicate(where);
  if (!handle.IsOpen()) return false;
  // The ragged start is copied; the run then begins at a block boundary of
  // both files. Its ragged end is copied when the run is flushed, unless a
  // following range lets the run go on.
  AppendRead(*this, source, offset, static_cast<std::size_t>(shareStart - offset), where);
  Flush(where);
  run = {std::move(handle), source.Identity(), sourceSize, shareStart, end - shareStart};
  return true;
}

void BufferedWriter::FlushRun(kuSite where) {
  SharedRun run = std::exchange(run_, {});
  const std::uint64_t whole = run.size / shareBlock_ * shareBlock_;
  // A file system that shares blocks logs the shared range, and the file's
  // new size with it, apart from the bytes written before, which it may
  // still hold in memory: a power cut could keep a lock file that starts
  // with a hole, which nothing can tell for arkiv's. So what a lock file
  // holds before its first shared range is synced first; the recovery of a
  // lock file looks at its start, and the whole file is synced before it is
  // renamed in. That sync cost addFiles of one small file to a pack of
  // 1 GiB on XFS (in a loop image) 0.3 to 0.7 ms of wall time, 5.2 to 6.6 ms
  // before, and no CPU time (medians of 5 and 7, three rounds); on ext4,
  // which shares no blocks, it is never made.
  if (file_.TakeSyncBeforeSharing() && file_.Position() > 0) file_.Sync(where);
  switch (ShareBlocks(run.source, run.offset, whole, file_)) {
    case Sharing::kShared:
      CopyDirect(run.source, run.offset + whole, run.size - whole, file_, where);
      return;
    case Sharing::kRefused:
      shareRefused_ = true;
      break;
    case Sharing::kRefusedForThisSource:
      break;
  }
  CopyDirect(run.source, run.offset, run.size, file_, where);
}

std::uint64_t CopyData(File& source, std::uint64_t offset, std::uint64_t size,
                       BufferedWriter& target, kuSite where) {
  if (size == File::kUnknownSize) return CopyToEnd(source, UINT64_MAX, target, where);
  if (size <= kBufferedCopyLimit) {
    AppendRead(target, source, offset, static_cast<std::size_t>(size), where);
    return size;
  }
  if (target.AppendShared(source, offset, size, where)) return size;
  target.Flush(where);
  CopyDirect(source, offset, size, target.Target(), where);
  return size;
}

ReadAhead::ReadAhead(File& file, std::size_t ahead)
    : file_(file), ahead_(std::min(ahead, BufferedWriter::kCapacity)) {}

const std::byte* ReadAhead::Fetch(std::uint64_t offset, std::size_t size) {
  const bool inOrder = offset >= lastEnd_ && offset - lastEnd_ <= kBufferedCopyLimit;
  lastEnd_ = offset + size;
  if (offset >= windowOffset_ && offset - windowOffset_ <= windowSize_ &&
      size <= windowSize_ - (offset - windowOffset_)) {
    return window_.get() + (offset - windowOffset_);
  }
  const std::size_t capacity = std::max(ahead_, static_cast<std::size_t>(kBufferedCopyLimit));
  if (!window_) window_.reset(new std::byte[capacity]);
  const std::size_t want = inOrder ? std::max(ahead_, size) : size;
  windowOffset_ = offset;
  windowSize_ = file_.ReadAt(offset, window_.get(), want);
  return windowSize_ >= size ? window_.get() : nullptr;
}

std::uint64_t CopyData(ReadAhead& source, std::uint64_t offset, std::uint64_t size,
                       BufferedWriter& target, kuSite where) {
  if (size > kBufferedCopyLimit) return CopyData(source.Source(), offset, size, target, where);
  const auto length = static_cast<std::size_t>(size);
  if (length == 0) return 0;
  const std::byte* data = source.Fetch(offset, length);
  if (data == nullptr) throw kueReadFile(where, source.Source().ReadFailure(offset, size));
  // Straight from the window: no copy into the writer's buffer, which many
  // small files would each allocate.
  target.Flush(where);
  target.Target().Write(data, length, where);
  return size;
}

}  // namespace platform
