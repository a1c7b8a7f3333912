#pragma once

// What a command was given, read once at the command line's edge: file IDs
// and the pairs of file ID and path (or the lone IDs) of the commands that
// take a list, whether the list came as arguments or from a list file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kuException.h"

namespace cli {

// How a command reads its IDs: leniently, as the specified commands do
// (ParseFileID, with a warning for a text that is not wholly a number in
// range), or strictly, as arkiv's own commands and list files do
// (StrictFileID; they refuse other texts before they start, so a strict ID
// needs no warning, "-1" included).
enum class Reading { kLenient, kStrict };

// A file ID as a command-line text gave it.
class FileID {
 public:
  FileID(std::uint32_t id, const char* text, bool exact) : text_(text), id_(id), exact_(exact) {}

  // The ID. A text that was not wholly a decimal number from 0 to
  // 4294967295 first gets a line on standard error that says what it was
  // read as: arkiv: ID text "12abc" read as 12. Commands call this where
  // they take the ID into use, so that the line stands where it belongs
  // among their own.
  std::uint32_t Use() const;
  // The text the ID was read from.
  const char* Text() const { return text_; }

 private:
  // The pointer first: the ID and the flag then share its second 8 bytes,
  // and an item of a list of pairs takes 24 bytes instead of 32 (a list file
  // of a hundred thousand files holds one per file).
  const char* text_;  // lives as long as the list that holds this ID
  std::uint32_t id_;
  bool exact_;
};

// The file ID `text` stands for: a base-10 conversion to a signed 64-bit
// number (leading white space skipped, optional sign, digits up to the first
// other character, 0 without digits, saturating out of range, never an
// error), of which the low 32 bits are the ID. `text` must outlive the
// result. Read strictly, a text that StrictFileID takes counts as exact.
FileID ParseFileID(const char* text, Reading reading = Reading::kLenient);

// The file ID `text` stands for when read strictly, as arkiv's own commands
// and every list file read IDs: one or more decimal digits with a value up
// to 4294967295 (leading zeros allowed), or exactly "-1" for 4294967295.
// Nothing for any other text: no sign, no blank, no other character.
std::optional<std::uint32_t> StrictFileID(std::string_view text);

// Raises kueInvalidParam, with a line that names the text and says what an
// ID is, unless `id` was given as StrictFileID reads it. The report names
// this file, as every refusal of the command line's own does.
void RequireStrictFileID(const FileID& id);

// One item of a command's list: the ID and, for a list of pairs, the path
// whose content goes with it (null for a list of IDs).
struct Pair {
  FileID id;
  const char* path;
};
static_assert(sizeof(void*) != 8 || sizeof(Pair) == 24, "a list item grew past 24 bytes");

enum class Shape {
  kPairs,  // ID, path, ID, path, ...
  kIDs,    // ID, ID, ...
};

// A command's items in command-line (or line) order, with the texts they
// point into.
class PairList {
 public:
  // From `count` zero-terminated texts of `shape` (a trailing ID without its
  // path is dropped), which must outlive the list, their IDs read as
  // `reading` says.
  PairList(int count, char* const* texts, Shape shape, Reading reading = Reading::kLenient);
  // An empty list, for items added with AddCopy.
  PairList() = default;

  // Appends the item of the ID text `id` and the `path` (null for a list of
  // IDs); both zero-terminated, and outliving the list.
  void Add(const char* id, const char* path, Reading reading = Reading::kLenient) {
    items_.push_back({ParseFileID(id, reading), path});
  }
  // Appends the item of copies of `id` and `path` that the list keeps
  // (`hasPath` false for a list of IDs), its ID read as `reading` says.
  // Their storage grows with the texts, in blocks that never move.
  void AddCopy(std::string_view id, std::string_view path, bool hasPath, Reading reading);
  void Reserve(std::size_t count) { items_.reserve(count); }

  const std::vector<Pair>& Items() const { return items_; }
  // The paths of the items, in order (none for a list of IDs).
  std::vector<const char*> Paths() const;

 private:
  // Stores `text` and a zero after it; returns where it starts.
  const char* Keep(std::string_view text);

  std::vector<std::unique_ptr<char[]>> blocks_;  // the copies' storage
  char* next_ = nullptr;                         // where the last block's room starts
  std::size_t blockLeft_ = 0;                    // and how much there is
  std::vector<Pair> items_;
};

// Raises kueInvalidParam, after saying so, when the destination directory
// text `destDir` is empty (an unset shell variable, most likely): the names
// made inside it would start with a separator and land in the root
// directory.
void RefuseEmptyDirectory(const char* destDir, kuSite where = kuSite::Here());

}  // namespace cli
