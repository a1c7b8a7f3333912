#pragma once

// What a command line that the usage text answers gets told on standard
// error: which command was meant, or what the command takes. Everything
// here is worked out from a command's row of the command table (its name,
// its arity and its usage lines), so that every row gets it.

#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"

namespace cli {

// The arguments a command accepts after its name.
struct Arity {
  enum class Rest {
    kNone,   // exactly `count`
    kPairs,  // the two archive paths, then pairs: `count` or more, an even number
    kIDs,    // the two archive paths, then `count` - 2 or more IDs
    // `count`, or one more: the run finds null in place of a last argument
    // left out, where the argument list ends
    kOptionalLast,
    // `count`, or two more (a destination pair), found null the same way
    kOptionalPair,
    // `count` or more, those past it ignored: a request for the usage text
    // or the version is answered whatever follows it
    kIgnored,
  };
  int count;
  Rest rest = Rest::kNone;

  // Whether `given` arguments are a list file named after the archive paths.
  bool TakesListFile(int given, char** args) const;
  bool Accepts(int given) const;
  Shape ListShape() const { return rest == Rest::kIDs ? Shape::kIDs : Shape::kPairs; }
};

// The argument names of a usage line, in order: its words in angle brackets
// ("<filename.hf>"), without the brackets for optional ones and without the
// "1" that numbers the first of a repeated pair ("<fileID1>" is "<fileID>").
std::vector<std::string> ArgumentNames(std::string_view usageLine);

// What is wrong with `given` arguments to `command`, whose arity is `arity`
// and whose usage text starts with `usage`, and what it takes instead, such
// as "addFiles takes <fileID> <pathFileData> pairs; the last ID has no path".
std::string WrongArguments(std::string_view command, const Arity& arity, std::string_view usage,
                           int given);

// The name of `names` that `name` most likely stands for: the same letters in
// another case, or one at most two letters (added, dropped or changed)
// away; the empty text when none is that near.
std::string_view NearestName(std::string_view name, const std::vector<std::string_view>& names);

}  // namespace cli
