/*
 * Compares joined directory and file name paths with exact expected strings.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(PathInDirectory, AppendsOneSeparatorUnlessPresent) {
  // Only a trailing '/' suppresses the added one: "out\\" still gains it, and "" gives a path at
  // the root.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"out", "out/file_7.dat"}, {"out/", "out/file_7.dat"},   {"out\\", "out\\/file_7.dat"},
      {"", "/file_7.dat"},       {"a/b//", "a/b//file_7.dat"},
  };
  for (const auto& [directory, path] : cases) {
    EXPECT_EQ(platform::PathInDirectory(directory, "file_7.dat"), path) << directory;
  }
}

}  // namespace
