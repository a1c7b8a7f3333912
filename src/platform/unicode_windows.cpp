/*
 * Converts between UTF-8 and UTF-16 with two system calls, one measuring the result and one
 * filling a string of that size.
 */
#include "platform/unicode_windows.h"

#include <windows.h>

#include <climits>

namespace platform {

std::wstring Widen(std::string_view utf8) {
  // The system takes int lengths and rejects zero, so empty and oversized texts both return empty.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf8.size());
  const int wideLength = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wideLength);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf16.size());
  const int narrowLength =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  // Given an explicit length, the count has no added terminating zero: U+20AC, one unit, gives
  // three bytes.
  std::string narrow(static_cast<std::size_t>(narrowLength), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, narrow.data(), narrowLength, nullptr,
                        nullptr);
  return narrow;
}

}  // namespace platform
