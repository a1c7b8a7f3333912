// A careless or hostile user's setups that used to lose an archive or leave
// a state that lies: pairs that do not belong together, names that collide
// with the files arkiv keeps beside a pair, leftovers of an interrupted
// rewrite, and entries that end past 4 GiB. One table per kind of setup.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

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
using lines::Add;
using lines::Created;
using lines::Remove;
using lines::Replace;
using lines::Updated;

using source::kAuthoring;
using source::kCompact;
using source::kUpdate;
using source::kVerify;

const fixture::Pair kPair = BuildPair({{5, "hello"}, {6, "world!"}});
const std::vector<PathAndBytes> kArchive = {{"a.hf", kPair.map}, {"a.pf", kPair.pack}};
const std::vector<std::string> kNoLocks = {"a.hf.lock", "a.pf.lock", "a.hf.lock.old"};

std::vector<PathAndBytes> With(std::vector<PathAndBytes> files,
                               const std::vector<PathAndBytes>& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

// The refusal of the pack a.pf given as the map (and the map a.hf as the
// pack), found as soon as the map is loaded.
std::string SwappedRefused(const std::string& sourceFile) {
  return "a.pf is not a valid file map (it holds " + std::to_string(kPair.pack.size() - 8) +
         " bytes after its last record, as a pack file given in its place would).\n" +
         InvalidFileFormat(sourceFile);
}

// Map and pack swapped, or the map of another archive: every rewrite in
// place refuses before it writes anything, leaving every file as it was;
// readers, and a compaction into other files, read such a pair as before.
std::vector<CliCase> WrongPairCases() {
  // other.hf's entry 7 lies where big.pf's first entry does, behind a lead
  // block; its entry 8 points into the middle of big.pf's data.
  const Bytes bigData = fixture::Pattern(2000);
  const fixture::Pair big = BuildPair({{1, bigData}, {2, "two"}});
  const fixture::Pair other = BuildPair({{7, "seven"}, {8, "eight!"}});
  const std::vector<PathAndBytes> foreign = {
      {"other.hf", other.map}, {"big.hf", big.map}, {"big.pf", big.pack}, {"r.txt", "R"}};
  const std::string entry8 =
      "entry 1 (ID 8): no lead block of 268 spaces before its data at offset 549";
  const std::vector<std::string> bigLocks = {"other.hf.lock", "big.pf.lock"};

  return {
      {.name = "removeFiles_with_map_and_pack_swapped",
       .given = kArchive,
       .args = {"removeFiles", "a.pf", "a.hf", "5"},
       .exitCode = 1,
       .out = SwappedRefused(kAuthoring),
       .absent = {"a.pf.lock", "a.hf.lock"}},
      {.name = "updateArchive_with_map_and_pack_swapped",
       .given = With(kArchive, {{"r.txt", "R"}}),
       .args = {"updateArchive", "a.pf", "a.hf", "5", "r.txt"},
       .exitCode = 1,
       .out = SwappedRefused(kUpdate),
       .absent = {"a.pf.lock", "a.hf.lock"}},
      {.name = "addFiles_with_map_and_pack_swapped",
       .given = With(kArchive, {{"r.txt", "R"}}),
       .args = {"addFiles", "a.pf", "a.hf", "9", "r.txt"},
       .exitCode = 1,
       .out = SwappedRefused(kAuthoring),
       .absent = {"a.pf.lock", "a.hf.lock"}},
      {.name = "compactArchive_in_place_with_map_and_pack_swapped",
       .given = kArchive,
       .args = {"compactArchive", "a.pf", "a.hf", "a.pf", "a.hf"},
       .exitCode = 1,
       .out = SwappedRefused(kCompact),
       .absent = {"a.pf.lock", "a.hf.lock"}},
      {.name = "verifyArchive_with_map_and_pack_swapped",
       .given = kArchive,
       .args = {"verifyArchive", "a.pf", "a.hf"},
       .exitCode = 1,
       .out = SwappedRefused(kVerify)},
      // Into other files, nothing is lost: the pair is copied as it reads.
      {.name = "compactArchive_into_other_files_with_map_and_pack_swapped",
       .given = kArchive,
       .args = {"compactArchive", "a.pf", "a.hf", "b.hf", "b.pf"},
       .out = Created("b.pf", "b.hf"),
       .expect = {{"b.hf", MapBytes({})}, {"b.pf", fixture::U32(16) + fixture::U32(0)}}},
      {.name = "removeFiles_with_another_archives_map",
       .given = foreign,
       .args = {"removeFiles", "other.hf", "big.pf", "7"},
       .exitCode = 1,
       .out = Remove("7") + locks::DoesNotFit("other.hf", "big.pf", entry8) +
              InvalidFileFormat(kAuthoring),
       .absent = bigLocks},
      {.name = "updateArchive_with_another_archives_map",
       .given = foreign,
       .args = {"updateArchive", "other.hf", "big.pf", "7", "r.txt"},
       .exitCode = 1,
       .out = Replace("7", "r.txt") + locks::DoesNotFit("other.hf", "big.pf", entry8) +
              InvalidFileFormat(kUpdate),
       .absent = bigLocks},
      // The entry that the update replaces is left out of the check.
      {.name = "updateArchive_replacing_the_entry_that_does_not_fit",
       .given = foreign,
       .args = {"updateArchive", "other.hf", "big.pf", "8", "r.txt"},
       .out = Replace("8", "r.txt") + Updated("big.pf", "other.hf"),
       .expect = {{"other.hf", BuildPair({{7, bigData.substr(0, 5)}, {8, "R"}}).map},
                  {"big.pf", BuildPair({{7, bigData.substr(0, 5)}, {8, "R"}}).pack}}},
      {.name = "compactArchive_in_place_with_another_archives_map",
       .given = foreign,
       .args = {"compactArchive", "other.hf", "big.pf", "other.hf", "big.pf"},
       .exitCode = 1,
       .out = locks::DoesNotFit("other.hf", "big.pf", entry8) + InvalidFileFormat(kCompact),
       .absent = bigLocks},
  };
}

// The readers read a pair that does not fit as before, with the same output
// and exit status, and a warning on standard error for the first problem
// among the entries they read: their own for extractFile and catFile, each
// as it is read for the others. A map with bytes after its records is read
// as it is too, with a warning that it may be a pack file.
std::string Warning(const std::string& text) {
  return "arkiv: warning: " + text + "; verifyArchive lists every problem\n";
}
std::string NoLeadBlock(const std::string& map, const std::string& pack, const std::string& entry,
                        const std::string& offset) {
  return Warning(map + " may not belong to " + pack + ": " + entry +
                 ": no lead block of 268 spaces before its data at offset " + offset);
}
std::string MayBeAPack(const std::string& map, std::size_t after) {
  return Warning(map + " holds " + std::to_string(after) +
                 " bytes after its last record: it may be a pack file, not a file map");
}

std::vector<CliCase> ReaderWarningCases() {
  // As in WrongPairCases: other.hf's entry 7 lies behind big.pf's first lead
  // block, its entry 8 in the middle of big.pf's data, at offset 549.
  const Bytes bigData = fixture::Pattern(2000);
  const fixture::Pair big = BuildPair({{1, bigData}, {2, "two"}});
  const fixture::Pair other = BuildPair({{7, "seven"}, {8, "eight!"}});
  const std::vector<PathAndBytes> foreign = {
      {"other.hf", other.map}, {"big.hf", big.map}, {"big.pf", big.pack}, {"out/", ""}};
  const std::string entry8 = NoLeadBlock("other.hf", "big.pf", "entry 1 (ID 8)", "549");
  // kPair's entry 6 moved 3 bytes on, so that it ends past the pack's end.
  const Bytes pastTheEnd = MapBytes({Rec(5, 276, 5), Rec(6, 552, 6)});
  const std::string entry6PastTheEnd = Warning(
      "a.hf may not belong to a.pf: entry 1 (ID 6): offset 552 and size 6 reach past the end of "
      "the pack file (555 bytes)");
  const std::size_t packAfterHeader = kPair.pack.size() - 8;
  // A pack that starts with other bytes than the pack header has no lead
  // blocks to look for; one that starts with it does.
  const Bytes raw = "RAW DATAhello";
  const Bytes headed = fixture::U32(16) + fixture::U32(0) + "hello";
  const Bytes atEight = MapBytes({Rec(1, 8, 5)});

  return {
      {.name = "catFile_entry_not_behind_a_lead_block",
       .given = foreign,
       .args = {"catFile", "other.hf", "big.pf", "8"},
       .out = bigData.substr(273, 6),
       .err = entry8},
      {.name = "catFile_entry_behind_a_lead_block",
       .given = foreign,
       .args = {"catFile", "other.hf", "big.pf", "7"},
       .out = bigData.substr(0, 5)},
      {.name = "extractFile_entry_not_behind_a_lead_block",
       .given = foreign,
       .args = {"extractFile", "other.hf", "big.pf", "8", "x.dat"},
       .out = "File extracted:\n- ID: 8\n- Size: 6 bytes\n- File: x.dat\n",
       .expect = {{"x.dat", bigData.substr(273, 6)}},
       .err = entry8},
      {.name = "extractAllFiles_warns_once_at_the_first_entry_that_does_not_fit",
       .given = With(foreign,
                     {{"three.hf", MapBytes({Rec(7, 276, 5), Rec(8, 549, 6), Rec(9, 600, 2)})}}),
       .args = {"extractAllFiles", "three.hf", "big.pf", "out"},
       .out = "File extracted ( ID=7 Size=5 File=" + PrintedPath("out", "file_7.dat") +
              " )\nFile extracted ( ID=8 Size=6 File=" + PrintedPath("out", "file_8.dat") +
              " )\nFile extracted ( ID=9 Size=2 File=" + PrintedPath("out", "file_9.dat") + " )\n",
       .expect = {{"out/file_7.dat", bigData.substr(0, 5)},
                  {"out/file_8.dat", bigData.substr(273, 6)},
                  {"out/file_9.dat", bigData.substr(324, 2)}},
       .err = NoLeadBlock("three.hf", "big.pf", "entry 1 (ID 8)", "549")},
      {.name = "extractAllFiles_entry_past_the_end",
       .given = With(kArchive, {{"a.hf", pastTheEnd}, {"out/", ""}}),
       .args = {"extractAllFiles", "a.hf", "a.pf", "out"},
       .exitCode = 1,
       .out = "File extracted ( ID=5 Size=5 File=" + PrintedPath("out", "file_5.dat") + " )\n" +
              ReadFileFailed(source::kExtract),
       .expect = {{"out/file_5.dat", "hello"}},
       .absent = {"out/file_6.dat"},
       .err = entry6PastTheEnd + "arkiv: cannot read 6 bytes at offset 552 of a.pf: the file "
                                 "holds 555 bytes\n"},
      {.name = "extractDiff_reads_map_2s_entries_from_another_pack",
       .given = foreign,
       .args = {"extractDiff", "big.hf", "other.hf", "big.pf", "out"},
       .out = "Written " + PrintedPath("out", "removed_1.dat") + "\nWritten " +
              PrintedPath("out", "removed_2.dat") + "\nWritten " +
              PrintedPath("out", "added_7.dat") + "\nWritten " + PrintedPath("out", "added_8.dat") +
              "\n",
       .expect = {{"out/removed_1.dat", ""},
                  {"out/removed_2.dat", ""},
                  {"out/added_7.dat", bigData.substr(0, 5)},
                  {"out/added_8.dat", bigData.substr(273, 6)}},
       .err = entry8},
      {.name = "diffArchive_compares_an_entry_that_does_not_fit",
       .given = With(foreign, {{"x.hf", MapBytes({Rec(2, 549, 3)})}}),
       .args = {"diffArchive", "big.hf", "big.pf", "x.hf", "big.pf"},
       .out = "ChangeType,ID\nRemoved,1\nChanged,2\n",
       .err = NoLeadBlock("x.hf", "big.pf", "entry 0 (ID 2)", "549")},
      {.name = "catFile_pack_without_the_pack_header",
       .given = {{"m.hf", atEight}, {"raw.pf", raw}},
       .args = {"catFile", "m.hf", "raw.pf", "1"},
       .out = "hello"},
      {.name = "catFile_pack_with_the_pack_header",
       .given = {{"m.hf", atEight}, {"headed.pf", headed}},
       .args = {"catFile", "m.hf", "headed.pf", "1"},
       .out = "hello",
       .err = NoLeadBlock("m.hf", "headed.pf", "entry 0 (ID 1)", "8")},
      // A pack given as the map reads as a map of no entries.
      {.name = "filemap_of_a_pack",
       .given = kArchive,
       .args = {"filemap", "a.pf"},
       .out = "File Map a.pf: 0 entries\n",
       .err = MayBeAPack("a.pf", packAfterHeader)},
      {.name = "filemapCSV_of_a_pack",
       .given = kArchive,
       .args = {"filemapCSV", "a.pf"},
       .out = "Entry,ID,Offset,Size\n",
       .err = MayBeAPack("a.pf", packAfterHeader)},
      {.name = "diffFileMap_with_a_pack_as_the_second_map",
       .given = kArchive,
       .args = {"diffFileMap", "a.hf", "a.pf"},
       .out = "ChangeType,ID\nRemoved,5\nRemoved,6\n",
       .err = MayBeAPack("a.pf", packAfterHeader)},
      {.name = "extractAllFiles_with_map_and_pack_swapped",
       .given = With(kArchive, {{"out/", ""}}),
       .args = {"extractAllFiles", "a.pf", "a.hf", "out"},
       .err = MayBeAPack("a.pf", packAfterHeader)},
      {.name = "extractFile_with_map_and_pack_swapped",
       .given = kArchive,
       .args = {"extractFile", "a.pf", "a.hf", "5", "x.dat"},
       .exitCode = 1,
       .out = "File with ID 5 not found in file map a.pf\n",
       .absent = {"x.dat"},
       .err = MayBeAPack("a.pf", packAfterHeader) + "arkiv: no entry with ID 5 in a.pf\n"},
      {.name = "catFile_with_map_and_pack_swapped",
       .given = kArchive,
       .args = {"catFile", "a.pf", "a.hf", "5"},
       .exitCode = 1,
       .err = MayBeAPack("a.pf", packAfterHeader) +
              "File with ID 5 not found in file map a.pf\narkiv: no entry with ID 5 in a.pf\n"},
  };
}

// Names that arkiv gives files beside a pair, given by the user for an
// archive, a destination or a data file: refused before anything is created
// or read.
std::vector<CliCase> ArkivNameCases() {
  const std::vector<PathAndBytes> data = {{"d.txt", "data"}};
  return {
      {.name = "createArchive_pack_named_like_the_maps_old_copy",
       .given = data,
       .args = {"createArchive", "a.hf", "a.hf.lock.old", "1", "d.txt"},
       .exitCode = 1,
       .out = locks::ArkivName("a.hf.lock.old",
                               "the old copy of a.hf that a rewrite keeps between its renames") +
              InvalidParam(kAuthoring),
       .absent = {"a.hf", "a.hf.lock.old", "a.hf.lock", "a.hf.lock.old.lock"}},
      {.name = "createArchive_map_named_like_the_packs_partial_copy",
       .given = data,
       .args = {"createArchive", "a.pf.partial", "a.pf", "1", "d.txt"},
       .exitCode = 1,
       .out = locks::ArkivName("a.pf.partial",
                               "the partial copy of an entry that an interrupted extraction over "
                               "a.pf may have left") +
              InvalidParam(kAuthoring),
       .absent = {"a.pf", "a.pf.partial", "a.pf.lock", "a.pf.partial.lock"}},
      {.name = "compactArchive_destination_named_like_the_sources_lock_file",
       .given = kArchive,
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "a.pf.lock"},
       .exitCode = 1,
       .out = locks::ArkivName("a.pf.lock", "the lock file of a.pf") + InvalidParam(kCompact),
       .absent = {"b.hf", "a.pf.lock", "b.hf.lock", "a.pf.lock.lock"}},
      {.name = "compactArchive_destination_named_like_a_lock_file_being_made",
       .given = kArchive,
       .args = {"compactArchive", "a.hf", "a.pf", "./a.hf.lock.new", "b.pf"},
       .exitCode = 1,
       .out = locks::ArkivName("./a.hf.lock.new",
                               "the second name that the lock file of a.hf has while it is made") +
              InvalidParam(kCompact),
       .absent = {"a.hf.lock.new", "b.pf", "b.pf.lock", "a.hf.lock.new.lock"}},
      {.name = "compactArchive_source_named_like_the_destinations_lock_file",
       .given = {{"b.pf.lock", kPair.map}, {"a.pf", kPair.pack}},
       .args = {"compactArchive", "b.pf.lock", "a.pf", "b.hf", "b.pf"},
       .exitCode = 1,
       .out = locks::ArkivName("b.pf.lock", "the lock file of b.pf") + InvalidParam(kCompact),
       .absent = {"b.hf", "b.pf", "b.hf.lock"}},
      {.name = "addFiles_data_files_named_like_this_runs_lock_files",
       .given = kArchive,
       .args = {"addFiles", "a.hf", "a.pf", "3", "a.pf.lock", "4", "a.hf.lock"},
       .exitCode = 1,
       .out = locks::ArkivName("a.pf.lock", "the lock file of a.pf") + InvalidParam(kAuthoring),
       .absent = kNoLocks},
      {.name = "updateArchive_data_file_named_like_the_maps_old_copy",
       .given = kArchive,
       .args = {"updateArchive", "a.hf", "a.pf", "5", "a.hf.lock.old"},
       .exitCode = 1,
       .out = locks::ArkivName("a.hf.lock.old",
                               "the old copy of a.hf that a rewrite keeps between its renames") +
              InvalidParam(kUpdate),
       .absent = kNoLocks},
      {.name = "createArchive_data_file_linked_to_its_own_lock_file",
       .given = data,
       .args = {"createArchive", "n.hf", "n.pf", "1", "d.txt", "2", "link"},
       .exitCode = 1,
       .out = locks::ArkivName("link", "the lock file of n.pf") + InvalidParam(kAuthoring),
       .absent = {"n.hf", "n.pf", "n.hf.lock", "n.pf.lock"},
       .prepare = Symlink("n.pf.lock", "link"),
       .needs = {target::Feature::kSymbolicLinks}},
  };
}

// What a run killed between its two renames leaves beside the lock files:
// "<map>.lock.old", the old file map. It is named in every line about the
// leftovers, and found with the lock files, before any work.
std::vector<CliCase> OldMapLeftCases() {
  const std::vector<PathAndBytes> withR = With(kArchive, {{"r.txt", "R"}});
  const fixture::Pair updated = BuildPair({{5, "R"}, {6, "world!"}});
  return {
      // Killed at the first rename: nothing was changed yet.
      {.name = "updateArchive_with_both_lock_files_and_the_old_map",
       .given = With(withR, {{"a.hf.lock", ""}, {"a.pf.lock", ""}, {"a.hf.lock.old", kPair.map}}),
       .args = {"updateArchive", "a.hf", "a.pf", "5", "r.txt"},
       .exitCode = 1,
       .out = locks::BothLocksAndOldMap("a.hf.lock", "a.pf.lock", "a.hf.lock.old") +
              WriteFileFailed(kUpdate)},
      {.name = "removeFiles_with_the_maps_lock_file_and_the_old_map",
       .given = With(kArchive, {{"a.hf.lock", ""}, {"a.hf.lock.old", kPair.map}}),
       .args = {"removeFiles", "a.hf", "a.pf", "5"},
       .exitCode = 1,
       .out = locks::MapLockAndOldMap("a.hf.lock", "a.hf.lock.old") + WriteFileFailed(kAuthoring),
       .absent = {"a.pf.lock"}},
      // Killed after the first rename: the map is the new one.
      {.name = "updateArchive_between_the_renames_with_the_old_map",
       .given = {{"a.hf", updated.map},
                 {"a.pf", kPair.pack},
                 {"a.pf.lock", updated.pack},
                 {"a.hf.lock.old", kPair.map},
                 {"r.txt", "R"}},
       .args = {"updateArchive", "a.hf", "a.pf", "5", "r.txt"},
       .exitCode = 1,
       .out = locks::PackLockAndOldMap("a.pf.lock", "a.hf", "a.pf", "a.hf.lock.old") +
              WriteFileFailed(kUpdate),
       .absent = {"a.hf.lock"}},
      // Killed after both renames: only the old map is left, found before
      // the pair is read.
      {.name = "addFiles_with_only_the_old_map",
       .given = With(withR, {{"a.hf.lock.old", kPair.map}}),
       .args = {"addFiles", "a.hf", "a.pf", "9", "r.txt"},
       .exitCode = 1,
       .out = locks::OldMapLeft("a.hf.lock.old") + WriteFileFailed(kAuthoring),
       .absent = {"a.hf.lock", "a.pf.lock"}},
  };
}

// A sparse file of `length` bytes holding `bytes` at each offset given.
void WriteSparse(const std::string& path, std::uint64_t length,
                 const std::vector<std::pair<std::uint64_t, Bytes>>& parts) {
  fixture::WriteSparseFile(path, length, 0, "");
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  for (const auto& [offset, bytes] : parts) {
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(bytes.size())) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
  }
  ::close(fd);
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
const Bytes kLead(268, ' ');

// The end of an entry that is written may not pass 4 GiB, where the
// format's 32-bit offsets stop reaching: refused with the write error,
// before any of that entry is copied, and found by verifyArchive in a pack
// that another writer made. The large files are sparse.
std::vector<CliCase> FourGiBCases() {
  // One byte too many for data that starts at 276, the first entry's place.
  const std::uint64_t tooLong = (std::uint64_t{4} * kGiB) - 276 + 1;
  const auto bigData = [=](const std::string& dir) {
    fixture::WriteSparseFile(dir + "/big.bin", tooLong, 0, "");
  };
  const std::string bigDetail = "arkiv: cannot use big.bin as an entry's data: its " +
                                std::to_string(tooLong) +
                                " bytes would end the pack file past the 4 GiB that every "
                                "reader of the format can reach\n";
  // 3 GiB - 268 bytes at 276, then 3 GiB behind the next lead block: the
  // second ends at 6 GiB + 276.
  const std::uint64_t second = 3 * kGiB + 276;
  const auto sixGiBPack = [=](const std::string& dir) {
    WriteSparse(dir + "/six.pf", second + 3 * kGiB,
                {{0, fixture::U32(16) + fixture::U32(0) + kLead}, {second - 268, kLead}});
  };
  const Bytes sixMap =
      MapBytes({Rec(1, 276, static_cast<std::uint32_t>(3 * kGiB - 268)),
                Rec(2, static_cast<std::uint32_t>(second), static_cast<std::uint32_t>(3 * kGiB))});
  // In a 4 GiB pack, entry 2 shares entry 1's start and reaches the end:
  // compacted behind entry 1 and a lead block, it would end past 4 GiB.
  const auto fourGiBPack = [=](const std::string& dir) {
    WriteSparse(dir + "/four.pf", 4 * kGiB,
                {{0, fixture::U32(16) + fixture::U32(0) + kLead + "0123456789"}});
  };
  const Bytes fourMap =
      MapBytes({Rec(1, 276, 10), Rec(2, 276, static_cast<std::uint32_t>(4 * kGiB - 276))});

  return {
      {.name = "createArchive_entry_ending_past_4_GiB",
       .args = {"createArchive", "n.hf", "n.pf", "1", "big.bin"},
       .exitCode = 1,
       .out = Add("1", "big.bin") + WriteFileFailed(kAuthoring),
       .absent = {"n.hf", "n.pf", "n.hf.lock", "n.pf.lock"},
       .prepare = bigData,
       .err = bigDetail},
      {.name = "addFiles_entry_ending_past_4_GiB",
       .given = kArchive,
       .args = {"addFiles", "a.hf", "a.pf", "1", "big.bin"},
       .exitCode = 1,
       .out = Add("1", "big.bin") + WriteFileFailed(kAuthoring),
       .absent = kNoLocks,
       .prepare = bigData,
       .err = bigDetail},
      {.name = "updateArchive_entry_ending_past_4_GiB",
       .given = kArchive,
       .args = {"updateArchive", "a.hf", "a.pf", "6", "big.bin"},
       .exitCode = 1,
       .out = Replace("6", "big.bin") + WriteFileFailed(kUpdate),
       .absent = kNoLocks,
       .prepare = bigData,
       .err = bigDetail},
      {.name = "compactArchive_entry_ending_past_4_GiB",
       .given = {{"four.hf", fourMap}},
       .args = {"compactArchive", "four.hf", "four.pf", "b.hf", "b.pf"},
       .exitCode = 1,
       .out = WriteFileFailed(kCompact),
       .absent = {"b.hf", "b.pf", "b.hf.lock", "b.pf.lock"},
       .prepare = fourGiBPack,
       .err = "arkiv: cannot write b.pf.lock: entry 2 would end at byte 4294967574, past the 4 "
              "GiB that every reader of the format can reach\n"},
      {.name = "verifyArchive_entry_ending_past_4_GiB",
       .given = {{"six.hf", sixMap}},
       .args = {"verifyArchive", "six.hf", "six.pf"},
       .exitCode = 1,
       .out = "Entry 1 (ID 2): offset 3221225748 and size 3221225472 end at byte 6442451220, "
              "past the 4 GiB that every reader of the format can reach\nVerified archive six.pf "
              "and file map six.hf: 1 problem, 2 entries, 6442450676 data bytes, 544 bytes "
              "outside every entry, compactArchive would rewrite it at the same size\n" +
              InvalidFileFormat(kVerify),
       .prepare = sixGiBPack},
  };
}

// hashFiles hashes the bytes it reads, and makePatch makes a patch from the
// old pair it reads, as before; both warn about the first entry that does
// not fit, and about the first one only.
TEST(CliReaderWarnings, HashFilesAndMakePatchWarnOfAnOldPairThatDoesNotFit) {
  const Bytes bigData = fixture::Pattern(2000);
  const fixture::Pair big = BuildPair({{1, bigData}, {2, "two"}});
  // Entries 8 and 9 lie inside big.pf's data; the same bytes as a pair of
  // their own give the hashes hashFiles must print.
  const Bytes three = MapBytes({Rec(7, 276, 5), Rec(8, 549, 6), Rec(9, 600, 2)});
  const fixture::Pair same = BuildPair(
      {{7, bigData.substr(0, 5)}, {8, bigData.substr(273, 6)}, {9, bigData.substr(324, 2)}});
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "three.hf", three);
  fixture::WriteFile(dir / "big.hf", big.map);
  fixture::WriteFile(dir / "big.pf", big.pack);
  fixture::WriteFile(dir / "same.hf", same.map);
  fixture::WriteFile(dir / "same.pf", same.pack);
  const std::string warning =
      target::Output(NoLeadBlock("three.hf", "big.pf", "entry 1 (ID 8)", "549"));

  const Result hashed = cli::Run({"hashFiles", "three.hf", "big.pf"}, dir.Path());
  const Result expected = cli::Run({"hashFiles", "same.hf", "same.pf"}, dir.Path());
  EXPECT_EQ(hashed.exitCode, 0);
  EXPECT_EQ(hashed.out, expected.out);
  EXPECT_EQ(hashed.err, warning);
  EXPECT_EQ(expected.err, "");

  const Result made =
      cli::Run({"makePatch", "three.hf", "big.pf", "big.hf", "big.pf", "p.akp"}, dir.Path());
  EXPECT_EQ(made.exitCode, 0) << made.out;
  EXPECT_EQ(made.out.rfind("Created patch p.akp (", 0), 0u) << made.out;
  EXPECT_EQ(made.err, warning);
  // The patch turns the pair it was made from into the new one.
  const Result applied =
      cli::Run({"applyPatch", "three.hf", "big.pf", "p.akp", "new.hf", "new.pf"}, dir.Path());
  EXPECT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  EXPECT_EQ(fixture::ReadFile(dir / "new.hf"), big.map);
  EXPECT_EQ(fixture::ReadFile(dir / "new.pf"), big.pack);
  // An old pair that fits gets no warning.
  const Result fitting =
      cli::Run({"makePatch", "big.hf", "big.pf", "same.hf", "same.pf", "q.akp"}, dir.Path());
  EXPECT_EQ(fitting.exitCode, 0) << fitting.out;
  EXPECT_EQ(fitting.err, "");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(WrongPairs, CliTest, ::testing::ValuesIn(WrongPairCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ReaderWarnings, CliTest, ::testing::ValuesIn(ReaderWarningCases()),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(ArkivNames, CliTest, ::testing::ValuesIn(ArkivNameCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(OldMapLeft, CliTest, ::testing::ValuesIn(OldMapLeftCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(FourGiB, CliTest, ::testing::ValuesIn(FourGiBCases()), CaseName);

}  // namespace cli
