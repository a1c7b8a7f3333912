/*
 * Turns command-line texts into 32-bit file IDs and lists of IDs with optional paths. ParseFileID
 * keeps the text beside the ID and notes whether it was exact; the warning waits until Use is
 * called. StrictFileID is the narrower reading, which RequireStrictFileID enforces by throwing.
 * PairList holds pointers to texts, either the caller's own or, through AddCopy, copies in blocks
 * it owns.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <cstdio>

#include "platform/failure.h"
#include "platform/text.h"

namespace cli {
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

std::uint32_t FileID::Use() const {
  // A conversion that stopped early or dropped high bits may well not be
  // the ID the user meant; the run goes on with what the text was read as.
  if (!exact_) std::fprintf(stderr, "arkiv: ID text \"%s\" read as %u\n", text_, id_);
  return id_;
}

FileID ParseFileID(const char* text, Reading reading) {
  const std::int64_t value = platform::ConvertDecimal(text);
  // The unsigned casts keep the value modulo 2^32: "-1" becomes 4294967295 and "4294967297"
  // becomes 1. The range test below marks both inexact, though a strict reading still takes "-1"
  // as exact.
  const auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  const bool exact = IsWhollyDecimal(text) && value >= 0 && value <= INT64_C(0xFFFFFFFF);
  return {id, text, exact || (reading == Reading::kStrict && StrictFileID(text))};
}

std::optional<std::uint32_t> StrictFileID(std::string_view text) {
  if (text == "-1") return UINT32_MAX;
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // 64 bits cannot overflow however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void RequireStrictFileID(const FileID& id) {
  if (StrictFileID(id.Text())) return;
  const std::string shown = platform::QuotedText(id.Text());
  kueInvalidParam error(kuSite::Here(),
                        platform::Joined({"the ID text ", shown,
                                          " is not a file ID: decimal digits for 0 to "
                                          "4294967295, or -1"}));
  error.Explain("%s is not a file ID: give decimal digits for 0 to 4294967295, or -1.\n",
                shown.c_str());
  throw error;
}

PairList::PairList(int count, char* const* texts, Shape shape, Reading reading) {
  const int step = shape == Shape::kPairs ? 2 : 1;
  Reserve(static_cast<std::size_t>(count / step));
  // For pairs and a count of 5, i takes 0 and 2; at 4 the ID has no path, so the loop ends.
  for (int i = 0; i + step <= count; i += step) {
    Add(texts[i], shape == Shape::kPairs ? texts[i + 1] : nullptr, reading);
  }
}

const char* PairList::Keep(std::string_view text) {
  // Blocks of 64 KiB, or one of its own for a longer text.
  constexpr std::size_t kBlock = std::size_t{64} * 1024;
  if (text.size() + 1 > blockLeft_) {
    // Room left in the old block is given up. Texts stored earlier stay put, since growing blocks_
    // moves only the owning pointers, not the characters.
    const std::size_t size = std::max(kBlock, text.size() + 1);
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    blockLeft_ = size;
  }
  char* const start = next_;
  text.copy(start, text.size());
  start[text.size()] = '\0';
  next_ += text.size() + 1;
  blockLeft_ -= text.size() + 1;
  return start;
}

void PairList::AddCopy(std::string_view id, std::string_view path, bool hasPath, Reading reading) {
  // Copied first, because the item keeps the pointer and needs a zero-terminated text.
  const char* idText = Keep(id);
  Add(idText, hasPath ? Keep(path) : nullptr, reading);
}

void RefuseEmptyDirectory(const char* destDir, kuSite where) {
  if (*destDir != '\0') return;
  throw kuExplained(
      kueInvalidParam(where),
      "No destination directory given: name one, such as . for the current directory.\n");
}

std::vector<const char*> PairList::Paths() const {
  std::vector<const char*> paths;
  paths.reserve(items_.size());
  for (const Pair& item : items_) {
    if (item.path != nullptr) paths.push_back(item.path);
  }
  return paths;
}

}  // namespace cli
