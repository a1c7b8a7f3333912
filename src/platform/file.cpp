// The parts of file handling that need no operating-system call of their own.
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/failure.h"
#include "platform/native.h"

#include "platform/native.h"

namespace platform {

std::string File::PathCopy(const char* path, kuSite where) {
  try {
    return path;
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(where, "out of memory");
  }
}

namespace {
std::string CannotRead(std::uint64_t offset, std::uint64_t size) {
  return "cannot read " + std::to_string(size) +
         (size == 1 ? " byte at offset " : " bytes at offset ") + std::to_string(offset) + " of";
}
}  // namespace

std::string ShortReadFailure(std::string_view path, std::uint64_t offset, std::uint64_t size,
                             std::uint64_t length) noexcept {
  try {
    return Failure(CannotRead(offset, size), path,
                   length == File::kUnknownSize
                       ? std::string("its data ends sooner")
                       : "the file holds " + std::to_string(length) + " bytes");
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string File::ReadFailure(std::uint64_t offset, std::uint64_t size) const {
  if (readError_ == 0) return ShortReadFailure(path_, offset, size, Size());
  try {
    return Failure(CannotRead(offset, size), path_, ErrorText(readError_));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool File::ReadToEnd(std::string& text) {
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  // Room for the whole of a regular file and one chunk more, so that the
  // read that finds its end does not move the text.
  const std::uint64_t size = Size();
  if (size != kUnknownSize && size < SIZE_MAX / 2) {
    text.reserve(text.size() + static_cast<std::size_t>(size) + kChunk);
  }
  readError_ = 0;
  for (;;) {
    const std::size_t start = text.size();
    text.resize(start + kChunk);
    const std::int64_t got = ReadSome(*this, text.data() + start, kChunk);
    if (got < 0) readError_ = LastError();
    text.resize(start + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got <= 0) return got == 0;
  }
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
  if (run_.size > 0) SharedCopy::FlushRun(*this, where);
  if (pending_ == 0) return;
  const std::size_t size = pending_;
  pending_ = 0;
  file_.Write(buffer_.data(), size, where);
}

}  // namespace platform
