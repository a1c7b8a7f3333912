// Archive files and destinations that are not regular files: FIFOs and
// device nodes (made in the test's own directory, never a system device).
// A compaction writes such a destination directly, counting its positions
// rather than asking the file; an archive that is rewritten in place must be
// a regular file.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace {

using fixture::BuildPair;

const fixture::Pair kPair = BuildPair({{1, "first"}, {2, "second"}});
const std::string kLead(268, ' ');
const std::string kPackHeader = fixture::U32(16) + fixture::U32(0);

std::string Created(const std::string& pack, const std::string& map) {
  return "Created archive " + pack + " and file map " + map + "\n";
}

std::string NotRegular(const std::string& path) {
  return path + " is not a regular file, so it cannot be replaced by a rewritten archive file.\n";
}

enum class Special { kFifo, kNullDevice, kZeroDevice };

struct Case {
  std::string name;
  std::map<std::string, std::string> given;  // regular files laid out first
  std::string special;                       // the name made a FIFO or a device node
  Special kind;
  std::vector<std::string> args;
  int exitCode = 0;
  std::string out;
  std::map<std::string, std::string> expect;  // regular files afterwards, all of them
  // Through a FIFO: what came out of it, or only something that this starts
  // with (where buffering decides how much of a failed run got through).
  std::string received;
  bool receivedIsPrefix = false;
};

std::vector<Case> Cases() {
  const std::map<std::string, std::string> pair = {{"a.hf", kPair.map}, {"a.pf", kPair.pack}};
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(pair.begin(), pair.end());
    return more;
  };
  // Entry 2 runs past the end of its pack, by more than any buffer holds,
  // so a copy that started it would push part of it through.
  const std::string big = fixture::Pattern(300 * 1024);
  const fixture::Pair whole = BuildPair({{1, "first"}, {2, big}});
  const std::string shortPack = whole.pack.substr(0, whole.pack.size() - 100 * 1024);

  // An entry large enough to be copied past the writer's buffer, and one
  // after it, whose offset a position asked of the pipe would get wrong.
  const fixture::Pair large =
      BuildPair({{1, "first"}, {2, fixture::Pattern(200 * 1024)}, {3, "x"}});

  return {
      {.name = "pack_into_a_fifo",
       .given = {{"a.hf", large.map}, {"a.pf", large.pack}},
       .special = "fifo",
       .kind = Special::kFifo,
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "fifo"},
       .out = Created("fifo", "b.hf"),
       .expect = {{"a.hf", large.map}, {"a.pf", large.pack}, {"b.hf", large.map}},
       .received = large.pack},
      {.name = "map_into_a_fifo",
       .given = pair,
       .special = "fifo",
       .kind = Special::kFifo,
       .args = {"compactArchive", "a.hf", "a.pf", "fifo", "b.pf"},
       .out = Created("b.pf", "fifo"),
       .expect = with({{"b.pf", kPair.pack}}),
       .received = kPair.map},
      {.name = "short_source_into_a_fifo",
       .given = {{"a.hf", whole.map}, {"a.pf", shortPack}},
       .special = "fifo",
       .kind = Special::kFifo,
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "fifo"},
       .exitCode = 1,
       .out = cli::ReadFileFailed(source::kCompact),
       .expect = {{"a.hf", whole.map}, {"a.pf", shortPack}},
       .received = kPackHeader + kLead + "first" + kLead,
       .receivedIsPrefix = true},
      // An archive rewritten in place must be regular files: renaming over a
      // device or a FIFO would replace the node. Found before anything is
      // created, and without opening a FIFO, which would wait.
      {.name = "update_of_a_device_map",
       .given = {{"a.pf", kPair.pack}, {"r.txt", "R"}},
       .special = "zero",
       .kind = Special::kZeroDevice,
       .args = {"updateArchive", "zero", "a.pf", "1", "r.txt"},
       .exitCode = 1,
       .out = NotRegular("zero") + cli::WriteFileFailed(source::kUpdate),
       .expect = {{"a.pf", kPair.pack}, {"r.txt", "R"}}},
      {.name = "update_of_a_device_pack",
       .given = {{"a.hf", kPair.map}, {"r.txt", "R"}},
       .special = "zero",
       .kind = Special::kZeroDevice,
       .args = {"updateArchive", "a.hf", "zero", "1", "r.txt"},
       .exitCode = 1,
       .out = NotRegular("zero") + cli::WriteFileFailed(source::kUpdate),
       .expect = {{"a.hf", kPair.map}, {"r.txt", "R"}}},
      {.name = "update_of_a_fifo_map",
       .given = {{"a.pf", kPair.pack}, {"r.txt", "R"}},
       .special = "fifo",
       .kind = Special::kFifo,
       .args = {"updateArchive", "fifo", "a.pf", "1", "r.txt"},
       .exitCode = 1,
       .out = NotRegular("fifo") + cli::WriteFileFailed(source::kUpdate),
       .expect = {{"a.pf", kPair.pack}, {"r.txt", "R"}}},
      {.name = "update_of_a_fifo_pack",
       .given = {{"a.hf", kPair.map}, {"r.txt", "R"}},
       .special = "fifo",
       .kind = Special::kFifo,
       .args = {"updateArchive", "a.hf", "fifo", "1", "r.txt"},
       .exitCode = 1,
       .out = NotRegular("fifo") + cli::WriteFileFailed(source::kUpdate),
       .expect = {{"a.hf", kPair.map}, {"r.txt", "R"}}},
      {.name = "pack_into_a_null_device",
       .given = pair,
       .special = "null",
       .kind = Special::kNullDevice,
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "null"},
       .out = Created("null", "b.hf"),
       .expect = with({{"b.hf", kPair.map}})},
  };
}

class NonRegular : public ::testing::TestWithParam<Case> {};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(NonRegular, Files) {
  const Case& c = GetParam();
  fixture::ScratchDir dir;
  for (const auto& [name, bytes] : c.given) fixture::WriteFile(dir / name, bytes);
  safety::FifoRun run;
  if (c.kind == Special::kFifo) {
    run = safety::RunIntoFifo(c.args, dir.Path(), dir / c.special);
  } else {
    if (!safety::IsRoot()) GTEST_SKIP() << "making a device node needs root";
    const unsigned minor = c.kind == Special::kNullDevice ? 3 : 5;
    ASSERT_TRUE(safety::MakeCharDevice(dir / c.special, 1, minor));
    run.result = cli::Run(c.args, dir.Path());
  }

  EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.out;
  EXPECT_EQ(cli::NormalizeReport(run.result.out), c.out);
  if (c.receivedIsPrefix) {
    EXPECT_EQ(run.received, c.received.substr(0, run.received.size()));
  } else {
    EXPECT_EQ(run.received, c.received);
  }
  if (c.kind != Special::kFifo) {
    EXPECT_TRUE(safety::IsCharDevice(dir / c.special));
  }
  std::vector<std::string> names = {c.special};
  for (const auto& [name, bytes] : c.expect) {
    EXPECT_EQ(fixture::ReadFile(dir / name), bytes) << name;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(safety::NamesIn(dir.Path()), names) << "a file appeared or went";
}

INSTANTIATE_TEST_SUITE_P(Safety, NonRegular, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

// A file map read from a FIFO is not opened again after it was read (to see
// whether bytes follow its records, as for a pack given as the map): that
// open would wait for a writer that never comes. Each run is killed after
// 20 s, which fails the case.
TEST(NonRegularMap, ReadFromAFifoIsNotOpenedAgain) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"filemap", "fifo"},
                                               {"hashFiles", "fifo", "a.pf"},
                                               {"extractAllFiles", "fifo", "a.pf", "."}}) {
    SCOPED_TRACE(args.front());
    fixture::ScratchDir dir;
    fixture::WriteFile(dir / "a.pf", kPair.pack);
    safety::MakeFifo(dir / "fifo");
    cli::Running run(args, dir.Path());
    safety::Feed(dir / "fifo", kPair.map);
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
      for (int i = 0; i < 2000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) ::kill(run.Pid(), SIGKILL);
    });
    const cli::Result result = run.Wait();
    done = true;
    watchdog.join();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
