// The line each failure prints on standard error beside the error report:
// what was being done, the path as the user wrote it (or the name arkiv made
// inside a directory), and the system's own reason. Failures that explain
// themselves on standard output print none; runs that succeed print nothing
// there (checked for every case of every table).
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::MapBytes;
using fixture::Rec;

// The system's reason when the last name of a path is missing but the directory it should be in
// exists, as for none.hf. The text comes from target and is not spelled out here, so the expected
// lines follow the system the program runs on.
std::string NoFile() { return target::SystemText(target::SystemError::kNoSuchFile); }
// The reason when a directory on the way is missing: sub/none.hf where there is no sub, or a file
// to be made inside missing. POSIX has one error for this and for a missing file, but Windows has
// two with different texts, so a new case must choose by which part of the path is absent.
std::string NoPath() { return target::SystemText(target::SystemError::kNoSuchDirectory); }

// Each row expects exit code 1 and gives both streams in full. A map that cannot be opened is
// reported under source::kFileMap whichever command asked for it, while a missing pack or data
// file is reported under the command's own source, such as kExtract or kUpdate. Designated
// initializers must follow the order in which CliCase declares its fields, so a new field cannot
// be put just anywhere in a row.
std::vector<CliCase> DiagnosticsCases() {
  // IDs 7 and 9 leave 8 free for id_not_in_the_map. ID 7 comes first, so a run into a missing
  // directory stops at file_7.dat or removed_7.dat; reordering the entries would change those
  // expected names.
  const fixture::Pair pair = fixture::BuildPair({{7, "hello"}, {9, "world!"}});
  // For the cases that need a whole, matching pair. A case about a missing or damaged file lists
  // its own files instead, as missing_pack does with the map alone.
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  // A name made inside a directory goes through PrintedPath, while a path taken from the arguments
  // is expected as it was typed, as with sub/none.hf.
  const std::string printed = PrintedPath("missing", "file_7.dat");
  // The sizes in the messages follow from the layout: a map has an 8-byte header and 24 bytes a
  // record. map_shorter_than_its_count claims 3 records, so 72 bytes are wanted at offset 8 of a
  // file of 8 + 24 = 32. In entry_runs_past_the_pack, 20 + 10 = 30 passes the 28 bytes of the
  // pack. Entries count from 0, so the third record is entry 2. The 3-byte map passes its length
  // because its zero bytes would otherwise end the string early.
  return {
      {.name = "missing_map",
       .args = {"extractAllFiles", "none.hf", "a.pf", "."},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .err = "arkiv: cannot open none.hf: " + NoFile() + "\n"},
      // Names that would mislead are quoted there; standard output shows
      // them as they are.
      {.name = "missing_map_with_a_leading_space",
       .args = {"filemap", " first.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .err = "arkiv: cannot open ' first.hf': " + NoFile() + "\n"},
      {.name = "missing_map_with_a_trailing_space",
       .args = {"filemapCSV", "first.hf "},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .err = "arkiv: cannot open 'first.hf ': " + NoFile() + "\n"},
      {.name = "missing_data_file_with_a_line_break",
       .given = archive,
       .args = {"updateArchive", "a.hf", "a.pf", "7", "evil\nFile extracted:"},
       .exitCode = 1,
       .out = "Replace File with ID 7 with content from file evil\nFile extracted:.\n" +
              FileNotFound(source::kUpdate),
       .err = "arkiv: cannot open $'evil\\nFile extracted:': " + NoFile() + "\n",
       .needs = {target::Feature::kControlCharactersInNames}},
      {.name = "missing_map_with_a_quote_and_a_tab",
       .args = {"filemap", "it's\tmine.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .err = "arkiv: cannot open $'it\\'s\\tmine.hf': " + NoFile() + "\n",
       .needs = {target::Feature::kControlCharactersInNames}},
      {.name = "missing_second_map",
       .given = archive,
       .args = {"diffFileMap", "a.hf", "sub/none.hf"},
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .err = "arkiv: cannot open sub/none.hf: " + NoPath() + "\n"},
      {.name = "missing_pack",
       .given = {{"a.hf", pair.map}},
       .args = {"extractFile", "a.hf", "none.pf", "7", "out.dat"},
       .exitCode = 1,
       .out = FileNotFound(source::kExtract),
       .err = "arkiv: cannot open none.pf: " + NoFile() + "\n"},
      {.name = "missing_destination_directory",
       .given = archive,
       .args = {"extractAllFiles", "a.hf", "a.pf", "missing"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kExtract),
       .err = "arkiv: cannot create " + printed + ": " + NoPath() + "\n"},
      {.name = "entry_runs_past_the_pack",
       .given = {{"a.hf", MapBytes({Rec(7, 20, 10)})}, {"a.pf", fixture::DigitsPack()}},
       .args = {"extractFile", "a.hf", "a.pf", "7", "out.dat"},
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract),
       .err = "arkiv: warning: a.hf may not belong to a.pf: entry 0 (ID 7): offset 20 and size 10 "
              "reach past the end of the pack file (28 bytes); verifyArchive lists every "
              "problem\narkiv: cannot read 10 bytes at offset 20 of a.pf: the file holds 28 "
              "bytes\n"},
      {.name = "map_shorter_than_its_header",
       .given = {{"a.hf", std::string("\x10\0\0", 3)}},
       .args = {"filemap", "a.hf"},
       .exitCode = 1,
       .out = ReadFileFailed(source::kFileMap),
       .err = "arkiv: cannot read 8 bytes at offset 0 of a.hf: the file holds 3 bytes\n"},
      {.name = "map_shorter_than_its_count",
       .given = {{"a.hf", MapBytes({Rec(7, 276, 5)}, 16, 3)}},
       .args = {"filemapCSV", "a.hf"},
       .exitCode = 1,
       .out = ReadFileFailed(source::kFileMap),
       .err = "arkiv: cannot read 72 bytes at offset 8 of a.hf: the file holds 32 bytes\n"},
      {.name = "map_repeating_an_id",
       .given = {{"a.hf", MapBytes({Rec(7, 276, 5), Rec(8, 276, 5), Rec(7, 276, 1)})}},
       .args = {"filemap", "a.hf"},
       .exitCode = 1,
       .out = InvalidParam(source::kFileMap),
       .err = "arkiv: cannot load a.hf: entry 2 repeats ID 7\n"},
      // Explained on standard output, and on standard error too, with the
      // name quoted there should it mislead.
      {.name = "map_with_a_bad_magic_number",
       .given = {{"a.hf", MapBytes({}, 17)}},
       .args = {"filemap", "a.hf"},
       .exitCode = 1,
       .out = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap),
       .err = "arkiv: a.hf is not a valid file map (magic number is 17 instead of 16).\n"},
      {.name = "map_with_a_bad_magic_number_and_a_misleading_name",
       .given = {{" a.hf", MapBytes({}, 17)}},
       .args = {"filemap", " a.hf"},
       .exitCode = 1,
       .out = " a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap),
       .err = "arkiv: ' a.hf' is not a valid file map (magic number is 17 instead of 16).\n"},
      {.name = "id_not_in_the_map",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "8", "out.dat"},
       .exitCode = 1,
       .out = "File with ID 8 not found in file map a.hf\n",
       .err = "arkiv: no entry with ID 8 in a.hf\n"},
      {.name = "removed_entry_into_a_missing_directory",
       .given = {{"a.hf", pair.map}, {"b.hf", MapBytes({})}, {"a.pf", pair.pack}},
       .args = {"extractDiff", "a.hf", "b.hf", "a.pf", "missing"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kDiffing),
       .err = "arkiv: cannot create " + PrintedPath("missing", "removed_7.dat") + ": " + NoPath() +
              "\n"},
  };
}

}  // namespace

// GoogleTest requires the names from CaseName to be unique within one instantiation and to hold
// only ASCII letters, digits and underscores; keep to that in the .name of a new row.
INSTANTIATE_TEST_SUITE_P(Diagnostics, CliTest, ::testing::ValuesIn(DiagnosticsCases()), CaseName);

}  // namespace cli
