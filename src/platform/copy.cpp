// The copy routine of every platform; KernelCopy and ReadSome are the
// platform's parts.
#include <algorithm>
#include <cstddef>

#include "platform/copy.h"
#include "platform/failure.h"
#include "platform/native.h"

namespace platform {
namespace {

// Below this size a range is read straight into the writer's buffer: one
// read and no write of its own, which keeps many small entries cheap.
constexpr std::uint64_t kBufferedCopyLimit = std::uint64_t{64} * 1024;

// Appends what a source of unknown length holds until it ends. Reads go
// straight into the writer's buffer; a failing read is told apart from the
// end of the data.
std::uint64_t CopyToEnd(File& source, BufferedWriter& target, kuSite where) {
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  std::uint64_t copied = 0;
  for (;;) {
    std::byte* room = target.Reserve(kChunk, where);
    const std::int64_t got = ReadSome(source, room, kChunk);
    if (got < 0) throw kueReadFile(where, Failure("cannot read", source.Path()));
    if (got == 0) return copied;
    target.Commit(static_cast<std::size_t>(got));
    copied += static_cast<std::uint64_t>(got);
  }
}

}  // namespace

std::uint64_t CopyData(File& source, std::uint64_t offset, std::uint64_t size,
                       BufferedWriter& target, kuSite where) {
  if (size == File::kUnknownSize) return CopyToEnd(source, target, where);
  if (size <= kBufferedCopyLimit) {
    const auto length = static_cast<std::size_t>(size);
    std::byte* room = target.Reserve(length, where);
    if (source.ReadAt(offset, room, length) < length) {
      throw kueReadFile(where, source.ReadFailure(offset, size));
    }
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
    if (source.ReadAt(position, room, chunk) < chunk) {
      throw kueReadFile(where, source.ReadFailure(position, chunk));
    }
    target.Commit(chunk);
    target.Flush(where);
    position += chunk;
    left -= chunk;
  }
  return size;
}

}  // namespace platform
