// mountArchive: the failures before anything is mounted, each with its line
// and exit status 1, and nothing changed. The real mounts are in
// mount/mount_test.cpp.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace cli {
namespace {

// Checks the ways mountArchive refuses to start, which need no real mount. MountFailureCases
// describes each by the files present, the arguments, the report on standard output and the line
// on standard error, and CliTest runs them. The arguments go map, pack, mount directory, and most
// cases spoil just one of the three. The Windows test stands apart because there even a sound pair
// and an existing directory must be refused.
const std::string kMount = "src/actions/mountArchive.cpp";
// Reports name the source file they come from. This one is expected when the map cannot be opened
// or its magic number is wrong, kMount when mountArchive itself turns the input down.
const std::string kMapSource = "src/filemap/arkFileMap.cpp";

std::vector<CliCase> MountFailureCases() {
  // The pack is 8 + 268 + 3 + 268 + 4 = 551 bytes. Its header, 16 and then 0, reads as a file map
  // without records, so a pack given as the map loads and leaves 551 - 8 = 543 bytes over. Those
  // leftover bytes are what gives the mistake away, and the message counts them.
  const fixture::Pair pair = fixture::BuildPair({{1, "one"}, {2, "four"}});
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  // Takes the list by value, so `archive` itself is not extended and later cases can start from it
  // again. A path ending in a slash, as in "mnt/", stands for a directory; "mnt" with bytes is a
  // plain file.
  const auto with = [&](std::vector<PathAndBytes> files, const PathAndBytes& more) {
    files.push_back(more);
    return files;
  };
  // The system's wording differs between platforms, so it is asked for rather than written out.
  const std::string noFile = target::SystemText(target::SystemError::kNoSuchFile);
  return {
      {.name = "missing_map",
       .given = with({{"a.pf", pair.pack}}, {"mnt/", ""}),
       .args = {"mountArchive", "none.hf", "a.pf", "mnt"},
       .exitCode = 1,
       .out = FileNotFound(kMapSource),
       .err = "arkiv: cannot open none.hf: " + noFile + "\n"},
      {.name = "damaged_map",
       .given = with({{"a.hf", fixture::MapBytes({}, 17)}, {"a.pf", pair.pack}}, {"mnt/", ""}),
       .args = {"mountArchive", "a.hf", "a.pf", "mnt"},
       .exitCode = 1,
       .out = "a.hf is not a valid file map (magic number is 17 instead of 16).\n" +
              InvalidFileFormat(kMapSource),
       .err = "arkiv: a.hf is not a valid file map (magic number is 17 instead of 16).\n"},
      {.name = "pack_given_as_map",
       .given = with(archive, {"mnt/", ""}),
       .args = {"mountArchive", "a.pf", "a.hf", "mnt"},
       .exitCode = 1,
       .out = "a.pf is not a valid file map (it holds 543 bytes after its last record, as a pack "
              "file given in its place would).\n" +
              InvalidFileFormat(kMount),
       .err = "arkiv: cannot load a.pf: it holds 543 bytes after its last record\n"},
      {.name = "map_with_bytes_after_its_records",
       .given = with({{"a.hf", pair.map + "x"}, {"a.pf", pair.pack}}, {"mnt/", ""}),
       .args = {"mountArchive", "a.hf", "a.pf", "mnt"},
       .exitCode = 1,
       .out = "a.hf is not a valid file map (it holds 1 bytes after its last record, as a pack "
              "file given in its place would).\n" +
              InvalidFileFormat(kMount),
       .err = "arkiv: cannot load a.hf: it holds 1 bytes after its last record\n"},
      {.name = "missing_pack",
       .given = with({{"a.hf", pair.map}}, {"mnt/", ""}),
       .args = {"mountArchive", "a.hf", "none.pf", "mnt"},
       .exitCode = 1,
       .out = FileNotFound(kMount),
       .err = "arkiv: cannot open none.pf: " + noFile + "\n"},
      {.name = "missing_mount_directory",
       .given = archive,
       .args = {"mountArchive", "a.hf", "a.pf", "mnt"},
       .exitCode = 1,
       .out = FileNotFound(kMount),
       .err = "arkiv: cannot mount at mnt: there is no such directory\n"},
      {.name = "mount_directory_that_is_a_file",
       .given = with(archive, {"mnt", "a file"}),
       .args = {"mountArchive", "a.hf", "a.pf", "mnt"},
       .exitCode = 1,
       .out = InvalidParam(kMount),
       .err = "arkiv: cannot mount at mnt: it is not a directory\n"},
      {.name = "pack_that_is_no_regular_file",
       .given = with({{"a.hf", pair.map}}, {"mnt/", ""}),
       .args = {"mountArchive", "a.hf", "/dev/null", "mnt"},
       .exitCode = 1,
       .out = InvalidParam(kMount),
       .err = "arkiv: cannot mount /dev/null: it is not a regular file, whose entries could be "
              "served\n",
       .needs = {target::Feature::kDeviceFiles}},
  };
}

INSTANTIATE_TEST_SUITE_P(MountArchive, CliTest, ::testing::ValuesIn(MountFailureCases()), CaseName);

// Windows has no FUSE: a pair and a directory that would mount on Linux get
// the line that says so, and nothing is changed.
TEST(CliMount, WindowsSaysMountingIsNotAvailable) {
  // On other platforms these same arguments could lead to a real mount, so the test must stop
  // before it runs the command.
  if (!target::IsWindows()) GTEST_SKIP() << "mounting works on this platform";
  fixture::ScratchDir dir;
  const fixture::Pair pair = fixture::BuildPair({{1, "one"}});
  fixture::WriteFile(dir / "a.hf", pair.map);
  fixture::WriteFile(dir / "a.pf", pair.pack);
  // The directory has to exist, or the run could fail for want of it, with exit status 1 as well,
  // and never reach the refusal tested here.
  std::filesystem::create_directory(dir / "mnt");
  const Result result = cli::Run({"mountArchive", "a.hf", "a.pf", "mnt"}, dir.Path());
  EXPECT_EQ(result.exitCode, 1);
  // The report is the same InvalidParam that other refused arguments get; only the line on
  // standard error tells that the platform is the reason.
  EXPECT_EQ(NormalizeReport(result.out), target::Output(InvalidParam(kMount)));
  EXPECT_EQ(result.err,
            target::Output("arkiv: cannot mount at mnt: mounting an archive is not available on "
                           "Windows (it needs FUSE, which arkiv uses on Linux); extract the "
                           "entries with extractAllFiles instead\n"));
  // A refused mount must leave nothing behind in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "mnt"));
}

}  // namespace
}  // namespace cli
