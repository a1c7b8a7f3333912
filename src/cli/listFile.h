#pragma once

// Lists of files: a text file that stands in for a command's pairs of file
// ID and path (or for its file IDs), for lists longer than a command line
// can hold. Named on the command line as the single argument "@<path>".
//
// The format, one item per line:
//   - a line ends at "\n"; a "\r" right before it is not part of the line,
//     and the last line need not end in "\n";
//   - lines that are empty or hold only spaces and tabs are skipped, and so
//     are lines whose first character is '#';
//   - a UTF-8 byte order mark at the very start of the text is skipped;
//   - a pair is the file ID, one space or tab, then the path: everything up
//     to the end of the line, spaces included, and at least one character;
//   - an ID alone is the file ID, optionally followed by spaces and tabs;
//   - the file ID is read strictly (cli::StrictFileID), whichever command
//     reads the list: decimal digits with a value up to 4294967295, or
//     "-1"; a sign, a blank before it or any other character makes the line
//     bad.
// A NUL byte anywhere in an item's line makes that line bad, and so does a
// line (other than a skipped one) longer than any path can be.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/arguments.h"

namespace listFile {

// kPairs: "<fileID> <path>" lines; kIDs: "<fileID>" lines.
using cli::Shape;

struct Item {
  std::string_view id;    // the ID text, as it stands in the line
  std::string_view path;  // empty for Shape::kIDs
};

struct Parsed {
  std::vector<Item> items;  // in line order; views into the parsed text
  // The 1-based number of the first line that is neither skipped nor an
  // item of the shape asked for; 0 when every line is. When it is not 0,
  // `items` holds the items of the lines before it.
  std::size_t badLine = 0;
};

// Cuts a list's text, handed over piece by piece as it is read, into its
// items, holding no more of it than the line at hand, and that only while
// it may still be an item: a line is given up as bad as soon as it cannot be
// one (a NUL byte, or more bytes than any path and its ID take), and
// comments and blank lines are passed over however long they are.
class LineReader {
 public:
  // `take` gets each item in line order. Its views point into the piece
  // handed over when the line lies wholly in it, and otherwise into the
  // reader's own copy; either way they are valid only during the call.
  LineReader(Shape shape, std::function<void(const Item&)> take)
      : shape_(shape), take_(std::move(take)) {}

  // The next piece of the text; `last` says that the text ends with it. The
  // first piece holds the first three bytes of the text (its byte order
  // mark, if any), unless the text is shorter. Returns false once a line
  // is bad: nothing more need be read.
  bool Feed(std::string_view piece, bool last);
  // The 1-based number of the bad line; 0 while every line was good.
  std::size_t BadLine() const { return badLine_; }

 private:
  bool AtLineStart() const { return kind_ == Kind::kOpen && blanks_ == 0; }
  // Adds part of the line at hand, whose end is still to come; false when
  // that makes it bad.
  bool Grow(std::string_view part);
  // The line at hand is complete: `line`, without its "\n".
  bool Complete(std::string_view line);
  bool Bad();

  // What the line at hand is so far: nothing but blanks (not kept, only
  // counted), a comment (not kept), or what may be an item (kept).
  enum class Kind { kOpen, kComment, kHeld };
  Shape shape_;
  std::function<void(const Item&)> take_;
  Kind kind_ = Kind::kOpen;
  std::size_t blanks_ = 0;
  std::string held_;
  std::size_t number_ = 1;
  std::size_t badLine_ = 0;
  bool first_ = true;
};

// Splits `text` into items, as LineReader does with the whole text in one
// piece. Never reads outside `text` and never fails, short of running out
// of memory for `items` (std::bad_alloc). The views point into `text`; each
// ends right before a separator, a "\r", a "\n" or the end of `text`.
Parsed Parse(std::string_view text, Shape shape);

// Whether a command-line argument names a list file: it starts with '@'.
bool IsListArgument(const char* argument);

// Reads the list file at `path` into the list its items make, as the same
// items given on the command line would, parsing it as it is read: nothing
// after a bad line is read, and the memory the list takes grows with its
// items, not with the file. A file that cannot be opened or read raises
// kueFileNotFound, and a bad line prints
//   "<path> is not a valid list file (line <n> is not ...).\n"
// and raises kueInvalidParam.
cli::PairList Read(const char* path, Shape shape);

}  // namespace listFile
