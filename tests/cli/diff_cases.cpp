// diffFileMap and extractDiff: the change listing, the files written for the
// changes, and what a failure leaves behind. diffArchive: the same, with
// changes found by the entries' bytes. hashFiles: each entry's digest,
// checked against xxhsum.
#include <cstdio>
#include <filesystem>

#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::Bytes;
using fixture::MapBytes;
using fixture::Rec;

// First line of a listing. It is expected even when no change follows, but not when the run fails,
// nor when the changes are written into a directory: there the output is the Written lines alone,
// or nothing.
const std::string kHeader = "ChangeType,ID\n";

// Map 2's pack: "0123456789abcdefghij" at offsets 8 to 27, the end of the file.
const Bytes kPack = fixture::HeadlessDigitsPack();

// ID 1 removed, ID 2 changed from 3 to 4 bytes ("0123"), ID 3 added ("45").
const Bytes kOld = MapBytes({Rec(1, 8, 5), Rec(2, 13, 3)});
// Rec takes ID, offset and size. The digits begin at offset 8, so offset 8 with size 4 reads
// "0123" and offset 12 with size 2 reads "45". ID 2 counts as changed for its size, not for its
// move from offset 13 to 8.
const Bytes kNew = MapBytes({Rec(2, 8, 4), Rec(3, 12, 2)});

// Interleaved changes: 5 removed, 6 changed, 7 unchanged, 8 removed in the
// old map; 9 added, 7, 6, 4 added in the new one.
const Bytes kOldMixed = MapBytes({Rec(5, 8, 1), Rec(6, 8, 2), Rec(7, 8, 1), Rec(8, 8, 1)});
// Walking the old map gives Removed 5, Changed 6 (size 2 to 3) and Removed 8; ID 7 moves from
// offset 8 to 20 at the same size and is left out. Walking the new map then gives Added 9 and
// Added 4. In the pack, ID 6 reads "234" from offset 10, ID 9 reads "0" from 8 and ID 4 reads "67"
// from 14.
const Bytes kNewMixed = MapBytes({Rec(9, 8, 1), Rec(7, 20, 1), Rec(6, 10, 3), Rec(4, 14, 2)});

// The line for one file written. The name must already be in printed form, so callers pass it
// through PrintedPath. Lines for files finished before a failure stay in the expected output,
// ahead of the error report.
std::string Written(const std::string& name) { return "Written " + name + "\n"; }

// This command is given two maps and no pack, so a change can show only as an ID present on one
// side or as a different size. Offsets need not point at anything real: Rec(2, 900, 3) still
// equals Rec(2, 13, 3).
std::vector<CliCase> DiffFileMapCases() {
  // The file names stay the same from case to case; only the content put under them, or its
  // absence, varies.
  const std::vector<std::string> args = {"diffFileMap", "old.hf", "new.hf"};
  // In the failing rows the output holds the error alone, without kHeader, even when the first map
  // is good and only the second is damaged: both maps must load before the listing starts.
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

// The rows pin down an order of steps. An empty directory text is refused before any map is looked
// for; then both maps load, the made names are compared with the files being read, and the pack is
// opened, even when nothing changed. After that each change is handled in turn: a removed entry
// gives an empty file, a changed or added one is read from the new pack. Map failures are reported
// under source::kFileMap, later ones under kDiffing.
std::vector<CliCase> ExtractDiffCases() {
  // The output directory "out" is not made by the command. Cases that need it put "out/" among
  // their given files, where the trailing slash stands for a directory; the others expect a write
  // failure.
  const std::vector<std::string> args = {"extractDiff", "old.hf", "new.hf", "new.pf", "out"};
  // There is no old pack here, because the command takes only the new one: the content of a
  // removed entry is not needed for its empty file. There is no output directory either, so the
  // case about a missing directory can use this list as it is.
  const std::vector<PathAndBytes> pair = {{"old.hf", kOld}, {"new.hf", kNew}, {"new.pf", kPack}};
  // Adds files to the standard three. It works on a copy, so what one row adds does not show up in
  // the next.
  auto with = [&](std::vector<PathAndBytes> extra) {
    std::vector<PathAndBytes> files = pair;
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  // Like with, but for cases that need other maps. The pack stays kPack, 28 bytes long, which
  // decides the short entries: offset 25 with size 9 would end at 34, and offset 27 with size 2 at
  // 29, one byte too far. An entry of size 0 at 99999 succeeds, since it has no bytes to read.
  const auto maps = [](const Bytes& oldMap, const Bytes& newMap, std::vector<PathAndBytes> extra) {
    std::vector<PathAndBytes> files = {{"old.hf", oldMap}, {"new.hf", newMap}, {"new.pf", kPack}};
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  // The order matters: removed and changed entries come in the old map's order, and added ones
  // follow in the new map's order.
  const std::string allWritten = Written(PrintedPath("out", "removed_1.dat")) +
                                 Written(PrintedPath("out", "changed_2.dat")) +
                                 Written(PrintedPath("out", "added_3.dat"));
  // Not const, since the loops below append to it. The failing rows fix what is left behind: files
  // completed before the failure remain. An entry is read before its file is opened, so with a
  // missing directory and a short entry the read error is the one reported, while a removed entry,
  // which reads nothing, reports the write error. A directory standing at out/added_3.dat makes
  // opening that one file fail after the first two are written.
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
      // A file being read under a name made inside the directory: refused
      // before any file is written.
      {.name = "extractDiff_into_its_own_pack_is_refused",
       .given = {{"old.hf", kOld}, {"new.hf", kNew}, {"out/", ""}, {"out/added_3.dat", kPack}},
       .args = {"extractDiff", "old.hf", "new.hf", "out/added_3.dat", "out"},
       .exitCode = 1,
       .out = PrintedPath("out", "added_3.dat") +
              " is the pack file out/added_3.dat, which is being read: name another "
              "destination.\n" +
              InvalidParam(source::kDiffing),
       .absent = {"out/removed_1.dat", "out/changed_2.dat"},
       .err = "arkiv: cannot write " + PrintedPath("out", "added_3.dat") +
              ": it is the pack file out/added_3.dat, which is being read\n"},
      {.name = "extractDiff_into_its_old_map_is_refused",
       .given = {{"out/", ""}, {"out/removed_1.dat", kOld}, {"new.hf", kNew}, {"new.pf", kPack}},
       .args = {"extractDiff", "out/removed_1.dat", "new.hf", "new.pf", "out"},
       .exitCode = 1,
       .out = PrintedPath("out", "removed_1.dat") +
              " is the file map out/removed_1.dat, which is being read: name another "
              "destination.\n" +
              InvalidParam(source::kDiffing),
       .absent = {"out/changed_2.dat", "out/added_3.dat"},
       .err = "arkiv: cannot write " + PrintedPath("out", "removed_1.dat") +
              ": it is the file map out/removed_1.dat, which is being read\n"},
      {.name = "extractDiff_empty_directory_refused_before_reading",
       .given = {},
       .args = {"extractDiff", "old.hf", "new.hf", "new.pf", ""},
       .exitCode = 1,
       .out = "No destination directory given: name one, such as . for the current directory.\n" +
              InvalidParam(source::kDiffing),
       .err = "arkiv: No destination directory given: name one, such as . for the current "
              "directory.\n"},
  };
  // Each output file in turn is a second name of the pack (a hard link): the
  // name gets a file of its own, and the pack keeps its content for the
  // files after it.
  for (const std::string file : {"removed_1.dat", "changed_2.dat", "added_3.dat"}) {
    // The part before the underscore goes into the case name, so "removed_1.dat" gives
    // extractDiff_removed_file_is_the_pack. The expected contents show whether the link was
    // broken: emptying removed_1.dat through it would empty the pack too, and "0123" and "45"
    // could no longer be read.
    cases.push_back({.name = "extractDiff_" + file.substr(0, file.find('_')) + "_file_is_the_pack",
                     .given = with({{"out/", ""}}),
                     .args = args,
                     .out = allWritten,
                     .expect = {{"out/removed_1.dat", ""},
                                {"out/changed_2.dat", "0123"},
                                {"out/added_3.dat", "45"}},
                     .prepare = HardLink("new.pf", "out/" + file)});
  }
  // Numbers the rows, because a directory's text may hold characters that a test name cannot.
  int row = 0;
  // One case for each way of writing a directory. The row's made is created beforehand, text is
  // passed as the argument, printed is the path expected in the Written line, and onDisk is where
  // the file must then be found.
  for (const DirectoryName& dir : DirectoryNames("changed_7.dat")) {
    // ID 7 grows from 1 to 5 bytes, so the only change is changed_7.dat, the name handed to
    // DirectoryNames above. It must hold the 5 digits from offset 8, "01234".
    cases.push_back(
        {.name = "extractDiff_name_rule_" + std::to_string(row++),
         .given = maps(MapBytes({Rec(7, 8, 1)}), MapBytes({Rec(7, 8, 5)}), {{dir.made, ""}}),
         .args = {"extractDiff", "old.hf", "new.hf", "new.pf", dir.text},
         .out = Written(dir.printed),
         .expect = {{dir.onDisk, "01234"}}});
  }
  return cases;
}

// A pack: 8 bytes that are not the pack header (so that no lead block is
// looked for before an entry: see fixture::HeadlessDigitsPack), then `data`
// from offset 8.
Bytes Pack(const Bytes& data) { return "no head " + data; }

// The old archive: "hello" (ID 1) at 8, "world" (ID 2) at 13, "0123" (ID 3)
// at 18, and an entry of size 0 (ID 4) that points far past the end.
const Bytes kOldPack = Pack("helloworld0123");
// The same data behind the pack header, which a map read of it takes for a
// map of no entries followed by 14 bytes.
const Bytes kHeadedOldPack = fixture::U32(16) + fixture::U32(0) + "helloworld0123";
// The entries follow each other without gaps: 8 + 5 = 13, 13 + 5 = 18, 18 + 4 = 22, the pack size
// that the error messages quote. kHeadedOldPack also has 8 bytes in front, so the same offsets fit
// it. The 14 bytes of data after that header are the 14 named in the pack_given_as_a_map message.
const Bytes kOldMap = MapBytes({Rec(1, 8, 5), Rec(2, 13, 5), Rec(3, 18, 4), Rec(4, 99999, 0)});

// The unnamed namespace keeps this apart from the function of the same name in the diagnostics
// cases. The directory exists in each case that uses it, so no text for a missing directory is
// needed here.
std::string NoFile() { return target::SystemText(target::SystemError::kNoSuchFile); }

// Entries are matched by ID and compared by size and content, which needs a pack for each side.
// Both packs must cover their entries before a result counts: in short_old_pack ID 2 has 50 bytes
// against 5, a difference the sizes alone would show, yet the run fails because 13 + 50 = 63
// passes the 22 bytes of the pack.
std::vector<CliCase> DiffArchiveCases() {
  const std::vector<std::string> args = {"diffArchive", "old.hf", "old.pf", "new.hf", "new.pf"};
  // The same command with a directory as its last argument. That switches the output from the
  // listing to files and Written lines, without kHeader, so a run that finds no change prints
  // nothing.
  std::vector<std::string> toOut = args;
  toOut.push_back("out");
  // Sets a new archive against the standard old one, with further files if a case needs them.
  // Cases that need a different old side, or leave one of the four files out, list their files
  // themselves.
  const auto against = [](const Bytes& newMap, const Bytes& newPack,
                          std::vector<PathAndBytes> extra = {}) {
    std::vector<PathAndBytes> files = {
        {"old.hf", kOldMap}, {"old.pf", kOldPack}, {"new.hf", newMap}, {"new.pf", newPack}};
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  // ID 2 rewritten at its size: only its bytes tell.
  const Bytes sameSizeMap = MapBytes({Rec(1, 8, 5), Rec(2, 13, 5), Rec(3, 18, 4), Rec(4, 0, 0)});
  // Only the byte at offset 14 differs, "o" against "O", inside ID 2 at 13 to 17. ID 4 also moves
  // from 99999 to 0 in the map, but with size 0 it has no bytes that could differ, so only
  // Changed,2 is expected.
  const Bytes sameSizePack = Pack("hellowOrld0123");
  // Large entries that differ only in their last byte, after more than a
  // piece of a read.
  const Bytes big = fixture::Pattern((std::size_t{1} << 20) + 300);
  // A copy of the same length, 1048576 + 300 = 1048876 bytes, so that neither size nor offset
  // gives the change away.
  Bytes bigChanged = big;
  // Flipping the lowest bit makes the byte differ whatever its value was, where assigning a fixed
  // value might happen to match it. The cast is there because the operation yields an int.
  bigChanged.back() = static_cast<char>(bigChanged.back() ^ 1);
  // One map serves both archives, so the maps are identical and a difference can come only from
  // reading the packs to the end of the entry.
  const Bytes bigMap = MapBytes({Rec(9, 8, static_cast<std::uint32_t>(big.size()))});
  // Shared by the two short pack cases, which both place ID 2 at offset 13 with size 50. Each adds
  // the name of the pack that is too short, which shows that the right side is blamed.
  const std::string pastEnd = "arkiv: cannot read 50 bytes at offset 13 of ";
  // In the case with moved entries, "0123" sits at 8, "world" at 20 and "hello" at 30 of the new
  // pack, matching its map, and the # bytes between belong to no entry. In pack_given_as_a_map the
  // header gives a valid map with a count of 0, so the rejection comes from the bytes left over
  // and is reported under kDiffing, not under kFileMap as a bad magic number is.
  return {
      {.name = "same_size_change_found_by_its_bytes",
       .given = against(sameSizeMap, sameSizePack),
       .args = args,
       .out = kHeader + "Changed,2\n"},
      {.name = "same_size_change_in_a_large_entry_past_the_first_piece",
       .given = {{"old.hf", bigMap},
                 {"old.pf", Pack(big)},
                 {"new.hf", bigMap},
                 {"new.pf", Pack(bigChanged)}},
       .args = args,
       .out = kHeader + "Changed,9\n"},
      {.name = "large_entries_alike",
       .given =
           {{"old.hf", bigMap}, {"old.pf", Pack(big)}, {"new.hf", bigMap}, {"new.pf", Pack(big)}},
       .args = args,
       .out = kHeader},
      // The same bytes elsewhere in the pack, in another order of the map,
      // with other bytes between them and a header of another kind: nothing
      // outside the entries counts.
      {.name = "moved_entries_gaps_and_odd_lead_bytes_are_no_change",
       .given = against(MapBytes({Rec(3, 8, 4), Rec(4, 7, 0), Rec(2, 20, 5), Rec(1, 30, 5)}),
                        "JUNKJUNK0123########world#####hello##"),
       .args = args,
       .out = kHeader},
      {.name = "sizes_differ",
       .given =
           against(MapBytes({Rec(1, 8, 4), Rec(2, 13, 5), Rec(3, 18, 4), Rec(4, 8, 1)}), kOldPack),
       .args = args,
       .out = kHeader + "Changed,1\nChanged,4\n"},
      {.name = "removed_in_the_old_order_then_added_in_the_new",
       .given =
           against(MapBytes({Rec(7, 8, 2), Rec(3, 18, 4), Rec(1, 8, 5), Rec(6, 10, 1)}), kOldPack),
       .args = args,
       .out = kHeader + "Removed,2\nRemoved,4\nAdded,7\nAdded,6\n"},
      {.name = "pair_against_itself",
       .given = {{"old.hf", kOldMap}, {"old.pf", kOldPack}},
       .args = {"diffArchive", "old.hf", "old.pf", "old.hf", "old.pf"},
       .out = kHeader},
      {.name = "pair_against_itself_by_other_names",
       .given = {{"old.hf", kOldMap}, {"old.pf", kOldPack}},
       .args = args,
       .out = kHeader,
       .prepare =
           [](const std::string& dir) {
             // Two links are needed and .prepare holds a single callable, so this lambda runs
             // both. HardLink only builds the action; the second pair of parentheses performs it
             // in the case's directory.
             HardLink("old.hf", "new.hf")(dir);
             // The existing name comes first and the new one second. A hard link needs its target
             // to exist, so old.hf and old.pf must be in place before this runs.
             HardLink("old.pf", "new.pf")(dir);
           }},
      {.name = "empty_maps",
       .given = against(MapBytes({}), Pack("")),
       .args = {"diffArchive", "new.hf", "new.pf", "new.hf", "new.pf"},
       .out = kHeader},
      {.name = "short_old_pack",
       .given = {{"old.hf", MapBytes({Rec(1, 8, 5), Rec(2, 13, 50)})},
                 {"old.pf", kOldPack},
                 {"new.hf", kOldMap},
                 {"new.pf", kOldPack}},
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kDiffing),
       .err = pastEnd + "old.pf: the file holds 22 bytes\n"},
      // Checked before anything is written: not even the removed entry's
      // empty file appears.
      {.name = "short_new_pack_writes_nothing",
       .given = against(MapBytes({Rec(2, 13, 50)}), kOldPack, {{"out/", ""}}),
       .args = toOut,
       .exitCode = 1,
       .out = ReadFileFailed(source::kDiffing),
       .absent = {"out/removed_1.dat"},
       .err = pastEnd + "new.pf: the file holds 22 bytes\n"},
      {.name = "missing_old_pack",
       .given = {{"old.hf", kOldMap}, {"new.hf", kOldMap}, {"new.pf", kOldPack}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kDiffing),
       .err = "arkiv: cannot open old.pf: " + NoFile() + "\n"},
      {.name = "missing_new_pack_even_with_nothing_to_read",
       .given = {{"old.hf", MapBytes({})}, {"old.pf", Pack("")}, {"new.hf", MapBytes({})}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kDiffing),
       .err = "arkiv: cannot open new.pf: " + NoFile() + "\n"},
      {.name = "missing_new_map",
       .given = {{"old.hf", kOldMap}, {"old.pf", kOldPack}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .err = "arkiv: cannot open new.hf: " + NoFile() + "\n"},
      {.name = "damaged_old_map",
       .given = {{"old.hf", MapBytes({Rec(1, 8, 5)}, 17)},
                 {"new.hf", kOldMap},
                 {"new.pf", kOldPack}},
       .args = args,
       .exitCode = 1,
       .out = "old.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap)},
      // The pack given as the second map reads as an empty map, which would
      // list every entry as removed.
      {.name = "pack_given_as_a_map",
       .given = {{"old.hf", kOldMap}, {"old.pf", kHeadedOldPack}, {"out/", ""}},
       .args = {"diffArchive", "old.hf", "old.pf", "old.pf", "old.pf", "out"},
       .exitCode = 1,
       .out = "old.pf is not a valid file map (it holds 14 bytes after its last record, as a "
              "pack file given in its place would).\n" +
              InvalidFileFormat(source::kDiffing),
       .absent = {"out/removed_1.dat"},
       .err = "arkiv: cannot load old.pf: it holds 14 bytes after its last record\n"},
      {.name = "into_a_directory_as_extractDiff_writes",
       .given = against(MapBytes({Rec(2, 13, 5), Rec(3, 18, 4), Rec(5, 8, 3)}), sameSizePack,
                        {{"out/", ""}, {"out/changed_2.dat", "old content"}}),
       .args = toOut,
       .out = Written(PrintedPath("out", "removed_1.dat")) +
              Written(PrintedPath("out", "changed_2.dat")) +
              Written(PrintedPath("out", "removed_4.dat")) +
              Written(PrintedPath("out", "added_5.dat")),
       .expect = {{"out/removed_1.dat", ""},
                  {"out/changed_2.dat", "wOrld"},
                  {"out/removed_4.dat", ""},
                  {"out/added_5.dat", "hel"}}},
      {.name = "into_a_directory_that_holds_its_old_pack_is_refused",
       .given = {{"old.hf", kOldMap},
                 {"out/", ""},
                 {"out/removed_4.dat", kOldPack},
                 {"new.hf", MapBytes({Rec(2, 13, 5), Rec(3, 18, 4), Rec(5, 8, 3)})},
                 {"new.pf", sameSizePack}},
       .args = {"diffArchive", "old.hf", "out/removed_4.dat", "new.hf", "new.pf", "out"},
       .exitCode = 1,
       .out = PrintedPath("out", "removed_4.dat") +
              " is the pack file out/removed_4.dat, which is being read: name another "
              "destination.\n" +
              InvalidParam(source::kDiffing),
       .absent = {"out/removed_1.dat", "out/changed_2.dat", "out/added_5.dat"},
       .err = "arkiv: cannot write " + PrintedPath("out", "removed_4.dat") +
              ": it is the pack file out/removed_4.dat, which is being read\n"},
      {.name = "into_a_directory_nothing_when_nothing_changed",
       .given = {{"old.hf", kOldMap}, {"old.pf", kOldPack}, {"out/", ""}},
       .args = {"diffArchive", "old.hf", "old.pf", "old.hf", "old.pf", "out"},
       .out = ""},
      {.name = "into_a_missing_directory",
       .given = against(sameSizeMap, sameSizePack),
       .args = toOut,
       .exitCode = 1,
       .out = WriteFileFailed(source::kDiffing),
       .absent = {"out"}},
      {.name = "into_an_empty_directory_text",
       .given = against(sameSizeMap, sameSizePack),
       .args = {"diffArchive", "old.hf", "old.pf", "new.hf", "new.pf", ""},
       .exitCode = 1,
       .out = "No destination directory given: name one, such as . for the current directory.\n" +
              InvalidParam(source::kDiffing)},
      // A name made in the directory that is a second name of the old pack
      // gets a file of its own: the pack keeps its bytes.
      {.name = "into_a_directory_where_a_name_is_the_old_pack",
       .given = against(sameSizeMap, sameSizePack, {{"out/", ""}}),
       .args = toOut,
       .out = Written(PrintedPath("out", "changed_2.dat")),
       .expect = {{"out/changed_2.dat", "wOrld"}, {"old.pf", kOldPack}},
       .prepare = HardLink("old.pf", "out/changed_2.dat")},
  };
}

// Failures and the empty map; digests are checked in the test below. In the short pack case ID 1
// lies wholly inside the pack, yet neither its line nor the heading is expected, so the pack is
// checked before anything is printed. With an empty map the pack may be missing, unlike in
// diffArchive, which opens both packs even with nothing to read.
std::vector<CliCase> HashFilesCases() {
  const std::vector<std::string> args = {"hashFiles", "a.hf", "a.pf"};
  // A bad magic number is reported under source::kFileMap, but a pack given as the map under
  // kHashing: its header passes as a map of 0 records, and the 14 bytes after it give it away.
  return {
      {.name = "hashFiles_short_pack_prints_no_line",
       .given = {{"a.hf", MapBytes({Rec(1, 8, 5), Rec(2, 13, 50)})}, {"a.pf", kOldPack}},
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kHashing),
       .err = "arkiv: cannot read 50 bytes at offset 13 of a.pf: the file holds 22 bytes\n"},
      {.name = "hashFiles_missing_pack",
       .given = {{"a.hf", kOldMap}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kHashing),
       .err = "arkiv: cannot open a.pf: " + NoFile() + "\n"},
      {.name = "hashFiles_empty_map_needs_no_pack",
       .given = {{"a.hf", MapBytes({})}},
       .args = args,
       .out = "ID,Size,XXH128\n"},
      {.name = "hashFiles_pack_given_as_the_map",
       .given = {{"a.pf", kHeadedOldPack}},
       .args = {"hashFiles", "a.pf", "a.pf"},
       .exitCode = 1,
       .out = "a.pf is not a valid file map (it holds 14 bytes after its last record, as a pack "
              "file given in its place would).\n" +
              InvalidFileFormat(source::kHashing),
       .err = "arkiv: cannot load a.pf: it holds 14 bytes after its last record\n"},
      {.name = "hashFiles_damaged_map",
       .given = {{"a.hf", MapBytes({Rec(1, 8, 5)}, 17)}, {"a.pf", kOldPack}},
       .args = args,
       .exitCode = 1,
       .out = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap)},
  };
}

// Every length class of the hash (empty, 1-3, 4-8, 9-16, 17-128, 129-240,
// longer) and an entry of more than one piece of a read, each extracted
// and hashed by xxhsum: hashFiles must print what xxhsum prints, in map
// order, for entries laid out as arkiv writes them and for a map that
// points into the pack out of order.
TEST(CliHashFiles, AgreesWithXxhsumOfEachExtractedEntry) {
  std::vector<fixture::Entry> entries;
  // Above 2147483647, the largest signed 32-bit value, so an ID printed as a signed number would
  // come out negative and fail the comparison.
  std::uint32_t id = 3000000000u;
  // The list type is written out because the literals are int while the shifted values are
  // std::size_t, and a plain braced list of mixed types would not compile.
  for (const std::size_t size : std::initializer_list<std::size_t>{
           0, 1, 3, 4, 8, 9, 16, 17, 128, 129, 240, 241, 1024, 65536 + 7,
           (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) + 5}) {
    // Each entry starts up to 6 bytes into the pattern, and the extra length makes up for what is
    // cut off. The second ID, 3820130827, leaves 2 when divided by 7, so Pattern(3) loses 2 bytes
    // and the wanted single byte remains.
    entries.push_back({id, fixture::Pattern(size + id % 7).substr(id % 7)});
    // Unsigned arithmetic wraps at 2^32, so 3000000000 becomes 3820130827 and then 971112024. The
    // IDs do not rise steadily, so output sorted by ID instead of kept in map order would fail.
    id = id * 7 + 11;
  }
  const fixture::Pair pair = fixture::BuildPair(entries);
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "a.hf", pair.map);
  fixture::WriteFile(dir / "a.pf", pair.pack);
  // Must come before the extraction, which does not create a missing destination directory but
  // fails.
  std::filesystem::create_directory(dir / "out");
  // The scratch directory is passed along with the arguments, which name the files relative to it.
  const Result hashed = cli::Run({"hashFiles", "a.hf", "a.pf"}, dir.Path());
  ASSERT_EQ(hashed.exitCode, 0) << hashed.out << hashed.err;
  ASSERT_EQ(cli::Run({"extractAllFiles", "a.hf", "a.pf", "out"}, dir.Path()).exitCode, 0);

  std::string expected = "ID,Size,XXH128\n";
  // Goes through the entries in the order given to BuildPair, which is the order in which the
  // lines are expected.
  for (const fixture::Entry& entry : entries) {
    const std::string file = dir / ("out/file_" + std::to_string(entry.id) + ".dat");
    // Confirms the extracted file first, so that an extraction error is not mistaken for a wrong
    // digest.
    ASSERT_EQ(fixture::ReadFile(file), entry.data);
    // -H2 selects the 128-bit XXH3 hash, the one named in the heading. The quotes keep a space in
    // the scratch path from splitting it into two arguments.
    const std::string command = "xxhsum -H2 '" + file + "'";
    // popen starts a shell, so it can succeed even where xxhsum is not installed. That shows only
    // in the exit status read by pclose.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // 128 bits make 32 hexadecimal digits, and one more char holds the terminating zero.
    char digest[33] = {};
    // Reading stops at the blank after the digest, so the file name xxhsum prints next is ignored.
    // The width of 32 keeps the read inside the buffer.
    const int read = std::fscanf(pipe, "%32s", digest);
    // Checked before the count of items read, so a missing or failing xxhsum is reported with its
    // command. Closing first also means that a failed read does not leave the pipe open.
    ASSERT_EQ(::pclose(pipe), 0) << command;
    ASSERT_EQ(read, 1);
    expected +=
        std::to_string(entry.id) + "," + std::to_string(entry.data.size()) + "," + digest + "\n";
  }
  // Comparing the whole text at once also catches missing, extra or reordered lines.
  EXPECT_EQ(hashed.out, target::Output(expected));
}

}  // namespace

// GoogleTest calls the case functions when it registers parameterized tests, on initialization in
// main. By then the constants above that the rows use, such as kOldMap and kPack, have been
// constructed.
INSTANTIATE_TEST_SUITE_P(DiffFileMap, CliTest, ::testing::ValuesIn(DiffFileMapCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ExtractDiff, CliTest, ::testing::ValuesIn(ExtractDiffCases()), CaseName);
// These rows carry no command in their names, so the prefix is what tells them apart from other
// tables in a test report. Names need to be unique only within one prefix.
INSTANTIATE_TEST_SUITE_P(DiffArchive, CliTest, ::testing::ValuesIn(DiffArchiveCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(HashFiles, CliTest, ::testing::ValuesIn(HashFilesCases()), CaseName);

}  // namespace cli
