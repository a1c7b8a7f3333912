#include <cstdlib>

#include "platform/text.h"

namespace platform {

std::uint32_t ParseFileID(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
}

std::string PathInDirectory(std::string_view directory, std::string_view fileName) {
  constexpr char kSeparator = '/';
  std::string path;
  path.reserve(directory.size() + 1 + fileName.size());
  path.append(directory);
  if (directory.empty() || directory.back() != kSeparator) path.push_back(kSeparator);
  path.append(fileName);
  return path;
}

}  // namespace platform
