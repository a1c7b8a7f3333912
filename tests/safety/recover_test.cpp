// recoverArchive against real interruptions: each rewriting command killed
// with SIGKILL at many moments, then one recoverArchive, leaves the old or
// the new pair and nothing beside it; and a rewrite held open in the middle
// of its rebuild (its data file a FIFO) keeps recoverArchive and other
// rewrites out while readers read the old pair.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/locks.h"
#include "support/sources.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMoments = 30;

// Kills `command`, a rewrite of a.hf and a.pf in its working directory, at
// kMoments moments spread over the time an uninterrupted run takes, and
// settles each with one recoverArchive. The pair is small (five entries of
// 64 KiB), so the loop stays quick; the moments cover it from start to end.
void KillThenRecover(const std::vector<std::string>& command) {
  fixture::ScratchDir dir;
  safety::WriteArchive(dir / "old.hf", dir / "old.pf", 5, 64 << 10);
  safety::WritePatternFile(dir / "r.bin", 96 << 10, 3);
  auto fresh = [&](const std::string& name) {
    const std::string work = dir / name;
    fs::create_directory(work);
    fs::copy_file(dir / "old.hf", work + "/a.hf");
    fs::copy_file(dir / "old.pf", work + "/a.pf");
    return work;
  };
  const std::string reference = fresh("reference");
  const auto started = Clock::now();
  const cli::Result done = cli::Run(command, reference);
  const auto took = Clock::now() - started;
  ASSERT_EQ(done.exitCode, 0) << done.out;
  const std::string newMap = reference + "/a.hf";
  const std::string newPack = reference + "/a.pf";

  int recovered = 0;
  for (int i = 0; i < kMoments; ++i) {
    SCOPED_TRACE("moment " + std::to_string(i));
    const std::string work = fresh("run" + std::to_string(i));
    {
      cli::Running run(command, work);
      std::this_thread::sleep_for(took * i / kMoments);
      ::kill(run.Pid(), SIGKILL);
      run.Wait();
    }
    const cli::Result recovery = cli::Run({"recoverArchive", "a.hf", "a.pf"}, work);
    EXPECT_EQ(recovery.exitCode, 0) << recovery.out << recovery.err;
    if (recovery.out.rfind("Nothing to recover", 0) != 0) ++recovered;
    const std::string map = work + "/a.hf";
    const std::string pack = work + "/a.pf";
    const bool oldPair =
        safety::SameBytes(map, dir / "old.hf") && safety::SameBytes(pack, dir / "old.pf");
    const bool newPair = safety::SameBytes(map, newMap) && safety::SameBytes(pack, newPack);
    EXPECT_TRUE(oldPair || newPair) << "neither the old nor the new pair after:\n" << recovery.out;
    EXPECT_EQ(safety::NamesIn(work), (std::vector<std::string>{"a.hf", "a.pf"}));
    fs::remove_all(work);
  }
  std::printf("kills that left something to recover: %d of %d\n", recovered, kMoments);
}

TEST(RecoverAfterKill, UpdateArchive) {
  KillThenRecover({"updateArchive", "a.hf", "a.pf", "3", "../r.bin"});
}
TEST(RecoverAfterKill, AddFiles) { KillThenRecover({"addFiles", "a.hf", "a.pf", "6", "../r.bin"}); }
TEST(RecoverAfterKill, RemoveFiles) { KillThenRecover({"removeFiles", "a.hf", "a.pf", "2", "4"}); }
TEST(RecoverAfterKill, CreateArchiveOverAnOldPair) {
  KillThenRecover({"createArchive", "a.hf", "a.pf", "1", "../r.bin", "2", "../r.bin"});
}
TEST(RecoverAfterKill, CompactArchiveOverItsOwnPair) {
  KillThenRecover({"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"});
}

TEST(RecoverWhileRunning, RefusesAndOthersWaitTheirTurn) {
  fixture::ScratchDir dir;
  const fixture::Pair older = fixture::BuildPair({{7, "hello"}, {9, "world"}});
  fixture::WriteFile(dir / "a.hf", older.map);
  fixture::WriteFile(dir / "a.pf", older.pack);
  fixture::WriteFile(dir / "r.txt", "other");
  safety::MakeFifo(dir / "data.fifo");
  cli::Running update({"updateArchive", "a.hf", "a.pf", "7", "data.fifo"}, dir.Path());
  ASSERT_TRUE(safety::WaitFor(dir / "a.pf.lock"));

  const cli::Result recovery = cli::Run({"recoverArchive", "a.hf", "a.pf"}, dir.Path());
  EXPECT_EQ(recovery.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(recovery.out),
            "a.hf.lock is held by a run that is still going on: a rewrite of this archive is "
            "running. Nothing was changed; run recoverArchive again once it has ended.\n" +
                cli::WriteFileFailed(source::kRecover));
  EXPECT_EQ(recovery.err,
            "arkiv: cannot recover a.hf and a.pf: a running rewrite holds a.hf.lock\n");

  const cli::Result second = cli::Run({"updateArchive", "a.hf", "a.pf", "9", "r.txt"}, dir.Path());
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(second.out),
            locks::BothLocks("a.hf.lock", "a.pf.lock") + cli::WriteFileFailed(source::kUpdate));
  EXPECT_EQ(second.err, locks::Running("cannot rewrite", "a.hf", "a.pf", "a.hf.lock"));

  const cli::Result reader = cli::Run({"catFile", "a.hf", "a.pf", "7"}, dir.Path());
  EXPECT_EQ(reader.exitCode, 0);
  EXPECT_EQ(reader.out, "hello");
  EXPECT_TRUE(fixture::Exists(dir / "a.hf.lock") && fixture::Exists(dir / "a.pf.lock"));
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), older.map);

  safety::Feed(dir / "data.fifo", "new data");
  const cli::Result finished = update.Wait();
  EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
  EXPECT_EQ(cli::Run({"catFile", "a.hf", "a.pf", "7"}, dir.Path()).out, "new data");
  EXPECT_EQ(safety::NamesIn(dir.Path()),
            (std::vector<std::string>{"a.hf", "a.pf", "data.fifo", "r.txt"}));
}

}  // namespace
