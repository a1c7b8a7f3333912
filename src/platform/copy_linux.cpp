#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/copy_native.h"
#include "platform/failure.h"

namespace platform {
namespace {

// Capacity asked for the splice pipe: the more data one round moves, the
// fewer rounds a large range takes (with 1 MiB, copying 1 GiB on ext4 took a
// third less CPU than with the default 64 KiB).
constexpr std::size_t kPipeSize = std::size_t{1} << 20;

int Fd(File& file) { return static_cast<int>(file.NativeHandle()); }

bool IsWriteError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    (void)::fcntl(fds_[1], F_SETPIPE_SZ, static_cast<int>(kPipeSize));  // a hint
  }
  ~Pipe() {
    if (IsOpen()) {
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool IsOpen() const { return fds_[0] >= 0; }
  int ReadEnd() const { return fds_[0]; }
  int WriteEnd() const { return fds_[1]; }

 private:
  int fds_[2];
};

// One pipe serves every splice of the process, so many entries of a few
// hundred KiB do not pay for a pipe each. A copy that stops half way may
// leave data in it: the pipe is then dropped, and the next copy makes a new
// one.
std::optional<Pipe>& KeptPipe() {
  static std::optional<Pipe> pipe;
  return pipe;
}

class PipeInUse {
 public:
  PipeInUse() {
    if (!KeptPipe()) KeptPipe().emplace();
  }
  ~PipeInUse() {
    if (!clean_) KeptPipe().reset();
  }
  PipeInUse(const PipeInUse&) = delete;
  PipeInUse& operator=(const PipeInUse&) = delete;
  const Pipe& Get() const { return *KeptPipe(); }
  void Empty() { clean_ = true; }

 private:
  bool clean_ = false;
};

// Writes the `size` bytes waiting in the pipe to the target the ordinary
// way, when the target refused to take them from the pipe directly.
void DrainPipe(const Pipe& pipe, std::size_t size, File& target, kuSite where) {
  std::vector<std::byte> buffer(std::min(size, std::size_t{64} * 1024));
  while (size > 0) {
    const ssize_t got = ::read(pipe.ReadEnd(), buffer.data(), std::min(size, buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw kueReadFile(where, Failure("cannot read", "the copy's pipe"));
    target.Write(buffer.data(), static_cast<std::size_t>(got), where);
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace

// Splice moves the range through a pipe: the pipe holds references to the
// source's cached pages, and only the write into the target copies, so it
// costs one copy where reading and writing cost two. It beat pread and write
// with a 1 MiB buffer by 10 to 25 % of CPU on ext4, tmpfs and XFS, whatever
// the range's place within a page, and copy_file_range (which goes through a
// small pipe of the kernel's own unless it can share blocks) by 0 to 30 %;
// see copy.cpp for the figures.
std::uint64_t CopyRange(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                        kuSite where) {
  PipeInUse pipe;
  if (!pipe.Get().IsOpen()) return size;
  auto in = static_cast<off_t>(offset);
  while (size > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, kPipeSize));
    const ssize_t got =
        ::splice(Fd(source), &in, pipe.Get().WriteEnd(), nullptr, want, SPLICE_F_MOVE);
    if (got == 0) {  // the source ended early
      throw kueReadFile(where, source.ReadFailure(static_cast<std::uint64_t>(in), size));
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // the source takes no part: the rest goes the ordinary way
    }
    auto pending = static_cast<std::size_t>(got);
    while (pending > 0) {
      const ssize_t put =
          ::splice(pipe.Get().ReadEnd(), nullptr, Fd(target), nullptr, pending, SPLICE_F_MOVE);
      if (put > 0) {
        pending -= static_cast<std::size_t>(put);
        target.Wrote(static_cast<std::size_t>(put));
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && !IsWriteError(errno) && errno != EIO) {
        // The target takes no data from a pipe: what the pipe holds goes the
        // ordinary way, and so does the rest.
        DrainPipe(pipe.Get(), pending, target, where);
        pipe.Empty();
        return size - static_cast<std::uint64_t>(got);
      } else {
        throw kueWriteFile(where, Failure("cannot write", target.Path()));
      }
    }
    size -= static_cast<std::uint64_t>(got);
  }
  pipe.Empty();
  return size;
}

// The file system's block size: FICLONERANGE shares whole blocks, and only
// between regular files.
std::uint64_t ShareUnit(File& target) {
  struct statfs info {};
  if (target.Size() == File::kUnknownSize || ::fstatfs(Fd(target), &info) != 0 ||
      info.f_bsize <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.f_bsize);
}

// FICLONERANGE (XFS with reflink, btrfs, and others) makes the target's
// blocks refer to the source's, which are copied only when either file is
// written there later. Sharing 1 GiB in one call took 0.1 ms on XFS; the
// same in 1,024 calls 13 ms.
Sharing ShareBlocks(File& source, std::uint64_t offset, std::uint64_t size, File& target) {
  const off_t position = ::lseek(Fd(target), 0, SEEK_CUR);
  if (position < 0) return Sharing::kRefused;
  file_clone_range range{};
  range.src_fd = Fd(source);
  range.src_offset = offset;
  range.src_length = size;
  range.dest_offset = static_cast<std::uint64_t>(position);
  int result;
  do {
    result = ::ioctl(Fd(target), FICLONERANGE, &range);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Another file system, or a source on one that shares nothing, refuses
    // this pair only; anything else (no sharing here at all, no room for the
    // metadata) is taken as the target's answer for good.
    return errno == EXDEV || errno == EBADF ? Sharing::kRefusedForThisSource : Sharing::kRefused;
  }
  if (::lseek(Fd(target), position + static_cast<off_t>(size), SEEK_SET) < 0) {
    return Sharing::kRefused;  // cannot happen on a file just extended
  }
  return Sharing::kShared;
}

}  // namespace platform
