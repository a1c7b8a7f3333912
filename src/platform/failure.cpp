// Detail lines every platform shares; the system's error texts are the
// platform's.
#include "platform/failure.h"

#include <new>
#include <numeric>

namespace platform {

std::string Failure(std::string_view doing, std::string_view path) noexcept {
  const int error = LastError();
  try {
    return Failure(doing, path, ErrorText(error));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string Failure(std::string_view doing, std::string_view path,
                    std::string_view reason) noexcept {
  return Joined({doing, " ", path, ": ", reason});
}

std::string Joined(std::initializer_list<std::string_view> parts) noexcept {
  try {
    const std::string::size_type length = std::accumulate(
        parts.begin(), parts.end(), std::string::size_type{0},
        [](std::string::size_type sum, std::string_view part) { return sum + part.size(); });
    std::string text;
    text.reserve(length);
    for (std::string_view part : parts) text.append(part);
    return text;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace platform
