#pragma once

// What each platform's own text code (text_*.cpp) provides to text.cpp. For
// the platform layer's use only.

namespace platform {

// For PathInDirectory: the separator put between a directory text and a
// file name, and the one last character that counts as already ending in
// one.
extern const char kPathSeparator;

}  // namespace platform
