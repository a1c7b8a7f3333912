#pragma once

// Windows only. arkiv keeps every text, paths included, as UTF-8; the wide
// calls of Windows take UTF-16. These convert between the two. Bytes that are
// not valid UTF-8, and lone surrogates, become U+FFFD.

#include <string>
#include <string_view>

namespace platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace platform
