// diffFileMap and extractDiff: the change listing, the files written for the
// changes, and what a failure leaves behind.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::Bytes;
using fixture::MapBytes;
using fixture::Rec;

const std::string kHeader = "ChangeType,ID\n";

// Map 2's pack: "0123456789abcdefghij" at offsets 8 to 27, the end of the file.
const Bytes kPack = fixture::DigitsPack();

// ID 1 removed, ID 2 changed from 3 to 4 bytes ("0123"), ID 3 added ("45").
const Bytes kOld = MapBytes({Rec(1, 8, 5), Rec(2, 13, 3)});
const Bytes kNew = MapBytes({Rec(2, 8, 4), Rec(3, 12, 2)});

// Interleaved changes: 5 removed, 6 changed, 7 unchanged, 8 removed in the
// old map; 9 added, 7, 6, 4 added in the new one.
const Bytes kOldMixed = MapBytes({Rec(5, 8, 1), Rec(6, 8, 2), Rec(7, 8, 1), Rec(8, 8, 1)});
const Bytes kNewMixed = MapBytes({Rec(9, 8, 1), Rec(7, 20, 1), Rec(6, 10, 3), Rec(4, 14, 2)});

std::string Written(const std::string& name) { return "Written " + name + "\n"; }

std::vector<CliCase> DiffFileMapCases() {
  const std::vector<std::string> args = {"diffFileMap", "old.hf", "new.hf"};
  return {
      {.name = "diffFileMap_removed_changed_added",
       .given = {{"old.hf", kOld}, {"new.hf", kNew}},
       .args = args,
       .out = kHeader + "Removed,1\nChanged,2\nAdded,3\n"},
      {.name = "diffFileMap_moved_entries_of_equal_size_are_unchanged",
       .given = {{"old.hf", kOld}, {"new.hf", MapBytes({Rec(2, 900, 3), Rec(1, 0, 5)})}},
       .args = args,
       .out = kHeader},
      {.name = "diffFileMap_old_order_then_new_order",
       .given = {{"old.hf", kOldMixed}, {"new.hf", kNewMixed}},
       .args = args,
       .out = kHeader + "Removed,5\nChanged,6\nRemoved,8\nAdded,9\nAdded,4\n"},
      {.name = "diffFileMap_ids_0_and_largest",
       .given = {{"old.hf", MapBytes({Rec(0, 8, 1)})},
                 {"new.hf", MapBytes({Rec(4294967295u, 8, 1)})}},
       .args = args,
       .out = kHeader + "Removed,0\nAdded,4294967295\n"},
      {.name = "diffFileMap_empty_maps",
       .given = {{"old.hf", MapBytes({})}, {"new.hf", MapBytes({})}},
       .args = args,
       .out = kHeader},
      {.name = "diffFileMap_everything_added",
       .given = {{"old.hf", MapBytes({})}, {"new.hf", kNew}},
       .args = args,
       .out = kHeader + "Added,2\nAdded,3\n"},
      {.name = "diffFileMap_everything_removed",
       .given = {{"old.hf", kOld}, {"new.hf", MapBytes({})}},
       .args = args,
       .out = kHeader + "Removed,1\nRemoved,2\n"},
      {.name = "diffFileMap_missing_first_map",
       .given = {{"new.hf", kNew}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap)},
      {.name = "diffFileMap_damaged_second_map",
       .given = {{"old.hf", kOld}, {"new.hf", MapBytes({Rec(2, 8, 4)}, 17)}},
       .args = args,
       .exitCode = 1,
       .out = "new.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap)},
  };
}

std::vector<CliCase> ExtractDiffCases() {
  const std::vector<std::string> args = {"extractDiff", "old.hf", "new.hf", "new.pf", "out"};
  const std::vector<PathAndBytes> pair = {{"old.hf", kOld}, {"new.hf", kNew}, {"new.pf", kPack}};
  auto with = [&](std::vector<PathAndBytes> extra) {
    std::vector<PathAndBytes> files = pair;
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  const auto maps = [](const Bytes& oldMap, const Bytes& newMap, std::vector<PathAndBytes> extra) {
    std::vector<PathAndBytes> files = {{"old.hf", oldMap}, {"new.hf", newMap}, {"new.pf", kPack}};
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  const std::string allWritten = Written(PrintedPath("out", "removed_1.dat")) +
                                 Written(PrintedPath("out", "changed_2.dat")) +
                                 Written(PrintedPath("out", "added_3.dat"));
  std::vector<CliCase> cases = {
      {.name = "extractDiff_removed_changed_added",
       .given = with({{"out/", ""}}),
       .args = args,
       .out = allWritten,
       .expect = {{"out/removed_1.dat", ""},
                  {"out/changed_2.dat", "0123"},
                  {"out/added_3.dat", "45"}}},
      {.name = "extractDiff_no_changes_writes_nothing",
       .given = maps(kOld, MapBytes({Rec(2, 0, 3), Rec(1, 20, 5)}), {}),
       .args = {"extractDiff", "old.hf", "new.hf", "new.pf", "nodir"},
       .out = "",
       .absent = {"nodir"}},
      {.name = "extractDiff_no_changes_still_opens_the_pack",
       .given = {{"old.hf", kOld}, {"new.hf", kOld}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kDiffing)},
      {.name = "extractDiff_missing_pack",
       .given = {{"old.hf", kOld}, {"new.hf", kNew}, {"out/", ""}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kDiffing),
       .absent = {"out/removed_1.dat"}},
      {.name = "extractDiff_old_order_then_new_order",
       .given = maps(kOldMixed, kNewMixed, {{"out/", ""}}),
       .args = args,
       .out = Written(PrintedPath("out", "removed_5.dat")) +
              Written(PrintedPath("out", "changed_6.dat")) +
              Written(PrintedPath("out", "removed_8.dat")) +
              Written(PrintedPath("out", "added_9.dat")) +
              Written(PrintedPath("out", "added_4.dat")),
       .expect = {{"out/removed_5.dat", ""},
                  {"out/changed_6.dat", "234"},
                  {"out/removed_8.dat", ""},
                  {"out/added_9.dat", "0"},
                  {"out/added_4.dat", "67"}}},
      {.name = "extractDiff_existing_files_are_truncated",
       .given = with({{"out/", ""},
                      {"out/removed_1.dat", "old content"},
                      {"out/changed_2.dat", "old content"}}),
       .args = args,
       .out = allWritten,
       .expect = {{"out/removed_1.dat", ""},
                  {"out/changed_2.dat", "0123"},
                  {"out/added_3.dat", "45"}}},
      {.name = "extractDiff_changed_to_size_0_beyond_pack_end",
       .given = maps(kOld, MapBytes({Rec(1, 8, 5), Rec(2, 99999, 0)}), {{"out/", ""}}),
       .args = args,
       .out = Written(PrintedPath("out", "changed_2.dat")),
       .expect = {{"out/changed_2.dat", ""}}},
      {.name = "extractDiff_ids_0_and_largest",
       .given = maps(MapBytes({Rec(4294967295u, 8, 1)}), MapBytes({Rec(0, 8, 3)}), {{"out/", ""}}),
       .args = args,
       .out = Written(PrintedPath("out", "removed_4294967295.dat")) +
              Written(PrintedPath("out", "added_0.dat")),
       .expect = {{"out/removed_4294967295.dat", ""}, {"out/added_0.dat", "012"}}},
      {.name = "extractDiff_short_changed_entry_leaves_its_file_untouched",
       .given = maps(kOld, MapBytes({Rec(2, 25, 9)}),
                     {{"out/", ""}, {"out/changed_2.dat", "old content"}}),
       .args = args,
       .exitCode = 1,
       .out = Written(PrintedPath("out", "removed_1.dat")) + ReadFileFailed(source::kDiffing),
       .expect = {{"out/removed_1.dat", ""}}},
      {.name = "extractDiff_short_added_entry_after_the_others",
       .given = maps(kOld, MapBytes({Rec(2, 8, 4), Rec(3, 27, 2)}), {{"out/", ""}}),
       .args = args,
       .exitCode = 1,
       .out = Written(PrintedPath("out", "removed_1.dat")) +
              Written(PrintedPath("out", "changed_2.dat")) + ReadFileFailed(source::kDiffing),
       .expect = {{"out/removed_1.dat", ""}, {"out/changed_2.dat", "0123"}},
       .absent = {"out/added_3.dat"}},
      {.name = "extractDiff_missing_directory_fails_at_a_removed_entry",
       .given = pair,
       .args = args,
       .exitCode = 1,
       .out = WriteFileFailed(source::kDiffing),
       .absent = {"out"}},
      {.name = "extractDiff_missing_directory_fails_after_reading_a_changed_entry",
       .given = maps(MapBytes({Rec(2, 8, 3)}), MapBytes({Rec(2, 25, 9)}), {}),
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kDiffing),
       .absent = {"out"}},
      {.name = "extractDiff_missing_directory_at_a_changed_entry",
       .given = maps(MapBytes({Rec(2, 8, 3)}), MapBytes({Rec(2, 8, 4)}), {}),
       .args = args,
       .exitCode = 1,
       .out = WriteFileFailed(source::kDiffing),
       .absent = {"out"}},
      {.name = "extractDiff_added_file_cannot_be_opened",
       .given = with({{"out/added_3.dat/", ""}}),
       .args = args,
       .exitCode = 1,
       .out = Written(PrintedPath("out", "removed_1.dat")) +
              Written(PrintedPath("out", "changed_2.dat")) + WriteFileFailed(source::kDiffing),
       .expect = {{"out/removed_1.dat", ""}, {"out/changed_2.dat", "0123"}}},
      {.name = "extractDiff_damaged_second_map_writes_nothing",
       .given = maps(kOld, MapBytes({Rec(2, 8, 4), Rec(2, 12, 2)}), {{"out/", ""}}),
       .args = args,
       .exitCode = 1,
       .out = InvalidParam(source::kFileMap),
       .absent = {"out/removed_1.dat"}},
      // A link at a name made inside the directory is removed and a new file
      // put in its place: the pack it leads to is never written.
      {.name = "extractDiff_symlink_to_the_pack_is_replaced",
       .given = with({{"out/", ""}}),
       .args = args,
       .out = allWritten,
       .expect = {{"out/removed_1.dat", ""},
                  {"out/changed_2.dat", "0123"},
                  {"out/added_3.dat", "45"}},
       .absent = {"new.pf.partial"},
       .prepare = Symlink("../new.pf", "out/changed_2.dat"),
       .needs = {target::Feature::kSymbolicLinks}},
      {.name = "extractDiff_symlink_out_of_the_directory_is_replaced",
       .given = with({{"outside.txt", "keep"}, {"out/", ""}}),
       .args = args,
       .out = allWritten,
       .expect = {{"out/removed_1.dat", ""},
                  {"out/changed_2.dat", "0123"},
                  {"out/added_3.dat", "45"}},
       .prepare = Symlink("../outside.txt", "out/removed_1.dat"),
       .needs = {target::Feature::kSymbolicLinks}},
      {.name = "extractDiff_empty_directory_refused_before_reading",
       .given = {},
       .args = {"extractDiff", "old.hf", "new.hf", "new.pf", ""},
       .exitCode = 1,
       .out = "No destination directory given: name one, such as . for the current directory.\n" +
              InvalidParam(source::kDiffing),
       .err = ""},
  };
  // Each output file in turn is a second name of the pack (a hard link): the
  // name gets a file of its own, and the pack keeps its content for the
  // files after it.
  for (const std::string file : {"removed_1.dat", "changed_2.dat", "added_3.dat"}) {
    cases.push_back({.name = "extractDiff_" + file.substr(0, file.find('_')) + "_file_is_the_pack",
                     .given = with({{"out/", ""}}),
                     .args = args,
                     .out = allWritten,
                     .expect = {{"out/removed_1.dat", ""},
                                {"out/changed_2.dat", "0123"},
                                {"out/added_3.dat", "45"}},
                     .absent = {"out/" + file + ".partial"},
                     .prepare = HardLink("new.pf", "out/" + file)});
  }
  int row = 0;
  for (const DirectoryName& dir : DirectoryNames("changed_7.dat")) {
    cases.push_back(
        {.name = "extractDiff_name_rule_" + std::to_string(row++),
         .given = maps(MapBytes({Rec(7, 8, 1)}), MapBytes({Rec(7, 8, 5)}), {{dir.made, ""}}),
         .args = {"extractDiff", "old.hf", "new.hf", "new.pf", dir.text},
         .out = Written(dir.printed),
         .expect = {{dir.onDisk, "01234"}}});
  }
  return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(DiffFileMap, CliTest, ::testing::ValuesIn(DiffFileMapCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ExtractDiff, CliTest, ::testing::ValuesIn(ExtractDiffCases()), CaseName);

}  // namespace cli
