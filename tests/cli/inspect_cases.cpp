// verifyArchive and catFile: what the check finds in a pair, and the bytes
// of one entry on standard output with everything else on standard error.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::Bytes;
using fixture::MapBytes;
using fixture::Rec;

// Builds the line that closes every check which got as far as the entries. The file names are
// fixed, so a case using it has to name its files a.hf and a.pf. In the findings, data bytes are
// the sum of the sizes in the map, even where entries overlap or reach past the end, while the
// bytes outside count pack bytes that no entry covers. The two need not add up to the pack size:
// entries sharing bytes 276 to 280 of a 281-byte pack give 10 data bytes and 276 outside.
std::string Summary(const std::string& findings) {
  return "Verified archive a.pf and file map a.hf: " + findings + "\n";
}

// A pack of `size` bytes: the header, then spaces, so that every lead block
// in it is sound and only ranges and overlaps can be wrong.
Bytes SpacePack(std::size_t size) {
  // The header takes 8 bytes, so `size` must be at least 8: the subtraction is unsigned and would
  // wrap to a huge count below that. With 268 spaces for a lead block after the header, 276 is the
  // lowest offset at which data can have a sound one.
  return Bytes(fixture::U32(16) + fixture::U32(0)) + Bytes(size - 8, ' ');
}

// Takes its bytes by value, so the pair a case borrows from stays whole for the cases after it.
// `at` must lie inside the bytes, since the index is not checked.
Bytes With(Bytes bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

std::vector<CliCase> VerifyCases() {
  // The layout behind most numbers below: 8 header bytes and 268 spaces put "one" at 276, it ends
  // at 279, and another 268 spaces put "four" at 547. The pack is 551 bytes long, 7 of them data,
  // which leaves 544 outside.
  const fixture::Pair two = fixture::BuildPair({{1, "one"}, {2, "four"}});
  // The empty entry still gets its lead block: "a" is at 276, entry 2 at 545 and "c" at 813, for
  // 814 bytes with 2 of data.
  const fixture::Pair withEmpty = fixture::BuildPair({{1, "a"}, {2, ""}, {3, "c"}});
  // Here the pack is 276 bytes, a header and one lead block with nothing after it, so changing
  // byte 100 damages the lead block and no data.
  const fixture::Pair onlyEmpty = fixture::BuildPair({{5, ""}});
  // Entry 2 of `other` begins 3 bytes later than entry 2 of `two`, so the
  // 268 bytes before each of `two`'s second entry hold data of `other`.
  const fixture::Pair other = fixture::BuildPair({{1, "onemore"}, {2, "four"}});
  // Shared by the cases whose files are a.hf and a.pf; a case with another pack path spells out
  // its own.
  const std::vector<std::string> args = {"verifyArchive", "a.hf", "a.pf"};
  // The names given here must stay those in `args` and in Summary, or the command would not find
  // the files the expected text speaks of.
  const auto pair = [](const Bytes& map, const Bytes& pack) {
    return std::vector<PathAndBytes>{{"a.hf", map}, {"a.pf", pack}};
  };
  // Ends standard output when an entry has a problem, after the summary line, and goes with exit
  // code 1. Differences from the compact form alone are no problem: those cases expect exit code 0
  // and no report.
  const std::string invalid = InvalidFileFormat(source::kVerify);
  // What compactArchive would add or save follows from the size it would write: 8 bytes, plus 268
  // and the entry's size for each entry in the map. For `overlapping_entries` that is 8 + 3 * 268
  // + 21 = 833 bytes against a pack of 301, so it would add 532; shared data is written once per
  // entry. In `entry_past_4_GiB` the offset and size sum to 4294967312, which is 16 in 32 bits and
  // would look as if it lay inside the pack, so the case fails if the end is worked out in 32
  // bits.
  return {
      {.name = "pair_as_compaction_writes_it",
       .given = pair(two.map, two.pack),
       .args = args,
       .out = Summary("no problems, 2 entries, 7 data bytes, 544 bytes outside every entry, "
                      "exactly as compactArchive writes it")},
      {.name = "entries_of_size_0_are_compact_too",
       .given = pair(withEmpty.map, withEmpty.pack),
       .args = args,
       .out = Summary("no problems, 3 entries, 2 data bytes, 812 bytes outside every entry, "
                      "exactly as compactArchive writes it")},
      {.name = "empty_map_and_pack_header",
       .given = pair(MapBytes({}), fixture::U32(16) + fixture::U32(0)),
       .args = args,
       .out = Summary("no problems, no entries, 0 data bytes, 8 bytes outside every entry, "
                      "exactly as compactArchive writes it")},
      {.name = "empty_map_and_empty_pack",
       .given = pair(MapBytes({}), ""),
       .args = args,
       .out = Summary("no problems, no entries, 0 data bytes, 0 bytes outside every entry, "
                      "compactArchive would add 8 bytes")},
      {.name = "bytes_after_the_last_entry",
       .given = pair(two.map, two.pack + "tail"),
       .args = args,
       .out = Summary("no problems, 2 entries, 7 data bytes, 548 bytes outside every entry, "
                      "compactArchive would save 4 bytes")},
      {.name = "entries_listed_out_of_pack_order",
       .given = pair(MapBytes({Rec(2, 547, 4), Rec(1, 276, 3)}), two.pack),
       .args = args,
       .out = Summary("no problems, 2 entries, 7 data bytes, 544 bytes outside every entry, "
                      "compactArchive would rewrite it at the same size")},
      {.name = "pack_header_other_than_compactions",
       .given = pair(two.map, With(two.pack, 4, '\x01')),
       .args = args,
       .out = Summary("no problems, 2 entries, 7 data bytes, 544 bytes outside every entry, "
                      "compactArchive would rewrite it at the same size")},
      // An entry of size 0 has no data to be behind a lead block; compaction
      // would still write one.
      {.name = "empty_entry_without_its_lead_block",
       .given = pair(onlyEmpty.map, With(onlyEmpty.pack, 100, 'x')),
       .args = args,
       .out = Summary("no problems, 1 entry, 0 data bytes, 276 bytes outside every entry, "
                      "compactArchive would rewrite it at the same size")},
      {.name = "empty_entry_anywhere",
       .given = pair(MapBytes({Rec(5, 4000000000u, 0)}), fixture::U32(16) + fixture::U32(0)),
       .args = args,
       .out = Summary("no problems, 1 entry, 0 data bytes, 8 bytes outside every entry, "
                      "compactArchive would add 268 bytes")},
      {.name = "entry_past_the_end",
       .given = pair(MapBytes({Rec(1, 276, 3), Rec(2, 547, 5)}), two.pack),
       .args = args,
       .exitCode = 1,
       .out = "Entry 1 (ID 2): offset 547 and size 5 reach past the end of the pack file (551 "
              "bytes)\n" +
              Summary("1 problem, 2 entries, 8 data bytes, 544 bytes outside every entry, "
                      "compactArchive would add 1 byte") +
              invalid},
      {.name = "entry_past_4_GiB",
       .given = pair(MapBytes({Rec(1, 0xFFFFFFF0u, 0x20)}), SpacePack(300)),
       .args = args,
       .exitCode = 1,
       .out = "Entry 0 (ID 1): offset 4294967280 and size 32 reach past the end of the pack "
              "file (300 bytes)\n" +
              Summary("1 problem, 1 entry, 32 data bytes, 300 bytes outside every entry, "
                      "compactArchive would add 8 bytes") +
              invalid},
      {.name = "map_of_another_pack",
       .given = pair(two.map, other.pack),
       .args = args,
       .exitCode = 1,
       .out = "Entry 1 (ID 2): no lead block of 268 spaces before its data at offset 547\n" +
              Summary("1 problem, 2 entries, 7 data bytes, 548 bytes outside every entry, "
                      "compactArchive would save 4 bytes") +
              invalid},
      {.name = "no_room_for_a_lead_block",
       .given = pair(MapBytes({Rec(1, 8, 4)}), fixture::DigitsPack()),
       .args = args,
       .exitCode = 1,
       .out = "Entry 0 (ID 1): no lead block of 268 spaces before its data at offset 8\n" +
              Summary("1 problem, 1 entry, 4 data bytes, 24 bytes outside every entry, "
                      "compactArchive would add 252 bytes") +
              invalid},
      // The overlapped entry is the one before in the pack, whatever the map's order.
      {.name = "overlapping_entries",
       .given = pair(MapBytes({Rec(2, 280, 10), Rec(1, 276, 10), Rec(3, 300, 1)}), SpacePack(301)),
       .args = args,
       .exitCode = 1,
       .out = "Entry 0 (ID 2): its data overlaps that of entry 1 (ID 1)\n" +
              Summary("1 problem, 3 entries, 21 data bytes, 286 bytes outside every entry, "
                      "compactArchive would add 532 bytes") +
              invalid},
      {.name = "entries_sharing_their_data",
       .given = pair(MapBytes({Rec(1, 276, 5), Rec(2, 276, 5)}), SpacePack(281)),
       .args = args,
       .exitCode = 1,
       .out = "Entry 1 (ID 2): its data overlaps that of entry 0 (ID 1)\n" +
              Summary("1 problem, 2 entries, 10 data bytes, 276 bytes outside every entry, "
                      "compactArchive would add 273 bytes") +
              invalid},
      // Every problem of every entry, in map order.
      {.name = "several_problems",
       .given = pair(MapBytes({Rec(1, 276, 10), Rec(2, 280, 100), Rec(3, 9, 2)}), SpacePack(300)),
       .args = args,
       .exitCode = 1,
       .out = "Entry 1 (ID 2): offset 280 and size 100 reach past the end of the pack file (300 "
              "bytes)\n"
              "Entry 1 (ID 2): its data overlaps that of entry 0 (ID 1)\n"
              "Entry 2 (ID 3): no lead block of 268 spaces before its data at offset 9\n" +
              Summary("3 problems, 3 entries, 112 data bytes, 274 bytes outside every entry, "
                      "compactArchive would add 624 bytes") +
              invalid,
       .err = "arkiv: the file map a.hf does not fit a.pf: 3 problems\n"},
      {.name = "missing_pack",
       .given = {{"a.hf", two.map}},
       .args = {"verifyArchive", "a.hf", "none.pf"},
       .exitCode = 1,
       .out = FileNotFound(source::kVerify),
       .err = "arkiv: cannot open none.pf: " +
              target::SystemText(target::SystemError::kNoSuchFile) + "\n"},
      {.name = "damaged_map",
       .given = pair(MapBytes({}, 17), two.pack),
       .args = args,
       .exitCode = 1,
       .out = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap),
       .err = "arkiv: a.hf is not a valid file map (magic number is 17 instead of 16).\n"},
      {.name = "pack_that_is_no_regular_file",
       .given = {{"a.hf", two.map}},
       .args = {"verifyArchive", "a.hf", "/dev/null"},
       .exitCode = 1,
       .out = "/dev/null is not a regular file: there is no size to check the entries against.\n" +
              InvalidParam(source::kVerify),
       .err = "arkiv: /dev/null is not a regular file: there is no size to check the entries "
              "against.\n",
       .needs = {target::Feature::kDeviceFiles}},
  };
}

// catFile's standard output is data, compared byte for byte; its standard
// error holds the lines the command prints, in the platform's line ends.
struct CatCase {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores and
  // must be unique in the table. The cases name their fields, and C++ wants those in the order
  // declared here: a new field in the middle limits where a case can set it.
  std::string name;
  // Written before the run and compared again after it, as catFile must leave its input alone.
  std::vector<PathAndBytes> given;
  // The text as typed on the command line, not a number, so that "-1" and texts past 32 bits can
  // be tried.
  std::string id;
  int exitCode = 0;
  // Left empty by the failing cases: a failure must put nothing on standard output, not even its
  // report.
  Bytes out;
  std::string err;
  // Where standard output leads. With a full device or a closed pipe the cases expect no captured
  // bytes, only an exit code and what is on standard error.
  Output output = Output::kCaptured;
  // A feature the platform lacks skips the case instead of failing it.
  std::vector<target::Feature> needs;
};

// Named Cli..., so that the Windows leg runs it too.
class CliCatFile : public ::testing::TestWithParam<CatCase> {};
// GoogleTest finds this through the namespace of CatCase, so it has to stay beside the struct.
// Without it a failure would print the parameter as raw bytes of the object.
void PrintTo(const CatCase& c, std::ostream* os) { *os << c.name; }

TEST_P(CliCatFile, Run) {
  const CatCase& c = GetParam();
  for (target::Feature feature : c.needs) {
    // The skip returns from the test body, so it comes before any file is written or the command
    // is run.
    if (const std::string why = target::Lacks(feature); !why.empty()) GTEST_SKIP() << why;
  }
  fixture::ScratchDir dir;
  for (const PathAndBytes& file : c.given) fixture::WriteFile(dir / file.path, file.bytes);
  // The archive names are fixed and relative, and the scratch directory goes along as the place to
  // run in; that is why the messages expected below say a.hf and not a longer path.
  const Result result =
      cli::Run({"catFile", "a.hf", "a.pf", c.id}, dir.Path(), {.output = c.output});
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  // The sizes are compared on their own because the next check does not print the contents:
  // EXPECT_EQ on the bytes could pour megabytes of binary into the log.
  EXPECT_EQ(result.out.size(), c.out.size());
  EXPECT_TRUE(result.out == c.out) << "standard output differs from the entry's bytes";
  // Both sides are converted first: the table writes its lines with plain \n, and what the command
  // printed is normalised before the two are compared.
  EXPECT_EQ(NormalizeReport(result.err), target::Output(c.err));
  for (const PathAndBytes& file : c.given) {
    EXPECT_EQ(fixture::ReadFile(dir / file.path), file.bytes) << file.path << " was changed";
  }
}

std::vector<CatCase> CatCases() {
  // Every byte value, line ends of both kinds among them: nothing may be
  // translated on the way out.
  Bytes binary;
  // The counter is an int because a char cannot reach 256, and the loop would not end.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  // The loop already gives one \n and one \r, but apart from each other. This adds the pair \r\n,
  // which a text-mode stream could change, and both characters alone again.
  binary += "\r\n\n\r";
  // 3145733 bytes, 3 MiB and 5 more, so the entry does not end on a round block size and a lost
  // last part would show in the size.
  const Bytes large = fixture::Pattern((std::size_t{3} << 20) + 5);
  // The IDs are out of order and include both ends of the range. ID 5 must stay unused, because
  // `missing_id` asks for it.
  const fixture::Pair pair =
      fixture::BuildPair({{7, "hello\n"}, {9, binary}, {0, ""}, {4294967295u, "max"}, {12, large}});
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  // The entry would end at 30 in a pack of 28 bytes. Eight of its ten bytes do exist, yet the case
  // expects none of them on standard output.
  const std::vector<PathAndBytes> pastEnd = {{"a.hf", MapBytes({Rec(7, 20, 10)})},
                                             {"a.pf", fixture::DigitsPack()}};
  // Three parts in the order they appear: the warning that map and pack may not match, the report,
  // then the cause of the failed read.
  const std::string readFailure =
      "arkiv: warning: a.hf may not belong to a.pf: entry 0 (ID 7): offset 20 and size 10 reach "
      "past the end of the pack file (28 bytes); verifyArchive lists every problem\n" +
      ReadFileFailed(source::kCat) +
      "arkiv: cannot read 10 bytes at offset 20 of a.pf: the file holds 28 "
      "bytes\n";
  // A case without an exit code expects 0 and one without `err` expects silence. The closed pipe
  // cases set only the exit code, which makes that silence part of the check.
  return {
      {.name = "text_entry", .given = archive, .id = "7", .out = "hello\n"},
      {.name = "every_byte_value", .given = archive, .id = "9", .out = binary},
      {.name = "size_0", .given = archive, .id = "0", .out = ""},
      {.name = "size_0_past_the_end",
       .given = {{"a.hf", MapBytes({Rec(7, 4000000000u, 0)})}, {"a.pf", ""}},
       .id = "7",
       .out = ""},
      {.name = "id_minus_1", .given = archive, .id = "-1", .out = "max"},
      {.name = "large_entry", .given = archive, .id = "12", .out = large},
      {.name = "missing_id",
       .given = archive,
       .id = "5",
       .exitCode = 1,
       .err = "File with ID 5 not found in file map a.hf\narkiv: no entry with ID 5 in a.hf\n"},
      // Refused before anything is read, on standard error like all its text.
      {.name = "id_text_that_is_no_file_id",
       .given = archive,
       .id = "4294967338",
       .exitCode = 1,
       .err = "\"4294967338\" is not a file ID: give decimal digits for 0 to 4294967295, or -1.\n" +
              InvalidParam(source::kArguments) +
              "arkiv: the ID text \"4294967338\" is not a file ID: decimal digits for 0 to "
              "4294967295, or -1\n"},
      {.name = "entry_past_the_end",
       .given = pastEnd,
       .id = "7",
       .exitCode = 1,
       .err = readFailure},
      {.name = "damaged_map",
       .given = {{"a.hf", MapBytes({}, 17)}, {"a.pf", pair.pack}},
       .id = "7",
       .exitCode = 1,
       .err = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap) +
              "arkiv: a.hf is not a valid file map (magic number is 17 instead of 16).\n"},
      {.name = "missing_pack",
       .given = {{"a.hf", pair.map}},
       .id = "7",
       .exitCode = 1,
       .err = FileNotFound(source::kCat) + "arkiv: cannot open a.pf: " +
              target::SystemText(target::SystemError::kNoSuchFile) + "\n"},
      {.name = "to_a_full_device",
       .given = archive,
       .id = "12",
       .exitCode = 1,
       .err = WriteFileFailed(source::kCat) + "arkiv: cannot write to standard output: " +
              target::SystemText(target::SystemError::kNoSpace) + "\n",
       .output = Output::kFullDevice},
      // A reader that stopped early wanted no more: a failure, without words,
      // whether the entry goes out through the buffer or in one large copy.
      {.name = "small_entry_to_a_closed_pipe",
       .given = archive,
       .id = "7",
       .exitCode = 1,
       .output = Output::kClosedPipe},
      {.name = "large_entry_to_a_closed_pipe",
       .given = archive,
       .id = "12",
       .exitCode = 1,
       .output = Output::kClosedPipe},
  };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(VerifyArchive, CliTest, ::testing::ValuesIn(VerifyCases()), CaseName);
// A suite of its own, since its parameter is a CatCase and its test body compares raw bytes.
INSTANTIATE_TEST_SUITE_P(CliCatFile, CliCatFile, ::testing::ValuesIn(CatCases()),
                         [](const ::testing::TestParamInfo<CatCase>& info) {
                           return info.param.name;
                         });

}  // namespace cli
