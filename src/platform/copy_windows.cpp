#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "platform/copy.h"
#include "platform/copy_native.h"
#include "platform/share_windows.h"

namespace platform {
namespace {

// Bytes one read asks for: the same chunk as the writer's buffer.
constexpr std::size_t kChunk = BufferedWriter::kCapacity;

HANDLE Native(File& file) { return reinterpret_cast<HANDLE>(file.NativeHandle()); }

// One read in flight into a buffer of its own. The destructor waits for a
// read still running, so the buffer never goes while the system fills it.
class OverlappedRead {
 public:
  OverlappedRead(HANDLE file, std::size_t capacity)
      : file_(file),
        buffer_(new std::byte[capacity]),
        event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~OverlappedRead() {
    if (running_) {
      ::CancelIoEx(file_, &request_);
      DWORD ignored = 0;
      ::GetOverlappedResult(file_, &request_, &ignored, TRUE);
    }
  }
  OverlappedRead(const OverlappedRead&) = delete;
  OverlappedRead& operator=(const OverlappedRead&) = delete;

  bool IsReady() const { return event_.IsOpen(); }
  std::byte* Data() const { return buffer_.get(); }

  // Starts reading `size` bytes at `offset`; false when the read could not
  // even start.
  bool Start(std::uint64_t offset, std::size_t size) {
    request_ = OVERLAPPED{};
    request_.Offset = static_cast<DWORD>(offset);
    request_.OffsetHigh = static_cast<DWORD>(offset >> 32);
    request_.hEvent = event_.Get();
    if (::ReadFile(file_, buffer_.get(), static_cast<DWORD>(size), nullptr, &request_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      running_ = true;
      return true;
    }
    // Starting at or past the end fails at once: no bytes there.
    failedAtEnd_ = ::GetLastError() == ERROR_HANDLE_EOF;
    return failedAtEnd_;
  }

  // Waits for the read; returns the bytes that arrived.
  std::size_t Wait() {
    if (failedAtEnd_) {
      failedAtEnd_ = false;
      return 0;
    }
    DWORD got = 0;
    const bool done = ::GetOverlappedResult(file_, &request_, &got, TRUE) != 0;
    running_ = false;
    return done ? got : 0;
  }

 private:
  HANDLE file_;
  std::unique_ptr<std::byte[]> buffer_;
  Handle event_;
  OVERLAPPED request_{};
  bool running_ = false;
  bool failedAtEnd_ = false;
};

}  // namespace

// The plain loop, with the next chunk read while the last one is written:
// two buffers and a second handle to the source opened for overlapped reads,
// so reading and writing overlap where the disk allows. Where the source
// cannot be opened so, everything is left to CopyData's plain loop.
std::uint64_t CopyRange(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                        kuSite where) {
  const Handle reader(::ReOpenFile(Native(source), GENERIC_READ, kShareAll, FILE_FLAG_OVERLAPPED));
  if (!reader.IsOpen()) return size;
  const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk));
  OverlappedRead reads[2] = {{reader.Get(), capacity}, {reader.Get(), capacity}};
  if (!reads[0].IsReady() || !reads[1].IsReady()) return size;

  std::uint64_t position = offset;
  std::uint64_t left = size;
  auto length = [&](std::uint64_t from) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(offset + size - from, capacity));
  };
  if (!reads[0].Start(position, length(position))) return size;
  for (int current = 0; left > 0; current = 1 - current) {
    const std::size_t want = length(position);
    if (reads[current].Wait() < want) throw kueReadFile(where, source.ReadFailure(position, want));
    const std::uint64_t next = position + want;
    if (next < offset + size && !reads[1 - current].Start(next, length(next))) {
      throw kueReadFile(where, source.ReadFailure(next, length(next)));
    }
    target.Write(reads[current].Data(), want, where);
    position = next;
    left -= want;
  }
  return 0;
}

// Windows shares blocks only on ReFS, through a call this build does not
// use: every range is copied.
std::uint64_t ShareUnit(File&) { return 0; }

Sharing ShareBlocks(File&, std::uint64_t, std::uint64_t, File&) { return Sharing::kRefused; }

}  // namespace platform
