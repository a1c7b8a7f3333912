// File names beyond plain ASCII, and names that need quoting on a command
// line: arkiv opens exactly the file named and prints the name as given, and
// files it writes, creates beside others or renames get exactly the names
// asked for.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::BuildPair;
using fixture::MapBytes;
using fixture::Rec;

std::vector<CliCase> NameCases() {
  const std::string umlautMap = MapBytes({Rec(7, 276, 5)});
  // A neighbour whose name differs only in the non-ASCII letter: a name
  // squeezed into a narrower character set would open this one, or none.
  const std::vector<PathAndBytes> lookalikes = {{"kartä.hf", umlautMap},
                                                {"karta.hf", MapBytes({Rec(1, 276, 1)})}};
  const fixture::Pair pair = BuildPair({{7, "hello"}, {9, "abc"}});
  const fixture::Pair updated = BuildPair({{7, "hello"}, {9, "NEW"}});
  const fixture::Pair swapped = BuildPair({{9, "abc"}, {7, "hello"}});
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
              InvalidFileFormat(source::kFileMap)},
      {.name = "extractFile_into_cjk_directory_and_name",
       .given = {{"kartä.hf", pair.map}, {"kartä.pf", pair.pack}, {"地图/", ""}},
       .args = {"extractFile", "kartä.hf", "kartä.pf", "7", "地图/数据.dat"},
       .out = "File extracted:\n- ID: 7\n- Size: 5 bytes\n- File: 地图/数据.dat\n",
       .expect = {{"地图/数据.dat", "hello"}}},
      {.name = "extractAllFiles_into_umlaut_directory",
       .given = {{"kartä.hf", pair.map}, {"kartä.pf", pair.pack}, {"größe/", ""}},
       .args = {"extractAllFiles", "kartä.hf", "kartä.pf", "größe"},
       .out = "File extracted ( ID=7 Size=5 File=" + PrintedPath("größe", "file_7.dat") +
              " )\nFile extracted ( ID=9 Size=3 File=" + PrintedPath("größe", "file_9.dat") +
              " )\n",
       .expect = {{"größe/file_7.dat", "hello"}, {"größe/file_9.dat", "abc"}}},
      // Lock files beside the pair, and the renames over it, under names
      // outside the Basic Multilingual Plane.
      {.name = "updateArchive_emoji_pair_in_place",
       .given = {{"\xF0\x9F\x97\xBA.hf", pair.map},
                 {"\xF0\x9F\x97\xBA.pf", pair.pack},
                 {"新.txt", "NEW"}},
       .args = {"updateArchive", "\xF0\x9F\x97\xBA.hf", "\xF0\x9F\x97\xBA.pf", "9", "新.txt"},
       .out = "Replace File with ID 9 with content from file 新.txt.\nUpdated archive "
              "\xF0\x9F\x97\xBA.pf and file map \xF0\x9F\x97\xBA.hf\n",
       .expect = {{"\xF0\x9F\x97\xBA.hf", updated.map}, {"\xF0\x9F\x97\xBA.pf", updated.pack}},
       .absent = {"\xF0\x9F\x97\xBA.hf.lock", "\xF0\x9F\x97\xBA.pf.lock"}},
      {.name = "compactArchive_umlaut_pair_in_place",
       .given = {{"kartä.hf", MapBytes({Rec(9, 549, 3), Rec(7, 276, 5)})}, {"kartä.pf", pair.pack}},
       .args = {"compactArchive", "kartä.hf", "kartä.pf", "kartä.hf", "kartä.pf"},
       .out = "Created archive kartä.pf and file map kartä.hf\n",
       .expect = {{"kartä.hf", swapped.map}, {"kartä.pf", swapped.pack}},
       .absent = {"kartä.hf.lock", "kartä.pf.lock"}},
      {.name = "missing_umlaut_beside_ascii_lookalike",
       .given = {{"karta.hf", umlautMap}},
       .args = {"filemap", "kartä.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap)},
  };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Names, CliTest, ::testing::ValuesIn(NameCases()), CaseName);

}  // namespace cli
