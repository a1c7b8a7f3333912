#include <climits>
#include <cstdlib>

#include "platform/text.h"
#include "platform/text_native.h"

namespace platform {

const char kPathSeparator = '/';

// PATH_MAX counts the terminating zero.
const std::size_t kLongestPath = PATH_MAX - 1;

std::int64_t ConvertDecimal(const char* text) { return std::strtoll(text, nullptr, 10); }

}  // namespace platform
