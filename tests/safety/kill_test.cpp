// A rewrite (an update, adding or removing entries, creating a pair over an
// old one) killed with SIGKILL at any moment leaves the old pair, the new
// pair, or (killed between its two renames) the new file map with the new
// pack file in the pack's lock file; whatever lock files it leaves, the next
// run names and explains them, and doing what it says (recoverArchive) gives
// the old pair, or the new one where the file map was already replaced.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/locks.h"
#include "support/sources.h"
#include "support/target.h"

namespace {

namespace fs = std::filesystem;

// What a killed run left behind.
enum class Left { OldPair, MapLockOnly, BothLocks, BetweenRenames, NewPair };

const char* Describe(Left left) {
  switch (left) {
    case Left::OldPair:
      return "old pair";
    case Left::MapLockOnly:
      return "file map's lock file";
    case Left::BothLocks:
      return "both lock files";
    case Left::BetweenRenames:
      return "new file map, pack file's lock file";
    case Left::NewPair:
      return "new pair";
  }
  return "?";
}

// When to kill: `delay` after the start, after the new pack file (in its
// lock file) has reached `packShare` of its full size, or after the file
// map's lock file has been renamed over the file map. So the kills cover the
// rebuild, the syncing and the renames whatever the disk's speed. (A kill
// during a sync takes effect when the sync ends.)
struct Moment {
  enum { kStart, kPackShare, kMapRenamed } after;
  double packShare;
  std::chrono::microseconds delay;
};

// Polls until `path` has at least `size` bytes, or has gone after it was
// there (renamed: the run is past that point).
void WaitForGrowth(const std::string& path, std::uintmax_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool seen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      seen = true;
      if (static_cast<std::uintmax_t>(info.st_size) >= size) return;
    } else if (seen) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// Kills `command`, a rewrite of the pair a.hf, a.pf in its working
// directory whose reports name `sourceFile`, at many moments. The pair is
// 200 MiB in five entries, IDs 1 to 5; ../r.bin holds 30 MiB of other bytes.
// A run that finds the lock files prints `linesBefore` before it says so.
// `prepare` may add more files beside them.
void KillAtManyMoments(const std::vector<std::string>& command, const std::string& sourceFile,
                       const std::string& linesBefore = "",
                       const std::function<void(const fixture::ScratchDir&)>& prepare = {}) {
  fixture::ScratchDir dir;
  safety::WriteArchive(dir / "old.hf", dir / "old.pf", 5, 40 << 20);
  safety::WritePatternFile(dir / "r.bin", 30 << 20, 7);
  if (prepare) prepare(dir);
  const std::vector<std::string>& update = command;

  // Each run works on hard links to the old pair: arkiv only ever renames
  // new files over the archive, so the originals stay as they are.
  auto fresh = [&](const std::string& name) {
    const std::string work = dir / name;
    fs::create_directory(work);
    fs::create_hard_link(dir / "old.hf", work + "/a.hf");
    fs::create_hard_link(dir / "old.pf", work + "/a.pf");
    return work;
  };

  // The new pair, as a run that is not interrupted writes it.
  const std::string reference = fresh("reference");
  const cli::Result done = cli::Run(update, reference);
  ASSERT_EQ(done.exitCode, 0) << done.out;
  const std::string newMap = reference + "/a.hf";
  const std::string newPack = reference + "/a.pf";
  ASSERT_FALSE(safety::SameBytes(newPack, dir / "old.pf"));
  const std::uintmax_t newPackSize = fs::file_size(newPack);

  using std::chrono::microseconds;
  const std::vector<Moment> moments = {
      {Moment::kStart, 0, microseconds(0)},         {Moment::kStart, 0, microseconds(500)},
      {Moment::kStart, 0, microseconds(2000)},      {Moment::kPackShare, 0, microseconds(0)},
      {Moment::kPackShare, 0.25, microseconds(0)},  {Moment::kPackShare, 0.5, microseconds(0)},
      {Moment::kPackShare, 0.75, microseconds(0)},  {Moment::kPackShare, 1, microseconds(0)},
      {Moment::kPackShare, 1, microseconds(20000)}, {Moment::kMapRenamed, 0, microseconds(0)},
      {Moment::kMapRenamed, 0, microseconds(2000)},
  };
  std::map<Left, int> seen;
  for (std::size_t i = 0; i < moments.size(); ++i) {
    const Moment& moment = moments[i];
    const std::string work = fresh("run" + std::to_string(i));
    SCOPED_TRACE("moment " + std::to_string(i));
    const std::string map = work + "/a.hf";
    const std::string pack = work + "/a.pf";
    const std::string mapLock = map + ".lock";
    const std::string packLock = pack + ".lock";
    {
      cli::Running run(update, work);
      if (moment.after == Moment::kPackShare) {
        WaitForGrowth(packLock, static_cast<std::uintmax_t>(moment.packShare * newPackSize));
      } else if (moment.after == Moment::kMapRenamed) {
        WaitForGrowth(packLock, newPackSize);
        WaitForGrowth(mapLock, UINTMAX_MAX);
      }
      std::this_thread::sleep_for(moment.delay);
      ::kill(run.Pid(), SIGKILL);
      run.Wait();
    }

    const bool oldPair =
        safety::SameBytes(map, dir / "old.hf") && safety::SameBytes(pack, dir / "old.pf");
    const bool newPair = safety::SameBytes(map, newMap) && safety::SameBytes(pack, newPack);
    const bool hasMapLock = fixture::Exists(mapLock);
    const bool hasPackLock = fixture::Exists(packLock);
    Left left;
    if (!hasMapLock && !hasPackLock) {
      ASSERT_TRUE(oldPair || newPair) << "a pair that is neither old nor new";
      left = oldPair ? Left::OldPair : Left::NewPair;
    } else if (!hasPackLock) {
      ASSERT_TRUE(oldPair) << "the file map's lock file beside a changed pair";
      left = Left::MapLockOnly;
    } else if (hasMapLock) {
      ASSERT_TRUE(oldPair) << "both lock files beside a changed pair";
      left = Left::BothLocks;
    } else {
      ASSERT_TRUE(safety::SameBytes(map, newMap)) << "pack lock file without the new file map";
      ASSERT_TRUE(safety::SameBytes(pack, dir / "old.pf"));
      ASSERT_TRUE(safety::SameBytes(packLock, newPack)) << "the new pack file is incomplete";
      left = Left::BetweenRenames;
    }
    ++seen[left];

    if (left == Left::OldPair || left == Left::NewPair) {
      fs::remove_all(work);
      continue;
    }
    // The next run names the leftovers and changes nothing.
    const cli::Result next = cli::Run(update, work);
    EXPECT_EQ(next.exitCode, 1);
    // A kill after the old map got its second name leaves that too, and
    // the line names it.
    const std::string oldMap = mapLock + ".old";
    const bool hasOldMap = fixture::Exists(oldMap);
    std::string message;
    if (left == Left::MapLockOnly) {
      message = hasOldMap ? locks::MapLockAndOldMap("a.hf.lock", "a.hf.lock.old")
                          : locks::MapLockOnly("a.hf.lock");
    }
    if (left == Left::BothLocks) {
      message = hasOldMap ? locks::BothLocksAndOldMap("a.hf.lock", "a.pf.lock", "a.hf.lock.old")
                          : locks::BothLocks("a.hf.lock", "a.pf.lock");
    }
    if (left == Left::BetweenRenames) {
      message = hasOldMap ? locks::PackLockAndOldMap("a.pf.lock", "a.hf", "a.pf", "a.hf.lock.old")
                          : locks::PackLockOnly("a.pf.lock", "a.hf", "a.pf");
    }
    EXPECT_EQ(cli::NormalizeReport(next.out),
              linesBefore + message + cli::WriteFileFailed(sourceFile));
    EXPECT_EQ(fixture::Exists(mapLock), hasMapLock);
    EXPECT_EQ(fixture::Exists(packLock), hasPackLock);

    // Doing what the line says leaves a whole pair and nothing beside it:
    // the old one where nothing was replaced, the new one after the rename
    // is finished.
    const cli::Result recovery = cli::Run({"recoverArchive", "a.hf", "a.pf"}, work);
    EXPECT_EQ(recovery.exitCode, 0) << recovery.out << recovery.err;
    if (left == Left::BetweenRenames) {
      EXPECT_TRUE(safety::SameBytes(map, newMap) && safety::SameBytes(pack, newPack));
    } else {
      EXPECT_TRUE(safety::SameBytes(map, dir / "old.hf") &&
                  safety::SameBytes(pack, dir / "old.pf"));
    }
    EXPECT_EQ(safety::NamesIn(work), (std::vector<std::string>{"a.hf", "a.pf"}));
    fs::remove_all(work);
  }
  std::string summary;
  for (const auto& [left, count] : seen) {
    summary += std::string(Describe(left)) + ": " + std::to_string(count) + "; ";
  }
  ::testing::Test::RecordProperty("left_behind", summary);
  std::printf("kills left: %s\n", summary.c_str());
}

TEST(Kill, AtManyMomentsOfAnUpdate) {
  KillAtManyMoments({"updateArchive", "a.hf", "a.pf", "4", "../r.bin"}, source::kUpdate);
}

TEST(Kill, AtManyMomentsOfAddFiles) {
  KillAtManyMoments({"addFiles", "a.hf", "a.pf", "6", "../r.bin"}, source::kAuthoring);
}

TEST(Kill, AtManyMomentsOfRemoveFiles) {
  KillAtManyMoments({"removeFiles", "a.hf", "a.pf", "2"}, source::kAuthoring);
}

// Over an existing pair, which it replaces only when complete.
TEST(Kill, AtManyMomentsOfCreateArchive) {
  KillAtManyMoments({"createArchive", "a.hf", "a.pf", "1", "../r.bin", "2", "../old.pf"},
                    source::kAuthoring,
                    "Add File with ID 1 with content from file ../r.bin.\n"
                    "Add File with ID 2 with content from file ../old.pf.\n");
}

// A patch applied in place: the new pair is the old one without entry 2
// and with entry 4 replaced, so the patch copies, fills and holds new data.
TEST(Kill, AtManyMomentsOfApplyPatch) {
  KillAtManyMoments(
      {"applyPatch", "a.hf", "a.pf", "../p.akp"}, source::kPatching, "",
      [](const fixture::ScratchDir& dir) {
        fs::copy_file(dir / "old.hf", dir / "new.hf");
        fs::copy_file(dir / "old.pf", dir / "new.pf");
        fixture::WriteFile(dir / "four.bin", "the new entry 4");
        ASSERT_EQ(cli::Run({"removeFiles", "new.hf", "new.pf", "2"}, dir.Path()).exitCode, 0);
        ASSERT_EQ(
            cli::Run({"updateArchive", "new.hf", "new.pf", "4", "four.bin"}, dir.Path()).exitCode,
            0);
        ASSERT_EQ(
            cli::Run({"makePatch", "old.hf", "old.pf", "new.hf", "new.pf", "p.akp"}, dir.Path())
                .exitCode,
            0);
      });
}

// An extraction interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT; under wine
// the console's Ctrl-C) while it writes a large entry removes that file: no
// file cut short stays under the name of a whole one. The files written
// whole before it stay, each with its line. The entry is 4 GB of a sparse
// pack, so the run is in the middle of it for seconds; the kill comes once
// its file has grown past 1 MiB.
struct CutShortCase {
  std::string name;
  std::vector<std::string> args;
  std::string cut;                         // the file being written when the signal comes
  std::string whole;                       // written before it, holding "hello"; empty for none
  std::string out;                         // the lines printed for `whole`
  std::vector<std::string> existing = {};  // files there before, holding older bytes
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class CutShort : public ::testing::TestWithParam<std::tuple<CutShortCase, int>> {};

TEST_P(CutShort, RemovesTheFileBeingWritten) {
  const auto& [c, signal] = GetParam();
  if (signal != SIGINT) {
    const std::string lacking = target::Lacks(target::Feature::kTerminationSignals);
    if (!lacking.empty()) GTEST_SKIP() << lacking;
  }
  fixture::ScratchDir dir;
  constexpr std::uint32_t kLarge = 4'000'000'000u;
  fixture::WriteFile(dir / "a.hf",
                     fixture::MapBytes({fixture::Rec(7, 8, 5), fixture::Rec(9, 16, kLarge)}));
  fixture::WriteSparseFile(dir / "a.pf", std::uint64_t{16} + kLarge, 8, "hello");
  fixture::WriteFile(dir / "e.hf", fixture::MapBytes({}));
  fixture::WriteFile(dir / "e.pf", fixture::U32(16) + fixture::U32(0));
  fs::create_directory(dir / "out");
  for (const std::string& file : c.existing) fixture::WriteFile(dir / file, "older bytes");
  cli::RunOptions options;
  if (signal == SIGQUIT) options.prefix = {"prlimit", "--core=0", "--"};

  cli::Running run(c.args, dir.Path(), options);
  WaitForGrowth(dir / c.cut, 1 << 20);
  ASSERT_TRUE(fixture::Exists(dir / c.cut)) << "the run never wrote " << c.cut;
  ASSERT_LT(fs::file_size(dir / c.cut), kLarge) << "the run wrote the whole entry first";
  ASSERT_EQ(::kill(run.Pid(), signal), 0);
  const cli::Result result = run.Wait();

  EXPECT_EQ(result.exitCode, target::InterruptedStatus(signal)) << result.err;
  EXPECT_FALSE(fixture::Exists(dir / c.cut)) << c.cut << " was left cut short";
  std::vector<std::string> left;
  if (!c.whole.empty()) {
    EXPECT_EQ(fixture::ReadFile(dir / c.whole), "hello");
    left.push_back(fs::path(c.whole).filename().string());
  }
  EXPECT_EQ(safety::NamesIn(dir / "out"), left);
  EXPECT_EQ(result.out, target::Output(c.out));
}

std::vector<CutShortCase> CutShortCases() {
  const std::string out = target::Pick("out/", "out\\");
  return {
      {"extractFile_into_a_new_file",
       {"extractFile", "a.hf", "a.pf", "9", "out/big.dat"},
       "out/big.dat",
       "",
       ""},
      {"extractAllFiles",
       {"extractAllFiles", "a.hf", "a.pf", "out"},
       "out/file_9.dat",
       "out/file_7.dat",
       "File extracted ( ID=7 Size=5 File=" + out + "file_7.dat )\n"},
      // Both files there already, one rewritten whole and one cut short.
      {"extractAllFiles_over_older_files",
       {"extractAllFiles", "a.hf", "a.pf", "out"},
       "out/file_9.dat",
       "out/file_7.dat",
       "File extracted ( ID=7 Size=5 File=" + out + "file_7.dat )\n",
       {"out/file_7.dat", "out/file_9.dat"}},
      {"extractDiff",
       {"extractDiff", "e.hf", "a.hf", "a.pf", "out"},
       "out/added_9.dat",
       "out/added_7.dat",
       "Written " + out + "added_7.dat\n"},
      {"diffArchive_into_a_directory",
       {"diffArchive", "e.hf", "e.pf", "a.hf", "a.pf", "out"},
       "out/added_9.dat",
       "out/added_7.dat",
       "Written " + out + "added_7.dat\n"},
  };
}

INSTANTIATE_TEST_SUITE_P(CliExtractions, CutShort,
                         ::testing::Combine(::testing::ValuesIn(CutShortCases()),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" +
                                  sigabbrev_np(std::get<1>(info.param));
                         });

}  // namespace
