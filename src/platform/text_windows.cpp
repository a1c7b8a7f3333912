#include <stdlib.h>

#include "platform/text.h"
#include "platform/text_native.h"

namespace platform {

// Only a trailing backslash counts as ending in a separator: "out/" gets one
// more, giving "out/\file_7.dat".
const char kPathSeparator = '\\';

// The C library's own 64-bit conversion, whatever it makes of text out of
// range.
std::int64_t ConvertDecimal(const char* text) { return ::_atoi64(text); }

}  // namespace platform
