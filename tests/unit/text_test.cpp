#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

// Every text converts as the signed 64-bit conversion does; one that is not
// wholly a decimal number from 0 to 4294967295 also says on standard error
// what it was read as.
TEST(ParseFileID, ConvertsLikeASigned64BitDecimalConversion) {
  struct Case {
    const char* text;
    std::uint32_t id;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"42", 42, false},
      {"-1", 4294967295u, true},
      {"4294967295", 4294967295u, false},
      {"4294967296", 0, true},
      {"4294967297", 1, true},
      {"99999999999", 1215752191u, true},
      {"12abc", 12, true},
      {"abc", 0, true},
      {"", 0, true},
      {"0x10", 0, true},
      {"  \t7", 7, false},
      {"7 ", 7, true},
      {"+9", 9, false},
      {"007", 7, false},
      {"-0", 0, false},
      {"-", 0, true},
      {"-4294967295", 1, true},
      {"99999999999999999999999", 4294967295u, true},  // saturates at the 64-bit maximum
      {"-99999999999999999999999", 0, true},           // saturates at the 64-bit minimum
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const std::uint32_t id = platform::ParseFileID(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(err, c.warned ? "arkiv: ID text \"" + std::string(c.text) + "\" read as " +
                                  std::to_string(c.id) + "\n"
                            : "")
        << c.text;
  }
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
