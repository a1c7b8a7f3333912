// Text rules every platform shares; the separator is the platform's.
#include "platform/text.h"

#include "platform/text_native.h"

namespace platform {

std::string PathInDirectory(std::string_view directory, std::string_view fileName) {
  std::string path;
  path.reserve(directory.size() + 1 + fileName.size());
  path.append(directory);
  if (directory.empty() || directory.back() != kPathSeparator) path.push_back(kPathSeparator);
  path.append(fileName);
  return path;
}

}  // namespace platform
