// Every command that writes, run once per system call it makes, with that
// one call failing (the test build `arkiv_faulty`, whose calls fail on
// demand). After each run: a failed run exits with 1 and the error report of
// the right kind; every archive pair is byte for byte the old pair or the new
// one, never a mix; every other file is as before or as a clean run leaves
// it (an extracted file whose write failed may hold the start of its data,
// and nothing more); and no file is left that neither run has, unless the
// run's own advice names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/cli.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// Every file below a directory, by relative path, with its content; a
// symbolic link shows as "-> <target>".
using Snapshot = std::map<std::string, Bytes>;

Snapshot Take(const std::string& root) {
  Snapshot files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(item.path(), root).string();
    if (item.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(item.path()).string();
    } else if (item.is_regular_file()) {
      files[name] = fixture::ReadFile(item.path().string());
    } else if (item.is_directory()) {
      files[name + "/"] = "";
    }
  }
  return files;
}

std::optional<Bytes> Find(const Snapshot& files, const std::string& name) {
  const auto found = files.find(name);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

// One command of the loop: the files it starts from, its arguments, the
// pairs that must change together, and the files whose failed write may
// leave the start of their data.
struct FaultCase {
  std::string name;
  std::function<void(const fixture::ScratchDir&)> setUp;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string partialAllowedUnder;  // a directory, or empty
  // Report kinds that any failed call may end in besides its own.
  std::set<std::string> alsoReported;
};

// Names the case in a failure message, in place of its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const fixture::Pair kArchive = fixture::BuildPair({{1, "first"}, {2, "second entry"}, {3, "3"}});

// The same three entries, listed last to first, so compaction reorders them
// and the compacted pair differs from the source in every file.
Bytes ReversedMap() {
  std::vector<fixture::Record> records;
  std::uint32_t offset = 276;
  for (const fixture::Entry& entry : {fixture::Entry{1, "first"}, {2, "second entry"}, {3, "3"}}) {
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    records.insert(records.begin(), fixture::Rec(entry.id, offset, size));
    offset += size + 268;
  }
  return fixture::MapBytes(records);
}

void WriteArchive(const fixture::ScratchDir& dir) {
  fixture::WriteFile(dir / "a.hf", kArchive.map);
  fixture::WriteFile(dir / "a.pf", kArchive.pack);
}

// Entries of several MiB: their copy goes by the large-range path, in
// many calls, and the new pack is handed to the device while it is written.
void WriteLargeArchive(const fixture::ScratchDir& dir) {
  static const fixture::Pair pair = fixture::BuildPair(
      {{1, fixture::Pattern(std::size_t{9} << 20)}, {2, "small"}, {3, fixture::Pattern(8 << 20)}});
  fixture::WriteFile(dir / "big.hf", pair.map);
  fixture::WriteFile(dir / "big.pf", pair.pack);
  fixture::WriteFile(dir / "r.bin", "replacement data");
}

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      {.name = "updateArchive",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             WriteArchive(dir);
             fixture::WriteFile(dir / "r.bin", "replacement data");
           },
       .args = {"updateArchive", "a.hf", "a.pf", "2", "r.bin"},
       .pairs = {{"a.hf", "a.pf"}}},
      {.name = "updateArchiveOfLargeEntries",
       .setUp = WriteLargeArchive,
       .args = {"updateArchive", "big.hf", "big.pf", "2", "r.bin"},
       .pairs = {{"big.hf", "big.pf"}}},
      {.name = "compactArchiveInPlace",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             fixture::WriteFile(dir / "a.hf", ReversedMap());
             fixture::WriteFile(dir / "a.pf", kArchive.pack);
           },
       .args = {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"},
       .pairs = {{"a.hf", "a.pf"}}},
      {.name = "compactArchiveOverOtherFiles",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             fixture::WriteFile(dir / "a.hf", ReversedMap());
             fixture::WriteFile(dir / "a.pf", kArchive.pack);
             fixture::WriteFile(dir / "b.hf", "an older map");
             fixture::WriteFile(dir / "b.pf", "an older pack");
           },
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"},
       .pairs = {{"b.hf", "b.pf"}}},
      {.name = "compactArchiveToNewFiles",
       .setUp = [](const fixture::ScratchDir& dir) { WriteArchive(dir); },
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"},
       .pairs = {{"b.hf", "b.pf"}}},
      {.name = "createArchiveOverAnArchive",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             WriteArchive(dir);
             fixture::WriteFile(dir / "one.txt", "one");
             fixture::WriteFile(dir / "list.txt", "7 one.txt\n# a comment\n8 list.txt\r\n");
           },
       .args = {"createArchive", "a.hf", "a.pf", "@list.txt"},
       .pairs = {{"a.hf", "a.pf"}},
       // A list file that cannot be read counts as one not found.
       .alsoReported = {"FileNotFound"}},
      {.name = "createArchiveToNewFiles",
       .setUp = [](const fixture::ScratchDir& dir) { fixture::WriteFile(dir / "one.txt", "one"); },
       .args = {"createArchive", "n.hf", "n.pf", "1", "one.txt", "2", "one.txt"},
       .pairs = {{"n.hf", "n.pf"}}},
      {.name = "addFiles",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             WriteArchive(dir);
             fixture::WriteFile(dir / "four.txt", "four");
           },
       .args = {"addFiles", "a.hf", "a.pf", "4", "four.txt"},
       .pairs = {{"a.hf", "a.pf"}}},
      {.name = "removeFiles",
       .setUp = [](const fixture::ScratchDir& dir) { WriteArchive(dir); },
       .args = {"removeFiles", "a.hf", "a.pf", "2", "3"},
       .pairs = {{"a.hf", "a.pf"}}},
      {.name = "applyPatchInPlace",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             WriteArchive(dir);
             const fixture::Pair next =
                 fixture::BuildPair({{2, "second entry, grown"}, {1, "first"}, {4, "four"}});
             fixture::WriteFile(dir / "new.hf", next.map);
             fixture::WriteFile(dir / "new.pf", next.pack);
             cli::Run({"makePatch", "a.hf", "a.pf", "new.hf", "new.pf", "p.akp"}, dir.Path());
           },
       .args = {"applyPatch", "a.hf", "a.pf", "p.akp"},
       .pairs = {{"a.hf", "a.pf"}}},
      {.name = "extractAllFiles",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             WriteArchive(dir);
             fs::create_directory(dir / "out");
             fixture::WriteFile(dir / "out/file_2.dat", "an older and longer file than entry 2");
           },
       .args = {"extractAllFiles", "a.hf", "a.pf", "out"},
       .partialAllowedUnder = "out/"},
      {.name = "extractDiff",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             WriteArchive(dir);
             fixture::WriteFile(dir / "old.hf",
                                fixture::BuildPair({{1, "1"}, {2, "2"}, {9, "gone"}}).map);
             fs::create_directory(dir / "diff");
           },
       .args = {"extractDiff", "old.hf", "a.hf", "a.pf", "diff"},
       .partialAllowedUnder = "diff/"},
      // An old version with one entry gone and one rewritten at its size:
      // both packs are read, and the files of the changes written.
      {.name = "diffArchive",
       .setUp =
           [](const fixture::ScratchDir& dir) {
             WriteArchive(dir);
             const fixture::Pair old =
                 fixture::BuildPair({{9, "gone"}, {1, "fIrst"}, {2, "second entry"}});
             fixture::WriteFile(dir / "old.hf", old.map);
             fixture::WriteFile(dir / "old.pf", old.pack);
             fs::create_directory(dir / "diff");
           },
       .args = {"diffArchive", "old.hf", "old.pf", "a.hf", "a.pf", "diff"},
       .partialAllowedUnder = "diff/"},
  };
  return cases;
}

// The kinds of system call the test build can fail (with the error the
// setting adds, if any), and the error reports a failure of each may end in.
struct FaultKind {
  std::string name;
  std::set<std::string> reports;
  std::string error;  // ":<errno>", or empty for the kind's usual one
};
const std::vector<FaultKind> kKinds = {
    {"open", {"FileNotFound", "ReadFileFailed", "WriteFileFailed"}},
    {"read", {"ReadFileFailed"}},
    // A short read or write is no failure: the rest must follow.
    {"read", {}, ":0"},
    {"write", {"WriteFileFailed"}},
    {"write", {}, ":0"},
    {"sync", {"WriteFileFailed"}},
    {"dirsync", {"WriteFileFailed"}},
    // Writing data to the device early only spares the final sync some
    // waiting: its failure is no failure of the command.
    {"writeback", {}},
    {"close", {"ReadFileFailed", "WriteFileFailed"}},
    {"rename", {"WriteFileFailed"}},
    {"link", {"WriteFileFailed"}},
    {"attr", {"WriteFileFailed"}},
};

cli::Result RunFaulty(const FaultCase& c, const fixture::ScratchDir& dir,
                      const std::string& setting) {
  cli::RunOptions options;
  options.prefix = {"env", setting};
  options.binary = ARKIV_FAULTY_BINARY;
  return cli::Run(c.args, dir.Path(), options);
}

std::map<std::string, long> ReadCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::istringstream lines(fixture::ReadFile(path));
  std::string kind;
  for (long count = 0; lines >> kind >> count;) counts[kind] = count;
  return counts;
}

// The exception name of the error report in a run's standard output.
std::string ReportedKind(const std::string& out) {
  static const std::regex exception("  Exception:   (\\w+)\n");
  std::smatch match;
  return std::regex_search(out, match, exception) ? match[1].str() : "";
}

// Files that a run's advice names for the user to deal with ("... by
// renaming X to Y").
std::set<std::string> NamedByAdvice(const std::string& out) {
  static const std::regex renaming("renaming (\\S+) to ");
  std::set<std::string> names;
  for (std::sregex_iterator it(out.begin(), out.end(), renaming), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Checks the files after a run that failed at `where`.
  void CheckFailedRun(const FaultCase& c, const Snapshot& before, const Snapshot& after,
                      const cli::Result& run, const FaultKind& kind, const std::string& where) {
    SCOPED_TRACE(where + "\n" + run.out + run.err);
    EXPECT_EQ(run.exitCode, 1);
    const std::string reported = ReportedKind(run.out);
    EXPECT_TRUE(kind.reports.count(reported) == 1 || c.alsoReported.count(reported) == 1)
        << "report kind '" << reported << "'";
    const Snapshot now = Take(dir_.Path());
    const std::set<std::string> advised = NamedByAdvice(run.out);

    std::set<std::string> names;
    for (const auto* files : {&before, &after, &now}) {
      for (const auto& [name, bytes] : *files) names.insert(name);
    }
    for (const std::string& name : names) {
      const auto was = Find(before, name);
      const auto will = Find(after, name);
      const auto is = Find(now, name);
      if (is == was || is == will || advised.count(name) == 1) continue;
      const bool mayBePartial =
          !c.partialAllowedUnder.empty() && name.rfind(c.partialAllowedUnder, 0) == 0;
      if (mayBePartial && is && will && will->compare(0, is->size(), *is) == 0) continue;
      ADD_FAILURE() << name << " is neither as before nor as a clean run leaves it"
                    << (is ? ": \"" + *is + "\"" : ": missing");
    }
    for (const auto& [map, pack] : c.pairs) {
      const bool old = Find(now, map) == Find(before, map) && Find(now, pack) == Find(before, pack);
      const bool updated =
          Find(now, map) == Find(after, map) && Find(now, pack) == Find(after, pack);
      EXPECT_TRUE(old || updated) << map << " and " << pack << " are a mix of two versions";
    }
    // Every file whose line was printed is complete.
    static const std::regex written("(?:File=|Written )(\\S+?)(?: \\)|\n)");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), written), end; it != end; ++it) {
      const std::string name = (*it)[1].str();
      EXPECT_EQ(Find(now, name), Find(after, name)) << name << " was reported but is not whole";
    }
  }

  fixture::ScratchDir dir_;
};

TEST_P(FaultInjection, EveryFailedCallLeavesOldOrNewFiles) {
  const FaultCase& c = GetParam();
  std::map<std::string, long> counts;
  Snapshot before;
  Snapshot after;
  std::string cleanOut;
  {
    fixture::ScratchDir clean;
    c.setUp(clean);
    before = Take(clean.Path());
    fixture::ScratchDir countDir;
    const cli::Result run = RunFaulty(c, clean, "ARKIV_FAULT_COUNTS=" + (countDir / "counts"));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    after = Take(clean.Path());
    counts = ReadCounts(countDir / "counts");
    cleanOut = run.out;
  }
  ASSERT_NE(before, after) << "the command changes nothing, so the loop could not tell";

  int failedRuns = 0;
  for (const FaultKind& kind : kKinds) {
    for (long k = 1; k <= counts[kind.name]; ++k) {
      const std::string where = kind.name + kind.error + " " + std::to_string(k) + " of " +
                                std::to_string(counts[kind.name]);
      fs::remove_all(dir_.Path());
      fs::create_directory(dir_.Path());
      c.setUp(dir_);
      const cli::Result run =
          RunFaulty(c, dir_, "ARKIV_FAULT=" + kind.name + ":" + std::to_string(k) + kind.error);
      if (run.exitCode == 0) {
        // A failure the command may shrug off (closing a file it only read,
        // a kernel copy that falls back to reading and writing) changes
        // nothing of the result.
        EXPECT_EQ(Take(dir_.Path()), after) << where;
        EXPECT_EQ(run.out, cleanOut) << where;
        continue;
      }
      ++failedRuns;
      CheckFailedRun(c, before, after, run, kind, where);
      if (HasFailure()) return;  // one broken run says enough
    }
  }
  EXPECT_GT(failedRuns, 0);
}

// A rewrite of 17 MiB hands its new pack to the device while writing it, in
// steps, rather than leaving all of it to the final sync; a small one
// leaves it to the sync.
TEST(WriteBehind, ALargeRewriteStartsWritingBeforeItsSync) {
  struct Expected {
    std::string caseName;
    long fewest;  // starts of writing to the device
    long most;
  };
  const Expected expectations[] = {{"updateArchiveOfLargeEntries", 2, LONG_MAX},
                                   {"updateArchive", 0, 0}};
  for (const Expected& expected : expectations) {
    SCOPED_TRACE(expected.caseName);
    const auto c = std::find_if(Cases().begin(), Cases().end(), [&](const FaultCase& one) {
      return one.name == expected.caseName;
    });
    ASSERT_NE(c, Cases().end());
    fixture::ScratchDir dir;
    c->setUp(dir);
    const cli::Result run = RunFaulty(*c, dir, "ARKIV_FAULT_COUNTS=" + (dir / "counts"));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const long starts = ReadCounts(dir / "counts")["writeback"];
    EXPECT_GE(starts, expected.fewest);
    EXPECT_LE(starts, expected.most);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultInjection, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
