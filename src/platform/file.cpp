// The parts of file handling that need no operating-system call.
#include "platform/file.h"

#include <algorithm>
#include <cstring>

namespace platform {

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
  if (pending_ == 0) return;
  const std::size_t size = pending_;
  pending_ = 0;
  file_.Write(buffer_.data(), size, where);
}

}  // namespace platform
