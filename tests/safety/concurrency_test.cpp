// Two updates of one archive at once, over and over: each either completes
// or fails at once on the other's lock files, and no completed update is
// lost, which would happen if one rebuilt the pair it read before the other
// replaced it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cli.h"
#include "support/fixture.h"
#include "support/locks.h"

namespace {

TEST(Concurrency, TwoUpdatesAtOnce) {
  const std::string kUpdate = "src/actions/update.cpp";
  const std::string a(300 * 1024, 'a');
  const std::string b(300 * 1024, 'b');
  const std::vector<fixture::Entry> original = {
      {1, std::string(1 << 20, '1')}, {2, std::string(1 << 20, '2')}, {3, "three"}};
  const fixture::Pair pair = fixture::BuildPair(original);
  // Any message a loser may print: the winner may be anywhere in its run.
  const std::vector<std::string> refusals = {
      locks::BothLocks("a.hf.lock", "a.pf.lock") + cli::WriteFileFailed(kUpdate),
      locks::MapLockOnly("a.hf.lock") + cli::WriteFileFailed(kUpdate),
      locks::PackLockOnly("a.pf.lock", "a.hf", "a.pf") + cli::WriteFileFailed(kUpdate)};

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

}  // namespace
