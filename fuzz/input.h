#pragma once

// How one fuzz input stands for up to three files and a memory limit: a file
// map, then a pack file, then a second file map, then the allocation budget,
// each part after the first introduced by kSeparator. A file part that is not
// there stands for a file that does not exist. The budget's first byte, when
// there is one, is how many allocations each action may make before memory
// runs out. Splitting on a marker rather than on length fields keeps each
// part whole when the fuzzer inserts or removes bytes inside another part.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace fuzzinput {

inline constexpr std::string_view kSeparator = "@@ARKIV@@";

struct Parts {
  std::string_view map;
  std::optional<std::string_view> pack;
  std::optional<std::string_view> secondMap;
  std::optional<std::string_view> budget;
};

// Separators after the third one belong to the budget's bytes.
inline Parts Split(std::string_view input) {
  Parts parts;
  const std::array<std::optional<std::string_view>*, 3> rest = {&parts.pack, &parts.secondMap,
                                                                &parts.budget};
  std::size_t cut = input.find(kSeparator);
  parts.map = input.substr(0, cut);
  for (std::optional<std::string_view>* part : rest) {
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + kSeparator.size());
    cut = part == rest.back() ? std::string_view::npos : input.find(kSeparator);
    *part = input.substr(0, cut);
  }
  return parts;
}

// A later part needs the earlier ones before it: those not given are empty.
inline std::string Join(std::string_view map, std::optional<std::string_view> pack = std::nullopt,
                        std::optional<std::string_view> secondMap = std::nullopt,
                        std::optional<unsigned char> budget = std::nullopt) {
  std::string input(map);
  if (pack || secondMap || budget) input.append(kSeparator).append(pack.value_or(""));
  if (secondMap || budget) input.append(kSeparator).append(secondMap.value_or(""));
  if (budget) input.append(kSeparator).push_back(static_cast<char>(*budget));
  return input;
}

}  // namespace fuzzinput
