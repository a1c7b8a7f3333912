#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The platform's own base-10 conversion of `text` to a signed 64-bit number:
// leading white space skipped, optional sign, digits up to the first other
// character, 0 without digits, saturating out of range, never an error.
std::int64_t ConvertDecimal(const char* text);

// The longest path the system takes, in bytes (of UTF-8 on Windows): a text
// longer than this names no file.
extern const std::size_t kLongestPath;

// The path of a file named `fileName` inside the directory text `directory`:
// the directory text unchanged, the platform's path separator unless the
// text already ends in it (an empty text does not), then the file name.
std::string PathInDirectory(std::string_view directory, std::string_view fileName);

}  // namespace platform
