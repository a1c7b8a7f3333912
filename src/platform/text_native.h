#pragma once

// What each platform's own text code (text_*.cpp) provides to text.cpp. For
// the platform layer's use only.

#include <cstdint>

namespace platform {

// For ParseFileID: the platform's own signed 64-bit decimal conversion of
// `text`, whatever it makes of text out of range.
std::int64_t ConvertDecimal(const char* text);

// For PathInDirectory: the separator put between a directory text and a
// file name, and the one last character that counts as already ending in
// one.
extern const char kPathSeparator;

}  // namespace platform
