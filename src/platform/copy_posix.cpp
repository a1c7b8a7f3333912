#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/copy.h"

namespace platform {
namespace {

// Below this size a range is read straight into the writer's buffer: one
// read and no write of its own, which keeps many small entries cheap.
constexpr std::uint64_t kBufferedCopyLimit = std::uint64_t{64} * 1024;

// Copies what the kernel will copy without the data passing through user
// space; returns the bytes left for the ordinary path. The kernel refuses
// for some file systems, devices and overlapping ranges of one file: those
// bytes are then left to the ordinary path, which reports precisely whether
// the reading or the writing side failed.
std::uint64_t KernelCopy(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                         kuSite where) {
  auto in = static_cast<off_t>(offset);
  while (size > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30));
    const ssize_t copied =
        ::copy_file_range(static_cast<int>(source.NativeHandle()), &in,
                          static_cast<int>(target.NativeHandle()), nullptr, chunk, 0);
    if (copied > 0) {
      size -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied == 0) throw kueReadFile(where);  // the source ended early
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) throw kueWriteFile(where);
    break;
  }
  return size;
}

// Appends what a source of unknown length holds until it ends. Reads go
// straight into the writer's buffer; unlike File::Read, a failing read is
// told apart from the end of the data.
std::uint64_t CopyToEnd(File& source, BufferedWriter& target, kuSite where) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::uint64_t copied = 0;
  for (;;) {
    std::byte* room = target.Reserve(kChunk, where);
    const ssize_t got = ::read(static_cast<int>(source.NativeHandle()), room, kChunk);
    if (got > 0) {
      target.Commit(static_cast<std::size_t>(got));
      copied += static_cast<std::uint64_t>(got);
    } else if (got == 0) {
      return copied;
    } else if (errno != EINTR) {
      throw kueReadFile(where);
    }
  }
}

}  // namespace

std::uint64_t CopyData(File& source, std::uint64_t offset, std::uint64_t size,
                       BufferedWriter& target, kuSite where) {
  if (size == File::kUnknownSize) return CopyToEnd(source, target, where);
  if (size <= kBufferedCopyLimit) {
    const auto length = static_cast<std::size_t>(size);
    std::byte* room = target.Reserve(length, where);
    if (source.ReadAt(offset, room, length) < length) throw kueReadFile(where);
    target.Commit(length);
    return size;
  }
  target.Flush(where);
  std::uint64_t left = KernelCopy(source, offset, size, target.Target(), where);
  std::uint64_t position = offset + (size - left);
  while (left > 0) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, BufferedWriter::kCapacity));
    std::byte* room = target.Reserve(chunk, where);
    if (source.ReadAt(position, room, chunk) < chunk) throw kueReadFile(where);
    target.Commit(chunk);
    target.Flush(where);
    position += chunk;
    left -= chunk;
  }
  return size;
}

}  // namespace platform
