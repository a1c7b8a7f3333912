#include <cstdlib>

#include "platform/native.h"
#include "platform/text.h"

namespace platform {

const char kPathSeparator = '/';

std::int64_t ConvertDecimal(const char* text) { return std::strtoll(text, nullptr, 10); }

}  // namespace platform
