// Two updates of one archive at once, over and over: each either completes
// or fails at once on the other's lock files, and no completed update is
// lost, which would happen if one rebuilt the pair it read before the other
// replaced it. Readers (extractions and compactions) beside a run of
// updates see one version of the pair or the next, never the file map of one
// with the pack file of another.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/cli.h"
#include "support/fixture.h"
#include "support/locks.h"
#include "support/sources.h"

namespace {

TEST(Concurrency, TwoUpdatesAtOnce) {
  const std::string a(300 * 1024, 'a');
  const std::string b(300 * 1024, 'b');
  const std::vector<fixture::Entry> original = {
      {1, std::string(1 << 20, '1')}, {2, std::string(1 << 20, '2')}, {3, "three"}};
  const fixture::Pair pair = fixture::BuildPair(original);
  // Any message a loser may print: the winner may be anywhere in its run.
  const std::vector<std::string> refusals = {
      locks::BothLocks("a.hf.lock", "a.pf.lock") + cli::WriteFileFailed(source::kUpdate),
      locks::MapLockOnly("a.hf.lock") + cli::WriteFileFailed(source::kUpdate),
      locks::PackLockOnly("a.pf.lock", "a.hf", "a.pf") + cli::WriteFileFailed(source::kUpdate),
      // The winner in its renames, with the old map's second name made.
      locks::BothLocksAndOldMap("a.hf.lock", "a.pf.lock", "a.hf.lock.old") +
          cli::WriteFileFailed(source::kUpdate),
      locks::PackLockAndOldMap("a.pf.lock", "a.hf", "a.pf", "a.hf.lock.old") +
          cli::WriteFileFailed(source::kUpdate),
      // The same, seen as the winner renamed its pack: its map's lock file
      // was there when the loser tried to make its own, its pack's was gone
      // by the time the loser looked.
      locks::MapLockAndOldMap("a.hf.lock", "a.hf.lock.old") + cli::WriteFileFailed(source::kUpdate),
      // The winner after both renames, before it dropped that name.
      locks::OldMapLeft("a.hf.lock.old") + cli::WriteFileFailed(source::kUpdate)};

  int conflicts = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fixture::ScratchDir dir;
    fixture::WriteFile(dir / "a.hf", pair.map);
    fixture::WriteFile(dir / "a.pf", pair.pack);
    fixture::WriteFile(dir / "a.txt", a);
    fixture::WriteFile(dir / "b.txt", b);

    cli::Running first({"updateArchive", "a.hf", "a.pf", "1", "a.txt"}, dir.Path());
    cli::Running second({"updateArchive", "a.hf", "a.pf", "2", "b.txt"}, dir.Path());
    const cli::Result one = first.Wait();
    const cli::Result other = second.Wait();

    std::vector<fixture::Entry> expected = original;
    for (const auto& [result, entry, data] : {std::tuple{&one, 0, &a}, std::tuple{&other, 1, &b}}) {
      if (result->exitCode == 0) {
        expected[static_cast<std::size_t>(entry)].data = *data;
      } else {
        ++conflicts;
        EXPECT_EQ(result->exitCode, 1) << result->out;
        EXPECT_NE(std::find(refusals.begin(), refusals.end(), cli::NormalizeReport(result->out)),
                  refusals.end())
            << result->out;
      }
    }
    EXPECT_TRUE(one.exitCode == 0 || other.exitCode == 0) << "neither update completed";
    const fixture::Pair after = fixture::BuildPair(expected);
    EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), after.map);
    EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), after.pack);
    EXPECT_FALSE(fixture::Exists(dir / "a.hf.lock"));
    EXPECT_FALSE(fixture::Exists(dir / "a.pf.lock"));
  }
  std::printf("rounds in which one update met the other's lock files: %d of 25\n", conflicts);
}

// Version v of the archive: entries 1 and 2 whose sizes move with v (so
// each version lays its data out at other offsets) and whose bytes all name
// v, so an entry read with another version's map shows.
std::string VersionData(int version, int entry) {
  const std::size_t size = entry == 1 ? 4000 + 997 * static_cast<std::size_t>(version % 7)
                                      : 9000 - 1511 * static_cast<std::size_t>(version % 5);
  return std::string(size, static_cast<char>((entry == 1 ? 'a' : 'A') + version % 26));
}

// "<prefix><number>", built by appending (GCC 12 warns falsely about the
// same text built with operator+).
std::string Numbered(std::string prefix, int number) {
  prefix.append(std::to_string(number));
  return prefix;
}

TEST(Concurrency, ReadersBesideUpdatesSeeOneVersion) {
  fixture::ScratchDir dir;
  const fixture::Pair first = fixture::BuildPair({{1, VersionData(0, 1)}, {2, VersionData(0, 2)}});
  fixture::WriteFile(dir / "a.hf", first.map);
  fixture::WriteFile(dir / "a.pf", first.pack);
  constexpr int kVersions = 60;
  for (int version = 1; version <= kVersions; ++version) {
    for (int entry : {1, 2}) {
      fixture::WriteFile(dir / Numbered(Numbered("v", version) + "_", entry),
                         VersionData(version, entry));
    }
  }

  std::atomic<bool> updating{true};
  int updatesDone = 0;
  std::thread updates([&] {
    for (int version = 1; version <= kVersions; ++version) {
      const std::string v = Numbered("v", version);
      const cli::Result result =
          cli::Run({"updateArchive", "a.hf", "a.pf", "1", v + "_1", "2", v + "_2"}, dir.Path());
      if (result.exitCode == 0) ++updatesDone;
    }
    updating = false;
  });

  int reads = 0;
  int whole = 0;
  while (updating || reads < 5) {
    // Every other reader is a compaction, whose copy is then taken apart
    // with nothing else going on.
    const bool compacting = reads % 2 == 1;
    const std::string out = Numbered("out", reads++);
    std::filesystem::create_directory(dir / out);
    if (compacting) {
      const cli::Result copied =
          cli::Run({"compactArchive", "a.hf", "a.pf", out + "/b.hf", out + "/b.pf"}, dir.Path());
      if (copied.exitCode != 0) continue;
      const cli::Result result =
          cli::Run({"extractAllFiles", out + "/b.hf", out + "/b.pf", out}, dir.Path());
      ASSERT_EQ(result.exitCode, 0) << result.out;
    } else {
      const cli::Result result = cli::Run({"extractAllFiles", "a.hf", "a.pf", out}, dir.Path());
      if (result.exitCode != 0) continue;
    }
    ++whole;
    const std::string one = fixture::ReadFile(dir / (out + "/file_1.dat"));
    const std::string two = fixture::ReadFile(dir / (out + "/file_2.dat"));
    ASSERT_FALSE(one.empty());
    const int version = one[0] - 'a';
    bool matches = false;
    // The letter gives the version modulo 26; the sizes tell which one.
    for (int v = version; v <= kVersions; v += 26) {
      if (one == VersionData(v, 1) && two == VersionData(v, 2)) matches = true;
    }
    EXPECT_TRUE(matches) << "read " << reads << " mixed versions: entry 1 has " << one.size()
                         << " bytes '" << one[0] << "', entry 2 " << two.size() << " bytes '"
                         << (two.empty() ? '?' : two[0]) << "'";
    std::filesystem::remove_all(dir / out);
  }
  updates.join();
  EXPECT_EQ(updatesDone, kVersions);
  EXPECT_GT(whole * 2, reads) << "most reads succeed";
  std::printf("reads that succeeded: %d of %d, beside %d updates\n", whole, reads, updatesDone);
}

}  // namespace
