// Writing behind for POSIX systems that cannot start writing a range early:
// the final sync writes it all.
#include <cstdint>
#include <optional>

#include "platform/file_native.h"

namespace platform {

std::optional<std::uint64_t> StartWriteback(std::intptr_t, std::uint64_t) noexcept {
  return std::nullopt;
}

}  // namespace platform
