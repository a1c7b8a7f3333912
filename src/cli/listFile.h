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
// A NUL byte anywhere in an item's line makes that line bad.

#include <cstddef>
#include <string_view>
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

// Splits `text` into items. Never reads outside `text` and never fails,
// short of running out of memory for `items` (std::bad_alloc). The views
// point into `text`; each ends right before a separator, a "\r", a "\n" or
// the end of `text`.
Parsed Parse(std::string_view text, Shape shape);

// Whether a command-line argument names a list file: it starts with '@'.
bool IsListArgument(const char* argument);

// Reads the list file at `path` into the list its items make, as the same
// items given on the command line would. A file that cannot be opened or
// read raises kueFileNotFound, and a bad line prints
//   "<path> is not a valid list file (line <n> is not ...).\n"
// and raises kueInvalidParam.
cli::PairList Read(const char* path, Shape shape);

}  // namespace listFile
