// Setups in which the second rename of a rewrite could not succeed after
// the first: a sticky directory where the run may replace one file of the
// pair but not the other, and a file of the pair bind-mounted from
// elsewhere. The run finds out before it renames anything and fails with
// the pair unchanged. Needs root (to mount, and to run as another user).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/locks.h"
#include "support/sources.h"

namespace {

using fixture::BuildPair;

const fixture::Pair kPair = BuildPair({{1, "first"}, {3, "third"}});
const std::string kReplace = "Replace File with ID 3 with content from file r.txt.\n";

// Lays out the pair a.hf and a.pf and the data file r.txt in `dir`, then
// runs the test build whose system calls fail on demand there, with the
// calls that `failing` names failing (ARKIV_FAULT, see tests/faulty).
cli::Result RunFailing(const fixture::ScratchDir& dir, const std::string& failing,
                       const std::vector<std::string>& args) {
  fixture::WriteFile(dir / "a.hf", kPair.map);
  fixture::WriteFile(dir / "a.pf", kPair.pack);
  fixture::WriteFile(dir / "r.txt", "R");
  cli::RunOptions options;
  options.prefix = {"env", "ARKIV_FAULT=" + failing};
  options.binary = ARKIV_FAULTY_BINARY;
  return cli::Run(args, dir.Path(), options);
}

std::string CannotReplace(const std::string& path, const std::string& why) {
  return path + " cannot be replaced: " + why + ". Nothing was changed.\n";
}
const std::string kSticky =
    "it belongs to another user, in a directory where only a file's owner may replace it";
const std::string kMountPoint = "it is a mount point";

struct Case {
  std::string name;
  enum { kSticky, kMounted } setup;
  std::string blocked;  // the file of the pair that cannot be replaced
  std::vector<std::string> args;
  std::string out;
};

std::vector<Case> Cases() {
  const std::vector<std::string> update = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"};
  const std::vector<std::string> inPlace = {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"};
  return {
      {"sticky_pack", Case::kSticky, "a.pf", update,
       kReplace + CannotReplace("a.pf", kSticky) + cli::WriteFileFailed(source::kUpdate)},
      {"sticky_map", Case::kSticky, "a.hf", update,
       kReplace + CannotReplace("a.hf", kSticky) + cli::WriteFileFailed(source::kUpdate)},
      {"sticky_pack_compacted_in_place", Case::kSticky, "a.pf", inPlace,
       CannotReplace("a.pf", kSticky) + cli::WriteFileFailed(source::kCompact)},
      {"mounted_pack", Case::kMounted, "a.pf", update,
       kReplace + CannotReplace("a.pf", kMountPoint) + cli::WriteFileFailed(source::kUpdate)},
      {"mounted_map", Case::kMounted, "a.hf", update,
       kReplace + CannotReplace("a.hf", kMountPoint) + cli::WriteFileFailed(source::kUpdate)},
      {"mounted_pack_compacted_in_place", Case::kMounted, "a.pf", inPlace,
       CannotReplace("a.pf", kMountPoint) + cli::WriteFileFailed(source::kCompact)},
  };
}

class SecondRename : public ::testing::TestWithParam<Case> {};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(SecondRename, IsKnownImpossibleBeforeTheFirst) {
  const Case& c = GetParam();
  if (!safety::IsRoot()) GTEST_SKIP() << "mounting and running as another user need root";
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "a.hf", kPair.map);
  fixture::WriteFile(dir / "a.pf", kPair.pack);
  fixture::WriteFile(dir / "r.txt", "R");
  cli::RunOptions options;
  bool mounted = false;
  if (c.setup == Case::kSticky) {
    // nobody owns the directory's other files and may replace them, but
    // not the blocked file, which root owns.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    for (const std::string name : {"a.hf", "a.pf", "r.txt"}) {
      ASSERT_EQ(::chmod((dir / name).c_str(), 0666), 0);
      if (name != c.blocked) {
        ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
      }
    }
    options.prefix = safety::AsNobody();
  } else {
    // The same bytes under another name, mounted over the blocked file.
    std::filesystem::copy_file(dir / c.blocked, dir / "other");
    if (::mount((dir / "other").c_str(), (dir / c.blocked).c_str(), nullptr, MS_BIND, nullptr) !=
        0) {
      GTEST_SKIP() << "cannot bind-mount a file here";
    }
    mounted = true;
  }
  const cli::Result result = cli::Run(c.args, dir.Path(), options);
  // Through the mount, then beneath it: the pair as it was.
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), kPair.map);
  EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), kPair.pack);
  if (mounted) ::umount((dir / c.blocked).c_str());
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), kPair.map);
  EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), kPair.pack);

  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_EQ(cli::NormalizeReport(result.out), c.out);
  std::vector<std::string> names = {"a.hf", "a.pf", "r.txt"};
  if (mounted) names.push_back("other");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(safety::NamesIn(dir.Path()), names) << "a file appeared or went";
}

INSTANTIATE_TEST_SUITE_P(Safety, SecondRename, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// A rename that fails although the checks before the first rename passed
// (as in a race with another program): the chosen renames fail in the
// test build whose system calls fail on demand (ARKIV_FAULT, see
// tests/faulty). When the pack file's fails, the old file map is put
// back: the destinations are as they were, and no file is left over. Only
// when putting it back fails too does the new pack file stay in its lock
// file, with the line that says how to finish.
struct FailedRename {
  std::string name;
  std::string failing;  // ARKIV_FAULT: which renames fail, counted from 1
  std::vector<std::string> args;
  std::string out;
  std::vector<std::string> names;  // what the directory holds afterwards
  bool mapIsNew = false;           // only for the case that cannot put it back
};

std::vector<FailedRename> FailedRenames() {
  const std::vector<std::string> update = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"};
  const std::vector<std::string> pair = {"a.hf", "a.pf", "r.txt"};
  return {
      {"pack_in_an_update", "rename:2", update, kReplace + cli::WriteFileFailed(source::kUpdate),
       pair},
      {"map_in_an_update", "rename:1", update, kReplace + cli::WriteFileFailed(source::kUpdate),
       pair},
      {"pack_in_a_compaction_in_place",
       "rename:2",
       {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"},
       cli::WriteFileFailed(source::kCompact),
       pair},
      // The new destination map goes again: there was none before.
      {"pack_in_a_compaction_into_new_files",
       "rename:2",
       {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"},
       cli::WriteFileFailed(source::kCompact),
       pair},
      {"pack_and_then_putting_the_map_back",
       "rename:2,rename:3",
       update,
       kReplace + locks::PackRenameFailed("a.hf", "a.pf.lock", "a.pf") +
           cli::WriteFileFailed(source::kUpdate),
       {"a.hf", "a.pf", "a.pf.lock", "r.txt"},
       true},
  };
}

class RenameFails : public ::testing::TestWithParam<FailedRename> {};
void PrintTo(const FailedRename& c, std::ostream* os) { *os << c.name; }

TEST_P(RenameFails, LeavesTheOldPair) {
  const FailedRename& c = GetParam();
  fixture::ScratchDir dir;
  const cli::Result result = RunFailing(dir, c.failing, c.args);
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(cli::NormalizeReport(result.out), c.out);
  const fixture::Pair updated = BuildPair({{1, "first"}, {3, "R"}});
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), c.mapIsNew ? updated.map : kPair.map);
  EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), kPair.pack);
  if (c.mapIsNew) {
    EXPECT_EQ(fixture::ReadFile(dir / "a.pf.lock"), updated.pack);
  }
  EXPECT_EQ(safety::NamesIn(dir.Path()), c.names) << "a file appeared or went";
}

INSTANTIATE_TEST_SUITE_P(Safety, RenameFails, ::testing::ValuesIn(FailedRenames()),
                         [](const ::testing::TestParamInfo<FailedRename>& info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// The pack in a directory marked append-only (chattr +a), where files can
// be created but none renamed over or removed: the run finds out before it
// writes anything. The lock file that it made there cannot be removed
// either; it is left empty, so that nothing takes it for a new pack, and
// readers read the pair on.
struct AppendOnly {
  std::string name;
  std::vector<std::string> args;
  std::string out;
};

std::vector<AppendOnly> AppendOnlyCases() {
  const std::string blocked = locks::CannotReplace(
      "p/a.pf",
      "its directory is append-only or immutable, so files there can be added but not replaced");
  return {
      {"updateArchive",
       {"updateArchive", "a.hf", "p/a.pf", "3", "r.txt"},
       kReplace + blocked + cli::WriteFileFailed(source::kUpdate)},
      {"addFiles",
       {"addFiles", "a.hf", "p/a.pf", "9", "r.txt"},
       "Add File with ID 9 with content from file r.txt.\n" + blocked +
           cli::WriteFileFailed(source::kAuthoring)},
      {"removeFiles",
       {"removeFiles", "a.hf", "p/a.pf", "1"},
       "Remove File with ID 1.\n" + blocked + cli::WriteFileFailed(source::kAuthoring)},
      {"compactArchive_in_place",
       {"compactArchive", "a.hf", "p/a.pf", "a.hf", "p/a.pf"},
       blocked + cli::WriteFileFailed(source::kCompact)},
      {"compactArchive_onto_the_pair",
       {"compactArchive", "c.hf", "c.pf", "a.hf", "p/a.pf"},
       blocked + cli::WriteFileFailed(source::kCompact)},
      {"createArchive_over_the_pair",
       {"createArchive", "a.hf", "p/a.pf", "9", "r.txt"},
       "Add File with ID 9 with content from file r.txt.\n" + blocked +
           cli::WriteFileFailed(source::kAuthoring)},
  };
}

class AppendOnlyDirectory : public ::testing::TestWithParam<AppendOnly> {};
void PrintTo(const AppendOnly& c, std::ostream* os) { *os << c.name; }

TEST_P(AppendOnlyDirectory, KeepsThePairAndLeavesNoPackBehind) {
  const AppendOnly& c = GetParam();
  fixture::ScratchDir dir;
  std::filesystem::create_directory(dir / "p");
  fixture::WriteFile(dir / "a.hf", kPair.map);
  fixture::WriteFile(dir / "p/a.pf", kPair.pack);
  fixture::WriteFile(dir / "c.hf", kPair.map);
  fixture::WriteFile(dir / "c.pf", kPair.pack);
  fixture::WriteFile(dir / "r.txt", "R");
  if (!safety::Chattr("+a", dir / "p")) {
    GTEST_SKIP() << "cannot mark a directory append-only on this file system";
  }
  const cli::Result result = cli::Run(c.args, dir.Path());
  const cli::Result read = cli::Run({"catFile", "a.hf", "p/a.pf", "3"}, dir.Path());
  const std::vector<std::string> inP = safety::NamesIn(dir / "p");
  const bool leftLock = fixture::Exists(dir / "p/a.pf.lock");
  const std::string lock = leftLock ? fixture::ReadFile(dir / "p/a.pf.lock") : "";
  safety::Chattr("-a", dir / "p");

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(cli::NormalizeReport(result.out), c.out);
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), kPair.map);
  EXPECT_EQ(fixture::ReadFile(dir / "p/a.pf"), kPair.pack);
  EXPECT_EQ(safety::NamesIn(dir.Path()),
            (std::vector<std::string>{"a.hf", "c.hf", "c.pf", "p", "r.txt"}));
  EXPECT_TRUE(inP == std::vector<std::string>{"a.pf"} ||
              inP == (std::vector<std::string>{"a.pf", "a.pf.lock"}))
      << "left in p: " << inP.size() << " names";
  EXPECT_EQ(lock, "") << "the lock file left behind holds data";
  EXPECT_EQ(read.exitCode, 0) << read.out;
  EXPECT_EQ(read.out, "third");
}

INSTANTIATE_TEST_SUITE_P(Safety, AppendOnlyDirectory, ::testing::ValuesIn(AppendOnlyCases()),
                         [](const ::testing::TestParamInfo<AppendOnly>& info) {
                           return info.param.name;
                         });

// A directory sync that fails after both renames (the test build whose
// system calls fail on demand): the new pair is in place, so the line
// before the report says so, in the same words for every command and for
// each directory of a pair kept in two. The syncs before (of the lock files'
// names, and of the map's rename before the pack's) come first in the count.
struct FailedSync {
  std::string name;
  std::string failing;  // ARKIV_FAULT
  std::vector<std::string> args;
  std::string lines;  // the command's lines before that of the sync
  std::string map;    // the new pair's files, which must hold `written`
  std::string pack;
  fixture::Pair written;
  std::string sourceFile;
};

std::vector<FailedSync> FailedSyncs() {
  const fixture::Pair updated = BuildPair({{1, "first"}, {3, "R"}});
  const fixture::Pair added = BuildPair({{1, "first"}, {3, "third"}, {9, "R"}});
  const fixture::Pair removed = BuildPair({{3, "third"}});
  const fixture::Pair created = BuildPair({{9, "R"}});
  const std::vector<std::string> update = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"};
  return {
      {"updateArchive", "dirsync:4", update, kReplace, "a.hf", "a.pf", updated, source::kUpdate},
      {"updateArchive_second_sync", "dirsync:5", update, kReplace, "a.hf", "a.pf", updated,
       source::kUpdate},
      {"updateArchive_of_a_pair_in_two_directories",
       "dirsync:5",
       {"updateArchive", "m/a.hf", "p/a.pf", "3", "r.txt"},
       kReplace,
       "m/a.hf",
       "p/a.pf",
       updated,
       source::kUpdate},
      {"addFiles",
       "dirsync:4",
       {"addFiles", "a.hf", "a.pf", "9", "r.txt"},
       "Add File with ID 9 with content from file r.txt.\n",
       "a.hf",
       "a.pf",
       added,
       source::kAuthoring},
      {"removeFiles",
       "dirsync:4",
       {"removeFiles", "a.hf", "a.pf", "1"},
       "Remove File with ID 1.\n",
       "a.hf",
       "a.pf",
       removed,
       source::kAuthoring},
      {"compactArchive_in_place",
       "dirsync:4",
       {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"},
       "",
       "a.hf",
       "a.pf",
       kPair,
       source::kCompact},
      {"compactArchive_into_other_files",
       "dirsync:4",
       {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"},
       "",
       "b.hf",
       "b.pf",
       kPair,
       source::kCompact},
      {"createArchive",
       "dirsync:4",
       {"createArchive", "n.hf", "n.pf", "9", "r.txt"},
       "Add File with ID 9 with content from file r.txt.\n",
       "n.hf",
       "n.pf",
       created,
       source::kAuthoring},
  };
}

class DirectorySyncFails : public ::testing::TestWithParam<FailedSync> {};
void PrintTo(const FailedSync& c, std::ostream* os) { *os << c.name; }

TEST_P(DirectorySyncFails, SaysTheNewPairIsInPlace) {
  const FailedSync& c = GetParam();
  fixture::ScratchDir dir;
  for (const std::string sub : {"m", "p"}) {
    std::filesystem::create_directory(dir / sub);
    fixture::WriteFile(dir / (sub == "m" ? "m/a.hf" : "p/a.pf"),
                       sub == "m" ? kPair.map : kPair.pack);
  }
  const cli::Result result = RunFailing(dir, c.failing, c.args);
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(cli::NormalizeReport(result.out),
            c.lines + locks::InPlaceNotSynced(c.pack, c.map) + cli::WriteFileFailed(c.sourceFile));
  EXPECT_NE(result.err.find("arkiv: cannot sync the directory"), std::string::npos) << result.err;
  EXPECT_EQ(fixture::ReadFile(dir / c.map), c.written.map);
  EXPECT_EQ(fixture::ReadFile(dir / c.pack), c.written.pack);
  for (const std::string& file : {c.map, c.pack}) {
    EXPECT_FALSE(fixture::Exists(dir / (file + ".lock"))) << file;
  }
  EXPECT_FALSE(fixture::Exists(dir / (c.map + ".lock.old")));
}

INSTANTIATE_TEST_SUITE_P(Safety, DirectorySyncFails, ::testing::ValuesIn(FailedSyncs()),
                         [](const ::testing::TestParamInfo<FailedSync>& info) {
                           return info.param.name;
                         });

// A signal that arrives while the files of a pair are renamed takes effect
// once both renames are done or undone, and says what it left: the new
// pair, or, where the pack file could be neither renamed in nor the file
// map put back, the command that finishes the rewrite, which then does.
struct RenameSignal {
  std::string name;
  std::string raise;    // ARKIV_RAISE: before which rename SIGTERM arrives
  std::string failing;  // ARKIV_FAULT
  std::string err;
  bool between = false;  // left between the renames
};

class SignalDuringRenames : public ::testing::TestWithParam<RenameSignal> {};
void PrintTo(const RenameSignal& c, std::ostream* os) { *os << c.name; }

TEST_P(SignalDuringRenames, SaysWhatItLeft) {
  const RenameSignal& c = GetParam();
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "a.hf", kPair.map);
  fixture::WriteFile(dir / "a.pf", kPair.pack);
  fixture::WriteFile(dir / "r.txt", "R");
  cli::RunOptions options;
  options.prefix = {"env", "ARKIV_RAISE=" + c.raise, "ARKIV_FAULT=" + c.failing};
  options.binary = ARKIV_FAULTY_BINARY;
  const cli::Result result =
      cli::Run({"updateArchive", "a.hf", "a.pf", "3", "r.txt"}, dir.Path(), options);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_EQ(result.err, c.err);
  const fixture::Pair updated = BuildPair({{1, "first"}, {3, "R"}});
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), updated.map);
  EXPECT_EQ(fixture::ReadFile(dir / (c.between ? "a.pf.lock" : "a.pf")), updated.pack);
  if (c.between) {
    const cli::Result recovery = cli::Run({"recoverArchive", "a.hf", "a.pf"}, dir.Path());
    EXPECT_EQ(recovery.exitCode, 0) << recovery.out << recovery.err;
    EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), updated.pack);
  }
  EXPECT_EQ(safety::NamesIn(dir.Path()), (std::vector<std::string>{"a.hf", "a.pf", "r.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Safety, SignalDuringRenames,
    ::testing::Values(
        RenameSignal{"both_renames_done", "rename:1:15", "",
                     "arkiv: interrupted after its rewrite was in place: a.hf and a.pf are the "
                     "new archive\n"},
        RenameSignal{"pack_left_in_its_lock_file", "rename:2:15", "rename:2,rename:3",
                     "arkiv: interrupted between its renames: a.hf is the new file map and "
                     "a.pf.lock holds its pack file; run \"arkiv recoverArchive a.hf a.pf\" to "
                     "finish the rewrite\n",
                     true}),
    [](const ::testing::TestParamInfo<RenameSignal>& info) { return info.param.name; });

}  // namespace
