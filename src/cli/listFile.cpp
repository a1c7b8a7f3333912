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
#include "platform/text.h"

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

// A line longer than this is no item: more than any path, its ID, the
// separator and a "\r" take. (IDs are digits with a sign; 64 bytes leave
// room for leading zeros.)
std::size_t LongestLine() { return platform::kLongestPath + 64; }

bool LineReader::Bad() {
  badLine_ = number_;
  return false;
}

bool LineReader::Feed(std::string_view piece, bool last) {
  if (badLine_ != 0) return false;
  if (first_) {
    first_ = false;
    if (piece.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      piece.remove_prefix(kByteOrderMark.size());
    }
  }
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    const bool complete = end != std::string_view::npos || last;
    if (complete && AtLineStart()) {
      // The whole line lies in this piece: taken where it is.
      if (!Complete(part)) return false;
    } else {
      if (!Grow(part)) return false;
      if (complete && !Complete(held_)) return false;
    }
    if (end == std::string_view::npos) return true;
    piece.remove_prefix(end + 1);
    kind_ = Kind::kOpen;
    blanks_ = 0;
    held_.clear();
    ++number_;
  }
  return true;
}

bool LineReader::Grow(std::string_view part) {
  if (kind_ == Kind::kOpen) {
    const std::size_t text = part.find_first_not_of(" \t");
    if (text == std::string_view::npos) {
      blanks_ += part.size();
      return true;
    }
    if (part[text] == '#' && blanks_ == 0 && text == 0) {
      kind_ = Kind::kComment;
      return true;
    }
    // Leading blanks make no item; they are kept all the same, so that the
    // line is judged whole, as it is on the command line's behalf.
    kind_ = Kind::kHeld;
    blanks_ += text;
    if (blanks_ > LongestLine()) return Bad();
    held_.assign(blanks_, ' ');
    part.remove_prefix(text);
  }
  if (kind_ == Kind::kComment) return true;
  if (part.find('\0') != std::string_view::npos || part.size() > LongestLine() - held_.size()) {
    return Bad();
  }
  held_.append(part);
  return true;
}

bool LineReader::Complete(std::string_view line) {
  if (kind_ != Kind::kHeld && !AtLineStart()) return true;  // a comment or a blank line
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (IsSkipped(line)) return true;
  if (line.size() > LongestLine()) return Bad();
  const std::optional<Item> item = ParseLine(line, shape_);
  if (!item) return Bad();
  take_(*item);
  return true;
}

Parsed Parse(std::string_view text, Shape shape) {
  Parsed parsed;
  LineReader reader(shape, [&](const Item& item) { parsed.items.push_back(item); });
  reader.Feed(text, true);
  parsed.badLine = reader.BadLine();
  return parsed;
}

bool IsListArgument(const char* argument) { return argument[0] == '@'; }

cli::PairList Read(const char* path, Shape shape) {
  cli::PairList items;
  LineReader reader(shape, [&](const Item& item) {
    items.AddCopy(item.id, item.path, shape == Shape::kPairs, cli::Reading::kStrict);
  });
  // "@-" reads the list from standard input, as tools do for "-"; a bare
  // "-" elsewhere stays a file name.
  const bool standardInput = std::string_view(path) == "-";
  const char* name = standardInput ? "standard input" : path;
  platform::File list =
      standardInput ? platform::File::StandardInput() : platform::File::OpenRead(path);
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  const auto piece = std::make_unique<char[]>(kPiece);
  for (bool last = false; !last;) {
    const std::size_t got = list.Read(piece.get(), kPiece);
    last = got < kPiece;
    if (last && list.LastReadFailed()) {
      throw kueFileNotFound(kuSite::Here(), platform::Failure("cannot read the list file", name));
    }
    if (!reader.Feed({piece.get(), got}, last)) break;
  }
  list = platform::File();
  if (reader.BadLine() != 0) {
    throw kuExplained(kueInvalidParam(kuSite::Here()),
                      "%s is not a valid list file (line %zu is not %s).\n", name, reader.BadLine(),
                      Expected(shape));
  }
  // Counted as a command line is, in an int.
  if (items.Items().size() > INT_MAX / 2) throw kueOutOfMemory(kuSite::Here());
  return items;
}

}  // namespace listFile
