// The parts of file handling that need no operating-system call of their own.
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "platform/failure.h"
#include "platform/file_native.h"

namespace platform {

bool SameFile(const char* first, const char* second) {
  const std::optional<FileIdentity> one = IdentityOf(first);
  const std::optional<FileIdentity> other = IdentityOf(second);
  if (one && other) return *one == *other;
  if (one || other) return false;
  return SameLocation(first, second);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      path_(std::move(other.path_)),
      readError_(other.readError_),
      dataEnd_(other.dataEnd_),
      writeError_(other.writeError_),
      writeBehind_(other.writeBehind_),
      syncBeforeSharing_(other.syncBeforeSharing_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ReleaseHandle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
    readError_ = other.readError_;
    dataEnd_ = other.dataEnd_;
    writeError_ = other.writeError_;
    writeBehind_ = other.writeBehind_;
    syncBeforeSharing_ = other.syncBeforeSharing_;
  }
  return *this;
}

// Writing behind in steps of 8 MiB: copying 1 GiB to a new file on ext4 and
// syncing it took 1.10 to 1.13 s wall with steps of 4 to 32 MiB against
// 1.32 s without, at the same CPU (0.39 s; medians of 9 runs).
void File::Wrote(std::size_t size) noexcept {
  constexpr std::uint64_t kWriteBehindStep = std::uint64_t{8} << 20;
  WriteBehindState& state = writeBehind_;
  if (!state.on) return;
  state.unstarted += size;
  if (state.unstarted < kWriteBehindStep) return;
  state.unstarted = 0;
  const std::optional<std::uint64_t> upTo = StartWriteback(handle_, state.startedUpTo);
  if (upTo) {
    state.startedUpTo = *upTo;
  } else {
    state.on = false;  // the platform cannot: the sync does it all
  }
}

File::~File() {
  if (IsOpen()) ReleaseHandle(handle_);
}

std::size_t File::Read(void* buffer, std::size_t size) { return ReadInto(buffer, size, nullptr); }

std::size_t File::ReadInto(void* buffer, std::size_t size, const std::uint64_t* offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  readError_ = 0;
  dataEnd_ = kUnknownSize;
  while (done < size) {
    const std::uint64_t at = offset != nullptr ? *offset + done : 0;
    const std::int64_t got =
        ReadOnce(handle_, bytes + done, size - done, offset != nullptr ? &at : nullptr, readError_);
    if (got == 0 && offset != nullptr) dataEnd_ = at;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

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

std::string File::WriteFailure() const {
  return Failure(path_ == "standard output" ? "cannot write to" : "cannot write", path_);
}

std::string File::ReadFailure(std::uint64_t offset, std::uint64_t size) const {
  if (readError_ == 0) {
    const std::uint64_t length = Size();
    // A file whose size covers the range, yet whose data ended first (one of
    // the system's own files, whose size is a round guess, or one shortened
    // meanwhile and grown again): where the data ended is the truth.
    if (length != kUnknownSize && offset <= length && size <= length - offset &&
        dataEnd_ != kUnknownSize) {
      try {
        return Failure(CannotRead(offset, size), path_,
                       "its data ends at offset " + std::to_string(dataEnd_) +
                           ", though its size says " + std::to_string(length) + " bytes");
      } catch (const std::bad_alloc&) {
        return {};
      }
    }
    return ShortReadFailure(path_, offset, size, length);
  }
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
    const std::int64_t got = ReadSome(text.data() + start, kChunk);
    if (got < 0) readError_ = LastError();
    text.resize(start + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got <= 0) return got == 0;
  }
}

}  // namespace platform
