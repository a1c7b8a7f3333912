// extractFile and extractAllFiles: the files written, the lines printed and
// what a failure leaves behind.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::Bytes;
using fixture::MapBytes;
using fixture::Rec;

// "0123456789abcdefghij" at offsets 8 to 27, the end of the file.
const Bytes kPack = fixture::HeadlessDigitsPack();

// The expected report of extractFile, a block of four lines. The caller passes the size as text,
// so it must be kept equal to the length of the expected bytes by hand. The ID is the number as
// read, not as typed: the argument -1 is reported as 4294967295. The file is the destination as
// typed, so an extraction through link.pf reports link.pf and not a.pf.
std::string Summary(const std::string& id, const std::string& size, const std::string& file) {
  return "File extracted:\n- ID: " + id + "\n- Size: " + size + " bytes\n- File: " + file + "\n";
}

// The expected report of extractAllFiles for one entry, on a single line. A run over several
// entries is expected to print these joined in map order, with the text of a failure, if there is
// one, straight after the last entry that was written.
std::string Line(const std::string& id, const std::string& size, const std::string& file) {
  return "File extracted ( ID=" + id + " Size=" + size + " File=" + file + " )\n";
}

// The refusal of a destination that is `source`, the run's `what`.
std::string Refused(const std::string& destination, const std::string& what,
                    const std::string& source) {
  return destination + " is the " + what + " " + source +
         ", which is being read: name another destination.\n";
}
std::string RefusedLine(const std::string& destination, const std::string& what,
                        const std::string& source) {
  return "arkiv: cannot write " + destination + ": it is the " + what + " " + source +
         ", which is being read\n";
}

using Prepare = std::function<void(const std::string&)>;

// Gives a step that writes a.pf as a sparse file, for packs of 3 GiB and more that could not
// reasonably be held in memory as given bytes. The cases using it leave a.pf out of their given
// files.
Prepare SparsePack(std::uint64_t length, std::uint64_t offset, const Bytes& data) {
  // The capture has to be by copy: the step runs after this function has returned, when a
  // reference to data, which may be bound to a temporary made from a literal, would dangle.
  return [=](const std::string& dir) {
    fixture::WriteSparseFile(dir + "/a.pf", length, offset, data);
  };
}

std::vector<CliCase> ExtractFileCases() {
  const fixture::Pair pair =
      fixture::BuildPair({{7, "hello"}, {0, "zero"}, {4294967295u, "max id"}, {5, "ten bytes!"}});
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  auto with = [&](std::vector<PathAndBytes> extra) {
    std::vector<PathAndBytes> files = archive;
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  const Bytes big = fixture::Pattern(300000);
  const fixture::Pair bigPair = fixture::BuildPair({{1, "x"}, {2, big}});
  constexpr std::uint64_t k3GiB = std::uint64_t{3} << 30;
  const auto raw = [](std::uint32_t offset, std::uint32_t size) {
    return std::vector<PathAndBytes>{{"a.hf", MapBytes({Rec(7, offset, size)})}, {"a.pf", kPack}};
  };
  const auto rawWith = [&](std::uint32_t offset, std::uint32_t size, PathAndBytes extra) {
    std::vector<PathAndBytes> files = raw(offset, size);
    files.push_back(extra);
    return files;
  };
  const std::vector<std::string> args = {"extractFile", "a.hf", "a.pf", "7", "out.dat"};

  return {
      {.name = "extractFile_first_of_four_entries",
       .given = archive,
       .args = args,
       .out = Summary("7", "5", "out.dat"),
       .expect = {{"out.dat", "hello"}}},
      {.name = "extractFile_id_0",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "0", "out.dat"},
       .out = Summary("0", "4", "out.dat"),
       .expect = {{"out.dat", "zero"}}},
      {.name = "extractFile_id_minus_1_is_the_largest_id",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "-1", "out.dat"},
       .out = Summary("4294967295", "6", "out.dat"),
       .expect = {{"out.dat", "max id"}},
       .err = "arkiv: ID text \"-1\" read as 4294967295\n"},
      {.name = "extractFile_id_not_found_never_opens_the_pack",
       .given = {{"a.hf", pair.map}},
       .args = {"extractFile", "./a.hf", "missing.pf", "-2", "out.dat"},
       .exitCode = 1,
       .out = "File with ID 4294967294 not found in file map ./a.hf\n",
       .absent = {"out.dat"}},
      {.name = "extractFile_existing_destination_is_truncated",
       .given = with({{"out.dat", "a much longer old content"}}),
       .args = args,
       .out = Summary("7", "5", "out.dat"),
       .expect = {{"out.dat", "hello"}}},
      {.name = "extractFile_entry_ending_at_pack_end",
       .given = raw(23, 5),
       .args = args,
       .out = Summary("7", "5", "out.dat"),
       .expect = {{"out.dat", "fghij"}}},
      {.name = "extractFile_short_pack_leaves_destination_untouched",
       .given = rawWith(23, 6, {"out.dat", "old content"}),
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract)},
      {.name = "extractFile_short_pack_creates_nothing",
       .given = raw(8, 21),
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract),
       .absent = {"out.dat"}},
      {.name = "extractFile_offset_at_pack_end",
       .given = raw(28, 1),
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract),
       .absent = {"out.dat"}},
      {.name = "extractFile_largest_offset_and_size_do_not_wrap",
       .given = raw(0xFFFFFFFF, 0xFFFFFFFF),
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract),
       .absent = {"out.dat"}},
      {.name = "extractFile_size_0_beyond_pack_end",
       .given = rawWith(1000000, 0, {"out.dat", "old content"}),
       .args = args,
       .out = Summary("7", "0", "out.dat"),
       .expect = {{"out.dat", ""}}},
      {.name = "extractFile_at_3_GiB_in_a_sparse_pack",
       .given = {{"a.hf", MapBytes({Rec(7, static_cast<std::uint32_t>(k3GiB), 10)})}},
       .args = args,
       .out = Summary("7", "10", "out.dat"),
       .expect = {{"out.dat", "far away!!"}},
       .prepare = SparsePack(k3GiB + 100, k3GiB, "far away!!")},
      {.name = "extractFile_entry_crossing_4_GiB",
       .given = {{"a.hf", MapBytes({Rec(7, 4294967290u, 12)})}},
       .args = args,
       .out = Summary("7", "12", "out.dat"),
       .expect = {{"out.dat", "across 4 GiB"}},
       .prepare = SparsePack(4294967302u, 4294967290u, "across 4 GiB")},
      {.name = "extractFile_large_entry",
       .given = {{"a.hf", bigPair.map}, {"a.pf", bigPair.pack}},
       .args = {"extractFile", "a.hf", "a.pf", "2", "out.dat"},
       .out = Summary("2", "300000", "out.dat"),
       .expect = {{"out.dat", big}}},
      {.name = "extractFile_large_entry_over_its_own_pack_is_refused",
       .given = {{"a.hf", bigPair.map}, {"a.pf", bigPair.pack}},
       .args = {"extractFile", "a.hf", "a.pf", "2", "a.pf"},
       .exitCode = 1,
       .out = Refused("a.pf", "pack file", "a.pf") + InvalidParam(source::kExtract),
       .err = RefusedLine("a.pf", "pack file", "a.pf")},
      {.name = "extractFile_large_entry_to_a_full_device",
       .given = {{"a.hf", bigPair.map}, {"a.pf", bigPair.pack}},
       .args = {"extractFile", "a.hf", "a.pf", "2", "/dev/full"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kExtract),
       .needs = {target::Feature::kDeviceFiles}},
      {.name = "extractFile_large_entry_from_a_device",
       .given = {{"a.hf", bigPair.map}},
       .args = {"extractFile", "a.hf", "/dev/zero", "2", "out.dat"},
       .out = Summary("2", "300000", "out.dat"),
       .expect = {{"out.dat", Bytes(300000, '\0')}},
       .needs = {target::Feature::kDeviceFiles}},
      {.name = "extractFile_from_a_device",
       .given = {{"a.hf", pair.map}},
       .args = {"extractFile", "a.hf", "/dev/zero", "7", "out.dat"},
       .out = Summary("7", "5", "out.dat"),
       .expect = {{"out.dat", Bytes(5, '\0')}},
       .needs = {target::Feature::kDeviceFiles}},
      {.name = "extractFile_from_an_empty_device",
       .given = {{"a.hf", pair.map}},
       .args = {"extractFile", "a.hf", "/dev/null", "7", "out.dat"},
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract),
       .absent = {"out.dat"},
       .needs = {target::Feature::kDeviceFiles}},
      {.name = "extractFile_missing_pack",
       .given = {{"a.hf", pair.map}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kExtract),
       .absent = {"out.dat"}},
      {.name = "extractFile_missing_map",
       .given = {{"a.pf", pair.pack}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kFileMap),
       .absent = {"out.dat"}},
      {.name = "extractFile_damaged_map",
       .given = {{"a.hf", MapBytes({Rec(7, 276, 5)}, 17)}, {"a.pf", pair.pack}},
       .args = args,
       .exitCode = 1,
       .out = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(source::kFileMap),
       .absent = {"out.dat"}},
      {.name = "extractFile_missing_directory",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "7", "nodir/out.dat"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kExtract),
       .absent = {"nodir"}},
      {.name = "extractFile_parent_is_a_file",
       .given = with({{"plain", "a file"}}),
       .args = {"extractFile", "a.hf", "a.pf", "7", "plain/out.dat"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kExtract)},
      {.name = "extractFile_destination_is_a_directory",
       .given = with({{"out.dat/", ""}}),
       .args = args,
       .exitCode = 1,
       .out = WriteFileFailed(source::kExtract)},
      {.name = "extractFile_to_a_full_device",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "5", "/dev/full"},
       .exitCode = 1,
       .out = WriteFileFailed(source::kExtract),
       .needs = {target::Feature::kDeviceFiles}},
      // A destination that is a file of the pair being read, by any name,
      // is refused with nothing written: every given file stays as it was.
      {.name = "extractFile_over_its_own_pack_is_refused",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "7", "a.pf"},
       .exitCode = 1,
       .out = Refused("a.pf", "pack file", "a.pf") + InvalidParam(source::kExtract),
       .err = RefusedLine("a.pf", "pack file", "a.pf")},
      {.name = "extractFile_over_its_own_map_is_refused",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "7", "./a.hf"},
       .exitCode = 1,
       .out = Refused("./a.hf", "file map", "a.hf") + InvalidParam(source::kExtract),
       .err = RefusedLine("./a.hf", "file map", "a.hf")},
      {.name = "extractFile_over_its_own_pack_through_a_symlink_is_refused",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "7", "link.pf"},
       .exitCode = 1,
       .out = Refused("link.pf", "pack file", "a.pf") + InvalidParam(source::kExtract),
       .prepare = Symlink("a.pf", "link.pf"),
       .err = RefusedLine("link.pf", "pack file", "a.pf"),
       .needs = {target::Feature::kSymbolicLinks}},
      {.name = "extractFile_over_its_own_map_through_a_hard_link_is_refused",
       .given = archive,
       .args = {"extractFile", "a.hf", "a.pf", "7", "hard.hf"},
       .exitCode = 1,
       .out = Refused("hard.hf", "file map", "a.hf") + InvalidParam(source::kExtract),
       .prepare = HardLink("a.hf", "hard.hf"),
       .err = RefusedLine("hard.hf", "file map", "a.hf")},
      // A pack that is a device holds nothing to lose.
      {.name = "extractFile_from_a_device_into_it",
       .given = {{"a.hf", pair.map}},
       .args = {"extractFile", "a.hf", "/dev/zero", "7", "/dev/zero"},
       .out = Summary("7", "5", "/dev/zero"),
       .needs = {target::Feature::kDeviceFiles}},
  };
}

std::vector<CliCase> ExtractAllFilesCases() {
  const fixture::Pair pair = fixture::BuildPair({{7, "hello"}, {9, "world"}});
  const Bytes unordered = MapBytes({Rec(9, 8, 3), Rec(3, 11, 4), Rec(5, 15, 2)});
  const Bytes thirdShort = MapBytes({Rec(1, 8, 2), Rec(2, 10, 3), Rec(3, 20, 9)});
  const std::vector<std::string> args = {"extractAllFiles", "a.hf", "a.pf", "out"};
  const std::string bothWritten = Line("7", "5", PrintedPath("out", "file_7.dat")) +
                                  Line("9", "5", PrintedPath("out", "file_9.dat"));
  std::vector<CliCase> cases = {
      {.name = "extractAllFiles_file_order_not_id_order",
       .given = {{"a.hf", unordered}, {"a.pf", kPack}, {"out/", ""}},
       .args = args,
       .out = Line("9", "3", PrintedPath("out", "file_9.dat")) +
              Line("3", "4", PrintedPath("out", "file_3.dat")) +
              Line("5", "2", PrintedPath("out", "file_5.dat")),
       .expect = {{"out/file_9.dat", "012"}, {"out/file_3.dat", "3456"}, {"out/file_5.dat", "78"}}},
      {.name = "extractAllFiles_empty_map_needs_no_pack_or_directory",
       .given = {{"a.hf", MapBytes({})}},
       .args = {"extractAllFiles", "a.hf", "missing.pf", "nodir"},
       .out = "",
       .absent = {"nodir"}},
      {.name = "extractAllFiles_ids_0_and_largest",
       .given = {{"a.hf", MapBytes({Rec(4294967295u, 8, 4), Rec(0, 12, 1)})},
                 {"a.pf", kPack},
                 {"out/", ""}},
       .args = args,
       .out = Line("4294967295", "4", PrintedPath("out", "file_4294967295.dat")) +
              Line("0", "1", PrintedPath("out", "file_0.dat")),
       .expect = {{"out/file_4294967295.dat", "0123"}, {"out/file_0.dat", "4"}}},
      {.name = "extractAllFiles_overlapping_entries",
       .given = {{"a.hf", MapBytes({Rec(1, 8, 10), Rec(2, 12, 10), Rec(3, 8, 20)})},
                 {"a.pf", kPack},
                 {"out/", ""}},
       .args = args,
       .out = Line("1", "10", PrintedPath("out", "file_1.dat")) +
              Line("2", "10", PrintedPath("out", "file_2.dat")) +
              Line("3", "20", PrintedPath("out", "file_3.dat")),
       .expect = {{"out/file_1.dat", "0123456789"},
                  {"out/file_2.dat", "456789abcd"},
                  {"out/file_3.dat", "0123456789abcdefghij"}}},
      {.name = "extractAllFiles_size_0_beyond_pack_end_truncates",
       .given = {{"a.hf", MapBytes({Rec(4, 99999, 0)})},
                 {"a.pf", kPack},
                 {"out/", ""},
                 {"out/file_4.dat", "old content"}},
       .args = args,
       .out = Line("4", "0", PrintedPath("out", "file_4.dat")),
       .expect = {{"out/file_4.dat", ""}}},
      {.name = "extractAllFiles_missing_directory",
       .given = {{"a.hf", pair.map}, {"a.pf", pair.pack}},
       .args = args,
       .exitCode = 1,
       .out = WriteFileFailed(source::kExtract),
       .absent = {"out"}},
      {.name = "extractAllFiles_reads_before_it_writes",
       .given = {{"a.hf", MapBytes({Rec(1, 20, 9)})}, {"a.pf", kPack}},
       .args = args,
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract),
       .absent = {"out"}},
      {.name = "extractAllFiles_missing_pack",
       .given = {{"a.hf", pair.map}, {"out/", ""}},
       .args = args,
       .exitCode = 1,
       .out = FileNotFound(source::kExtract),
       .absent = {"out/file_7.dat"}},
      {.name = "extractAllFiles_damaged_map",
       .given = {{"a.hf", MapBytes({Rec(7, 276, 5), Rec(7, 281, 5)})},
                 {"a.pf", pair.pack},
                 {"out/", ""}},
       .args = args,
       .exitCode = 1,
       .out = InvalidParam(source::kFileMap),
       .absent = {"out/file_7.dat"}},
      {.name = "extractAllFiles_third_entry_short",
       .given =
           {{"a.hf", thirdShort}, {"a.pf", kPack}, {"out/", ""}, {"out/file_3.dat", "old content"}},
       .args = args,
       .exitCode = 1,
       .out = Line("1", "2", PrintedPath("out", "file_1.dat")) +
              Line("2", "3", PrintedPath("out", "file_2.dat")) + ReadFileFailed(source::kExtract),
       .expect = {{"out/file_1.dat", "01"}, {"out/file_2.dat", "234"}}},
      {.name = "extractAllFiles_third_entry_unwritable",
       .given = {{"a.hf", MapBytes({Rec(1, 8, 2), Rec(2, 10, 3), Rec(3, 13, 4)})},
                 {"a.pf", kPack},
                 {"out/file_3.dat/", ""}},
       .args = args,
       .exitCode = 1,
       .out = Line("1", "2", PrintedPath("out", "file_1.dat")) +
              Line("2", "3", PrintedPath("out", "file_2.dat")) + WriteFileFailed(source::kExtract),
       .expect = {{"out/file_1.dat", "01"}, {"out/file_2.dat", "234"}}},
      // The pack or the map itself under a name made inside the directory,
      // however it was named: refused before any file is written.
      {.name = "extractAllFiles_into_its_own_pack_is_refused",
       .given = {{"a.hf", pair.map}, {"out/", ""}, {"out/file_9.dat", pair.pack}},
       .args = {"extractAllFiles", "a.hf", "out/file_9.dat", "out"},
       .exitCode = 1,
       .out = Refused(PrintedPath("out", "file_9.dat"), "pack file", "out/file_9.dat") +
              InvalidParam(source::kExtract),
       .absent = {"out/file_7.dat"},
       .err = RefusedLine(PrintedPath("out", "file_9.dat"), "pack file", "out/file_9.dat")},
      {.name = "extractAllFiles_into_its_own_map_is_refused",
       .given = {{"out/", ""}, {"out/file_7.dat", pair.map}, {"a.pf", pair.pack}},
       .args = {"extractAllFiles", "./out/../out/file_7.dat", "a.pf", "./out"},
       .exitCode = 1,
       .out = Refused(PrintedPath("./out", "file_7.dat"), "file map", "./out/../out/file_7.dat") +
              InvalidParam(source::kExtract),
       .absent = {"out/file_9.dat"},
       .err =
           RefusedLine(PrintedPath("./out", "file_7.dat"), "file map", "./out/../out/file_7.dat")},
      {.name = "extractAllFiles_into_its_own_pack_through_a_symlink_is_refused",
       .given = {{"a.hf", pair.map}, {"out/", ""}, {"out/file_9.dat", pair.pack}},
       .args = {"extractAllFiles", "a.hf", "link.pf", "out"},
       .exitCode = 1,
       .out = Refused(PrintedPath("out", "file_9.dat"), "pack file", "link.pf") +
              InvalidParam(source::kExtract),
       .absent = {"out/file_7.dat"},
       .prepare = Symlink("out/file_9.dat", "link.pf"),
       .err = RefusedLine(PrintedPath("out", "file_9.dat"), "pack file", "link.pf"),
       .needs = {target::Feature::kSymbolicLinks}},
      // In the directory under a name that no entry has, it stays.
      {.name = "extractAllFiles_beside_its_own_pack",
       .given = {{"a.hf", pair.map}, {"out/", ""}, {"out/file_8.dat", pair.pack}},
       .args = {"extractAllFiles", "a.hf", "out/file_8.dat", "out"},
       .out = bothWritten,
       .expect = {{"out/file_7.dat", "hello"}, {"out/file_9.dat", "world"}}},
      {.name = "extractAllFiles_empty_directory_refused_before_reading",
       .given = {{"a.hf", "not a map"}},
       .args = {"extractAllFiles", "a.hf", "missing.pf", ""},
       .exitCode = 1,
       .out = "No destination directory given: name one, such as . for the current directory.\n" +
              InvalidParam(source::kExtract),
       .err = "arkiv: No destination directory given: name one, such as . for the current "
              "directory.\n"},
  };
  // A link at a name made inside the directory is removed and a new file put
  // in its place: neither the pack nor any other file it leads to is written
  // (every given file stays as it was), and entry 9 is read from the whole
  // pack.
  struct LinkCase {
    std::string name;
    std::vector<PathAndBytes> extra;
    Prepare prepare;
    std::vector<std::string> absent;
    bool symbolic;
  };
  const std::vector<LinkCase> links = {
      {"symlink_to_its_own_pack", {}, Symlink("../a.pf", "out/file_7.dat"), {}, true},
      {"symlink_out_of_the_directory",
       {{"outside.txt", "keep"}},
       Symlink("../outside.txt", "out/file_7.dat"),
       {},
       true},
      {"dangling_symlink", {}, Symlink("../created.txt", "out/file_9.dat"), {"created.txt"}, true},
      {"hard_link_to_its_own_pack", {}, HardLink("a.pf", "out/file_7.dat"), {}, false},
      {"hard_link_to_another_file",
       {{"other.txt", "keep"}},
       HardLink("other.txt", "out/file_9.dat"),
       {},
       false},
  };
  for (const LinkCase& link : links) {
    std::vector<PathAndBytes> given = {{"a.hf", pair.map}, {"a.pf", pair.pack}, {"out/", ""}};
    given.insert(given.end(), link.extra.begin(), link.extra.end());
    cases.push_back({.name = "extractAllFiles_" + link.name + "_is_replaced",
                     .given = given,
                     .args = args,
                     .out = bothWritten,
                     .expect = {{"out/file_7.dat", "hello"}, {"out/file_9.dat", "world"}},
                     .absent = link.absent,
                     .prepare = link.prepare,
                     .needs = link.symbolic ? std::vector{target::Feature::kSymbolicLinks}
                                            : std::vector<target::Feature>{}});
  }
  int row = 0;
  for (const DirectoryName& dir : DirectoryNames("file_7.dat")) {
    cases.push_back({.name = "extractAllFiles_name_rule_" + std::to_string(row++),
                     .given = {{"a.hf", MapBytes({Rec(7, 8, 5)})}, {"a.pf", kPack}, {dir.made, ""}},
                     .args = {"extractAllFiles", "a.hf", "a.pf", dir.text},
                     .out = Line("7", "5", dir.printed),
                     .expect = {{dir.onDisk, "01234"}}});
  }
  return cases;
}

}  // namespace

// ValuesIn copies the cases, so the vector returned here may be a temporary. CaseName supplies the
// test names in place of GoogleTest's plain indices.
INSTANTIATE_TEST_SUITE_P(ExtractFile, CliTest, ::testing::ValuesIn(ExtractFileCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ExtractAllFiles, CliTest, ::testing::ValuesIn(ExtractAllFilesCases()),
                         CaseName);

}  // namespace cli
