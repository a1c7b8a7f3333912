#include <cstdlib>

#include "platform/native.h"
#include "platform/text.h"

namespace platform {

const char kPathSeparator = '/';

std::uint32_t ParseFileID(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
}

}  // namespace platform
