#pragma once

// How one fuzz input stands for up to three files and the conditions of the
// run: a file map, then a pack file, then a second file map, then settings,
// each part after the first introduced by kSeparator. A file part that is not
// there stands for a file that does not exist. Splitting on a marker rather
// than on length fields keeps each part whole when the fuzzer inserts or
// removes bytes inside another part.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fuzzinput {

inline constexpr std::string_view kSeparator = "@@ARKIV@@";

// What one input holds: the bytes of the three files, and the settings.
struct FilesAndSettings {
  std::string_view map;
  std::optional<std::string_view> pack;
  std::optional<std::string_view> secondMap;
  std::optional<std::string_view> settings;
};

// Separators after the third one belong to the settings.
inline FilesAndSettings Split(std::string_view input) {
  FilesAndSettings files;
  const std::array<std::optional<std::string_view>*, 3> rest = {&files.pack, &files.secondMap,
                                                                &files.settings};
  std::size_t cut = input.find(kSeparator);
  files.map = input.substr(0, cut);
  for (std::optional<std::string_view>* part : rest) {
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + kSeparator.size());
    cut = part == rest.back() ? std::string_view::npos : input.find(kSeparator);
    *part = input.substr(0, cut);
  }
  return files;
}

// The settings part, byte by byte; missing bytes leave the defaults.
//   0: how many allocations each action may make before memory runs out
//      (kNoLimit: as many as it likes);
//   1: zero bytes appended to the pack file, in units of kExtensionUnit
//      (the low 3 bits), so that entries can be larger than an input.
struct Settings {
  std::optional<std::size_t> allocations;
  std::size_t packExtension = 0;
};
inline constexpr unsigned char kNoLimit = 0xFF;
inline constexpr std::size_t kExtensionUnit = std::size_t{64} * 1024;

inline Settings DecodeSettings(std::optional<std::string_view> part) {
  Settings settings;
  const std::string_view bytes = part.value_or("");
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) != kNoLimit) {
    settings.allocations = static_cast<unsigned char>(bytes[0]);
  }
  if (bytes.size() > 1) settings.packExtension = (bytes[1] & 7) * kExtensionUnit;
  return settings;
}

inline std::string EncodeSettings(unsigned char allocations, unsigned char extensionUnits = 0) {
  return {static_cast<char>(allocations), static_cast<char>(extensionUnits)};
}

// A later part needs the earlier ones before it: those not given are empty.
inline std::string Join(std::string_view map, std::optional<std::string_view> pack = std::nullopt,
                        std::optional<std::string_view> secondMap = std::nullopt,
                        std::optional<std::string_view> settings = std::nullopt) {
  std::string input(map);
  if (pack || secondMap || settings) input.append(kSeparator).append(pack.value_or(""));
  if (secondMap || settings) input.append(kSeparator).append(secondMap.value_or(""));
  if (settings) input.append(kSeparator).append(*settings);
  return input;
}

}  // namespace fuzzinput
