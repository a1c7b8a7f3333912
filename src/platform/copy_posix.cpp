#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/failure.h"
#include "platform/native.h"

namespace platform {
namespace {

// Capacity asked for the pipe of SpliceCopy: the more data one round moves,
// the fewer rounds a large range takes.
constexpr std::size_t kPipeSize = std::size_t{1} << 20;

int Fd(File& file) { return static_cast<int>(file.NativeHandle()); }

bool IsWriteError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// copy_file_range refuses for some file systems, devices and overlapping
// ranges of one file: those bytes are then left to the ordinary path, which
// reports precisely whether the reading or the writing side failed.
std::uint64_t CopyFileRange(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                            kuSite where) {
  auto in = static_cast<off_t>(offset);
  while (size > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30));
    const ssize_t copied = ::copy_file_range(Fd(source), &in, Fd(target), nullptr, chunk, 0);
    if (copied > 0) {
      size -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied == 0) {  // the source ended early
      throw kueReadFile(where, source.ReadFailure(static_cast<std::uint64_t>(in), size));
    }
    if (errno == EINTR) continue;
    if (IsWriteError(errno)) throw kueWriteFile(where, Failure("cannot write", target.Path()));
    break;
  }
  return size;
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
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

// Moves the range through a pipe with splice: the pipe holds references to
// the source's cached pages, and only the write into the target copies.
// Returns the bytes left for the ordinary path when either side does not
// take part.
std::uint64_t SpliceCopy(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                         kuSite where) {
  Pipe pipe;
  if (!pipe.IsOpen()) return size;
  (void)::fcntl(pipe.WriteEnd(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));  // a hint
  auto in = static_cast<off_t>(offset);
  while (size > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, kPipeSize));
    const ssize_t got = ::splice(Fd(source), &in, pipe.WriteEnd(), nullptr, want, SPLICE_F_MOVE);
    if (got == 0) {  // the source ended early
      throw kueReadFile(where, source.ReadFailure(static_cast<std::uint64_t>(in), size));
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto pending = static_cast<std::size_t>(got);
    while (pending > 0) {
      const ssize_t put =
          ::splice(pipe.ReadEnd(), nullptr, Fd(target), nullptr, pending, SPLICE_F_MOVE);
      if (put > 0) {
        pending -= static_cast<std::size_t>(put);
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && !IsWriteError(errno) && errno != EIO) {
        // The target takes no data from a pipe: what the pipe holds goes the
        // ordinary way, and so does the rest.
        DrainPipe(pipe, pending, target, where);
        return size - static_cast<std::uint64_t>(got);
      } else {
        throw kueWriteFile(where, Failure("cannot write", target.Path()));
      }
    }
    size -= static_cast<std::uint64_t>(got);
  }
  return size;
}

}  // namespace

// copy_file_range moves whole pages, or even shares blocks, when the source
// offset and the target position lie at the same place within a page.
// Otherwise every page arrives in two pieces, which its small internal pipe
// takes markedly slower than an aligned copy; splice through a large pipe of
// our own keeps pace with one.
std::uint64_t KernelCopy(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                         kuSite where) {
  static const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (offset % pageSize == target.Position() % pageSize) {
    return CopyFileRange(source, offset, size, target, where);
  }
  return SpliceCopy(source, offset, size, target, where);
}

}  // namespace platform
