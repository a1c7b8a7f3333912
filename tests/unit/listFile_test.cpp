#include "cli/listFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using listFile::Shape;

struct Case {
  const char* name;
  std::string text;
  Shape shape;
  std::vector<std::pair<std::string, std::string>> items;  // id, path
  std::size_t badLine = 0;
};

std::vector<Case> Cases() {
  using namespace std::string_literals;
  return {
      {"one_pair", "42 a.txt\n", Shape::kPairs, {{"42", "a.txt"}}},
      {"last_line_without_line_end", "1 a\n2 b", Shape::kPairs, {{"1", "a"}, {"2", "b"}}},
      {"tab_separates", "7\tdir/file.bin\n", Shape::kPairs, {{"7", "dir/file.bin"}}},
      {"path_keeps_its_spaces_and_tabs",
       "3 my file .txt \n4  lead\tand tab\n",
       Shape::kPairs,
       {{"3", "my file .txt "}, {"4", " lead\tand tab"}}},
      {"crlf_line_ends", "1 a.txt\r\n2 b.txt\r\n", Shape::kPairs, {{"1", "a.txt"}, {"2", "b.txt"}}},
      {"cr_inside_a_line_stays", "1 a\rb\n", Shape::kPairs, {{"1", "a\rb"}}},
      {"comments_and_blank_lines",
       "# assets\n\n   \n\t\r\n#9 skipped.txt\n5 five.txt\n",
       Shape::kPairs,
       {{"5", "five.txt"}}},
      {"byte_order_mark_at_the_start",
       "\xEF\xBB\xBF"
       "8 x\n",
       Shape::kPairs,
       {{"8", "x"}}},
      // IDs are read strictly: digits worth at most 4294967295, or "-1".
      {"minus_1_the_largest_id_and_leading_zeros",
       "-1 m\n4294967295 big\n007 z\n",
       Shape::kPairs,
       {{"-1", "m"}, {"4294967295", "big"}, {"007", "z"}}},
      {"plus_sign", "1 a\n+2 p\n", Shape::kPairs, {{"1", "a"}}, 2},
      {"other_negative_id", "-2 p\n", Shape::kPairs, {}, 1},
      {"minus_1_then_digits", "-12 p\n", Shape::kPairs, {}, 1},
      {"id_past_32_bits", "4294967296 big\n", Shape::kPairs, {}, 1},
      {"id_far_past_32_bits", "99999999999999999999 big\n", Shape::kPairs, {}, 1},
      {"path_may_start_with_a_hash", "6 #6.txt\n", Shape::kPairs, {{"6", "#6.txt"}}},
      {"empty_text", "", Shape::kPairs, {}},
      {"only_comments", "# nothing\n", Shape::kIDs, {}},
      {"ids",
       "1\n2 \n3\t\r\n\n# 4\n-1\n",
       Shape::kIDs,
       {{"1", ""}, {"2", ""}, {"3", ""}, {"-1", ""}}},
      {"signed_id_in_an_id_list", "1\n+5\n", Shape::kIDs, {{"1", ""}}, 2},
      // Lines that are not of the form: the first one's number, with the
      // items before it.
      {"id_without_path", "1 a\n2\n3 c\n", Shape::kPairs, {{"1", "a"}}, 2},
      {"id_with_empty_path", "1 \n", Shape::kPairs, {}, 1},
      {"id_with_empty_path_before_crlf", "1 \r\n", Shape::kPairs, {}, 1},
      {"letters_for_an_id", "one a.txt\n", Shape::kPairs, {}, 1},
      {"digits_then_letters", "12abc a.txt\n", Shape::kPairs, {}, 1},
      {"sign_without_digits", "- a.txt\n", Shape::kPairs, {}, 1},
      {"indented_line", " 1 a.txt\n", Shape::kPairs, {}, 1},
      {"indented_hash_is_no_comment", "  # note\n", Shape::kPairs, {}, 1},
      {"swapped_columns", "a.txt 1\n", Shape::kPairs, {}, 1},
      {"other_separator", "1,a.txt\n", Shape::kPairs, {}, 1},
      {"numbers_count_skipped_lines", "# c\n\n1 a\r\n\nbad\n", Shape::kPairs, {{"1", "a"}}, 5},
      {"nul_in_a_path", "1 a\0b\n"s, Shape::kPairs, {}, 1},
      {"nul_in_a_comment_is_skipped", "#\0\n1 a\n"s, Shape::kPairs, {{"1", "a"}}},
      {"byte_order_mark_later_is_no_id",
       "1 a\n\xEF\xBB\xBF"
       "2 b\n",
       Shape::kPairs,
       {{"1", "a"}},
       2},
      {"id_with_a_path_in_an_id_list", "1\n2 b.txt\n", Shape::kIDs, {{"1", ""}}, 2},
      {"id_then_other_text", "3x\n", Shape::kIDs, {}, 1},
  };
}

TEST(ListFile, ParsesTheLinesOfEachShape) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const listFile::Parsed parsed = listFile::Parse(c.text, c.shape);
    EXPECT_EQ(parsed.badLine, c.badLine);
    std::vector<std::pair<std::string, std::string>> items;
    for (const listFile::Item& item : parsed.items) {
      items.emplace_back(item.id, item.path);
      // Every view lies inside the text, as the caller's zero terminators
      // written after them rely on.
      EXPECT_GE(item.id.data(), c.text.data());
      EXPECT_LE(item.id.data() + item.id.size(), c.text.data() + c.text.size());
      EXPECT_LE(item.path.data() + item.path.size(), c.text.data() + c.text.size());
    }
    EXPECT_EQ(items, c.items);
  }
}

// Every prefix of a valid list either parses into a prefix of its items or
// ends in a bad last line (one cut inside its ID's separator or path), and
// reads nothing beyond the prefix.
TEST(ListFile, EveryPrefixOfAListParses) {
  const std::string text = "# list\r\n10 a b\r\n\n-1\tc\n3 d";
  const listFile::Parsed whole = listFile::Parse(text, Shape::kPairs);
  ASSERT_EQ(whole.badLine, 0u);
  ASSERT_EQ(whole.items.size(), 3u);
  for (std::size_t length = 0; length <= text.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string prefix = text.substr(0, length);
    const listFile::Parsed parsed = listFile::Parse(prefix, Shape::kPairs);
    ASSERT_LE(parsed.items.size(), whole.items.size());
    if (parsed.badLine != 0) {
      const auto lines = static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
      EXPECT_EQ(parsed.badLine, lines + 1) << "only the cut last line may be bad";
    }
    for (std::size_t i = 0; i < parsed.items.size(); ++i) {
      EXPECT_EQ(parsed.items[i].id, whole.items[i].id);
      const std::string_view full = whole.items[i].path;
      EXPECT_EQ(full.substr(0, parsed.items[i].path.size()), parsed.items[i].path);
    }
  }
}

// The items of `text` fed to a LineReader in pieces cut at `cuts`, as
// (id, path) copies, and the bad line's number.
std::pair<std::vector<std::pair<std::string, std::string>>, std::size_t> FedInPieces(
    const std::string& text, const std::vector<std::size_t>& cuts, Shape shape) {
  std::vector<std::pair<std::string, std::string>> items;
  listFile::LineReader reader(
      shape, [&](const listFile::Item& item) { items.emplace_back(item.id, item.path); });
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    if (!reader.Feed(std::string_view(text).substr(from, to - from), i == cuts.size())) break;
    from = to;
  }
  return {items, reader.BadLine()};
}

// However the text is cut into pieces (as reads of a file or a pipe cut
// it), the reader finds what the whole text holds: here every case above,
// cut once at every place and into single bytes.
TEST(ListFile, PiecesReadAsTheWholeText) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t keep = c.text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // the first piece's mark
    std::vector<std::size_t> bytes;
    for (std::size_t at = std::max<std::size_t>(keep, 1); at < c.text.size(); ++at) {
      bytes.push_back(at);
      const auto [items, badLine] = FedInPieces(c.text, {at}, c.shape);
      EXPECT_EQ(items, c.items) << "cut at " << at;
      EXPECT_EQ(badLine, c.badLine) << "cut at " << at;
    }
    const auto [items, badLine] = FedInPieces(c.text, bytes, c.shape);
    EXPECT_EQ(items, c.items) << "in single bytes";
    EXPECT_EQ(badLine, c.badLine) << "in single bytes";
  }
}

// A line that can be no item ends the reading as soon as it shows, before
// the rest of the text is handed over; comments and blank lines of any
// length are passed over without being kept.
TEST(ListFile, GivesUpAtTheFirstLineNoListCanHold) {
  using namespace std::string_literals;
  const std::string huge(std::size_t{1} << 20, 'x');
  const std::string blanks(std::size_t{1} << 20, ' ');
  struct Limit {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t fedBeforeStop;  // pieces taken, the last of them refused
    std::size_t badLine;
    std::size_t items;
  };
  const std::vector<Limit> limits = {
      {"nul_at_the_start", {"\0"s, "1 a\n"}, 1, 1, 0},
      {"nul_in_an_unfinished_line", {"1 a\n2 b", "\0c"s, "\n3 c\n"}, 2, 2, 1},
      {"line_longer_than_any_path", {"1 a\n2 ", huge, "\n3 c\n"}, 2, 2, 1},
      {"long_comment", {"# ", huge, huge, "\n1 a\n"}, 4, 0, 1},
      {"long_blank_line", {blanks, blanks, "\n1 a"}, 3, 0, 1},
      {"blanks_then_text_too_long", {blanks, blanks, "x\n1 a"}, 3, 1, 0},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.name);
    std::size_t items = 0;
    listFile::LineReader reader(Shape::kPairs, [&](const listFile::Item&) { ++items; });
    std::size_t fed = 0;
    while (fed < limit.pieces.size()) {
      const bool last = fed + 1 == limit.pieces.size();
      if (!reader.Feed(limit.pieces[fed++], last)) break;
    }
    EXPECT_EQ(fed, limit.fedBeforeStop);
    EXPECT_EQ(reader.BadLine(), limit.badLine);
    EXPECT_EQ(items, limit.items);
  }
}

TEST(ListFile, AnArgumentNamesAListWhenItStartsWithAnAt) {
  EXPECT_TRUE(listFile::IsListArgument("@list.txt"));
  EXPECT_TRUE(listFile::IsListArgument("@"));
  EXPECT_FALSE(listFile::IsListArgument("list.txt"));
  EXPECT_FALSE(listFile::IsListArgument("a@b"));
  EXPECT_FALSE(listFile::IsListArgument(""));
}

}  // namespace
