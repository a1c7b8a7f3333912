#include <cstdlib>

#include "platform/text.h"
#include "platform/text_native.h"

namespace platform {

const char kPathSeparator = '/';

std::int64_t ConvertDecimal(const char* text) { return std::strtoll(text, nullptr, 10); }

}  // namespace platform
