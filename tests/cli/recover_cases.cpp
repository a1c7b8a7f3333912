// recoverArchive over hand-made leftover states: each kind that a rewrite or
// an extraction leaves alone, the combinations a crash can leave, the
// arguments swapped, another archive's leftovers, and files at the leftover
// names that are not arkiv's. Each row checks the status, the lines and
// every file; a row that must change nothing lists no file as changed.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

// `why` comes without a full stop and the line break is added here, so calls can be joined in the
// order in which the deletions must be reported.
std::string Removed(const std::string& path, const std::string& why) {
  return "Removed " + path + ": " + why + "\n";
}
// Expected for the map's and the pack's lock file alike, whether it is empty, cut or complete; the
// ".lock.new" names have a reason of their own, written out in their rows.
const std::string kLockWhy =
    "the lock file of a rewrite that was interrupted before it replaced this file";
const std::string kOldWhy =
    "the second name of the file map that a rewrite keeps until its pack file is in place";
// `which` is "old" or "new". Rows that restore the old map do not use this: they expect the rename
// of a.hf and then a line for the pack file alone.
std::string KeptPair(const std::string& which) {
  return "Kept a.hf: the file map of the " + which + " pair\nKept a.pf: the pack file of the " +
         which + " pair\n";
}
const std::string kRenamedPack =
    "Renamed a.pf.lock to a.pf: the new pack file of the interrupted rewrite, which the file map "
    "in place belongs to\n";
// Printed before kRenamedPack when both new files still have their lock names, so the pack file is
// called complete here, not in place.
const std::string kRenamedMap =
    "Renamed a.hf.lock to a.hf: the new file map of the interrupted rewrite, whose pack file is "
    "complete\n";
// The rename puts the kept copy at a.hf and uses up the second name, so no removal of
// a.hf.lock.old is expected beside this line.
const std::string kRestoredMap =
    "Renamed a.hf.lock.old to a.hf: the file map from before the interrupted rewrite, which the "
    "pack file in place belongs to\n";

// Ends with the write error, where the refusals of pairs that do not fit end with the format
// error. It applies even if the rest could be recovered: three of its rows start from `between`,
// which alone rolls forward.
std::string NotArkivs(const std::string& path, const std::string& what) {
  return path + " is not what an interrupted rewrite leaves: " + what +
         ". It was left alone, and nothing was changed; move it out of the way, then run "
         "recoverArchive again.\n" +
         WriteFileFailed(source::kRecover);
}
// `why` comes without its full stop. A whole old pair does not prevent this refusal: with an
// a.pf.lock of 826 bytes beside a map whose entries end at byte 554, the lock file has to stay.
std::string Misfit(const std::string& why) {
  return why + ". Nothing was changed: recoverArchive puts in place only what fits.\n" +
         InvalidFileFormat(source::kRecover);
}

// Names one obstacle on each side, the old pair's first. The closing sentence also stands in
// Misfit, so a change of its wording has to be made in both.
std::string Neither(const std::string& oldWhy, const std::string& newWhy) {
  return "Neither the old pair nor the new one is whole: " + oldWhy + ", and " + newWhy +
         ". Nothing was changed: recoverArchive puts in place only what fits.\n" +
         InvalidFileFormat(source::kRecover);
}

// An entry of `size` bytes at `offset` that a pack of `packSize` bytes ends
// before.
std::string PastEnd(const std::string& entry, std::size_t offset, std::size_t size,
                    std::size_t packSize) {
  // For the cut pack file this gives offset 558 and size 3 against 559 bytes: the entry would end
  // at 561, two bytes too far. No full stop follows, because the text goes inside the sentences of
  // Misfit and Neither.
  return entry + ": offset " + std::to_string(offset) + " and size " + std::to_string(size) +
         " reach past the end of the pack file (" + std::to_string(packSize) + " bytes)";
}

std::vector<CliCase> RecoverCases() {
  // A pack file has 8 bytes of header, then 268 spaces before each entry's data. So "hello" lies
  // at 276 to 281 and "world" at 549 to 554, where the file ends; the numbers in the expected
  // lines follow from this.
  const fixture::Pair older = fixture::BuildPair({{7, "hello"}, {9, "world"}});
  // The same IDs with other sizes: "new" starts at 276 + 14 + 268 = 558 and the pack ends at 561.
  // The lengths have to differ from those of `older`, or a map would fit the other pair's pack.
  const fixture::Pair newer = fixture::BuildPair({{7, "a longer hello"}, {9, "new"}});
  // Begins with the same two entries as `older`, so the older map finds all its data in this pack
  // and only the length shows the mismatch, 826 bytes against 554. The other way round, this map
  // looks for entry 2 at 822, past the older pack's end.
  const fixture::Pair other = fixture::BuildPair({{7, "hello"}, {9, "world"}, {11, "more"}});
  // At 278 bytes this pack is too short even for the first entry of `older`, which needs 276 to
  // 281, so the old pair fails although both its files exist.
  const fixture::Pair smaller = fixture::BuildPair({{7, "hi"}});
  // 559 of 561 bytes: header and first entry are intact, so it still counts as a pack file that a
  // rewrite was writing, but entry 1 reaches past its end. Plain text at a lock name is refused as
  // not arkiv's instead.
  const std::string newerCut = newer.pack.substr(0, newer.pack.size() - 2);
  const std::vector<PathAndBytes> oldPair = {{"a.hf", older.map}, {"a.pf", older.pack}};
  const std::vector<PathAndBytes> newPair = {{"a.hf", newer.map}, {"a.pf", newer.pack}};
  // Takes the lists by value, so the shared pairs stay unchanged for the next row. The types are
  // spelled out because a braced list cannot be passed to an `auto` parameter.
  const auto with = [](std::vector<PathAndBytes> files, std::vector<PathAndBytes> more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  // The new file map in place, its pack file in "<pack>.lock", the old map
  // kept under its second name: killed between the two renames.
  const std::vector<PathAndBytes> between = {{"a.hf", newer.map},
                                             {"a.pf", older.pack},
                                             {"a.pf.lock", newer.pack},
                                             {"a.hf.lock.old", older.map}};
  // Successful rows check the whole list, so a recovery that leaves a file under one of these
  // names fails even if the row did not start with that file. Refusals do not use it, since their
  // leftovers have to stay.
  const std::vector<std::string> noLeftover = {"a.hf.lock",     "a.pf.lock",     "a.hf.lock.old",
                                               "a.hf.lock.new", "a.pf.lock.new", "a.pf.partial"};

  // Members must follow the order in which CliCase declares them, or the designated initializers
  // do not compile. A given name ending in a slash is a directory. As a trace, in
  // between_renames_with_a_short_new_pack_rolls_back the map in place needs 561 bytes and
  // a.pf.lock has 559, while the map in a.hf.lock.old fits the 554 bytes of a.pf: the cut pack
  // file goes first, then the old map returns.
  std::vector<CliCase> cases = {
      {.name = "nothing_to_recover",
       .given = oldPair,
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = "Nothing to recover: no rewrite of a.hf and a.pf was interrupted.\n"},
      {.name = "map_lock_empty",
       .given = with(oldPair, {{"a.hf.lock", ""}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.hf.lock", kLockWhy) + KeptPair("old"),
       .absent = noLeftover},
      // Killed after the lock file was linked in, before its second name
      // was removed: two names of one file, locked once.
      {.name = "map_lock_still_under_its_second_name",
       .given = with(oldPair, {{"a.hf.lock", ""}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.hf.lock.new",
                      "the second name of a lock file that an interrupted run was making") +
              Removed("a.hf.lock", kLockWhy) + KeptPair("old"),
       .absent = noLeftover,
       .prepare = HardLink("a.hf.lock", "a.hf.lock.new")},
      {.name = "both_locks_partly_written",
       .given = with(oldPair, {{"a.hf.lock", newer.map.substr(0, 20)}, {"a.pf.lock", newerCut}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.pf.lock", kLockWhy) + Removed("a.hf.lock", kLockWhy) + KeptPair("old"),
       .absent = noLeftover},
      // Both pairs whole: the old one is kept, and the pack file's lock file
      // goes first, so that no step of it leaves "<pack>.lock" alone.
      {.name = "both_locks_and_the_old_map_before_the_first_rename",
       .given = with(oldPair, {{"a.hf.lock", newer.map}, {"a.pf.lock", newer.pack}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.pf.lock", kLockWhy) + Removed("a.hf.lock.old", kOldWhy) +
              Removed("a.hf.lock", kLockWhy) + KeptPair("old"),
       .absent = noLeftover,
       .prepare = HardLink("a.hf", "a.hf.lock.old")},
      // Only the new pair whole: it is put in place, in a rewrite's order.
      {.name = "both_locks_whole_without_the_map_roll_forward",
       .given = {{"a.pf", older.pack}, {"a.hf.lock", newer.map}, {"a.pf.lock", newer.pack}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = kRenamedMap + kRenamedPack + KeptPair("new"),
       .expect = newPair,
       .absent = noLeftover},
      {.name = "both_locks_whole_without_the_pack_roll_forward",
       .given = {{"a.hf", older.map}, {"a.hf.lock", newer.map}, {"a.pf.lock", newer.pack}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = kRenamedMap + kRenamedPack + KeptPair("new"),
       .expect = newPair,
       .absent = noLeftover},
      {.name = "both_locks_beside_another_archives_pack_roll_forward",
       .given = {{"a.hf", older.map},
                 {"a.pf", smaller.pack},
                 {"a.hf.lock", newer.map},
                 {"a.pf.lock", newer.pack}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = kRenamedMap + kRenamedPack + KeptPair("new"),
       .expect = newPair,
       .absent = noLeftover},
      // A rewrite into new files started from no pair at all: that is kept.
      {.name = "both_locks_of_a_pair_into_new_files_removed",
       .given = {{"a.hf.lock", newer.map}, {"a.pf.lock", newer.pack}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.pf.lock", kLockWhy) + Removed("a.hf.lock", kLockWhy),
       .absent = {"a.hf", "a.pf", "a.hf.lock", "a.pf.lock"}},
      {.name = "neither_pair_whole_changes_nothing",
       .given = {{"a.pf", older.pack}, {"a.hf.lock", newer.map}, {"a.pf.lock", newerCut}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = Neither("a.hf does not exist", PastEnd("entry 1 (ID 9) of a.pf.lock",
                                                     newer.pack.size() - 3, 3, newerCut.size())),
       .err = "arkiv: cannot recover a.hf and a.pf: neither the old pair nor the new one is "
              "whole\n"},
      {.name = "neither_pair_whole_without_a_pack_lock",
       .given = {{"a.pf", older.pack}, {"a.hf.lock", newer.map}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = Neither("a.hf does not exist", "a.pf.lock does not exist")},
      {.name = "between_renames_rolls_forward",
       .given = between,
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = kRenamedPack + Removed("a.hf.lock.old", kOldWhy) + KeptPair("new"),
       .expect = newPair,
       .absent = noLeftover},
      {.name = "between_renames_without_a_second_name_rolls_forward",
       .given = {{"a.hf", newer.map}, {"a.pf", older.pack}, {"a.pf.lock", newer.pack}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = kRenamedPack + KeptPair("new"),
       .expect = newPair,
       .absent = noLeftover},
      {.name = "between_renames_with_a_short_new_pack_rolls_back",
       .given = {{"a.hf", newer.map},
                 {"a.pf", older.pack},
                 {"a.pf.lock", newerCut},
                 {"a.hf.lock.old", older.map}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.pf.lock", kLockWhy) + kRestoredMap +
              "Kept a.pf: the pack file of the old pair\n",
       .expect = oldPair,
       .absent = noLeftover},
      {.name = "old_map_after_both_renames",
       .given = with(newPair, {{"a.hf.lock.old", older.map}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.hf.lock.old", kOldWhy) + KeptPair("new"),
       .absent = noLeftover},
      {.name = "old_map_after_the_map_was_put_back_halfway",
       .given = {{"a.hf", newer.map}, {"a.pf", older.pack}, {"a.hf.lock.old", older.map}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = kRestoredMap + "Kept a.pf: the pack file of the old pair\n",
       .expect = oldPair,
       .absent = noLeftover},
      {.name = "emptied_pack_lock_alone",
       .given = with(oldPair, {{"a.pf.lock", ""}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.pf.lock", kLockWhy) + KeptPair("old"),
       .absent = noLeftover},
      {.name = "unnamed_lock_files_and_a_partial_extraction",
       .given =
           with(oldPair, {{"a.hf.lock.new", ""}, {"a.pf.lock.new", ""}, {"a.pf.partial", "hel"}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .out = Removed("a.pf.partial",
                      "the partial copy of an entry that an interrupted extraction over the pack "
                      "file wrote") +
              Removed("a.pf.lock.new",
                      "the second name of a lock file that an interrupted run was making") +
              Removed("a.hf.lock.new",
                      "the second name of a lock file that an interrupted run was making"),
       .absent = noLeftover},
      {.name = "swapped_arguments_change_nothing",
       .given = between,
       .args = {"recoverArchive", "a.pf", "a.hf"},
       .exitCode = 1,
       .out = "a.pf is not a valid file map (it holds " + std::to_string(older.pack.size() - 8) +
              " bytes after its last record, as a pack file given in its place would).\n" +
              InvalidFileFormat(source::kRecover),
       .err = "arkiv: cannot load a.pf: it holds " + std::to_string(older.pack.size() - 8) +
              " bytes after its last record\n"},
      {.name = "another_archives_pack_lock",
       .given = with(oldPair, {{"a.pf.lock", other.pack}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = Misfit("a.pf.lock holds " + std::to_string(other.pack.size()) +
                     " bytes, but the entries end at byte " + std::to_string(older.pack.size()) +
                     ": it is not a complete pack file of this map")},
      {.name = "another_archives_old_map",
       .given = {{"a.hf", newer.map},
                 {"a.pf", older.pack},
                 {"a.pf.lock", newerCut},
                 {"a.hf.lock.old", other.map}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out =
           Misfit(PastEnd("entry 2 (ID 11) of a.pf", other.pack.size() - 4, 4, older.pack.size()) +
                  ", which the file map kept as a.hf.lock.old does not fit")},
      {.name = "another_archives_pack_given",
       .given = {{"a.hf", older.map}, {"a.pf", smaller.pack}, {"a.hf.lock", ""}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = Neither(PastEnd("entry 0 (ID 7) of a.pf", 276, 5, smaller.pack.size()),
                      "a.pf.lock does not exist")},
      {.name = "directory_at_a_lock_name",
       .given = with(between, {{"a.hf.lock/", ""}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = NotArkivs("a.hf.lock", "it is not a regular file"),
       .err = "arkiv: cannot recover a.hf and a.pf: a.hf.lock is not arkiv's: it is not a regular "
              "file\n"},
      {.name = "text_at_a_lock_name",
       .given = with(between, {{"a.pf.lock.new", "notes"}}),
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = NotArkivs("a.pf.lock.new", "it is neither a file map nor a pack file")},
      {.name = "pack_lock_that_is_the_pack",
       .given = oldPair,
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = NotArkivs("a.pf.lock", "it is a.pf itself, under another name"),
       .prepare = HardLink("a.pf", "a.pf.lock")},
      {.name = "old_map_that_is_the_pack",
       .given = {{"a.hf", newer.map}, {"a.pf", older.pack}, {"a.pf.lock", newer.pack}},
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = NotArkivs("a.hf.lock.old", "it is a.pf itself, under another name"),
       .prepare = HardLink("a.pf", "a.hf.lock.old")},
      {.name = "link_at_a_lock_name",
       .given = between,
       .args = {"recoverArchive", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = NotArkivs("a.hf.lock", "it is not a regular file"),
       .prepare = Symlink("a.hf", "a.hf.lock"),
       .needs = {target::Feature::kSymbolicLinks}},
  };
  return cases;
}

}  // namespace

// GoogleTest calls RecoverCases when it registers the parameterized tests. The names it gets from
// CaseName must be unique within this instantiation and hold only letters, digits and underscores,
// so a new row needs a `.name` that keeps to both rules.
INSTANTIATE_TEST_SUITE_P(Recover, CliTest, ::testing::ValuesIn(RecoverCases()), CaseName);

}  // namespace cli
