#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/native.h"

namespace platform {

// copy_file_range refuses for some file systems, devices and overlapping
// ranges of one file: those bytes are then left to the ordinary path, which
// reports precisely whether the reading or the writing side failed.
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

}  // namespace platform
