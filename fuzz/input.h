#pragma once

// How one fuzz input stands for up to three files: a file map, then a pack
// file, then a second file map, each part introduced by kSeparator. A part
// that is not there stands for a file that does not exist. Splitting on a
// marker rather than on length fields keeps each part whole when the fuzzer
// inserts or removes bytes inside another part.

#include <optional>
#include <string>
#include <string_view>

namespace fuzzinput {

inline constexpr std::string_view kSeparator = "@@ARKIV@@";

struct Parts {
  std::string_view map;
  std::optional<std::string_view> pack;
  std::optional<std::string_view> secondMap;
};

// Separators after the second one belong to the second map's bytes.
inline Parts Split(std::string_view input) {
  Parts parts;
  std::optional<std::string_view>* rest[] = {&parts.pack, &parts.secondMap};
  std::size_t cut = input.find(kSeparator);
  parts.map = input.substr(0, cut);
  for (std::optional<std::string_view>* part : rest) {
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + kSeparator.size());
    cut = part == rest[1] ? std::string_view::npos : input.find(kSeparator);
    *part = input.substr(0, cut);
  }
  return parts;
}

// A second map needs a pack part before it: without a pack it gets an empty one.
inline std::string Join(std::string_view map, std::optional<std::string_view> pack = std::nullopt,
                        std::optional<std::string_view> secondMap = std::nullopt) {
  std::string input(map);
  if (pack || secondMap) input.append(kSeparator).append(pack.value_or(""));
  if (secondMap) input.append(kSeparator).append(*secondMap);
  return input;
}

}  // namespace fuzzinput
