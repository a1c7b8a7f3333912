// The progress line fitted into the terminal's width: what goes first when
// there is no room, and that it never reaches the last column.
#include "report/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, FitsTheTerminal) {
  struct Case {
    int columns;
    std::string line;
  };
  const std::string full = "1/4 entries, 5.0 KiB of 20.0 KiB, 2.5 KiB/s, 0:06 left";
  ASSERT_EQ(full.size(), 54u);
  const Case cases[] = {
      {120, full},
      {55, full},  // the last column stays free
      {54, "1/4 entries, 5.0 KiB of 20.0 KiB, 0:06 left"},
      {44, "1/4 entries, 5.0 KiB of 20.0 KiB, 0:06 left"},
      {43, "1/4 entries, 0:06 left"},
      {23, "1/4 entries, 0:06 left"},
      {22, "1/4 entries"},
      {8, "1/4 ent"},
      {1, "1"},
      {0, full},  // width unknown: 80 columns
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine(1, 4, 5 * 1024, 20 * 1024, 2.5 * 1024, 6, c.columns);
    EXPECT_EQ(line, c.line) << c.columns << " columns";
    if (c.columns > 1) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << c.columns << " columns";
    }
  }
}

TEST(ProgressLine, ShowsLargeCountsAndLongTimes) {
  EXPECT_EQ(ProgressLine(999999, 1000000, std::uint64_t{3} << 30, std::uint64_t{4} << 30,
                         1.5 * (1 << 20), 3725, 200),
            "999999/1000000 entries, 3.0 GiB of 4.0 GiB, 1.5 MiB/s, 1:02:05 left");
}

// The time left is rounded up: a part of a second still to go is a second.
TEST(ProgressLine, RoundsTheTimeLeftUp) {
  const struct {
    double seconds;
    std::string left;
  } cases[] = {{0, "0:00"},    {0.01, "0:01"},      {0.5, "0:01"}, {1, "0:01"},
               {59.2, "1:00"}, {3599.5, "1:00:00"}, {-3, "0:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine(1, 2, 1, 2, 1, c.seconds, 80),
              "1/2 entries, 1 B of 2 B, 1 B/s, " + c.left + " left")
        << c.seconds << " s";
  }
}

}  // namespace
