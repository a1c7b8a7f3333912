#include "cli/listFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/failure.h"
#include "platform/file.h"

namespace listFile {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The length of the file ID at the start of `line`: the text up to the
// first space or tab (or the line's end) when cli::StrictFileID takes it,
// otherwise 0.
std::size_t IDLength(std::string_view line) {
  const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
  return cli::StrictFileID(line.substr(0, end)) ? end : 0;
}

// The item on `line` (without its line end), or nothing when the line is not
// one of `shape`.
std::optional<Item> ParseLine(std::string_view line, Shape shape) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t idLength = IDLength(line);
  if (idLength == 0) return std::nullopt;
  const std::string_view id = line.substr(0, idLength);
  const std::string_view rest = line.substr(idLength);
  if (shape == Shape::kIDs) {
    if (!std::all_of(rest.begin(), rest.end(), IsBlank)) return std::nullopt;
    return Item{id, {}};
  }
  if (rest.size() < 2 || !IsBlank(rest[0])) return std::nullopt;
  return Item{id, rest.substr(1)};
}

bool IsSkipped(std::string_view line) {
  if (!line.empty() && line[0] == '#') return true;
  return std::all_of(line.begin(), line.end(), IsBlank);
}

const char* Expected(Shape shape) {
  return shape == Shape::kPairs ? "a file ID, a space or tab and a path" : "a file ID";
}

}  // namespace

Parsed Parse(std::string_view text, Shape shape) {
  Parsed parsed;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsSkipped(line)) continue;
    const std::optional<Item> item = ParseLine(line, shape);
    if (!item) {
      parsed.badLine = number;
      return parsed;
    }
    parsed.items.push_back(*item);
  }
  return parsed;
}

bool IsListArgument(const char* argument) { return argument[0] == '@'; }

cli::PairList Read(const char* path, Shape shape) {
  // The list's texts, each ended by a zero written over the byte after it
  // (a separator, a line end, or the zero appended here).
  auto text = std::make_unique<std::string>();
  // "@-" reads the list from standard input, as tools do for "-"; a bare
  // "-" elsewhere stays a file name.
  const bool standardInput = std::string_view(path) == "-";
  const char* name = standardInput ? "standard input" : path;
  platform::File list =
      standardInput ? platform::File::StandardInput() : platform::File::OpenRead(path);
  if (!list.ReadToEnd(*text)) {
    throw kueFileNotFound(kuSite::Here(), platform::Failure("cannot read the list file", name));
  }
  list = platform::File();
  const Parsed parsed = Parse(*text, shape);
  if (parsed.badLine != 0) {
    throw kuExplained(kueInvalidParam(kuSite::Here()),
                      "%s is not a valid list file (line %zu is not %s).\n", name, parsed.badLine,
                      Expected(shape));
  }
  // Counted as a command line is, in an int.
  if (parsed.items.size() > INT_MAX / 2) throw kueOutOfMemory(kuSite::Here());
  text->push_back('\0');
  char* const base = text->data();
  const auto own = [&](std::string_view view) {
    char* start = base + (view.data() - base);
    start[view.size()] = '\0';
    return start;
  };
  // The list takes the text along; its bytes stay where they are.
  cli::PairList items(std::move(text));
  items.Reserve(parsed.items.size());
  for (const Item& item : parsed.items) {
    const char* id = own(item.id);
    items.Add(id, shape == Shape::kPairs ? own(item.path) : nullptr, cli::Reading::kStrict);
  }
  return items;
}

}  // namespace listFile
