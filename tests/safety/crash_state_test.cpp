// Every command that rewrites files, held to what a power cut may leave.
//
// Each case runs once, cleanly, in the test build that records its calls
// (faulty/record.h). The replay (crash_model.h, which states the weak and
// the ordered model) builds every disk state that a crash at any point
// could leave, and each distinct state is materialised in a scratch
// directory and checked. A state is accepted when it is:
// - the files as they were before the run;
// - the files as the clean run left them; once the command has printed its
//   last line (its success line) nothing else is accepted;
// - a leftover that the next run reports: the same command, run on the
//   state, fails with a line naming it and changes nothing (a lock file's
//   second name alone beside the old or the new files needs no line); and
//   one recoverArchive on the state then leaves the files as before or as
//   after, with no other file beside them.
// recoverArchive itself is held to more: it starts from leftovers, and every
// state that a crash during it leaves must be settled by one more
// recoverArchive into the very pair that its clean run left.
// Each case runs with the map and the pack in one directory and in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "safety/crash_model.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using crash::Files;

// Where a case puts the map and the pack of the pair it writes.
struct Layout {
  std::string name;
  std::string mapDir;  // "" or "<dir>/"
  std::string packDir;
};
const Layout kOneDirectory{"OneDirectory", "", ""};
const Layout kTwoDirectories{"TwoDirectories", "maps/", "packs/"};

// One command: the files it starts from and its arguments, given where the
// pair goes; the pair it writes (or the file an extraction replaces).
struct CrashCase {
  std::string name;
  std::function<void(const std::string& root, const Layout& layout)> setUp;
  std::function<std::vector<std::string>(const Layout& layout)> args;
  std::string map;  // the pair written, relative to the layout's directories
  std::string pack;
  bool recovers = false;  // a recoverArchive, which settles leftovers rather than reporting them
  // Run where blocks are shared between files (emulated by the test build),
  // as on XFS with reflink or btrfs.
  bool sharesBlocks = false;
};

// Three small entries and one that crosses a block boundary, so a write of
// it can tear.
const fixture::Pair kArchive =
    fixture::BuildPair({{1, "first"}, {2, "second entry"}, {3, fixture::Pattern(5000)}, {4, "4"}});

void WriteArchive(const std::string& root, const Layout& layout, const std::string& base = "a") {
  fixture::WriteFile(root + "/" + layout.mapDir + base + ".hf", kArchive.map);
  fixture::WriteFile(root + "/" + layout.packDir + base + ".pf", kArchive.pack);
}

// The version that an interrupted rewrite of kArchive was writing.
const fixture::Pair kRewritten =
    fixture::BuildPair({{1, "first, rewritten"}, {3, fixture::Pattern(5000)}, {4, "4"}});

// What an interrupted rewrite of a.hf and a.pf left for recoverArchive:
// the files named, each the old or the new version of its file, or the new
// pack file cut short.
struct LeftoverFile {
  std::string name;  // "a.hf", "a.hf.lock", "a.hf.lock.old", "a.pf" or "a.pf.lock"
  enum { kOld, kNew, kNewCut } version;
};
std::function<void(const std::string&, const Layout&)> Leftovers(std::vector<LeftoverFile> files) {
  return [files](const std::string& root, const Layout& layout) {
    for (const LeftoverFile& file : files) {
      const bool isMap = file.name.find(".hf") != std::string::npos;
      const fixture::Pair& pair = file.version == LeftoverFile::kOld ? kArchive : kRewritten;
      std::string bytes = isMap ? pair.map : pair.pack;
      if (file.version == LeftoverFile::kNewCut) bytes.resize(bytes.size() - 2);
      fixture::WriteFile(root + "/" + (isMap ? layout.mapDir : layout.packDir) + file.name, bytes);
    }
  };
}

std::vector<std::string> Recover(const Layout& layout) {
  return {"recoverArchive", layout.mapDir + "a.hf", layout.packDir + "a.pf"};
}

// recoverArchive of a.hf and a.pf settling `files`.
CrashCase RecoverCase(const std::string& name, std::vector<LeftoverFile> files) {
  return {.name = name,
          .setUp = Leftovers(std::move(files)),
          .args = Recover,
          .map = "a.hf",
          .pack = "a.pf",
          .recovers = true};
}

cli::RunOptions Native(std::vector<std::string> prefix = {}) {
  cli::RunOptions options;
  options.binary = ARKIV_FAULTY_BINARY;
  options.prefix = std::move(prefix);
  return options;
}

// A patch "v2.akp" in `root` from the pair `map`, `pack` (relative to it) to
// a version with entry 2 changed and entry 5 added; made by arkiv itself,
// and the new version removed again.
void WritePatch(const std::string& root, const std::string& map, const std::string& pack) {
  const fixture::Pair next = fixture::BuildPair(
      {{1, "first"}, {2, "second entry, longer"}, {3, fixture::Pattern(5000)}, {4, "4"}, {5, "5"}});
  fixture::WriteFile(root + "/v2.hf", next.map);
  fixture::WriteFile(root + "/v2.pf", next.pack);
  const cli::Result made =
      cli::Run({"makePatch", map, pack, "v2.hf", "v2.pf", "v2.akp"}, root, Native());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  fs::remove(root + "/v2.hf");
  fs::remove(root + "/v2.pf");
}

std::string MapOf(const Layout& layout, const std::string& base = "a") {
  return layout.mapDir + base + ".hf";
}
std::string PackOf(const Layout& layout, const std::string& base = "a") {
  return layout.packDir + base + ".pf";
}

const std::vector<CrashCase>& Cases() {
  static const std::vector<CrashCase> cases = {
      {.name = "updateArchive",
       .setUp =
           [](const std::string& root, const Layout& layout) {
             WriteArchive(root, layout);
             fixture::WriteFile(root + "/r.bin", "replacement data");
           },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"updateArchive", MapOf(layout), PackOf(layout), "2",
                                             "r.bin"};
           },
       .map = "a.hf",
       .pack = "a.pf"},
      {.name = "compactArchiveInPlace",
       .setUp =
           [](const std::string& root, const Layout& layout) {
             // A gap before the last entry, so the compacted pack differs.
             const fixture::Pair gapped = fixture::BuildPair({{1, "first"}, {9, "gone"}, {4, "4"}});
             fixture::WriteFile(
                 root + "/" + MapOf(layout),
                 fixture::MapBytes({fixture::Rec(1, 276, 5), fixture::Rec(4, 821, 1)}));
             fixture::WriteFile(root + "/" + PackOf(layout), gapped.pack);
           },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"compactArchive", MapOf(layout), PackOf(layout),
                                             MapOf(layout), PackOf(layout)};
           },
       .map = "a.hf",
       .pack = "a.pf"},
      {.name = "compactArchiveToNewFiles",
       .setUp = [](const std::string& root,
                   const Layout&) { WriteArchive(root, kOneDirectory, "source"); },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"compactArchive", "source.hf", "source.pf",
                                             MapOf(layout, "b"), PackOf(layout, "b")};
           },
       .map = "b.hf",
       .pack = "b.pf"},
      {.name = "createArchiveOverAnArchive",
       .setUp =
           [](const std::string& root, const Layout& layout) {
             WriteArchive(root, layout);
             fixture::WriteFile(root + "/one.txt", "one");
             fixture::WriteFile(root + "/big.bin", fixture::Pattern(6000));
           },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"createArchive", MapOf(layout), PackOf(layout), "7",
                                             "one.txt",       "8",           "big.bin"};
           },
       .map = "a.hf",
       .pack = "a.pf"},
      {.name = "createArchiveToNewFiles",
       .setUp = [](const std::string& root,
                   const Layout&) { fixture::WriteFile(root + "/one.txt", "one"); },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"createArchive", MapOf(layout, "n"),
                                             PackOf(layout, "n"), "1", "one.txt"};
           },
       .map = "n.hf",
       .pack = "n.pf"},
      {.name = "addFiles",
       .setUp =
           [](const std::string& root, const Layout& layout) {
             WriteArchive(root, layout);
             fixture::WriteFile(root + "/five.txt", "five");
           },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"addFiles", MapOf(layout), PackOf(layout), "5",
                                             "five.txt"};
           },
       .map = "a.hf",
       .pack = "a.pf"},
      // The old pack's blocks shared into the new one after its first
      // block is written: a cut must never keep them without that block.
      {.name = "addFilesSharingBlocks",
       .setUp =
           [](const std::string& root, const Layout& layout) {
             const fixture::Pair large =
                 fixture::BuildPair({{1, "first"}, {2, fixture::Pattern(100000)}, {3, "3"}});
             fixture::WriteFile(root + "/" + MapOf(layout), large.map);
             fixture::WriteFile(root + "/" + PackOf(layout), large.pack);
             fixture::WriteFile(root + "/five.txt", "five");
           },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"addFiles", MapOf(layout), PackOf(layout), "5",
                                             "five.txt"};
           },
       .map = "a.hf",
       .pack = "a.pf",
       .sharesBlocks = true},
      {.name = "removeFiles",
       .setUp = [](const std::string& root, const Layout& layout) { WriteArchive(root, layout); },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"removeFiles", MapOf(layout), PackOf(layout), "2"};
           },
       .map = "a.hf",
       .pack = "a.pf"},
      {.name = "applyPatchInPlace",
       .setUp =
           [](const std::string& root, const Layout& layout) {
             WriteArchive(root, layout);
             WritePatch(root, MapOf(layout), PackOf(layout));
           },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"applyPatch", MapOf(layout), PackOf(layout), "v2.akp"};
           },
       .map = "a.hf",
       .pack = "a.pf"},
      {.name = "applyPatchToNewFiles",
       .setUp =
           [](const std::string& root, const Layout&) {
             WriteArchive(root, kOneDirectory, "source");
             WritePatch(root, "source.hf", "source.pf");
           },
       .args =
           [](const Layout& layout) {
             return std::vector<std::string>{"applyPatch", "source.hf",        "source.pf",
                                             "v2.akp",     MapOf(layout, "b"), PackOf(layout, "b")};
           },
       .map = "b.hf",
       .pack = "b.pf"},
      // Both lock files whole beside the whole old pair: rolled back, the
      // pack file's lock file removed first.
      RecoverCase("recoverArchiveRollingBack", {{"a.hf", LeftoverFile::kOld},
                                                {"a.pf", LeftoverFile::kOld},
                                                {"a.hf.lock", LeftoverFile::kNew},
                                                {"a.pf.lock", LeftoverFile::kNew}}),
      // Both lock files whole, the file map gone: rolled forward.
      RecoverCase("recoverArchiveRollingForwardFromBothLocks", {{"a.pf", LeftoverFile::kOld},
                                                                {"a.hf.lock", LeftoverFile::kNew},
                                                                {"a.pf.lock", LeftoverFile::kNew}}),
      RecoverCase("recoverArchiveFinishingTheRenames", {{"a.hf", LeftoverFile::kNew},
                                                        {"a.hf.lock.old", LeftoverFile::kOld},
                                                        {"a.pf", LeftoverFile::kOld},
                                                        {"a.pf.lock", LeftoverFile::kNew}}),
      RecoverCase("recoverArchivePuttingBackTheOldMap", {{"a.hf", LeftoverFile::kNew},
                                                         {"a.hf.lock.old", LeftoverFile::kOld},
                                                         {"a.pf", LeftoverFile::kOld},
                                                         {"a.pf.lock", LeftoverFile::kNewCut}}),
  };
  return cases;
}

struct Param {
  const CrashCase* crashCase;
  Layout layout;
  crash::Model model;
};

std::string ParamName(const Param& param) {
  return param.crashCase->name + param.layout.name +
         (param.model == crash::Model::kWeak ? "Weak" : "Ordered");
}

void PrintTo(const Param& param, std::ostream* out) { *out << ParamName(param); }

// The sanitizer build, where every run is several times slower, checks a
// sample: each command once, alternating layouts and models.
std::vector<Param> Params() {
  std::vector<Param> params;
  std::size_t caseIndex = 0;
  for (const CrashCase& c : Cases()) {
    std::size_t combination = 0;
    for (const Layout& layout : {kOneDirectory, kTwoDirectories}) {
      for (const crash::Model model : {crash::Model::kWeak, crash::Model::kOrdered}) {
        const bool sampled = combination++ % 4 == caseIndex % 4;
#if defined(__SANITIZE_ADDRESS__)
        if (!sampled) continue;
#else
        (void)sampled;
#endif
        params.push_back({&c, layout, model});
      }
    }
    ++caseIndex;
  }
  return params;
}

Files TakeFiles(const std::string& root) {
  Files files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      files[fs::relative(item.path(), root).string()] = fixture::ReadFile(item.path().string());
    }
  }
  return files;
}

// Writes a state's files below `root`, in the directories of `layout`
// (which a crash never removes, even where it leaves them empty).
void Materialise(const Files& files, const std::string& root, const Layout& layout) {
  fs::remove_all(root);
  fs::create_directories(root + "/" + layout.mapDir);
  fs::create_directories(root + "/" + layout.packDir);
  for (const auto& [name, bytes] : files) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    fixture::WriteFile(root + "/" + name, bytes);
  }
}

std::string Listing(const Files& files) {
  std::string text;
  for (const auto& [name, bytes] : files) {
    text += "  " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  }
  return text;
}

// A leftover state settled as a user would: one recoverArchive in a copy
// of it. The files it leaves, which must be the old ones or the new.
Files Settle(const Files& files, const std::string& root, const Layout& layout,
             const std::string& map, const std::string& pack) {
  Materialise(files, root, layout);
  const cli::Result recovery = cli::Run({"recoverArchive", map, pack}, root, Native());
  EXPECT_EQ(recovery.exitCode, 0) << "recoverArchive failed\n" << recovery.out << recovery.err;
  return TakeFiles(root);
}

class CrashStates : public ::testing::TestWithParam<Param> {};

TEST_P(CrashStates, AreTheOldFilesTheNewOrALeftoverTheNextRunReports) {
  const CrashCase& c = *GetParam().crashCase;
  const Layout& layout = GetParam().layout;
  fixture::ScratchDir scratch;
  const std::string root = fs::canonical(scratch.Path()).string() + "/run";
  fs::create_directories(root + "/" + layout.mapDir);
  fs::create_directories(root + "/" + layout.packDir);
  c.setUp(root, layout);
  const Files before = TakeFiles(root);
  const std::vector<crash::InitialFile> initial = crash::TakeInitial(root);
  const std::vector<std::string> args = c.args(layout);
  const std::string log = scratch / "calls";
  std::vector<std::string> environment = {"env", "ARKIV_RECORD=" + log};
  if (c.sharesBlocks) environment.emplace_back("ARKIV_EMULATE_CLONE=1");
  const cli::Result run = cli::Run(args, root, Native(environment));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const Files after = TakeFiles(root);
  ASSERT_NE(before, after) << "the command changes nothing, so no state could tell";
  const std::string map = layout.mapDir + c.map;
  const std::string pack = layout.packDir + c.pack;
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(before.count(name) == 1 || name == map || name == pack)
        << "the run left " << name << " beside the pair";
  }
  const std::vector<crash::Event> events = crash::ReadEvents(fixture::ReadFile(log));
  if (c.sharesBlocks) {
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const crash::Event& event) {
      return event.call == "ioctl";
    })) << "the run shared no blocks";
  }
  std::size_t lines = 0;
  for (const crash::Event& event : events) lines += event.effect == "line" ? 1 : 0;
  ASSERT_GT(lines, 0u) << "the recorder saw no line of standard output";

  const std::string stateRoot = scratch / "state";
  std::set<std::pair<Files, bool>> seen;
  int states = 0;
  int leftovers = 0;
  crash::ForEachCrashState(
      root, initial, events, GetParam().model, [&](const crash::CrashState& state) {
        ++states;
        const bool succeeded = state.linesPrinted == lines;
        if (HasFailure() || !seen.insert({state.files, succeeded}).second) return;
        SCOPED_TRACE(state.how + "\nfiles:\n" + Listing(state.files));
        if (succeeded) {
          EXPECT_TRUE(state.files == after)
              << "the success line was printed, but the files are not the new ones alone";
          return;
        }
        if (state.files == before || state.files == after) return;
        ++leftovers;
        if (c.recovers) {
          const Files settled = Settle(state.files, stateRoot, layout, map, pack);
          EXPECT_TRUE(settled == after)
              << "recoverArchive does not settle the state into the pair that its run left:\n"
              << Listing(settled);
          return;
        }
        // The second name that a lock file had while it was made, kept by a
        // power cut that lost its removal, claims nothing (its data is the
        // lock file's, under the lock file's name): beside the old or the
        // new files, only recoverArchive needs to see it.
        Files withoutFresh = state.files;
        std::erase_if(withoutFresh, [](const auto& file) { return file.first.ends_with(".new"); });
        if (withoutFresh != before && withoutFresh != after) {
          Materialise(state.files, stateRoot, layout);
          const cli::Result next = cli::Run(args, stateRoot, Native());
          EXPECT_EQ(next.exitCode, 1) << "the next run does not report the leftover\n"
                                      << next.out << next.err;
          EXPECT_NE(next.out.find(" exist"), std::string::npos)
              << "the next run names no leftover\n"
              << next.out;
          EXPECT_EQ(TakeFiles(stateRoot), state.files) << "the next run changed the leftover state";
        }
        const Files settled = Settle(state.files, stateRoot, layout, map, pack);
        EXPECT_TRUE(settled == before || settled == after)
            << "recoverArchive gives neither the old files nor the new:\n"
            << Listing(settled);
      });
  EXPECT_GT(states, 0);
  RecordProperty("states", states);
  RecordProperty("leftovers", leftovers);
}

INSTANTIATE_TEST_SUITE_P(crash, CrashStates, ::testing::ValuesIn(Params()),
                         [](const auto& info) { return ParamName(info.param); });

}  // namespace
