// File map validation and the two listings.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::Bytes;
using fixture::MapBytes;
using fixture::Rec;
using fixture::Record;

// Takes a copy of the record and returns it, so calls can be nested to spoil several fields of one
// record, as `first_value_reported_before_last` does.
Record WithFirst(Record r, std::uint32_t first) {
  r.first = first;
  return r;
}
Record WithLast(Record r, std::uint32_t last) {
  r.last = last;
  return r;
}
// A record holds its size twice. Setting the second apart from the first shows which of the two a
// listing prints.
Record WithSecondSize(Record r, std::uint32_t secondSize) {
  r.secondSize = secondSize;
  return r;
}

// Each damaged map fails both listings the same way, before any listing line.
struct BadMap {
  // Follows the command's name and an underscore in the test name, as in filemap_magic_17.
  std::string name;
  std::string bytes;
  // Empty where the command prints the report alone, as it does for files that are too short and
  // for a repeated ID.
  std::string message;  // printed before the report; "a.hf" is the path given
  std::string report;
};

// The sizes used here: a header of 8 bytes, then 24 for each record, so `record_cut_short` keeps 8
// + 23 and lacks one byte. The numbers in the messages are signed, which turns 0xFFFFFFFF into -1.
std::vector<BadMap> BadMaps() {
  // Several cases fix which fault wins when a map has more than one.
  // `bad_record_before_short_file` claims 5 records and holds 2, but the bad value in entry 1 is
  // reported, not the missing records, so records are judged in order up to the first fault.
  // `huge_count_in_16_bytes` claims 4294967295 records, about 103 GB, with 8 bytes behind the
  // header: it must end as a plain read failure.
  return {
      {"empty_file", "", "", ReadFileFailed(source::kFileMap)},
      {"seven_bytes", MapBytes({}).substr(0, 7), "", ReadFileFailed(source::kFileMap)},
      {"magic_17", MapBytes({}, 17),
       "a.hf is not a valid file map (magic number is 17 instead of 16).\n",
       InvalidFileFormat(source::kFileMap)},
      {"magic_all_ones", MapBytes({}, 0xFFFFFFFF),
       "a.hf is not a valid file map (magic number is -1 instead of 16).\n",
       InvalidFileFormat(source::kFileMap)},
      {"count_beyond_records", MapBytes({Rec(1, 276, 1), Rec(2, 277, 1)}, 16, 3), "",
       ReadFileFailed(source::kFileMap)},
      {"huge_count_in_16_bytes", MapBytes({}, 16, 0xFFFFFFFF, "12345678"), "",
       ReadFileFailed(source::kFileMap)},
      {"record_cut_short", MapBytes({Rec(1, 276, 1)}).substr(0, 8 + 23), "",
       ReadFileFailed(source::kFileMap)},
      {"second_first_value_2", MapBytes({Rec(1, 276, 1), WithFirst(Rec(2, 277, 1), 2)}),
       "a.hf is not a valid file map (entry 1: first value is 2 instead of 1).\n",
       InvalidFileFormat(source::kFileMap)},
      {"second_last_value_5", MapBytes({Rec(1, 276, 1), WithLast(Rec(2, 277, 1), 5)}),
       "a.hf is not a valid file map (entry 1: last value is 5 instead of 0).\n",
       InvalidFileFormat(source::kFileMap)},
      {"first_value_reported_before_last",
       MapBytes({WithLast(WithFirst(Rec(1, 276, 1), 0xFFFFFFFF), 3)}),
       "a.hf is not a valid file map (entry 0: first value is -1 instead of 1).\n",
       InvalidFileFormat(source::kFileMap)},
      {"bad_record_before_short_file",
       MapBytes({Rec(1, 276, 1), WithFirst(Rec(2, 277, 1), 0)}, 16, 5),
       "a.hf is not a valid file map (entry 1: first value is 0 instead of 1).\n",
       InvalidFileFormat(source::kFileMap)},
      {"repeated_id", MapBytes({Rec(4, 276, 1), Rec(5, 277, 1), Rec(4, 278, 1)}), "",
       InvalidParam(source::kFileMap)},
  };
}

std::vector<CliCase> ListingCases() {
  const Bytes oneEntry = MapBytes({Rec(7, 276, 5)});
  // IDs run 9, 3, 5 and offsets fall from 900 to 276, so sorting by either one would change the
  // listing.
  const Bytes unordered = MapBytes({Rec(9, 900, 1), Rec(3, 300, 2), Rec(5, 276, 3)});
  // The largest value in each field must print as 4294967295, unlike the signed numbers in the
  // messages about damaged maps.
  const Bytes extremes = MapBytes({Rec(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), Rec(0, 0, 0)});
  // The count is left to MapBytes, and the listing shows 1 entry, so "junk" lies past the last
  // record as 4 surplus bytes. The second size of 99 must not show up: both listings are meant to
  // print 5.
  const Bytes oddRecord = MapBytes({WithSecondSize(Rec(7, 276, 5), 99)}, 16, std::nullopt, "junk");
  // No case here has a pack file: a listing reads the map alone, so offsets need not fit anything.
  // The heading repeats the path as typed, "./m.hf" included, and says "1 entries" for a single
  // one.
  std::vector<CliCase> cases = {
      {.name = "filemap_one_entry",
       .given = {{"a.hf", oneEntry}},
       .args = {"filemap", "a.hf"},
       .out = "File Map a.hf: 1 entries\n- Entry 0: id=7, offset=276, size=5\n"},
      {.name = "filemapCSV_one_entry",
       .given = {{"a.hf", oneEntry}},
       .args = {"filemapCSV", "a.hf"},
       .out = "Entry,ID,Offset,Size\n0,7,276,5\n"},
      {.name = "filemap_empty_map",
       .given = {{"a.hf", MapBytes({})}},
       .args = {"filemap", "a.hf"},
       .out = "File Map a.hf: 0 entries\n"},
      {.name = "filemapCSV_empty_map",
       .given = {{"a.hf", MapBytes({})}},
       .args = {"filemapCSV", "a.hf"},
       .out = "Entry,ID,Offset,Size\n"},
      {.name = "filemap_file_order_not_id_order",
       .given = {{"m.hf", unordered}},
       .args = {"filemap", "./m.hf"},
       .out = "File Map ./m.hf: 3 entries\n- Entry 0: id=9, offset=900, size=1\n"
              "- Entry 1: id=3, offset=300, size=2\n- Entry 2: id=5, offset=276, size=3\n"},
      {.name = "filemapCSV_file_order_not_id_order",
       .given = {{"m.hf", unordered}},
       .args = {"filemapCSV", "m.hf"},
       .out = "Entry,ID,Offset,Size\n0,9,900,1\n1,3,300,2\n2,5,276,3\n"},
      {.name = "filemap_unsigned_extremes",
       .given = {{"a.hf", extremes}},
       .args = {"filemap", "a.hf"},
       .out = "File Map a.hf: 2 entries\n- Entry 0: id=4294967295, offset=4294967295, "
              "size=4294967295\n- Entry 1: id=0, offset=0, size=0\n"},
      {.name = "filemapCSV_unsigned_extremes",
       .given = {{"a.hf", extremes}},
       .args = {"filemapCSV", "a.hf"},
       .out = "Entry,ID,Offset,Size\n0,4294967295,4294967295,4294967295\n1,0,0,0\n"},
      {.name = "filemap_ignores_second_size_and_trailing_bytes",
       .given = {{"a.hf", oddRecord}},
       .args = {"filemap", "a.hf"},
       .out = "File Map a.hf: 1 entries\n- Entry 0: id=7, offset=276, size=5\n",
       // Listed all the same, with a word about the bytes after the record.
       .err = "arkiv: warning: a.hf holds 4 bytes after its last record: it may be a pack file, "
              "not a file map; verifyArchive lists every problem\n"},
      {.name = "filemap_missing_file",
       .args = {"filemap", "missing.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap)},
      {.name = "filemapCSV_missing_file",
       .args = {"filemapCSV", "missing.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap)},
  };
  // The damaged maps are added for both commands with the same expected text, so a new BadMap
  // gives two tests.
  for (const BadMap& bad : BadMaps()) {
    for (const char* command : {"filemap", "filemapCSV"}) {
      // The file is named a.hf because the messages in the table quote that name. As the expected
      // output is just message and report, a CSV heading printed before the map was checked would
      // fail the case.
      cases.push_back({.name = std::string(command) + "_" + bad.name,
                       .given = {{"a.hf", bad.bytes}},
                       .args = {command, "a.hf"},
                       .exitCode = 1,
                       .out = bad.message + bad.report});
    }
  }
  return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Listing, CliTest, ::testing::ValuesIn(ListingCases()), CaseName);

}  // namespace cli
