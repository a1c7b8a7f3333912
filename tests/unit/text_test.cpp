#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseFileID, ConvertsLikeASigned64BitDecimalConversion) {
  const std::vector<std::pair<const char*, std::uint32_t>> cases = {
      {"42", 42},
      {"-1", 4294967295u},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967297", 1},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"0x10", 0},
      {"  \t7", 7},
      {"+9", 9},
      {"-4294967295", 1},
      {"99999999999999999999999", 4294967295u},  // saturates at the 64-bit maximum
      {"-99999999999999999999999", 0},           // saturates at the 64-bit minimum
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(platform::ParseFileID(text), id) << text;
}

TEST(PathInDirectory, AppendsOneSeparatorUnlessPresent) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"out", "out/file_7.dat"}, {"out/", "out/file_7.dat"},   {"out\\", "out\\/file_7.dat"},
      {"", "/file_7.dat"},       {"a/b//", "a/b//file_7.dat"},
  };
  for (const auto& [directory, path] : cases) {
    EXPECT_EQ(platform::PathInDirectory(directory, "file_7.dat"), path) << directory;
  }
}

}  // namespace
