// Setups that a careless or hostile caller hands arkiv: standard streams
// closed at start, data files whose size says something else than their
// content, and list files that never end or hold lines no path can be. Each
// leaves the archive whole and the run's words true, on both platforms.
#include <cstdlib>
#include <filesystem>

#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/lines.h"
#include "support/sources.h"

namespace cli {
namespace {

using fixture::BuildPair;
using fixture::Bytes;
using lines::Add;
using lines::Created;
using lines::Remove;
using lines::Replace;
using lines::Updated;

std::vector<PathAndBytes> Archive(const fixture::Pair& pair) {
  return {{"a.hf", pair.map}, {"a.pf", pair.pack}};
}

// The pair a.hf, a.pf holding `pair`, and new.txt, the data of an update.
void GivePair(const fixture::ScratchDir& dir, const fixture::Pair& pair) {
  fixture::WriteFile(dir / "a.hf", pair.map);
  fixture::WriteFile(dir / "a.pf", pair.pack);
  fixture::WriteFile(dir / "new.txt", "NEW DATA");
}

// The pair holds `pair` exactly, and no lock file is left beside it.
void ExpectPair(const fixture::ScratchDir& dir, const fixture::Pair& pair) {
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), pair.map);
  EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), pair.pack);
  EXPECT_FALSE(fixture::Exists(dir / "a.hf.lock"));
  EXPECT_FALSE(fixture::Exists(dir / "a.pf.lock"));
}

// --- Standard streams closed at start ------------------------------------
//
// A file opened by a run that started without standard error (or output)
// would take that stream's number, and the run's own lines would land in
// the new file map or pack. The pair must come out exactly as with the
// streams open; what could not be written to a closed standard output fails
// the run as it always did.

struct ClosedCase {
  std::string name;
  fixture::Pair before;
  std::vector<std::string> args;
  std::vector<int> closed;
  int exitCode = 0;
  std::string out;  // standard output, when it is open
  fixture::Pair after;
  std::vector<target::Feature> needs;
};
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class CliClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

std::vector<ClosedCase> ClosedCases() {
  const fixture::Pair two = BuildPair({{1, "first"}, {2, "second"}});
  const fixture::Pair updated = BuildPair({{1, "first"}, {2, "NEW DATA"}});
  const std::string replaced = Replace("2", "new.txt") + Updated("a.pf", "a.hf");
  std::vector<fixture::Entry> hundreds;
  std::vector<std::string> removeAll = {"removeFiles", "a.hf", "a.pf"};
  for (std::uint32_t id = 1; id <= 300; ++id) {
    hundreds.push_back({id, "entry " + std::to_string(id)});
    removeAll.push_back(std::to_string(id));
  }
  return {
      // The ID text's warning goes to standard error.
      {.name = "updateWithoutStandardError",
       .before = two,
       .args = {"updateArchive", "a.hf", "a.pf", "2x", "new.txt"},
       .closed = {2},
       .out = replaced,
       .after = updated},
      {.name = "updateWithoutStandardOutputOrError",
       .before = two,
       .args = {"updateArchive", "a.hf", "a.pf", "2x", "new.txt"},
       .closed = {1, 2},
       .exitCode = 1,
       .after = updated,
       .needs = {target::Feature::kNoOutputStreams}},
      {.name = "updateWithoutStandardInput",
       .before = two,
       .args = {"updateArchive", "a.hf", "a.pf", "2", "new.txt"},
       .closed = {0},
       .out = replaced,
       .after = updated},
      // Three hundred lines, one per entry removed, fill the output buffer,
      // which is written out while the new file map is open.
      {.name = "removeHundredsWithoutStandardOutput",
       .before = BuildPair(hundreds),
       .args = removeAll,
       .closed = {1},
       .exitCode = 1,
       .after = BuildPair({})},
  };
}

TEST_P(CliClosedStreams, PairComesOutWhole) {
  const ClosedCase& c = GetParam();
  for (target::Feature feature : c.needs) {
    if (const std::string why = target::Lacks(feature); !why.empty()) GTEST_SKIP() << why;
  }
  fixture::ScratchDir dir;
  GivePair(dir, c.before);

  const Result result = cli::Run(c.args, dir.Path(), {.closed = c.closed});

  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  EXPECT_EQ(result.out, target::Output(c.out));
  ExpectPair(dir, c.after);
}

std::string ClosedName(const ::testing::TestParamInfo<ClosedCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(CliHostile, CliClosedStreams, ::testing::ValuesIn(ClosedCases()),
                         ClosedName);

// --- Files whose size is not their content --------------------------------
//
// The system's own files state a size of 0 (/proc) or 4096 (/sys) whatever
// they hold. Every data step reads a data file to its end; a pack read short
// says where its data ended.

const std::string kProc = "/proc/version";
const std::string kSys = "/sys/devices/system/cpu/online";

std::vector<CliCase> KernelFileCases() {
  const std::vector<target::Feature> needs = {target::Feature::kKernelFiles};
  const std::string proc = target::Lacks(target::Feature::kKernelFiles).empty()
                               ? fixture::ReadFile(kProc)
                               : std::string();
  const std::string sys = target::Lacks(target::Feature::kKernelFiles).empty()
                              ? fixture::ReadFile(kSys)
                              : std::string();
  const fixture::Pair one = BuildPair({{1, "first"}});
  // A map whose one entry is the 4096 bytes the file's size promises.
  const Bytes whole = fixture::MapBytes({fixture::Rec(1, 0, 4096)});
  return {
      {.name = "createFromKernelFiles",
       .args = {"createArchive", "a.hf", "a.pf", "1", kProc, "2", kSys},
       .out = Add("1", kProc) + Add("2", kSys) + Created("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{1, proc}, {2, sys}})),
       .needs = needs},
      {.name = "addFromKernelFile",
       .given = Archive(one),
       .args = {"addFiles", "a.hf", "a.pf", "2", kProc},
       .out = Add("2", kProc) + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{1, "first"}, {2, proc}})),
       .needs = needs},
      {.name = "updateFromKernelFile",
       .given = Archive(one),
       .args = {"updateArchive", "a.hf", "a.pf", "1", kSys},
       .out = Replace("1", kSys) + Updated("a.pf", "a.hf"),
       .expect = Archive(BuildPair({{1, sys}})),
       .needs = needs},
      {.name = "extractFromPackShorterThanItsSize",
       .given = {{"a.hf", whole}},
       .args = {"extractFile", "a.hf", kSys, "1", "out.dat"},
       .exitCode = 1,
       .out = ReadFileFailed(source::kExtract),
       .absent = {"out.dat"},
       .err = "arkiv: cannot read 4096 bytes at offset 0 of " + kSys +
              ": its data ends at offset " + std::to_string(sys.size()) +
              ", though its size says 4096 bytes\n",
       .needs = needs},
  };
}
INSTANTIATE_TEST_SUITE_P(KernelFiles, CliTest, ::testing::ValuesIn(KernelFileCases()), CaseName);

// --- List files that cannot be valid ----------------------------------------
//
// A list is read as it is parsed, and given up at the first line that no
// list can hold: one longer than any path, or one with a NUL byte. What
// follows it is never read.

std::string BadList(const std::string& list, int line) {
  return list + " is not a valid list file (line " + std::to_string(line) +
         " is not a file ID, a space or tab and a path).\n";
}

std::vector<CliCase> BoundedListCases() {
  const fixture::Pair one = BuildPair({{1, "first"}});
  // Longer than a path can be on any platform (on Windows 32,767 UTF-16
  // units, each at most three bytes of UTF-8).
  const std::string endless(std::size_t{256} * 1024, 'a');
  return {
      {.name = "lineLongerThanAnyPath",
       .given = {{"list.txt", "1 first.txt\n2 " + endless + "\n"}, {"first.txt", "first"}},
       .args = {"createArchive", "a.hf", "a.pf", "@list.txt"},
       .exitCode = 1,
       .out = BadList("list.txt", 2) + InvalidParam(source::kListFile),
       .absent = {"a.hf", "a.pf"}},
      {.name = "firstLineWithoutEnd",
       .given = {{"a.hf", one.map}, {"a.pf", one.pack}, {"list.txt", "2 " + endless}},
       .args = {"addFiles", "a.hf", "a.pf", "@list.txt"},
       .exitCode = 1,
       .out = BadList("list.txt", 1) + InvalidParam(source::kListFile)},
      {.name = "nulByteBeforeTheRest",
       .given = {{"list.txt", "1 first.txt\n" + std::string(1, '\0') + endless},
                 {"first.txt", "first"}},
       .args = {"createArchive", "a.hf", "a.pf", "@list.txt"},
       .exitCode = 1,
       .out = BadList("list.txt", 2) + InvalidParam(source::kListFile),
       .absent = {"a.hf", "a.pf"}},
  };
}
INSTANTIATE_TEST_SUITE_P(BoundedLists, CliTest, ::testing::ValuesIn(BoundedListCases()), CaseName);

// --- Access lists of the files replaced -----------------------------------
//
// A pair that only its owner may open stays so through every rewrite in
// place: each new file gets the access list of the one it replaces (on
// POSIX, its permission bits and any list in its extended attributes).
// Under wine a file's access list is made from its permission bits, the
// entry for Everyone from the bits for others, so the case sets and reads
// those bits on both platforms. The group's bits are not compared: wine
// turns the owner's entry into bits for the owner and the group alike.

struct AccessCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  fixture::Pair after;
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class CliAccessKept : public ::testing::TestWithParam<AccessCase> {};

std::vector<AccessCase> AccessCases() {
  const fixture::Pair two = BuildPair({{1, "first"}, {2, "second"}});
  return {
      {"update",
       {"updateArchive", "a.hf", "a.pf", "2", "new.txt"},
       Replace("2", "new.txt") + Updated("a.pf", "a.hf"),
       BuildPair({{1, "first"}, {2, "NEW DATA"}})},
      {"add",
       {"addFiles", "a.hf", "a.pf", "3", "new.txt"},
       Add("3", "new.txt") + Updated("a.pf", "a.hf"),
       BuildPair({{1, "first"}, {2, "second"}, {3, "NEW DATA"}})},
      {"remove",
       {"removeFiles", "a.hf", "a.pf", "1"},
       Remove("1") + Updated("a.pf", "a.hf"),
       BuildPair({{2, "second"}})},
      {"compactInPlace",
       {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"},
       Created("a.pf", "a.hf"),
       two},
  };
}

TEST_P(CliAccessKept, OthersStayOut) {
  namespace fs = std::filesystem;
  const AccessCase& c = GetParam();
  const fixture::Pair two = BuildPair({{1, "first"}, {2, "second"}});
  fixture::ScratchDir dir;
  GivePair(dir, two);
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  for (const char* file : {"a.hf", "a.pf"}) fs::permissions(dir / file, ownerOnly);

  const Result result = cli::Run(c.args, dir.Path());

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out, target::Output(c.out));
  EXPECT_EQ(result.err, "");
  ExpectPair(dir, c.after);
  for (const char* file : {"a.hf", "a.pf"}) {
    const fs::perms perms = fs::status(dir / file).permissions();
    EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none) << file;
    EXPECT_EQ(perms & ownerOnly, ownerOnly) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(CliHostile, CliAccessKept, ::testing::ValuesIn(AccessCases()),
                         [](const auto& info) { return info.param.name; });

// When the system will not read a target's access list, or not give it to
// the new file (here on demand, through the Windows build whose security
// calls fail), the rewrite stops before anything is renamed: the new file
// could otherwise let in whom the list kept out. The pack that only its
// owner may open has a list other than a new file's, so it is the one that
// needs the call. (On POSIX the same refusal is a safety case of the test
// build whose system calls fail.)

struct RefusedListCase {
  std::string name;
  std::string fault;
  std::string err;
};
void PrintTo(const RefusedListCase& c, std::ostream* os) { *os << c.name; }

class CliRefusedAccessList : public ::testing::TestWithParam<RefusedListCase> {};

TEST_P(CliRefusedAccessList, PairUnchanged) {
  const RefusedListCase& c = GetParam();
  const char* faulty = std::getenv("ARKIV_FAULTY_EXE");
  if (!target::IsWindows() || faulty == nullptr || *faulty == '\0') {
    GTEST_SKIP() << "needs the Windows build whose security calls fail (ARKIV_FAULTY_EXE)";
  }
  const fixture::Pair two = BuildPair({{1, "first"}, {2, "second"}});
  fixture::ScratchDir dir;
  GivePair(dir, two);
  std::filesystem::permissions(
      dir / "a.pf", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const Result result = cli::Run({"updateArchive", "a.hf", "a.pf", "2", "new.txt"}, dir.Path(),
                                 {.prefix = {"env", "ARKIV_FAULT=" + c.fault}, .build = faulty});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(NormalizeReport(result.out),
            target::Output(Replace("2", "new.txt") + WriteFileFailed(source::kUpdate)));
  EXPECT_EQ(result.err, target::Output(c.err));
  ExpectPair(dir, two);
}

INSTANTIATE_TEST_SUITE_P(
    CliHostile, CliRefusedAccessList,
    ::testing::Values(
        // The file map's, read first.
        RefusedListCase{"unreadable", "attrread:1",
                        "arkiv: cannot read the access control list of a.hf: Access denied\n"},
        // The pack's, the one call that gives a list.
        RefusedListCase{"refused", "attr:1",
                        "arkiv: cannot keep the access control list of a.pf: Access denied\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cli
