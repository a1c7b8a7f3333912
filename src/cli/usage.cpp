/*
 * Works out the error text for a command line that doesn't fit the command table. Arity decides
 * whether an argument count fits a row. When it doesn't, WrongArguments takes the names in angle
 * brackets from the row's first usage line and builds a sentence around them, so its wording
 * depends on their order there. NearestName separately compares a mistyped command with the known
 * names by edit distance. Nothing here keeps state between calls.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cctype>

#include "cli/listFile.h"

namespace cli {
namespace {

// std::tolower is undefined for negative values other than EOF, which a plain char above 127 may
// be, hence the cast to unsigned char.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Letters added, dropped or changed to turn one text into the other,
// ignoring case.
std::size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is enough: before round i, row[j] is the distance from the
  // first i - 1 letters of `a` to the first j of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] must be saved before it is overwritten, as it is the diagonal of the next
      // column.
      const std::size_t above = row[j];
      const std::size_t change = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, change});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Stops at the end of `words` whatever `to` is, so a caller's `names.size() - 2` that wraps around
// on a short list gives fewer words or none, not a read out of range.
std::string Joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to && i < words.size(); ++i) {
    text += (text.empty() ? "" : " ") + words[i];
  }
  return text;
}

std::string Arguments(int count) {
  return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

}  // namespace

bool Arity::TakesListFile(int given, char** args) const {
  // The count is tested first, so args[2] is read only when it exists.
  return (rest == Rest::kPairs || rest == Rest::kIDs) && given == 3 &&
         listFile::IsListArgument(args[2]);
}

bool Arity::Accepts(int given) const {
  switch (rest) {
    case Rest::kNone:
      return given == count;
    case Rest::kPairs:
      // With a count of 4, 4 and 6 arguments pass but 5 do not.
      return given >= count && given % 2 == 0;
    case Rest::kIDs:
      return given >= count;
    case Rest::kOptionalLast:
      return given == count || given == count + 1;
    case Rest::kOptionalPair:
      return given == count || given == count + 2;
    case Rest::kIgnored:
      return given >= count;
  }
  return false;
}

std::vector<std::string> ArgumentNames(std::string_view usageLine) {
  std::vector<std::string> names;
  usageLine = usageLine.substr(0, usageLine.find('\n'));
  for (std::size_t at = 0; (at = usageLine.find('<', at)) != std::string_view::npos;) {
    const std::size_t end = usageLine.find('>', at);
    if (end == std::string_view::npos) break;
    std::string name(usageLine.substr(at, end + 1 - at));
    // "<fileID1>" becomes "<fileID>"; the size test keeps "<1>" from becoming "<>".
    if (name.size() > 3 && name[name.size() - 2] == '1') name.erase(name.size() - 2, 1);
    names.push_back(name);
    at = end + 1;
  }
  // The first name is the "<action>" of the generic line, if it is one.
  if (!names.empty() && names.front() == "<action>") names.erase(names.begin());
  return names;
}

std::string WrongArguments(std::string_view command, const Arity& arity, std::string_view usage,
                           int given) {
  const std::vector<std::string> names = ArgumentNames(usage);
  const std::string name(command);
  if (arity.rest == Arity::Rest::kOptionalLast) {
    return name + " takes " + std::to_string(arity.count) + " or " + Arguments(arity.count + 1) +
           ", " + Joined(names, 0, names.size() - 1) + " [" + (names.empty() ? "" : names.back()) +
           "]; got " + Arguments(given);
  }
  if (arity.rest == Arity::Rest::kOptionalPair) {
    return name + " takes " + std::to_string(arity.count) + " or " + Arguments(arity.count + 2) +
           ", " + Joined(names, 0, names.size() - 2) + " [" +
           Joined(names, names.size() - 2, names.size()) + "]; got " + Arguments(given);
  }
  if (arity.rest == Arity::Rest::kNone) {
    if (arity.count == 0) return name + " takes no arguments; got " + Arguments(given);
    return name + " takes " + Arguments(arity.count) + ", " + Joined(names, 0, names.size()) +
           "; got " + Arguments(given);
  }
  const std::string archive = Joined(names, 0, 2);
  const bool pairs = arity.rest == Arity::Rest::kPairs;
  const std::string item = pairs ? Joined(names, 2, 4) : Joined(names, 2, 3);
  const std::string items = pairs ? item + " pairs" : item + " IDs";
  if (given < 2) {
    return name + " takes " + archive + ", then " + items + " or @<listFile>; got " +
           Arguments(given);
  }
  // The two archive paths leave parity unchanged, so an odd total, such as 5, means an ID without
  // its path.
  if (pairs && given % 2 != 0) return name + " takes " + items + "; the last ID has no path";
  return name + " takes at least one " + item + (pairs ? " pair" : "") + " after " + archive +
         ", or @<listFile>";
}

std::string_view NearestName(std::string_view name, const std::vector<std::string_view>& names) {
  std::string_view nearest;
  // Starting at 3 admits distances up to 2; on a tie the earlier candidate stays.
  std::size_t best = 3;
  for (const std::string_view candidate : names) {
    const std::size_t distance = Distance(name, candidate);
    // A name that is short beside the change counts as no match: "ls" is
    // not "extractFile" made shorter.
    if (distance < best && distance < candidate.size() / 2) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

}  // namespace cli
