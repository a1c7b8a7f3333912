#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The file ID a command-line text stands for: a base-10 conversion to a
// signed 64-bit number (leading white space skipped, optional sign, digits up
// to the first other character, 0 without digits, saturating out of range,
// never an error), of which the low 32 bits are the ID. A text that is not
// wholly such a number from 0 to 4294967295 ("12abc", "abc", "-1",
// "99999999999") is still converted so, and a line on standard error says
// what it was read as: arkiv: ID text "12abc" read as 12.
std::uint32_t ParseFileID(const char* text);

// The path of a file named `fileName` inside the directory text `directory`:
// the directory text unchanged, the platform's path separator unless the
// text already ends in it (an empty text does not), then the file name.
std::string PathInDirectory(std::string_view directory, std::string_view fileName);

}  // namespace platform
