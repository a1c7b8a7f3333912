// Text rules every platform shares; the separator is the platform's.
#include "platform/text.h"

#include <cstdio>

#include "platform/text_native.h"

namespace platform {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is wholly what the conversion reads: white space, an
// optional sign, then digits to its end.
bool IsWhollyDecimal(const char* text) {
  while (IsSpace(*text)) ++text;
  if (*text == '+' || *text == '-') ++text;
  if (!IsDigit(*text)) return false;
  while (IsDigit(*text)) ++text;
  return *text == '\0';
}

}  // namespace

std::uint32_t ParseFileID(const char* text) {
  const std::int64_t value = ConvertDecimal(text);
  const auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  // A conversion that stopped early or dropped high bits may well not be
  // the ID the user meant; the run goes on with what the text was read as.
  if (!IsWhollyDecimal(text) || value < 0 || value > INT64_C(0xFFFFFFFF)) {
    std::fprintf(stderr, "arkiv: ID text \"%s\" read as %u\n", text, id);
  }
  return id;
}

std::string PathInDirectory(std::string_view directory, std::string_view fileName) {
  std::string path;
  path.reserve(directory.size() + 1 + fileName.size());
  path.append(directory);
  if (directory.empty() || directory.back() != kPathSeparator) path.push_back(kPathSeparator);
  path.append(fileName);
  return path;
}

}  // namespace platform
