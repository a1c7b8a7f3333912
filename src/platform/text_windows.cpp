#include <stdlib.h>

#include "platform/text.h"
#include "platform/text_native.h"

namespace platform {

// Only a trailing backslash counts as ending in a separator: "out/" gets one
// more, giving "out/\file_7.dat".
const char kPathSeparator = '\\';

// 32,767 UTF-16 units, of which none takes more than three bytes of UTF-8.
const std::size_t kLongestPath = std::size_t{32767} * 3;

// The C library's own 64-bit conversion, whatever it makes of text out of
// range.
std::int64_t ConvertDecimal(const char* text) { return ::_atoi64(text); }

}  // namespace platform
