#include <stdlib.h>

#include "platform/native.h"
#include "platform/text.h"

namespace platform {

// Only a trailing backslash counts as ending in a separator: "out/" gets one
// more, giving "out/\file_7.dat".
const char kPathSeparator = '\\';

// The C library's own 64-bit conversion, whatever it makes of text out of
// range.
std::uint32_t ParseFileID(const char* text) {
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(::_atoi64(text)));
}

}  // namespace platform
