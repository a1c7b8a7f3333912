// File names beyond plain ASCII, and names that need quoting on a command
// line: arkiv opens exactly the file named and prints the name as given.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace cli {
namespace {

using fixture::MapBytes;
using fixture::Rec;

std::vector<CliCase> NameCases() {
  const std::string umlautMap = MapBytes({Rec(7, 276, 5)});
  // A neighbour whose name differs only in the non-ASCII letter: a name
  // squeezed into a narrower character set would open this one, or none.
  const std::vector<FileSpec> lookalikes = {{"kartä.hf", umlautMap},
                                            {"karta.hf", MapBytes({Rec(1, 276, 1)})}};
  return {
      {.name = "filemap_umlaut",
       .given = lookalikes,
       .args = {"filemap", "kartä.hf"},
       .out = "File Map kartä.hf: 1 entries\n- Entry 0: id=7, offset=276, size=5\n"},
      {.name = "filemapCSV_umlaut",
       .given = lookalikes,
       .args = {"filemapCSV", "kartä.hf"},
       .out = "Entry,ID,Offset,Size\n0,7,276,5\n"},
      {.name = "filemap_cjk_directory_and_name",
       .given = {{"地图/", ""}, {"地图/数据.hf", MapBytes({Rec(3, 300, 2), Rec(4, 302, 0)})}},
       .args = {"filemap", "地图/数据.hf"},
       .out = "File Map 地图/数据.hf: 2 entries\n- Entry 0: id=3, offset=300, size=2\n"
              "- Entry 1: id=4, offset=302, size=0\n"},
      // Outside the Basic Multilingual Plane: two UTF-16 units, four UTF-8 bytes.
      {.name = "filemap_emoji",
       .given = {{"\xF0\x9F\x97\xBA.hf", umlautMap}},
       .args = {"filemap", "\xF0\x9F\x97\xBA.hf"},
       .out = "File Map \xF0\x9F\x97\xBA.hf: 1 entries\n- Entry 0: id=7, offset=276, size=5\n"},
      {.name = "filemap_spaces_in_name",
       .given = {{"my map.hf", umlautMap}},
       .args = {"filemap", "my map.hf"},
       .out = "File Map my map.hf: 1 entries\n- Entry 0: id=7, offset=276, size=5\n"},
      {.name = "invalid_map_message_names_umlaut",
       .given = {{"kartä.hf", MapBytes({}, 17)}},
       .args = {"filemap", "kartä.hf"},
       .exitCode = 1,
       .out = "kartä.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat("src/filemap/arkFileMap.cpp")},
      {.name = "missing_umlaut_beside_ascii_lookalike",
       .given = {{"karta.hf", umlautMap}},
       .args = {"filemap", "kartä.hf"},
       .exitCode = 1,
       .out = FileNotFound("src/filemap/arkFileMap.cpp")},
  };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Names, CliTest, ::testing::ValuesIn(NameCases()), CaseName);

}  // namespace cli
