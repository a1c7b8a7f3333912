// compactArchive and updateArchive: the pairs they write, byte for byte, and
// every way they fail.
#include <unistd.h>

#include <filesystem>

#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/lines.h"
#include "support/locks.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::BuildPair;
using fixture::Bytes;
using fixture::MapBytes;
using fixture::Rec;
using lines::Created;
using lines::Ignored;
using lines::OneFile;
using lines::Replace;
using lines::Updated;

// The characters are all distinct, so a copy that starts at the wrong byte shows: from index 5 it
// reads "56789", and a one-byte entry at its start reads "0". Keep it and kFive defined above the
// constant pairs, which are built from them at start-up in the order of definition in this file.
const std::string kTen = "0123456789";
// Shares no character with kTen, so bytes taken from the wrong entry cannot pass for the right
// ones. Its length of 5 fixes where both scattered packs end: 33 + 5 = 38 and 569 + 5 = 574. The
// rows that reach past the end overshoot those sizes by a single byte.
const std::string kFive = "ABCDE";

// A pack as some other writer may lay it out: data out of map order, bytes
// no entry covers, and two entries sharing bytes.
struct Scattered {
  // The return statements fill this struct by position and both members have the same type, so
  // swapping the two declarations would still compile and would hand the pack bytes over as the
  // map.
  Bytes map;
  // Holds the junk as well as the entries, so a compaction that copied the file whole, rather than
  // entry by entry, would not match the expected pair.
  Bytes pack;
};
// The offsets follow from the lengths: 8 header bytes and 12 of junk put "0123456789" at 20, then
// 10 digits and 3 junk bytes put "ABCDE" at 33, and the pack ends at 38. Entry 3 covers bytes 25
// to 30, which are the last five digits and the "x". Nothing here has a lead block, so this pair
// suits rows that write to other files. Changing any literal means working out the records again.
Scattered ScatteredPair() {
  // pack: header, 12 junk bytes, "0123456789" at 20, 3 junk, "ABCDE" at 33.
  const Bytes pack = fixture::U32(16) + fixture::U32(0) + "JUNKJUNKJUNK" + kTen + "xyz" + kFive;
  // Entries: 2 -> "ABCDE" (after 1 in the pack, first in the map), 1 ->
  // "0123456789", 3 -> "56789x" (shares bytes with 1 and with the junk).
  return {MapBytes({Rec(2, 33, 5), Rec(1, 20, 10), Rec(3, 25, 6)}), pack};
}
// Lists the entries in map order, 2, 1, 3, not by ID or old offset. With 8 header bytes and 268
// lead bytes before each entry, they land at 8 + 268 = 276, then 276 + 5 + 268 = 549, then 549 +
// 10 + 268 = 827. The digits "56789" appear twice, because entries that shared bytes in the source
// each get their own copy.
const fixture::Pair kScatteredCompacted = BuildPair({{2, kFive}, {1, kTen}, {3, "56789x"}});

// The same, with every entry directly behind a lead block, as a rewrite in
// place requires: junk, then 268 spaces, "0123456789" at 288, junk, 268
// spaces, "ABCDE" at 569. Entry 3 shares the start of entry 1.
Scattered LeadScatteredPair() {
  // Parentheses matter here: they ask for 268 copies of a space, where braces would make a list of
  // two characters. The length must match the lead block that a rewrite in place looks for ahead
  // of an entry.
  const Bytes lead(268, ' ');
  // The lead goes in twice, once ahead of each run of entry bytes and after the junk, so the junk
  // never stands between a lead and its entry. That gives 8 + 12 + 268 = 288 for the digits, 288 +
  // 10 + 3 + 268 = 569 for the letters, and 574 bytes in all.
  const Bytes pack =
      fixture::U32(16) + fixture::U32(0) + "JUNKJUNKJUNK" + lead + kTen + "xyz" + lead + kFive;
  // Entry 3 overlaps entry 1 from its first byte, not from the middle as in ScatteredPair. An
  // entry starting at 293 would have digits right before it instead of a lead block, and would
  // break the layout this pair is meant to have.
  return {MapBytes({Rec(2, 569, 5), Rec(1, 288, 10), Rec(3, 288, 6)}), pack};
}
// The sizes are 5, 10 and 6 as in kScatteredCompacted, so the offsets are again 276, 549 and 827.
// Only the bytes of entry 3 differ: here it holds the first six digits.
const fixture::Pair kLeadScatteredCompacted = BuildPair({{2, kFive}, {1, kTen}, {3, "012345"}});

// Builds the line for a pair of names that would collide with a lock file. The name ending in
// ".lock" goes first whichever role it has: the rows for map "b" with pack "b.lock" and for map
// "b.lock" with pack "b" both expect NamedLikeLock("b.lock", "b"). The final newline is included,
// so the closing error line can be appended directly.
std::string NamedLikeLock(const std::string& file, const std::string& other) {
  return file + " is named like the lock file of " + other +
         ": neither file of an archive may be named like the other's lock file.\n";
}

// Builds the compactArchive rows from a few shared sources and expected pairs. Rows that write to
// new names start from the pair without lead blocks. Those that reuse a source file, or another
// name of it, as a destination and are to succeed start from the pair with them. The locals are
// copied into the rows, so nothing in the returned vector refers back to this function.
std::vector<CliCase> CompactionCases() {
  // The expected pair for the plainest row: the first entry lands at 8 + 268 = 276 and the second
  // at 276 + 10 + 268 = 554, the two offsets in the row's name. The pack is 559 bytes long.
  const fixture::Pair two = BuildPair({{1, kTen}, {2, kFive}});
  // Used for its pack as well as its map: several rows put their own records over these 38 bytes,
  // so an offset in such a row has to be read against this layout.
  const Scattered scattered = ScatteredPair();
  // Index 0 is the map and index 1 the pack. Rows that add a file or leave one out pick the
  // elements by these positions, so the order must stay.
  const std::vector<PathAndBytes> source = {{"a.hf", scattered.map}, {"a.pf", scattered.pack}};
  // Expected under the names b.hf and b.pf, which the shared arguments give as destinations. The
  // row with existing destinations expects exactly this too, so no tail of a longer old file may
  // remain: the old b.pf there has 2000 bytes.
  const std::vector<PathAndBytes> compacted = {{"b.hf", kScatteredCompacted.map},
                                               {"b.pf", kScatteredCompacted.pack}};
  // Its 574 bytes are also the figure quoted in the message of the in-place row that reaches past
  // the end: offset 569 and size 6 would need byte 575.
  const Scattered leadScattered = LeadScatteredPair();
  // Same file names as the other source, so a row changes its layout just by choosing this one. As
  // before, index 0 is the map and index 1 the pack.
  const std::vector<PathAndBytes> leadSource = {{"a.hf", leadScattered.map},
                                                {"a.pf", leadScattered.pack}};
  // The order is source map, source pack, destination map, destination pack. The success line
  // names the pack before the map, so Created takes the last two the other way round. The
  // missing_source_map row supplies neither source file and still expects the error of the file
  // map, which fixes that the map is read before the pack is needed.
  const std::vector<std::string> args = {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"};
  // A zero-size entry keeps its lead block, wherever its old offset pointed.
  const Bytes withEmpty = MapBytes({Rec(4, 0xFFFFFFF0, 0), Rec(1, 20, 10), Rec(5, 276, 0)});
  // An empty entry adds nothing but its lead block, so the offsets become 276, then 276 + 0 + 268
  // = 544, then 544 + 10 + 268 = 822, where the pack ends. The old offsets 0xFFFFFFF0 and 276 both
  // lie outside the 38-byte source, and with size 0 neither may cause a read error.
  const fixture::Pair emptyCompacted = BuildPair({{4, ""}, {1, kTen}, {5, ""}});
  // The largest ID comes first and 0 second, and the expected pair keeps that order: IDs are
  // neither sorted nor read as signed, where 0xFFFFFFFF would be -1. Both entries start at byte
  // 20, so one source byte ends up in two places.
  const Bytes extremes = MapBytes({Rec(0xFFFFFFFF, 20, 10), Rec(0, 20, 1)});

  // Designated initializers must follow the order in which CliCase declares its members, so a new
  // row has to list its fields in the order used here. The rows also fix which check wins when
  // several could fail. The row with a leftover lock file uses the source without lead blocks, and
  // yet the lock is what gets reported. An entry past the end fails as a read error when writing
  // to other files, but as an invalid format in place, where the whole layout is checked first.
  std::vector<CliCase> cases = {
      {.name = "sizes_10_and_5_get_offsets_276_and_554",
       .given = {{"a.hf", MapBytes({Rec(1, 20, 10), Rec(2, 33, 5)})}, {"a.pf", scattered.pack}},
       .args = args,
       .out = Created("b.pf", "b.hf"),
       .expect = {{"b.hf", two.map}, {"b.pf", two.pack}}},
      {.name = "scattered_overlapping_out_of_order_sources",
       .given = source,
       .args = args,
       .out = Created("b.pf", "b.hf"),
       .expect = compacted},
      {.name = "empty_map",
       .given = {{"a.hf", MapBytes({})}, {"a.pf", "whatever"}},
       .args = args,
       .out = Created("b.pf", "b.hf"),
       .expect = {{"b.hf", MapBytes({})}, {"b.pf", fixture::U32(16) + fixture::U32(0)}}},
      {.name = "size_0_entries_even_beyond_the_pack",
       .given = {{"a.hf", withEmpty}, {"a.pf", scattered.pack}},
       .args = args,
       .out = Created("b.pf", "b.hf"),
       .expect = {{"b.hf", emptyCompacted.map}, {"b.pf", emptyCompacted.pack}}},
      {.name = "unsigned_extreme_ids",
       .given = {{"a.hf", extremes}, {"a.pf", scattered.pack}},
       .args = args,
       .out = Created("b.pf", "b.hf"),
       .expect = {{"b.hf", BuildPair({{0xFFFFFFFF, kTen}, {0, "0"}}).map},
                  {"b.pf", BuildPair({{0xFFFFFFFF, kTen}, {0, "0"}}).pack}}},
      {.name = "existing_destinations_are_rewritten",
       .given = {source[0],
                 source[1],
                 {"b.hf", "old map, longer than the new one......."},
                 {"b.pf", Bytes(2000, 'o')}},
       .args = args,
       .out = Created("b.pf", "b.hf"),
       .expect = compacted},
      {.name = "destination_map_is_the_source_map",
       .given = leadSource,
       .args = {"compactArchive", "a.hf", "a.pf", "a.hf", "b.pf"},
       .out = Created("b.pf", "a.hf"),
       .expect = {{"a.hf", kLeadScatteredCompacted.map}, {"b.pf", kLeadScatteredCompacted.pack}},
       .absent = {"a.hf.lock", "b.pf.lock"}},
      {.name = "in_place",
       .given = leadSource,
       .args = {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"},
       .out = Created("a.pf", "a.hf"),
       .expect = {{"a.hf", kLeadScatteredCompacted.map}, {"a.pf", kLeadScatteredCompacted.pack}},
       .absent = {"a.hf.lock", "a.pf.lock"}},
      {.name = "in_place_through_other_paths",
       .given = {leadSource[0], leadSource[1], {"sub/", ""}},
       .args = {"compactArchive", "a.hf", "a.pf", "./a.hf", "sub/../a.pf"},
       .out = Created("sub/../a.pf", "./a.hf"),
       .expect = {{"a.hf", kLeadScatteredCompacted.map}, {"a.pf", kLeadScatteredCompacted.pack}},
       .absent = {"a.hf.lock", "a.pf.lock"}},
      // l.pf is another name of a.pf: it gets the new pack, while a.pf, the
      // source, keeps its bytes.
      {.name = "destination_is_a_hard_link_to_the_source_pack",
       .given = leadSource,
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "l.pf"},
       .out = Created("l.pf", "b.hf"),
       .expect = {{"b.hf", kLeadScatteredCompacted.map}, {"l.pf", kLeadScatteredCompacted.pack}},
       .absent = {"b.hf.lock", "l.pf.lock"},
       .prepare = HardLink("a.pf", "l.pf")},
      {.name = "in_place_with_a_leftover_lock_file",
       .given = {source[0], source[1], {"a.hf.lock", "partial"}},
       .args = {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = locks::MapLockOnly("a.hf.lock") + WriteFileFailed(source::kCompact),
       .absent = {"a.pf.lock"}},
      {.name = "destination_map_and_pack_one_new_file",
       .given = source,
       .args = {"compactArchive", "a.hf", "a.pf", "b.x", "./b.x"},
       .exitCode = 1,
       .out = OneFile("b.x", "./b.x") + InvalidParam(source::kCompact),
       .absent = {"b.x"}},
      {.name = "destination_map_and_pack_one_existing_file",
       .given = source,
       .args = {"compactArchive", "a.hf", "a.pf", "a.pf", "a.pf"},
       .exitCode = 1,
       .out = OneFile("a.pf", "a.pf") + InvalidParam(source::kCompact),
       .absent = {"a.pf.lock"}},
      // l1 leads to t, which does not exist yet: the same file all the same.
      {.name = "destination_map_is_a_dangling_link_to_the_pack",
       .given = source,
       .args = {"compactArchive", "a.hf", "a.pf", "l1", "t"},
       .exitCode = 1,
       .out = OneFile("l1", "t") + InvalidParam(source::kCompact),
       .absent = {"t", "l1.lock", "t.lock"},
       .prepare = Symlink("t", "l1"),
       .needs = {target::Feature::kSymbolicLinks}},
      {.name = "missing_source_map",
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .absent = {"b.hf", "b.pf"}},
      {.name = "invalid_source_map",
       .given = {{"a.hf", MapBytes({}, 17)}, {"a.pf", scattered.pack}},
       .args = args,
       .exitCode = 1,
       .out = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap),
       .absent = {"b.hf", "b.pf"}},
      {.name = "missing_source_pack",
       .given = {source[0]},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kCompact),
       .absent = {"b.hf", "b.pf"}},
      {.name = "destination_map_cannot_be_created",
       .given = source,
       .args = {"compactArchive", "a.hf", "a.pf", "no/b.hf", "b.pf"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kCompact),
       .absent = {"b.pf"}},
      {.name = "destination_pack_cannot_be_created",
       .given = source,
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "no/b.pf"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kCompact),
       .absent = {"b.hf", "b.hf.lock"}},
      // A failed compaction leaves its destinations as they were: absent,
      // or unchanged.
      {.name = "entry_past_the_end_of_the_pack",
       .given = {{"a.hf", MapBytes({Rec(1, 20, 10), Rec(2, 33, 6)})}, {"a.pf", scattered.pack}},
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kCompact),
       .absent = {"b.hf", "b.pf", "b.hf.lock", "b.pf.lock"}},
      {.name = "entry_past_the_end_of_the_pack_with_existing_destinations",
       .given = {{"a.hf", MapBytes({Rec(1, 20, 10), Rec(2, 33, 6)})},
                 {"a.pf", scattered.pack},
                 {"b.hf", "old map"},
                 {"b.pf", Bytes(2000, 'o')}},
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kCompact),
       .absent = {"b.hf.lock", "b.pf.lock"}},
      // Neither destination may be named like the other's lock file, even
      // before either exists.
      {.name = "destination_pack_named_like_the_maps_lock_file",
       .given = source,
       .args = {"compactArchive", "a.hf", "a.pf", "b", "b.lock"},
       .exitCode = 1,
       .out = NamedLikeLock("b.lock", "b") + InvalidParam(source::kCompact),
       .absent = {"b", "b.lock", "b.lock.lock"}},
      {.name = "destination_map_named_like_the_packs_lock_file",
       .given = source,
       .args = {"compactArchive", "a.hf", "a.pf", "b.lock", "b"},
       .exitCode = 1,
       .out = NamedLikeLock("b.lock", "b") + InvalidParam(source::kCompact),
       .absent = {"b", "b.lock", "b.lock.lock"}},
      // Found before anything is written, as every rewrite in place does.
      {.name = "entry_past_the_end_of_the_pack_in_place",
       .given = {{"a.hf", MapBytes({Rec(1, 288, 10), Rec(2, 569, 6)})},
                 {"a.pf", leadScattered.pack}},
       .args = {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"},
       .exitCode = 1,
       .out = locks::DoesNotFit("a.hf", "a.pf",
                                "entry 1 (ID 2): offset 569 and size 6 reach past the end of the "
                                "pack file (574 bytes)") +
              InvalidFileFormat(source::kCompact),
       .absent = {"a.hf.lock", "a.pf.lock"}},
  };
  return cases;
}

// Builds the updateArchive rows. The command rewrites its own pair, so the expected files carry
// the same names as the given ones, and each result is described as the pair that BuildPair makes
// from the entries after replacement. Entries that are not replaced must come through with their
// bytes intact, at offsets shifted by the change in size.
std::vector<CliCase> UpdateCases() {
  // IDs 0xFFFFFFFF and 0 are there so that the texts "-1" and "zero" each match an entry. The
  // offsets are 276, 549, 827 and 1100, and the pack has 1101 bytes. Putting "abc" in place of the
  // ten digits of ID 3 leaves 276 and 549 alone and moves the last two back by 7, to 820 and 1093.
  const fixture::Pair pair = BuildPair({{7, "hello"}, {3, kTen}, {0xFFFFFFFF, kFive}, {0, "z"}});
  // Rows that name r.txt without adding it to these files rely on its absence: they must stop, or
  // ignore the ID, before the replacement is opened.
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  // Unlike the local of the same name in CompactionCases, this is the pair with lead blocks,
  // because an update rewrites in place. Records written over this pack must use 288 and 569, not
  // 20 and 33.
  const Scattered scattered = LeadScatteredPair();
  // Takes both lists by value and returns the longer one, so the shared archive stays as it was
  // for the next row. It appends without looking for duplicates: a path already in the first list
  // would be there twice.
  auto with = [&](std::vector<PathAndBytes> files, std::vector<PathAndBytes> more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  // Names the expected pair after the archive's own files. The pair may be built from old
  // contents: when a.pf itself replaces entry 0, that entry must hold the 1101 bytes the pack had
  // before the update, so the replacement has to be read before the pack is overwritten.
  auto rebuilt = [](const fixture::Pair& p) {
    return std::vector<PathAndBytes>{{"a.hf", p.map}, {"a.pf", p.pack}};
  };
  // Only fits rows whose archive is a.hf and a.pf. Rows with other names or directories spell out
  // their own lock paths, and rows with a leftover lock list only the other one, since the
  // leftover stays.
  const std::vector<std::string> noLocks = {"a.hf.lock", "a.pf.lock"};

  // The expected output also fixes the order of work. Locks and clashing names are reported with
  // no Replace line before them, so they are checked first. A missing pack, a missing replacement
  // or a bad entry comes after the Replace lines. An unmatched ID is ignored without opening its
  // file, as is the second path for a repeated ID: gone.txt and missing.txt do not exist, and that
  // run still succeeds. In the row with an entry beyond the pack, 0xFFFFFF00 + 0xFF is 0xFFFFFFFF,
  // the largest end that 32 bits can hold.
  return {
      {.name = "replaces_one_entry",
       .given = with(archive, {{"r.txt", "abc"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .out = Replace("3", "r.txt") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(BuildPair({{7, "hello"}, {3, "abc"}, {0xFFFFFFFF, kFive}, {0, "z"}})),
       .absent = noLocks},
      {.name = "lines_in_argument_order_and_first_path_wins",
       .given = with(archive, {{"r.txt", "longer than before"}, {"s.txt", "S"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt", "99", "gone.txt", "7", "s.txt", "3",
                "missing.txt"},
       .out = Replace("3", "r.txt") + Ignored("99") + Replace("7", "s.txt") +
              Replace("3", "missing.txt") + Updated("a.pf", "a.hf"),
       .expect =
           rebuilt(BuildPair({{7, "S"}, {3, "longer than before"}, {0xFFFFFFFF, kFive}, {0, "z"}})),
       .absent = noLocks},
      {.name = "minus_one_and_text_without_digits",
       .given = with(archive, {{"r.txt", "R"}, {"s.txt", "S"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "-1", "r.txt", "zero", "s.txt"},
       .out = Replace("4294967295", "r.txt") + Replace("0", "s.txt") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(BuildPair({{7, "hello"}, {3, kTen}, {0xFFFFFFFF, "R"}, {0, "S"}})),
       .err = "arkiv: ID text \"-1\" read as 4294967295\narkiv: ID text \"zero\" read as 0\n"},
      {.name = "digits_before_other_characters",
       .given = with(archive, {{"r.txt", "R"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "7x3", "r.txt"},
       .out = Replace("7", "r.txt") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(BuildPair({{7, "R"}, {3, kTen}, {0xFFFFFFFF, kFive}, {0, "z"}})),
       .err = "arkiv: ID text \"7x3\" read as 7\n"},
      {.name = "no_id_matches_gives_the_compacted_pair",
       .given = {{"a.hf", scattered.map}, {"a.pf", scattered.pack}},
       .args = {"updateArchive", "a.hf", "a.pf", "8", "missing.txt"},
       .out = Ignored("8") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(kLeadScatteredCompacted),
       .absent = noLocks},
      {.name = "empty_replacement",
       .given = with(archive, {{"empty.txt", ""}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "empty.txt"},
       .out = Replace("3", "empty.txt") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(BuildPair({{7, "hello"}, {3, ""}, {0xFFFFFFFF, kFive}, {0, "z"}}))},
      {.name = "replacement_read_from_a_device",
       .given = archive,
       .args = {"updateArchive", "a.hf", "a.pf", "7", "/dev/null"},
       .out = Replace("7", "/dev/null") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(BuildPair({{7, ""}, {3, kTen}, {0xFFFFFFFF, kFive}, {0, "z"}}))},
      {.name = "replacement_is_the_archive_pack_file",
       .given = archive,
       .args = {"updateArchive", "a.hf", "a.pf", "0", "a.pf"},
       .out = Replace("0", "a.pf") + Updated("a.pf", "a.hf"),
       .expect =
           rebuilt(BuildPair({{7, "hello"}, {3, kTen}, {0xFFFFFFFF, kFive}, {0, pair.pack}}))},
      {.name = "replacement_is_the_archive_file_map",
       .given = archive,
       .args = {"updateArchive", "a.hf", "a.pf", "7", "a.hf"},
       .out = Replace("7", "a.hf") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(BuildPair({{7, pair.map}, {3, kTen}, {0xFFFFFFFF, kFive}, {0, "z"}}))},
      // A replaced entry never reads the pack: its old range may lie anywhere.
      {.name = "replaced_entry_beyond_the_pack",
       .given = {{"a.hf", MapBytes({Rec(1, 288, 10), Rec(2, 0xFFFFFF00, 0xFF)})},
                 {"a.pf", scattered.pack},
                 {"r.txt", "new"}},
       .args = {"updateArchive", "a.hf", "a.pf", "2", "r.txt"},
       .out = Replace("2", "r.txt") + Updated("a.pf", "a.hf"),
       .expect = rebuilt(BuildPair({{1, kTen}, {2, "new"}}))},
      {.name = "empty_map",
       .given = {{"a.hf", MapBytes({})}, {"a.pf", "whatever"}},
       .args = {"updateArchive", "a.hf", "a.pf", "1", "r.txt", "2", "s.txt"},
       .out = Ignored("1") + Ignored("2") + Updated("a.pf", "a.hf"),
       .expect = {{"a.hf", MapBytes({})}, {"a.pf", fixture::U32(16) + fixture::U32(0)}}},
      {.name = "missing_map",
       .given = {{"a.pf", pair.pack}},
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .absent = {"a.hf", "a.hf.lock", "a.pf.lock"}},
      {.name = "invalid_map",
       .given = {{"a.hf", MapBytes({Rec(1, 276, 1), Rec(1, 277, 1)})}, {"a.pf", pair.pack}},
       .args = {"updateArchive", "a.hf", "a.pf", "1", "r.txt"},
       .exitCode = 1,
       .out = InvalidParam(source::kFileMap),
       .absent = noLocks},
      {.name = "missing_pack",
       .given = {{"a.hf", pair.map}},
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = Replace("3", "r.txt") + FileNotFound(source::kUpdate),
       .absent = {"a.pf", "a.hf.lock", "a.pf.lock"}},
      {.name = "missing_replacement_after_earlier_entries",
       .given = archive,
       .args = {"updateArchive", "a.hf", "a.pf", "0", "missing.txt"},
       .exitCode = 1,
       .out = Replace("0", "missing.txt") + FileNotFound(source::kUpdate),
       .absent = noLocks},
      {.name = "replacement_is_a_directory",
       .given = with(archive, {{"dir/", ""}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "dir"},
       .exitCode = 1,
       .out = Replace("3", "dir") + ReadFileFailed(source::kUpdate),
       .absent = noLocks},
      {.name = "entry_past_the_end_of_the_pack",
       .given = {{"a.hf", MapBytes({Rec(1, 288, 10), Rec(2, 569, 6)})},
                 {"a.pf", scattered.pack},
                 {"r.txt", "R"}},
       .args = {"updateArchive", "a.hf", "a.pf", "1", "r.txt"},
       .exitCode = 1,
       .out = Replace("1", "r.txt") +
              locks::DoesNotFit("a.hf", "a.pf",
                                "entry 1 (ID 2): offset 569 and size 6 reach past the end of the "
                                "pack file (574 bytes)") +
              InvalidFileFormat(source::kUpdate),
       .absent = noLocks},
      {.name = "map_and_pack_one_file",
       .given = archive,
       .args = {"updateArchive", "a.hf", "./a.hf", "3", "r.txt"},
       .exitCode = 1,
       .out = OneFile("a.hf", "./a.hf") + InvalidParam(source::kUpdate),
       .absent = noLocks},
      {.name = "pack_named_like_the_maps_lock_file",
       .given = {{"x", pair.map}, {"x.lock", pair.pack}, {"r.txt", "R"}},
       .args = {"updateArchive", "x", "x.lock", "3", "r.txt"},
       .exitCode = 1,
       .out = NamedLikeLock("x.lock", "x") + InvalidParam(source::kUpdate),
       .absent = {"x.lock.lock"}},
      {.name = "map_named_like_the_packs_lock_file",
       .given = {{"p.lock", pair.map}, {"p", pair.pack}, {"r.txt", "R"}},
       .args = {"updateArchive", "p.lock", "p", "3", "r.txt"},
       .exitCode = 1,
       .out = NamedLikeLock("p.lock", "p") + InvalidParam(source::kUpdate),
       .absent = {"p.lock.lock"}},
      {.name = "leftover_lock_files_of_both",
       .given = with(archive, {{"a.hf.lock", "x"}, {"a.pf.lock", "y"}, {"r.txt", "R"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = locks::BothLocks("a.hf.lock", "a.pf.lock") + WriteFileFailed(source::kUpdate)},
      {.name = "leftover_lock_file_of_the_map",
       .given = with(archive, {{"a.hf.lock", "x"}, {"r.txt", "R"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = locks::MapLockOnly("a.hf.lock") + WriteFileFailed(source::kUpdate),
       .absent = {"a.pf.lock"}},
      {.name = "leftover_lock_file_of_the_pack",
       .given = with(archive, {{"a.pf.lock", pair.pack}, {"r.txt", "R"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = locks::PackLockOnly("a.pf.lock", "a.hf", "a.pf") + WriteFileFailed(source::kUpdate),
       .absent = {"a.hf.lock"}},
      // Only a pack file is advised to be renamed over the pack.
      {.name = "leftover_lock_file_of_the_pack_that_is_no_pack",
       .given = with(archive, {{"a.pf.lock", "y"}, {"r.txt", "R"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = locks::NotAPackLock("a.pf.lock", "it does not start with a pack header", "a.pf") +
              WriteFileFailed(source::kUpdate),
       .absent = {"a.hf.lock"}},
      {.name = "leftover_lock_file_of_the_pack_that_is_a_directory",
       .given = with(archive, {{"a.pf.lock/", ""}, {"r.txt", "R"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = locks::NotAPackLock("a.pf.lock", "it is not a regular file", "a.pf") +
              WriteFileFailed(source::kUpdate),
       .absent = {"a.hf.lock"}},
      // The second name of the old file map that a run killed between its
      // renames leaves: found with the lock files, before any work, and left.
      {.name = "leftover_old_file_map",
       .given = with(archive, {{"a.hf.lock.old", "old"}, {"r.txt", "R"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = locks::OldMapLeft("a.hf.lock.old") + WriteFileFailed(source::kUpdate),
       .absent = noLocks},
      {.name = "leftover_lock_file_in_another_directory",
       .given = {{"m/", ""},
                 {"p/", ""},
                 {"m/a.hf", pair.map},
                 {"p/a.pf", pair.pack},
                 {"p/a.pf.lock", pair.pack}},
       .args = {"updateArchive", "m/a.hf", "p/a.pf", "3", "r.txt"},
       .exitCode = 1,
       .out = locks::PackLockOnly("p/a.pf.lock", "m/a.hf", "p/a.pf") +
              WriteFileFailed(source::kUpdate),
       .absent = {"m/a.hf.lock"}},
      {.name = "archive_in_two_directories",
       .given =
           {{"m/", ""}, {"p/", ""}, {"m/a.hf", pair.map}, {"p/a.pf", pair.pack}, {"r.txt", "R"}},
       .args = {"updateArchive", "m/a.hf", "p/a.pf", "3", "r.txt"},
       .out = Replace("3", "r.txt") + Updated("p/a.pf", "m/a.hf"),
       .expect = {{"m/a.hf",
                   BuildPair({{7, "hello"}, {3, "R"}, {0xFFFFFFFF, kFive}, {0, "z"}}).map},
                  {"p/a.pf",
                   BuildPair({{7, "hello"}, {3, "R"}, {0xFFFFFFFF, kFive}, {0, "z"}}).pack}},
       .absent = {"m/a.hf.lock", "p/a.pf.lock"}},
  };
}

}  // namespace

// GoogleTest calls the generator while it registers parameterized tests in InitGoogleTest, after
// the constants above have been initialized. The prefix becomes part of each test name.
INSTANTIATE_TEST_SUITE_P(Compaction, CliTest, ::testing::ValuesIn(CompactionCases()), CaseName);
// A prefix of its own is needed because both tables contain rows with the same name, such as
// empty_map and entry_past_the_end_of_the_pack. Without it the two sets of CliTest cases would
// collide.
INSTANTIATE_TEST_SUITE_P(Update, CliTest, ::testing::ValuesIn(UpdateCases()), CaseName);

}  // namespace cli
