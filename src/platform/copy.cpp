// The copy routine of every platform; KernelCopy is the platform's part.
#include <algorithm>
#include <cstddef>

#include "platform/copy.h"
#include "platform/native.h"

namespace platform {
namespace {

// Below this size a range is read straight into the writer's buffer: one
// read and no write of its own, which keeps many small entries cheap.
constexpr std::uint64_t kBufferedCopyLimit = 64 * 1024;

}  // namespace

void CopyData(File& source, std::uint64_t offset, std::uint64_t size, BufferedWriter& target,
              kuSite where) {
  if (size <= kBufferedCopyLimit) {
    const auto length = static_cast<std::size_t>(size);
    std::byte* room = target.Reserve(length, where);
    if (source.ReadAt(offset, room, length) < length) throw kueReadFile(where);
    target.Commit(length);
    return;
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
}

}  // namespace platform
