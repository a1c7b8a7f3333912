#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    const cli::FileID parsed = cli::ParseFileID(c.text);
    const std::uint32_t id = parsed.Use();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(err, c.warned ? "arkiv: ID text \"" + std::string(c.text) + "\" read as " +
                                  std::to_string(c.id) + "\n"
                            : "")
        << c.text;
  }
}

// The same texts make the same list whichever shape they take; the
// "read as" line waits until a command uses the ID.
TEST(PairList, KeepsTextsInOrderAndWarnsOnlyWhenUsed) {
  char id1[] = "7", path1[] = "a b", id2[] = "x9", path2[] = "c";
  char* texts[] = {id1, path1, id2, path2};
  testing::internal::CaptureStderr();
  const cli::PairList pairs(4, texts, cli::Shape::kPairs);
  const cli::PairList ids(4, texts, cli::Shape::kIDs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(pairs.Items().size(), 2u);
  EXPECT_STREQ(pairs.Items()[0].path, "a b");
  EXPECT_STREQ(pairs.Items()[1].path, "c");
  ASSERT_EQ(ids.Items().size(), 4u);
  EXPECT_EQ(ids.Items()[1].path, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pairs.Items()[0].id.Use(), 7u);
  EXPECT_EQ(pairs.Items()[1].id.Use(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "arkiv: ID text \"x9\" read as 0\n");
}

}  // namespace
