// Rewriting an archive pair safely: what happens around the lock files when
// a run is interrupted, meets another run, or may not replace a file, and how
// links and permission bits fare.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/locks.h"
#include "support/sources.h"
#include "support/target.h"

namespace {

using fixture::BuildPair;

const fixture::Pair kOld = BuildPair({{1, "first"}, {2, "second"}, {3, "third"}});
const fixture::Pair kNew = BuildPair({{1, "first"}, {2, "second"}, {3, "NEW DATA"}});

std::string Replace3(const std::string& path) {
  return "Replace File with ID 3 with content from file " + path + ".\n";
}
const std::string kUpdated = "Updated archive a.pf and file map a.hf\n";

// An archive in a fresh directory, and the checks every test ends with.
class Rewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::WriteFile(dir / "a.hf", kOld.map);
    fixture::WriteFile(dir / "a.pf", kOld.pack);
  }
  void ExpectPair(const fixture::Pair& pair) {
    EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), pair.map);
    EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), pair.pack);
  }
  void ExpectNoLocks() {
    EXPECT_FALSE(fixture::Exists(dir / "a.hf.lock"));
    EXPECT_FALSE(fixture::Exists(dir / "a.pf.lock"));
  }
  // Starts an update of entry 3 whose replacement is a FIFO, and waits until
  // it holds both lock files; it then waits in its rebuild for Feed().
  std::unique_ptr<cli::Running> StartHeldUpdate(const cli::RunOptions& options = {}) {
    safety::MakeFifo(dir / "fifo");
    auto run = std::make_unique<cli::Running>(
        std::vector<std::string>{"updateArchive", "a.hf", "a.pf", "3", "fifo"}, dir.Path(),
        options);
    EXPECT_TRUE(safety::WaitFor(dir / "a.pf.lock")) << "the update never took its lock files";
    return run;
  }

  fixture::ScratchDir dir;
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT in the middle of the rebuild remove
// both lock files, leave the pair as it was, and say so. (Under wine SIGINT is the
// console's Ctrl-C, so this runs against arkiv.exe too: the suite is named
// Cli....) SIGQUIT runs without a core file, which would be a stray file.
class Interrupted : public Rewrite, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, RemovesLockFilesAndChangesNothing) {
  if (GetParam() != SIGINT) {
    const std::string lacking = target::Lacks(target::Feature::kTerminationSignals);
    if (!lacking.empty()) GTEST_SKIP() << lacking;
  }
  cli::RunOptions options;
  if (GetParam() == SIGQUIT) options.prefix = {"prlimit", "--core=0", "--"};
  auto run = StartHeldUpdate(options);
  ASSERT_TRUE(fixture::Exists(dir / "a.hf.lock"));
  ASSERT_EQ(::kill(run->Pid(), GetParam()), 0);
  const cli::Result result = run->Wait();
  EXPECT_EQ(result.exitCode, target::InterruptedStatus(GetParam())) << result.out;
  EXPECT_EQ(result.err, target::Output("arkiv: interrupted before it changed anything: a.hf and "
                                       "a.pf are as they were\n"));
  ExpectPair(kOld);
  EXPECT_EQ(safety::NamesIn(dir.Path()), (std::vector<std::string>{"a.hf", "a.pf", "fifo"}));
}

INSTANTIATE_TEST_SUITE_P(CliSignals, Interrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// A signal ignored when the run started (under nohup, or in a script's
// background job) stays ignored: the update goes on and completes. Native
// only: wine turns SIGINT into a console event whatever the process ignored.
class IgnoredAtStart : public Rewrite, public ::testing::WithParamInterface<int> {};

TEST_P(IgnoredAtStart, TheUpdateCompletes) {
  cli::RunOptions options;
  options.prefix = {"sh", "-c", "trap '' INT HUP; exec \"$0\" \"$@\""};
  auto run = StartHeldUpdate(options);
  ASSERT_EQ(::kill(run->Pid(), GetParam()), 0);
  safety::Feed(dir / "fifo", "NEW DATA");
  const cli::Result result = run->Wait();
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, Replace3("fifo") + kUpdated);
  ExpectPair(kNew);
  EXPECT_EQ(safety::NamesIn(dir.Path()), (std::vector<std::string>{"a.hf", "a.pf", "fifo"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart, ::testing::Values(SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// A second update while the first holds the lock files fails at once,
// changing nothing and leaving the first one's lock files alone; the first
// then finishes.
TEST_F(Rewrite, SecondUpdateMeetsTheLockFilesOfTheFirst) {
  auto first = StartHeldUpdate();
  fixture::WriteFile(dir / "other.txt", "other");
  const cli::Result second =
      cli::Run({"updateArchive", "a.hf", "a.pf", "1", "other.txt"}, dir.Path());
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(second.out),
            locks::BothLocks("a.hf.lock", "a.pf.lock") + cli::WriteFileFailed(source::kUpdate));
  EXPECT_TRUE(fixture::Exists(dir / "a.hf.lock"));
  EXPECT_TRUE(fixture::Exists(dir / "a.pf.lock"));

  // So does compacting the archive onto itself, or another archive into it.
  fixture::WriteFile(dir / "c.hf", kNew.map);
  fixture::WriteFile(dir / "c.pf", kNew.pack);
  for (const char* source : {"a", "c"}) {
    SCOPED_TRACE(source);
    const std::string map = std::string(source) + ".hf";
    const std::string pack = std::string(source) + ".pf";
    const cli::Result compact = cli::Run({"compactArchive", map, pack, "a.hf", "a.pf"}, dir.Path());
    EXPECT_EQ(compact.exitCode, 1);
    EXPECT_EQ(cli::NormalizeReport(compact.out),
              locks::BothLocks("a.hf.lock", "a.pf.lock") + cli::WriteFileFailed(source::kCompact));
    ExpectPair(kOld);
  }

  safety::Feed(dir / "fifo", "NEW DATA");
  const cli::Result done = first->Wait();
  EXPECT_EQ(done.exitCode, 0) << done.out;
  EXPECT_EQ(done.out, Replace3("fifo") + kUpdated);
  ExpectPair(kNew);
  ExpectNoLocks();
}

// A file that may not be written, from the start or from the middle of the
// rebuild on, fails the update where the pair would be opened for writing:
// after the lines and the rebuild, before either file is renamed. The pair
// stays the old one and no lock file is left.
TEST_F(Rewrite, ImmutableTargets) {
  struct Case {
    const char* name;
    bool whileHeld;  // made immutable while the update waits in its rebuild
  };
  const Case cases[] = {{"a.hf", false}, {"a.pf", false}, {"a.hf", true}, {"a.pf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.whileHeld ? " while held" : " from the start"));
    std::filesystem::remove(dir / "fifo");
    fixture::WriteFile(dir / "r.txt", "NEW DATA");
    cli::Result result;
    if (c.whileHeld) {
      auto run = StartHeldUpdate();
      if (!safety::Chattr("+i", dir / c.name)) GTEST_SKIP() << "cannot set the immutable attribute";
      safety::Feed(dir / "fifo", "NEW DATA");
      result = run->Wait();
    } else {
      if (!safety::Chattr("+i", dir / c.name)) GTEST_SKIP() << "cannot set the immutable attribute";
      safety::MakeFifo(dir / "fifo");
      result = cli::Run({"updateArchive", "a.hf", "a.pf", "3", "r.txt"}, dir.Path());
    }
    safety::Chattr("-i", dir / c.name);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(cli::NormalizeReport(result.out),
              Replace3(c.whileHeld ? "fifo" : "r.txt") + cli::WriteFileFailed(source::kUpdate));
    ExpectPair(kOld);
    EXPECT_EQ(safety::NamesIn(dir.Path()),
              (std::vector<std::string>{"a.hf", "a.pf", "fifo", "r.txt"}));
  }
}

// Links to the archive: a symbolic link is replaced through (and stays a
// link), a hard link keeps the old content.
TEST_F(Rewrite, LinksToTheArchive) {
  std::filesystem::create_directory(dir / "real");
  std::filesystem::rename(dir / "a.hf", dir / "real/a.hf");
  std::filesystem::rename(dir / "a.pf", dir / "real/a.pf");
  std::filesystem::create_symlink("real/a.hf", dir / "a.hf");
  std::filesystem::create_symlink("real/a.pf", dir / "a.pf");
  std::filesystem::create_hard_link(dir / "real/a.pf", dir / "hard.pf");
  fixture::WriteFile(dir / "r.txt", "NEW DATA");

  const cli::Result result = cli::Run({"updateArchive", "a.hf", "a.pf", "3", "r.txt"}, dir.Path());
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, Replace3("r.txt") + kUpdated);
  EXPECT_TRUE(safety::IsSymlink(dir / "a.hf"));
  EXPECT_TRUE(safety::IsSymlink(dir / "a.pf"));
  ExpectPair(kNew);
  EXPECT_EQ(fixture::ReadFile(dir / "hard.pf"), kOld.pack);
  EXPECT_FALSE(fixture::Exists(dir / "real/a.hf.lock"));
  EXPECT_FALSE(fixture::Exists(dir / "real/a.pf.lock"));
  ExpectNoLocks();
}

// The replaced files keep their permission bits; a destination that the
// lock route creates gets those of any new file.
TEST_F(Rewrite, PermissionBits) {
  std::filesystem::permissions(dir / "a.hf", std::filesystem::perms(0640));
  std::filesystem::permissions(dir / "a.pf", std::filesystem::perms(0604));
  fixture::WriteFile(dir / "r.txt", "NEW DATA");
  const cli::Result update = cli::Run({"updateArchive", "a.hf", "a.pf", "3", "r.txt"}, dir.Path());
  EXPECT_EQ(update.exitCode, 0) << update.out;
  EXPECT_EQ(safety::ModeOf(dir / "a.hf"), 0640u);
  EXPECT_EQ(safety::ModeOf(dir / "a.pf"), 0604u);

  const mode_t mask = ::umask(027);
  const cli::Result compact =
      cli::Run({"compactArchive", "a.hf", "a.pf", "a.hf", "new.pf"}, dir.Path());
  ::umask(mask);
  EXPECT_EQ(compact.exitCode, 0) << compact.out;
  EXPECT_EQ(safety::ModeOf(dir / "a.hf"), 0640u);
  EXPECT_EQ(safety::ModeOf(dir / "new.pf"), 0640u);
  EXPECT_EQ(fixture::ReadFile(dir / "new.pf"), kNew.pack);
}

// The replaced files keep their owner and group where the run may give them
// away (root may); where it may not, the set-user-ID and set-group-ID bits
// go rather than pass to the run's user.
TEST_F(Rewrite, OwnerAndGroup) {
  if (!safety::IsRoot()) GTEST_SKIP() << "giving files to other users needs root";
  struct Case {
    std::string name;
    unsigned owner;  // of the pair before the update
    bool asNobody;   // run as nobody instead of root
    unsigned ownerAfter;
    unsigned modeAfter;  // of both files; each starts with 06666
  };
  const Case cases[] = {
      {"root_keeps_another_users_owner_and_bits", 65534, false, 65534, 06666},
      {"nobody_drops_the_set_id_bits_of_roots_files", 0, true, 65534, 0666},
  };
  ::chmod(dir.Path().c_str(), 0777);  // so nobody may replace files in it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WriteFile(dir / "a.hf", kOld.map);
    fixture::WriteFile(dir / "a.pf", kOld.pack);
    fixture::WriteFile(dir / "r.txt", "NEW DATA");
    for (const char* name : {"a.hf", "a.pf"}) {
      ASSERT_EQ(::chown((dir / name).c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(::chmod((dir / name).c_str(), 06666), 0);
    }
    cli::RunOptions options;
    if (c.asNobody) options.prefix = safety::AsNobody();
    const cli::Result result =
        cli::Run({"updateArchive", "a.hf", "a.pf", "3", "r.txt"}, dir.Path(), options);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    ExpectPair(kNew);
    for (const char* name : {"a.hf", "a.pf"}) {
      struct stat info {};
      ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.ownerAfter) << name;
      EXPECT_EQ(info.st_gid, c.ownerAfter) << name;
      EXPECT_EQ(info.st_mode & 07777, c.modeAfter) << name;
    }
    ExpectNoLocks();
  }
}

}  // namespace
