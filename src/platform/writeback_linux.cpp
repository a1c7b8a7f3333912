// Writing behind on Linux: sync_file_range starts the device's work on a
// range without waiting for it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "platform/file_native.h"

namespace platform {

std::optional<std::uint64_t> StartWriteback(std::intptr_t handle, std::uint64_t from) noexcept {
  const off_t position = ::lseek(static_cast<int>(handle), 0, SEEK_CUR);
  if (position < 0 || static_cast<std::uint64_t>(position) < from) return std::nullopt;
  // A failure here (a file system that does not take part, a device error)
  // is the final sync's to report.
  if (::sync_file_range(static_cast<int>(handle), static_cast<off_t>(from),
                        position - static_cast<off_t>(from), SYNC_FILE_RANGE_WRITE) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(position);
}

}  // namespace platform
