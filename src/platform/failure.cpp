// Detail lines every platform shares; the system's error texts are the
// platform's.
#include "platform/failure.h"

#include <algorithm>
#include <new>
#include <numeric>

namespace platform {

namespace {

// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and so pass
// for control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The shell's $'...' form: control characters and the two that would end
// or change the form escaped, everything else (UTF-8 included) as it is.
std::string AnsiQuoted(std::string_view name) {
  std::string text = "$'";
  for (const char c : name) {
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\'':
        text += "\\'";
        break;
      default:
        if (IsControl(c)) {
          const char* digits = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          // Both digits are written even for small values: 0x1b becomes \x1b and 0x07 becomes
          // \x07.
          text += "\\x";
          text += digits[byte >> 4];
          text += digits[byte & 0xf];
        } else {
          text += c;
        }
    }
  }
  return text + "'";
}

}  // namespace

std::string Quoted(std::string_view name) {
  // Tested first, since single quotes would let a line break through unchanged.
  if (std::any_of(name.begin(), name.end(), IsControl)) return AnsiQuoted(name);
  // The empty test must come before front() and back(), which are undefined on an empty view.
  if (!name.empty() && name.front() != ' ' && name.back() != ' ') return std::string(name);
  std::string text = "'";
  // A quote inside closes the quoted part, adds an escaped quote and opens a new part: " it's"
  // becomes ' it'\''s'.
  for (const char c : name) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string QuotedText(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), IsControl)) return AnsiQuoted(text);
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

std::string Failure(std::string_view doing, std::string_view path) noexcept {
  // Saved before anything else runs, because building the texts may allocate and overwrite the
  // error.
  const int error = LastError();
  try {
    // The try is for ErrorText(), whose string may not fit in memory; the overload called here
    // catches its own failures.
    return Failure(doing, path, ErrorText(error));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string Failure(std::string_view doing, std::string_view path,
                    std::string_view reason) noexcept {
  try {
    // The string Quoted() returns lives until the full expression ends, so the view of it stays
    // valid throughout Joined().
    return Joined({doing, " ", Quoted(path), ": ", reason});
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string Joined(std::initializer_list<std::string_view> parts) noexcept {
  try {
    // Adding up the lengths first lets a single reserve() cover every append below.
    const std::string::size_type length = std::accumulate(
        parts.begin(), parts.end(), std::string::size_type{0},
        [](std::string::size_type sum, std::string_view part) { return sum + part.size(); });
    std::string text;
    text.reserve(length);
    for (std::string_view part : parts) text.append(part);
    return text;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace platform
