// createArchive, addFiles and removeFiles, and lists of files (also for
// updateArchive): the pairs they write, byte for byte, and every way they
// fail, each failure leaving the pair or the destinations as they were.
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
using fixture::Entry;
using fixture::MapBytes;
using fixture::Rec;
using lines::Add;
using lines::AlreadyInTheMap;
using lines::Created;
using lines::GivenTwice;
using lines::Ignored;
using lines::NotInTheMap;
using lines::OneFile;
using lines::Remove;
using lines::Replace;
using lines::Updated;

// Ten bytes and, below, five: the lengths are what the offsets and sizes in ScatteredPair are
// worked out from, so changing either text moves everything behind it.
const std::string kTen = "0123456789";
const std::string kFive = "ABCDE";
// Two 32-bit fields, eight bytes in all, with no entry data behind them. It is the pack expected
// whenever the map ends up with no entries, and it also serves as the content of a leftover
// a.pf.lock.
const Bytes kEmptyPack = fixture::U32(16) + fixture::U32(0);
// The lock names that go with a.hf and a.pf, for a case's `absent`. A lock file that stays behind
// makes the next command on the pair fail, as the leftover_lock cases show, so failing runs are
// checked for it as well as successful ones. Cases with destinations elsewhere spell out their own
// names.
const std::vector<std::string> kNoLocks = {"a.hf.lock", "a.pf.lock"};

// The report for a list that cannot be parsed. `line` counts from 1 and includes blank lines and
// comments: in "1 f.txt\n\n2\n" the bad line is 3. The text ends in a newline because it is joined
// straight to the error report that follows it.
std::string BadList(const std::string& list, int line, const std::string& expected) {
  return list + " is not a valid list file (line " + std::to_string(line) + " is not " + expected +
         ").\n";
}
// What createArchive, addFiles and updateArchive expect on each line of a list. removeFiles takes
// IDs alone, so its case passes "a file ID" instead.
const std::string kPairLine = "a file ID, a space or tab and a path";

// big.bin, of 4 GiB: a size that does not fit the format's 32-bit field. The
// file is sparse, so it costs no disk.
void WriteBigFile(const std::string& dir) {
  // The shift is done on a 64-bit value because shifting a 32-bit int by 32 is undefined. The
  // result, 4294967296, is one more than the largest size the field can hold, 4294967295.
  fixture::WriteSparseFile(dir + "/big.bin", std::uint64_t{1} << 32, 0, "x");
}

// Turns a pair into the two files a case names, under the fixed names a.hf and a.pf. The result
// serves both as `given` and as `expect`, so the arguments of a case using it must name the same
// two files.
std::vector<PathAndBytes> Archive(const fixture::Pair& pair) {
  return {{"a.hf", pair.map}, {"a.pf", pair.pack}};
}
// Joins two file lists, `files` first. It does not look for a path that is in both, so the callers
// keep the paths distinct. `files` is a copy: shared lists such as `old` and `data` stay as they
// are, and one list could even be passed for both parameters.
std::vector<PathAndBytes> With(std::vector<PathAndBytes> files,
                               const std::vector<PathAndBytes>& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

// A pack as some other writer may lay it out: junk, then "0123456789" at
// 288 and "ABCDE" at 569, each behind a lead block, as a rewrite in place
// requires, and a map listing them out of pack order.
const std::string kEntry2PastTheEnd =
    "entry 1 (ID 2): offset 569 and size 6 reach past the end of the pack file (574 bytes)";

// The pack holds entry 1 before entry 2, while the map lists 2 before 1. Rewriting such a pair
// therefore shows which order is kept: compacts_the_old_entries expects 2, 1 and then the new
// entry, which is the map's order.
fixture::Pair ScatteredPair() {
  // The length is part of the offsets below; another value would need new offsets in the map, in
  // the cases that build their own map for this pack, and in kEntry2PastTheEnd.
  const Bytes lead(268, ' ');
  // The offsets add up as 8 header bytes + 12 of junk + 268 of lead = 288 for kTen, then 288 + 10
  // + 3 for "xyz" + 268 = 569 for kFive, and 569 + 5 = 574 for the whole pack. A size of 6 for
  // entry 2 thus ends at 575, one byte too far.
  return {MapBytes({Rec(2, 569, 5), Rec(1, 288, 10)}),
          fixture::U32(16) + fixture::U32(0) + "JUNKJUNKJUNK" + lead + kTen + "xyz" + lead + kFive};
}

// Data files 0.txt ... for `count` entries, entry i holding `i % 7` bytes
// (so some none) of a letter of its own, with IDs spread over the whole
// range.
struct Many {
  // The three lists run in step: files[i], args[2 * i] with args[2 * i + 1], and entries[i] all
  // describe entry i.
  std::vector<PathAndBytes> files;
  std::vector<std::string> args;  // ID, path, ID, path, ...
  // The same entries in the form BuildPair takes, in argument order and not sorted by ID.
  std::vector<Entry> entries;
};
// `count` may be 0, which gives three empty lists. The files hold the data the command reads, and
// the entries hold the same data for the expected pair, so both must be filled from one value.
Many ManyEntries(int count) {
  Many many;
  for (int i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which is intended: i = 1 gives 2654435761 and i = 2
    // gives 1013904226. The factor is odd, so different values of i never give the same ID; a
    // repeated ID would make createArchive refuse the whole run.
    const std::uint32_t id = static_cast<std::uint32_t>(i) * 2654435761u;
    const std::string path = std::to_string(i) + ".txt";
    // Entry 0 is empty, entry 8 is one 'i' and entry 9 is "jj". Letters come round after 26
    // entries, but the lengths then differ: entry 1 is "b" and entry 27 is six of them. Length and
    // letter together repeat only after 182 entries.
    const Bytes data(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26));
    many.files.push_back({path, data});
    // Plain decimal text, which is also how the command prints an ID, so CreateCases can use it
    // unchanged in the expected output.
    many.args.push_back(std::to_string(id));
    many.args.push_back(path);
    many.entries.push_back({id, data});
  }
  return many;
}

// Puts the command and its fixed arguments ahead of a generated tail. `head` is taken by value and
// extended, so the tail can be a list that is used again, such as many.args.
std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The expected output also fixes the order of the checks. One file given as both map and pack is
// refused before any entry line. A repeated ID stops the run at that entry, after the lines of
// those before it. Missing data files, missing directories and leftover locks are reported once
// the entry lines are out.
std::vector<CliCase> CreateCases() {
  const Many many = ManyEntries(200);
  std::string manyOut;
  // `args` alternates ID and path, so the loop steps by two; ManyEntries always adds both, so i +
  // 1 stays in range.
  for (std::size_t i = 0; i < many.args.size(); i += 2)
    manyOut += Add(many.args[i], many.args[i + 1]);
  const fixture::Pair manyPair = BuildPair(many.entries);
  // The lengths are 5, 10 and 0. e.txt gives entries with no data, which must still get their
  // place in the map.
  const std::vector<PathAndBytes> data = {{"h.txt", "hello"}, {"t.txt", kTen}, {"e.txt", ""}};
  // ID 7 comes before 3 on purpose: a map sorted by ID would not match. The same pair is expected
  // with and without old destinations, since what was there before must leave no trace.
  const fixture::Pair two = BuildPair({{7, "hello"}, {3, kTen}});
  // Neither text is a valid archive, so createArchive has to replace the files without parsing
  // them. Failing cases that start from these files give no `expect`: a given file not named there
  // must be unchanged, which is the check that nothing was written.
  const std::vector<PathAndBytes> old = {{"a.hf", "an old map"}, {"a.pf", "an old pack"}};

  // Designated initializers must follow the order of CliCase's members, so `prepare` goes after
  // `absent`, and `err` after both. A case that leaves out `exitCode` expects 0.
  return {
      {.name = "no_pairs_make_the_empty_pair",
       .args = {"createArchive", "a.hf", "a.pf"},
       .out = Created("a.pf", "a.hf"),
       .expect = {{"a.hf", MapBytes({})}, {"a.pf", kEmptyPack}},
       .absent = kNoLocks},
      {.name = "one_entry",
       .given = data,
       .args = {"createArchive", "a.hf", "a.pf", "7", "h.txt"},
       .out = Add("7", "h.txt") + Created("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}})),
       .absent = kNoLocks},
      {.name = "entries_in_argument_order",
       .given = data,
       .args = {"createArchive", "a.hf", "a.pf", "7", "h.txt", "3", "t.txt"},
       .out = Add("7", "h.txt") + Add("3", "t.txt") + Created("a.pf", "a.hf"),
       .expect = Archive(two)},
      {.name = "size_0_entries",
       .given = data,
       .args = {"createArchive", "a.hf", "a.pf", "1", "e.txt", "2", "h.txt", "3", "e.txt"},
       .out = Add("1", "e.txt") + Add("2", "h.txt") + Add("3", "e.txt") + Created("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{1, ""}, {2, "hello"}, {3, ""}}))},
      // IDs are read strictly, "-1" included, so no line says how.
      {.name = "ids_0_and_4294967295_and_their_texts",
       .given = data,
       .args = {"createArchive", "a.hf", "a.pf", "-1", "h.txt", "000", "t.txt", "4294967294",
                "e.txt"},
       .out = Add("4294967295", "h.txt") + Add("0", "t.txt") + Add("4294967294", "e.txt") +
              Created("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{4294967295u, "hello"}, {0, kTen}, {4294967294u, ""}}))},
      {.name = "200_entries",
       .given = many.files,
       .args = Args({"createArchive", "a.hf", "a.pf"}, many.args),
       .out = manyOut + Created("a.pf", "a.hf"),
       .expect = Archive(manyPair)},
      {.name = "existing_destinations_are_replaced",
       .given = With(old, data),
       .args = {"createArchive", "a.hf", "a.pf", "7", "h.txt", "3", "t.txt"},
       .out = Add("7", "h.txt") + Add("3", "t.txt") + Created("a.pf", "a.hf"),
       .expect = Archive(two),
       .absent = kNoLocks},
      // The data files are read before the destinations are replaced: a
      // destination named as a data file gives its old content.
      {.name = "data_file_is_a_destination",
       .given = old,
       .args = {"createArchive", "a.hf", "a.pf", "1", "a.pf", "2", "a.hf"},
       .out = Add("1", "a.pf") + Add("2", "a.hf") + Created("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{1, "an old pack"}, {2, "an old map"}}))},
      {.name = "destinations_in_two_directories",
       .given = With(data, {{"m/", ""}, {"p/", ""}}),
       .args = {"createArchive", "m/a.hf", "p/a.pf", "7", "h.txt"},
       .out = Add("7", "h.txt") + Created("p/a.pf", "m/a.hf"),
       .expect = {{"m/a.hf", BuildPair({{7, "hello"}}).map},
                  {"p/a.pf", BuildPair({{7, "hello"}}).pack}},
       .absent = {"m/a.hf.lock", "p/a.pf.lock"}},
      // As a compaction's: a device is written directly, never renamed over.
      {.name = "pack_destination_is_a_device",
       .given = data,
       .args = {"createArchive", "a.hf", "/dev/null", "7", "h.txt"},
       .out = Add("7", "h.txt") + Created("/dev/null", "a.hf"),
       .expect = {{"a.hf", BuildPair({{7, "hello"}}).map}},
       .absent = {"a.hf.lock"},
       .needs = {target::Feature::kDeviceFiles}},
      {.name = "id_given_twice_writes_nothing",
       .given = With(old, data),
       .args = {"createArchive", "a.hf", "a.pf", "7", "h.txt", "3", "t.txt", "7", "e.txt"},
       .exitCode = 1,
       .out = Add("7", "h.txt") + Add("3", "t.txt") + GivenTwice("7") +
              InvalidParam(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "id_texts_that_read_alike_are_one_id",
       .given = data,
       .args = {"createArchive", "a.hf", "a.pf", "007", "h.txt", "7", "t.txt"},
       .exitCode = 1,
       .out = Add("7", "h.txt") + GivenTwice("7") + InvalidParam(source::kAuthoring),
       .absent = {"a.hf", "a.pf", "a.hf.lock", "a.pf.lock"},
       .err = "arkiv: File ID 7 is given more than once.\n"},
      {.name = "missing_data_file_after_the_lines",
       .given = With(old, data),
       .args = {"createArchive", "a.hf", "a.pf", "7", "h.txt", "8", "missing.txt"},
       .exitCode = 1,
       .out = Add("7", "h.txt") + Add("8", "missing.txt") + FileNotFound(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "missing_data_file_creates_nothing",
       .args = {"createArchive", "a.hf", "a.pf", "8", "missing.txt"},
       .exitCode = 1,
       .out = Add("8", "missing.txt") + FileNotFound(source::kAuthoring),
       .absent = {"a.hf", "a.pf", "a.hf.lock", "a.pf.lock"}},
      {.name = "data_file_is_a_directory",
       .given = With(old, {{"dir/", ""}}),
       .args = {"createArchive", "a.hf", "a.pf", "8", "dir"},
       .exitCode = 1,
       .out = Add("8", "dir") + ReadFileFailed(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "data_file_of_4_gib",
       .given = old,
       .args = {"createArchive", "a.hf", "a.pf", "8", "big.bin"},
       .exitCode = 1,
       .out = Add("8", "big.bin") + WriteFileFailed(source::kAuthoring),
       .absent = kNoLocks,
       .prepare = WriteBigFile},
      {.name = "map_and_pack_one_file",
       .given = With(old, data),
       .args = {"createArchive", "a.hf", "./a.hf", "7", "h.txt"},
       .exitCode = 1,
       .out = OneFile("a.hf", "./a.hf") + InvalidParam(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "map_and_pack_one_new_file",
       .given = data,
       .args = {"createArchive", "b.x", "./b.x", "7", "h.txt"},
       .exitCode = 1,
       .out = OneFile("b.x", "./b.x") + InvalidParam(source::kAuthoring),
       .absent = {"b.x", "b.x.lock"}},
      {.name = "destination_directory_missing",
       .given = data,
       .args = {"createArchive", "no/a.hf", "a.pf", "7", "h.txt"},
       .exitCode = 1,
       .out = Add("7", "h.txt") + WriteFileFailed(source::kAuthoring),
       .absent = {"a.pf", "a.pf.lock"}},
      {.name = "leftover_lock_file_of_the_map",
       .given = With(old, {{"a.hf.lock", "x"}, {"h.txt", "hello"}}),
       .args = {"createArchive", "a.hf", "a.pf", "7", "h.txt"},
       .exitCode = 1,
       .out = Add("7", "h.txt") + locks::MapLockOnly("a.hf.lock") +
              WriteFileFailed(source::kAuthoring),
       .absent = {"a.pf.lock"}},
      {.name = "leftover_lock_file_of_the_pack",
       .given = With(old, {{"a.pf.lock", kEmptyPack}, {"h.txt", "hello"}}),
       .args = {"createArchive", "a.hf", "a.pf", "7", "h.txt"},
       .exitCode = 1,
       .out = Add("7", "h.txt") + locks::PackLockOnly("a.pf.lock", "a.hf", "a.pf") +
              WriteFileFailed(source::kAuthoring),
       .absent = {"a.hf.lock"}},
  };
}

// Unlike createArchive, addFiles has an old map to read, and it does so before it prints an entry
// line: a missing map gives no Add line, a missing pack gives one first. Leftover locks are also
// reported ahead of the entry lines here.
std::vector<CliCase> AddCases() {
  // IDs 7 and 3 are taken. New entries in the cases use other IDs, except where 3 is given again
  // to get the refusal.
  const fixture::Pair pair = BuildPair({{7, "hello"}, {3, kTen}});
  const std::vector<PathAndBytes> data = {{"n.txt", "new"}, {"f.txt", kFive}, {"e.txt", ""}};
  // The starting point of most cases. The failing ones rely on the pair being listed here and not
  // in `expect`, so that it must come out unchanged.
  const std::vector<PathAndBytes> archive = With(Archive(pair), data);
  // Used whole for the compaction case. The case with an entry past the end keeps only its pack,
  // under a map that gives entry 2 six bytes instead of five.
  const fixture::Pair scattered = ScatteredPair();

  // New entries go behind the old ones in argument order, so adding 9 and 1 to 7 and 3 gives 7, 3,
  // 9, 1. With an empty map, a pack that holds just "whatever" is still accepted and replaced. A
  // data file that is the pack itself is stored with its old content.
  return {
      {.name = "appends_after_the_entries",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.pf", "9", "n.txt", "1", "f.txt"},
       .out = Add("9", "n.txt") + Add("1", "f.txt") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}, {3, kTen}, {9, "new"}, {1, kFive}})),
       .absent = kNoLocks},
      {.name = "compacts_the_old_entries",
       .given = With(Archive(scattered), data),
       .args = {"addFiles", "a.hf", "a.pf", "0", "n.txt"},
       .out = Add("0", "n.txt") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{2, kFive}, {1, kTen}, {0, "new"}}))},
      {.name = "to_an_empty_map",
       .given = With({{"a.hf", MapBytes({})}, {"a.pf", "whatever"}}, data),
       .args = {"addFiles", "a.hf", "a.pf", "-1", "n.txt", "0", "e.txt"},
       .out = Add("4294967295", "n.txt") + Add("0", "e.txt") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{4294967295u, "new"}, {0, ""}}))},
      {.name = "data_file_is_the_pack_file",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.pf", "5", "a.pf"},
       .out = Add("5", "a.pf") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}, {3, kTen}, {5, pair.pack}}))},
      {.name = "id_already_in_the_map",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.pf", "9", "n.txt", "3", "f.txt"},
       .exitCode = 1,
       .out = Add("9", "n.txt") + AlreadyInTheMap("3") + InvalidParam(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "id_given_twice",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.pf", "9", "n.txt", "9", "f.txt"},
       .exitCode = 1,
       .out = Add("9", "n.txt") + GivenTwice("9") + InvalidParam(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "missing_data_file_after_the_lines",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.pf", "9", "missing.txt"},
       .exitCode = 1,
       .out = Add("9", "missing.txt") + FileNotFound(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "data_file_of_4_gib",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.pf", "8", "big.bin"},
       .exitCode = 1,
       .out = Add("8", "big.bin") + WriteFileFailed(source::kAuthoring),
       .absent = kNoLocks,
       .prepare = WriteBigFile},
      {.name = "entry_past_the_end_of_the_pack",
       .given = With(
           {{"a.hf", MapBytes({Rec(1, 288, 10), Rec(2, 569, 6)})}, {"a.pf", scattered.pack}}, data),
       .args = {"addFiles", "a.hf", "a.pf", "9", "n.txt"},
       .exitCode = 1,
       .out = Add("9", "n.txt") + locks::DoesNotFit("a.hf", "a.pf", kEntry2PastTheEnd) +
              InvalidFileFormat(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "missing_map",
       .given = {{"a.pf", pair.pack}, {"n.txt", "new"}},
       .args = {"addFiles", "a.hf", "a.pf", "9", "n.txt"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .absent = {"a.hf", "a.hf.lock", "a.pf.lock"}},
      {.name = "missing_pack",
       .given = {{"a.hf", pair.map}, {"n.txt", "new"}},
       .args = {"addFiles", "a.hf", "a.pf", "9", "n.txt"},
       .exitCode = 1,
       .out = Add("9", "n.txt") + FileNotFound(source::kAuthoring),
       .absent = {"a.pf", "a.hf.lock", "a.pf.lock"}},
      {.name = "map_and_pack_one_file",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.hf", "9", "n.txt"},
       .exitCode = 1,
       .out = OneFile("a.hf", "a.hf") + InvalidParam(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "leftover_lock_files_of_both",
       .given = With(archive, {{"a.hf.lock", "x"}, {"a.pf.lock", kEmptyPack}}),
       .args = {"addFiles", "a.hf", "a.pf", "9", "n.txt"},
       .exitCode = 1,
       .out = locks::BothLocks("a.hf.lock", "a.pf.lock") + WriteFileFailed(source::kAuthoring)},
  };
}

// Removing keeps the remaining entries in map order. An ID that is in the map may be given twice
// and gets a line each time, while createArchive and addFiles refuse a repeated ID.
std::vector<CliCase> RemoveCases() {
  // IDs 0 and 4294967295 are the ends of the range and are there to be named by other texts: "00"
  // reads as 0 and "-1" as 4294967295.
  const fixture::Pair pair = BuildPair({{7, "hello"}, {3, kTen}, {0, kFive}, {4294967295u, "z"}});
  // No data files are added, as removeFiles takes only IDs.
  const std::vector<PathAndBytes> archive = Archive(pair);
  const fixture::Pair scattered = ScatteredPair();

  // Unknown IDs are counted as often as they are given: "-1 99 3 12 99" reports 99, 12 and 99, and
  // the error says 3 of the IDs. The known ones, -1 and 3, get no Remove line, so the whole
  // argument list is checked before the first line is printed.
  return {
      {.name = "removes_one_entry",
       .given = archive,
       .args = {"removeFiles", "a.hf", "a.pf", "3"},
       .out = Remove("3") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}, {0, kFive}, {4294967295u, "z"}})),
       .absent = kNoLocks},
      {.name = "lines_in_argument_order_and_an_id_given_twice",
       .given = archive,
       .args = {"removeFiles", "a.hf", "a.pf", "-1", "00", "4294967295"},
       .out = Remove("4294967295") + Remove("0") + Remove("4294967295") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}, {3, kTen}}))},
      // An ID the map does not hold is a mistake (a typo, the wrong
      // archive): nothing is removed, not even the IDs it does hold, and
      // the pair is not rewritten.
      {.name = "ids_not_in_the_map_remove_nothing",
       .given = archive,
       .args = {"removeFiles", "a.hf", "a.pf", "-1", "99", "3", "12", "99"},
       .exitCode = 1,
       .out = NotInTheMap("99") + NotInTheMap("12") + NotInTheMap("99") +
              InvalidParam(source::kAuthoring),
       .absent = kNoLocks,
       .err = "arkiv: refusing to remove files from a.hf and a.pf: 3 of the IDs given are not in "
              "the file map, the first ID 99; nothing was removed\n"},
      {.name = "an_id_not_in_the_map_leaves_the_pair_as_it_is",
       .given = Archive(scattered),
       .args = {"removeFiles", "a.hf", "a.pf", "5"},
       .exitCode = 1,
       .out = NotInTheMap("5") + InvalidParam(source::kAuthoring),
       .absent = kNoLocks,
       .err = "arkiv: refusing to remove files from a.hf and a.pf: ID 5 is not in the file map; "
              "nothing was removed\n"},
      {.name = "every_entry_gives_the_empty_pair",
       .given = archive,
       .args = {"removeFiles", "a.hf", "a.pf", "0", "3", "7", "4294967295"},
       .out =
           Remove("0") + Remove("3") + Remove("7") + Remove("4294967295") + Updated("a.pf", "a.hf"),
       .expect = {{"a.hf", MapBytes({})}, {"a.pf", kEmptyPack}}},
      // A removed entry is never read: its range may lie anywhere.
      {.name = "removed_entry_beyond_the_pack",
       .given = {{"a.hf", MapBytes({Rec(1, 288, 10), Rec(2, 0xFFFFFF00, 0xFF)})},
                 {"a.pf", scattered.pack}},
       .args = {"removeFiles", "a.hf", "a.pf", "2"},
       .out = Remove("2") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{1, kTen}}))},
      {.name = "kept_entry_past_the_end_of_the_pack",
       .given = {{"a.hf", MapBytes({Rec(1, 288, 10), Rec(2, 569, 6)})}, {"a.pf", scattered.pack}},
       .args = {"removeFiles", "a.hf", "a.pf", "1"},
       .exitCode = 1,
       .out = Remove("1") + locks::DoesNotFit("a.hf", "a.pf", kEntry2PastTheEnd) +
              InvalidFileFormat(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "invalid_map",
       .given = {{"a.hf", MapBytes({}, 17)}, {"a.pf", pair.pack}},
       .args = {"removeFiles", "a.hf", "a.pf", "1"},
       .exitCode = 1,
       .out = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap),
       .absent = kNoLocks},
      {.name = "missing_pack",
       .given = {{"a.hf", pair.map}},
       .args = {"removeFiles", "a.hf", "a.pf", "3"},
       .exitCode = 1,
       .out = Remove("3") + FileNotFound(source::kAuthoring),
       .absent = {"a.pf", "a.hf.lock", "a.pf.lock"}},
      {.name = "map_and_pack_one_file",
       .given = archive,
       .args = {"removeFiles", "a.pf", "./a.pf", "3"},
       .exitCode = 1,
       .out = OneFile("a.pf", "./a.pf") + InvalidParam(source::kAuthoring),
       .absent = kNoLocks},
      {.name = "leftover_lock_file_of_the_pack",
       .given = With(archive, {{"a.pf.lock", kEmptyPack}}),
       .args = {"removeFiles", "a.hf", "a.pf", "3"},
       .exitCode = 1,
       .out =
           locks::PackLockOnly("a.pf.lock", "a.hf", "a.pf") + WriteFileFailed(source::kAuthoring),
       .absent = {"a.hf.lock"}},
  };
}

// The same lists for every command that takes them; the list decides, not
// the command line.
std::vector<CliCase> ListCases() {
  // updateArchive keeps the order of this map whatever the order of the list: a list naming 3 and
  // then 7 still gives 7, 3 with new data.
  const fixture::Pair pair = BuildPair({{7, "hello"}, {3, kTen}});
  // One path has spaces in both its directory and its file name, so a list reader that split at
  // every space would fail to find it.
  const std::vector<PathAndBytes> data = {{"my data/n e w.txt", "new"}, {"f.txt", kFive}};
  // The directory is listed ahead of the file inside it, so that files laid out in list order find
  // it there.
  const std::vector<PathAndBytes> archive = With(Archive(pair), With({{"my data/", ""}}, data));
  // Covers what a list may contain: a comment, a blank line, CR LF line ends, and both a space and
  // a tab as separator. Only the first separator splits a line, so the first pair is 9 and "my
  // data/n e w.txt"; the CR is not part of the path. "-1" reads as 4294967295, as it does on the
  // command line.
  const std::string pairs = "# new entries\r\n9 my data/n e w.txt\r\n\r\n-1\tf.txt\r\n";
  // What `pairs` gives on its own, in list order. addFiles gets the same two entries behind the
  // old 7 and 3.
  const fixture::Pair created = BuildPair({{9, "new"}, {4294967295u, kFive}});

  // Not const, because the failing cases are appended below. The lists here also show that the
  // last line needs no line end, that a space after an ID is allowed in removeFiles, and that
  // updateArchive succeeds with a line for an ID the map lacks even though its data file does not
  // exist.
  std::vector<CliCase> cases = {
      {.name = "createArchive_from_a_list",
       .given = With({{"my data/", ""}, {"list.txt", pairs}}, data),
       .args = {"createArchive", "a.hf", "a.pf", "@list.txt"},
       .out = Add("9", "my data/n e w.txt") + Add("4294967295", "f.txt") + Created("a.pf", "a.hf"),
       .expect = Archive(created),
       .absent = kNoLocks},
      {.name = "createArchive_from_an_empty_list",
       .given = {{"list.txt", "# nothing yet\n"}},
       .args = {"createArchive", "a.hf", "a.pf", "@list.txt"},
       .out = Created("a.pf", "a.hf"),
       .expect = {{"a.hf", MapBytes({})}, {"a.pf", kEmptyPack}}},
      {.name = "addFiles_from_a_list",
       .given = With(archive, {{"list.txt", pairs}}),
       .args = {"addFiles", "a.hf", "a.pf", "@list.txt"},
       .out = Add("9", "my data/n e w.txt") + Add("4294967295", "f.txt") + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, "hello"}, {3, kTen}, {9, "new"}, {4294967295u, kFive}}))},
      {.name = "updateArchive_from_a_list",
       .given = With(archive, {{"list.txt", "3 my data/n e w.txt\n12 gone.txt\n7 f.txt"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "@list.txt"},
       .out = Replace("3", "my data/n e w.txt") + Ignored("12") + Replace("7", "f.txt") +
              Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{7, kFive}, {3, "new"}}))},
      {.name = "removeFiles_from_a_list",
       .given = With(archive, {{"ids.txt", "# old\r\n3\r\n\r\n7 \n"}}),
       .args = {"removeFiles", "a.hf", "a.pf", "@ids.txt"},
       .out = Remove("3") + Remove("7") + Updated("a.pf", "a.hf"),
       .expect = {{"a.hf", MapBytes({})}, {"a.pf", kEmptyPack}}},
      // Only a single argument names a list: in a pair, "@x" is an ID text.
      {.name = "an_at_in_a_pair_is_an_id_text",
       .given = With(archive, {{"x", "X"}}),
       .args = {"updateArchive", "a.hf", "a.pf", "@3", "x"},
       .out = Ignored("0") + Updated("a.pf", "a.hf"),
       .expect = Archive(pair),
       .err = "arkiv: ID text \"@3\" read as 0\n"},
      {.name = "list_named_by_a_bare_at",
       .given = archive,
       .args = {"removeFiles", "a.hf", "a.pf", "@"},
       .exitCode = 1,
       .out = FileNotFound(source::kListFile),
       .absent = kNoLocks},
      {.name = "list_is_a_directory",
       .given = archive,
       .args = {"addFiles", "a.hf", "a.pf", "@my data"},
       .exitCode = 1,
       .out = FileNotFound(source::kListFile),
       .absent = kNoLocks},
  };

  // The parts in which the failing cases differ; the loop below supplies the rest.
  struct Failure {
    // Becomes a test name next to those in `cases`, so it must be unique among both and use only
    // letters, digits and underscores, as GoogleTest demands.
    std::string name;
    std::string command;
    std::string list;  // the list file's text; none for a missing list
    // The whole standard output, including entry lines printed before the failure.
    std::string out;
  };
  // A bad line is reported without any entry line, even when the lines before it are good, so the
  // list is parsed in full before the command acts on it. A repeated ID is different: the list
  // itself is well formed, so the command prints Add for the first 9 and then refuses the second,
  // and the error comes from kAuthoring instead of kListFile.
  const std::vector<Failure> failures = {
      {"createArchive_missing_list", "createArchive", "", FileNotFound(source::kListFile)},
      {"addFiles_missing_list", "addFiles", "", FileNotFound(source::kListFile)},
      {"updateArchive_missing_list", "updateArchive", "", FileNotFound(source::kListFile)},
      {"removeFiles_missing_list", "removeFiles", "", FileNotFound(source::kListFile)},
      {"createArchive_bad_line", "createArchive", "1 f.txt\n\n2\n",
       BadList("list.txt", 3, kPairLine) + InvalidParam(source::kListFile)},
      {"addFiles_bad_line", "addFiles", "# ok\nf.txt 9\n",
       BadList("list.txt", 2, kPairLine) + InvalidParam(source::kListFile)},
      {"updateArchive_bad_line", "updateArchive", "3 f.txt\r\n7\r\n",
       BadList("list.txt", 2, kPairLine) + InvalidParam(source::kListFile)},
      {"removeFiles_bad_line", "removeFiles", "3\n7 f.txt\n",
       BadList("list.txt", 2, "a file ID") + InvalidParam(source::kListFile)},
      {"addFiles_id_given_twice_in_the_list", "addFiles", "9 f.txt\n9 f.txt\n",
       Add("9", "f.txt") + GivenTwice("9") + InvalidParam(source::kAuthoring)},
  };
  // Every one of these runs starts from a complete archive and gives no `expect`, so the pair must
  // survive unchanged, also under createArchive, which would otherwise replace it.
  for (const Failure& f : failures) {
    CliCase c{.name = f.name,
              .given = archive,
              .args = {f.command, "a.hf", "a.pf", "@list.txt"},
              .exitCode = 1,
              .out = f.out,
              .absent = {"a.hf.lock", "a.pf.lock"}};
    // An empty text means no file is written, so a list that exists but is empty cannot be
    // expressed as a Failure. The empty list for createArchive is therefore a full case above,
    // with a comment as its only line.
    if (!f.list.empty()) c.given.push_back({"list.txt", f.list});
    cases.push_back(c);
  }
  return cases;
}

// 100,000 lines: every entry's data is the one small file, and the list
// has comments and CR LF line ends among its lines.
CliCase LongListCase() {
  // Counts entries, not lines of the file: the group comments come on top. Given as arguments,
  // this many pairs would exceed the 32,767 characters Windows allows for a command line.
  constexpr int kLines = 100000;
  // The list, the expected output and the expected entries grow together in one loop, so their
  // order agrees.
  std::string list;
  std::string out;
  std::vector<Entry> entries;
  for (int i = 0; i < kLines; ++i) {
    // Runs from 100000 down to 1, so each ID is unique and the order is descending. A map sorted
    // by ID would not match the expected one.
    const std::string id = std::to_string(kLines - i);
    // Adds 100 comment lines, "# group 0" before the first entry up to "# group 99" before the
    // entry with i = 99000. They must produce neither an entry nor output.
    if (i % 1000 == 0) list += "# group " + std::to_string(i / 1000) + "\n";
    // Even entries use a space and CR LF, odd ones a tab and LF, so the line end and the separator
    // change from line to line within one file. The path has a space of its own, which must not be
    // taken for a separator.
    list += id + (i % 2 == 0 ? " one byte.txt\r\n" : "\tone byte.txt\n");
    out += Add(id, "one byte.txt");
    // The data repeats the content of "one byte.txt" given below; the two must be changed
    // together.
    entries.push_back({static_cast<std::uint32_t>(kLines - i), "1"});
  }
  return {.name = "createArchive_from_100000_lines",
          .given = {{"one byte.txt", "1"}, {"list.txt", list}},
          .args = {"createArchive", "a.hf", "a.pf", "@list.txt"},
          .out = out + Created("a.pf", "a.hf"),
          .expect = Archive(BuildPair(entries)),
          .absent = kNoLocks};
}

// ValuesIn takes a container, so the single case is wrapped in one.
std::vector<CliCase> LongListCases() { return {LongListCase()}; }

}  // namespace

// GoogleTest calls the table functions when it registers the tests, not during static
// initialization, so the constants above are ready by then. It builds all the tables in every run,
// even when a filter selects a single test.
INSTANTIATE_TEST_SUITE_P(Create, CliTest, ::testing::ValuesIn(CreateCases()), CaseName);
// The first argument is the prefix of the test names and must differ between these lines. It also
// lets tables share case names, such as map_and_pack_one_file.
INSTANTIATE_TEST_SUITE_P(AddFiles, CliTest, ::testing::ValuesIn(AddCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(RemoveFiles, CliTest, ::testing::ValuesIn(RemoveCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ListFiles, CliTest, ::testing::ValuesIn(ListCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(LongList, CliTest, ::testing::ValuesIn(LongListCases()), CaseName);

}  // namespace cli
