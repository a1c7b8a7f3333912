// Dispatch, usage text, file map validation and the two listings.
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

const std::string kUsage =
    "arkiv.exe <action> <params>\n"
    "\n"
    "arkiv.exe filemap <filename.hf>\n"
    "arkiv.exe filemapCSV <filename.hf>\n"
    "   print file map (normal or as CSV)\n"
    "\n"
    "arkiv.exe extractFile <filename.hf> <filename.pf> <fileID> <destFile>\n"
    "   extracts a file from the archives into a destination file\n"
    "\n"
    "arkiv.exe extractAllFiles <filename.hf> <filename.pf> <destDir>\n"
    "   extracts all files from the archives into files file_<ID>.dat in destDir\n"
    "\n"
    "arkiv.exe diffFileMap <filemap1.hf> <filemap2.hf>\n"
    "   show differences between two filemaps\n"
    "\n"
    "arkiv.exe extractDiff <filemap1.hf> <filemap2.hf> <filemap2.pf> <destDir>\n"
    "   extract differences between two filemaps into files <change>_<ID>.dat in\n"
    "   destDir with change being 'changed', 'added' or 'removed'\n"
    "\n"
    "arkiv.exe compactArchive <filemap.hf> <archive.pf> <destFilemap.hf> <destArchive.pf>\n"
    "   create copy of pack files by copying file data but removing unneeded padding\n"
    "\n"
    "arkiv.exe updateArchive <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...\n"
    "   update files inside pack files. can update more than one file inside a pack file in\n"
    "   one go by specificing more than on pair of fileID/pathFileData.\n"
    // arkiv's own commands, in the same style
    "\n"
    "arkiv.exe verifyArchive <filename.hf> <filename.pf>\n"
    "   check that a file map belongs to its pack file, without reading the entries' data\n"
    "\n"
    "arkiv.exe catFile <filename.hf> <filename.pf> <fileID>\n"
    "   writes the data of one file from the archives to standard output\n"
    "\n"
    "arkiv.exe diffArchive <filemap1.hf> <archive1.pf> <filemap2.hf> <archive2.pf> [<destDir>]\n"
    "   show differences between two archives, comparing the files' data too, or\n"
    "   extract them into destDir as extractDiff does\n"
    "\n"
    "arkiv.exe hashFiles <filename.hf> <filename.pf>\n"
    "   print the XXH3-128 hash of the data of each file in the archives as CSV\n"
    "\n"
    "arkiv.exe createArchive <filemap.hf> <archive.pf> [<fileID1> <pathFileData1> ...]\n"
    "   create a new archive holding the given files (an empty one without pairs)\n"
    "\n"
    "arkiv.exe addFiles <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...\n"
    "   add files with new IDs to an archive, after the files it holds\n"
    "\n"
    "arkiv.exe removeFiles <filemap.hf> <archive.pf> <fileID1> ...\n"
    "   remove the files with the given IDs from an archive\n"
    "\n"
    "arkiv.exe makePatch <old.hf> <old.pf> <new.hf> <new.pf> <patchFile>\n"
    "   write a patch that turns the old archive into the new one, byte for byte\n"
    "\n"
    "arkiv.exe applyPatch <filemap.hf> <archive.pf> <patchFile> [<destFilemap.hf> "
    "<destArchive.pf>]\n"
    "   apply a patch to an archive in place, or write the patched archive to dest\n"
    "\n"
    "arkiv.exe <action> <filemap.hf> <archive.pf> @<listFile>\n"
    "   createArchive, addFiles, removeFiles and updateArchive can read their pairs\n"
    "   from listFile instead, one \"<fileID> <pathFileData>\" per line (removeFiles:\n"
    "   one \"<fileID>\" per line); blank lines and lines starting with # are skipped\n"
    "\n"
    "arkiv.exe mountArchive <filemap.hf> <archive.pf> <mountDir>\n"
    "   show the archive as a read-only directory of files file_<ID>.dat at mountDir,\n"
    "   following new versions (Linux; unmount with fusermount3 -u <mountDir>)\n"
    "\n"
    "arkiv.exe --version\n"
    "   print the version of arkiv\n";

// Every wrong argument count of every command prints the usage text and
// touches no file, even when the arguments name existing archives.
std::vector<CliCase> DispatchCases() {
  const fixture::Pair pair = fixture::BuildPair({{7, "hello"}});
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  std::vector<CliCase> cases = {
      {.name = "no_arguments", .args = {}, .out = kUsage},
      {.name = "unknown_command", .args = {"list", "a.hf"}, .out = kUsage},
      {.name = "command_in_other_case",
       .given = archive,
       .args = {"FileMap", "a.hf"},
       .out = kUsage},
      {.name = "command_with_extra_characters",
       .given = archive,
       .args = {"filemap2", "a.hf"},
       .out = kUsage},
      {.name = "command_prefix", .given = archive, .args = {"file", "a.hf"}, .out = kUsage},
      {.name = "empty_command", .args = {""}, .out = kUsage},
      {.name = "version", .args = {"--version"}, .out = "arkiv " ARKIV_VERSION "\n"},
      {.name = "version_in_other_case", .args = {"--Version"}, .out = kUsage},
      {.name = "version_with_one_dash", .args = {"-version"}, .out = kUsage},
  };
  struct Arity {
    const char* command;
    std::vector<int> wrongCounts;
  };
  const std::vector<Arity> arities = {
      {"filemap", {0, 2}},
      {"filemapCSV", {0, 2}},
      {"extractFile", {3, 5}},
      {"extractAllFiles", {2, 4}},
      {"diffFileMap", {1, 3}},
      {"extractDiff", {3, 5}},
      {"compactArchive", {3, 5}},
      {"updateArchive", {2, 3, 5, 7}},
      {"verifyArchive", {1, 3}},
      {"catFile", {2, 4}},
      {"diffArchive", {3, 6}},
      {"hashFiles", {1, 3}},
      {"makePatch", {4, 6}},
      {"applyPatch", {2, 4, 6}},
      {"createArchive", {0, 1, 3, 5}},
      {"addFiles", {0, 1, 2, 3, 5}},
      {"removeFiles", {0, 1, 2}},
      {"mountArchive", {2, 4}},
      {"--version", {1}},
  };
  for (const Arity& arity : arities) {
    std::string name = arity.command;
    std::erase(name, '-');  // test names are letters, digits and '_'
    for (int count : arity.wrongCounts) {
      CliCase c{.name = name + "_with_" + std::to_string(count) + "_arguments",
                .given = archive,
                .out = kUsage};
      c.args.push_back(arity.command);
      for (int i = 0; i < count; ++i) c.args.push_back(i % 2 == 0 ? "a.hf" : "a.pf");
      cases.push_back(c);
    }
  }
  return cases;
}

Record WithFirst(Record r, std::uint32_t first) {
  r.first = first;
  return r;
}
Record WithLast(Record r, std::uint32_t last) {
  r.last = last;
  return r;
}
Record WithSecondSize(Record r, std::uint32_t secondSize) {
  r.secondSize = secondSize;
  return r;
}

// Each damaged map fails both listings the same way, before any listing line.
struct BadMap {
  std::string name;
  std::string bytes;
  std::string message;  // printed before the report; "a.hf" is the path given
  std::string report;
};

std::vector<BadMap> BadMaps() {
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
  const Bytes unordered = MapBytes({Rec(9, 900, 1), Rec(3, 300, 2), Rec(5, 276, 3)});
  const Bytes extremes = MapBytes({Rec(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), Rec(0, 0, 0)});
  const Bytes oddRecord = MapBytes({WithSecondSize(Rec(7, 276, 5), 99)}, 16, std::nullopt, "junk");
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
       .out = "File Map a.hf: 1 entries\n- Entry 0: id=7, offset=276, size=5\n"},
      {.name = "filemap_missing_file",
       .args = {"filemap", "missing.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap)},
      {.name = "filemapCSV_missing_file",
       .args = {"filemapCSV", "missing.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap)},
  };
  for (const BadMap& bad : BadMaps()) {
    for (const char* command : {"filemap", "filemapCSV"}) {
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

INSTANTIATE_TEST_SUITE_P(Dispatch, CliTest, ::testing::ValuesIn(DispatchCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Listing, CliTest, ::testing::ValuesIn(ListingCases()), CaseName);

}  // namespace cli
