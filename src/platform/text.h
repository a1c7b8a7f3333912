#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The platform's own base-10 conversion of `text` to a signed 64-bit number:
// leading white space skipped, optional sign, digits up to the first other
// character, 0 without digits, saturating out of range, never an error.
std::int64_t ConvertDecimal(const char* text);

// The path of a file named `fileName` inside the directory text `directory`:
// the directory text unchanged, the platform's path separator unless the
// text already ends in it (an empty text does not), then the file name.
std::string PathInDirectory(std::string_view directory, std::string_view fileName);

}  // namespace platform
