// libFuzzer target. Each input is a file map, a pack file and a second file
// map (input.h), written into a scratch directory and run through the
// actions one after another, each with as many allocations as the input's
// settings allow, when they set a limit. A run fails on a crash, a sanitizer
// report, a leak, a hang, an action result other than 0 or 1, an action that
// ran out of memory and did not report a failure, and any file that an
// action leaves where it had no business writing (Scratch::Check).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "actions/printFileMap.h"
#include "filemap/layout.h"
#include "input.h"
#include "support/alloc_failure.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;

// What the steps hand to the actions. The paths are the same for every input;
// the ID is the first record's, so that lookups by ID often find an entry.
struct Run {
  const char* map;          // a.hf: the input's file map
  const char* pack;         // a.pf: its pack file
  const char* secondMap;    // b.hf: the map to compare with; also replacement data
  const char* destFile;     // one.dat: a single extracted entry
  const char* destDir;      // out: the directory for extracted entries
  const char* compactMap;   // c.hf: the map of a compacted copy of the pair
  const char* compactPack;  // c.pf: its pack file
  std::uint32_t id;
  const char* idText;  // the same ID as command-line text
  // Allocations each action may make before memory runs out; none: no limit.
  std::optional<std::size_t> allocations;
};

struct Step {
  const char* action;
  int (*run)(const Run&);
};

// The actions in the order a user might run them: the readers first, the
// writers of new files next, the rewrite of the input pair in place last.
const Step kSteps[] = {
    {"printFileMap", [](const Run& r) { return printFileMap(r.map); }},
    {"printFileMapCSV", [](const Run& r) { return printFileMapCSV(r.map); }},
    // One line each as the other actions are built (their headers go above):
    // {"extractFile", [](const Run& r) { return extractFile(r.map, r.pack, r.id, r.destFile); }},
    // {"extractAllFiles", [](const Run& r) { return extractAllFiles(r.map, r.pack, r.destDir); }},
    // {"diffFileMap", [](const Run& r) { return diffFileMap(r.secondMap, r.map); }},
    // {"extractDiff",
    //  [](const Run& r) { return extractDiff(r.secondMap, r.map, r.pack, r.destDir); }},
    // {"compactArchive", [](const Run& r) {
    //    return compactArchive(r.map, r.pack, r.compactMap, r.compactPack); }},
    // {"updateArchive", [](const Run& r) {
    //    const char* pairs[] = {r.idText, r.secondMap, "0", r.pack};
    //    return updateArchive(r.map, r.pack, 4, pairs); }},
    // {"compactArchive in place",
    //  [](const Run& r) { return compactArchive(r.map, r.pack, r.map, r.pack); }},
    // A compacted or updated pair that the action reported as written must
    // load again: a step may also check that and abort() when it does not.
};

// The scratch directory lives alone inside a directory of its own, created
// once per process and removed at exit. The actions are only ever given
// paths inside it.
class Scratch {
 public:
  Scratch()
      : dir_(parent_.Path() + "/scratch"),
        map_(dir_ + "/a.hf"),
        pack_(dir_ + "/a.pf"),
        secondMap_(dir_ + "/b.hf"),
        destFile_(dir_ + "/one.dat"),
        destDir_(dir_ + "/out"),
        compactMap_(dir_ + "/c.hf"),
        compactPack_(dir_ + "/c.pf") {}

  // Empties the directory and lays out the files the input stands for.
  Run Prepare(std::string_view input) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::create_directory(destDir_);
    const fuzzinput::Parts parts = fuzzinput::Split(input);
    fixture::WriteFile(map_, std::string(parts.map));
    const fuzzinput::Settings settings = fuzzinput::DecodeSettings(parts.settings);
    if (parts.pack) {
      fixture::WriteFile(pack_, std::string(*parts.pack));
      if (settings.packExtension > 0) {
        fs::resize_file(pack_, parts.pack->size() + settings.packExtension);
      }
    }
    if (parts.secondMap) fixture::WriteFile(secondMap_, std::string(*parts.secondMap));

    std::uint32_t id = 0;
    constexpr std::size_t kFirstID = layout::kMapHeaderSize + layout::kRecordID;
    if (parts.map.size() >= kFirstID + layout::kFieldSize) {
      id = layout::LoadU32(reinterpret_cast<const unsigned char*>(parts.map.data()) + kFirstID);
    }
    idText_ = std::to_string(id);
    return {map_.c_str(),     pack_.c_str(),       secondMap_.c_str(),   destFile_.c_str(),
            destDir_.c_str(), compactMap_.c_str(), compactPack_.c_str(), id,
            idText_.c_str(),  settings.allocations};
  }

  // Aborts, naming the step, when anything but the files an action may write
  // exists: the parent must hold only the scratch directory, the scratch
  // directory only the pair, its copies and the single destination (never a
  // lock file left behind), the output directory only extracted entries.
  // A path built wrongly from a given one (a lost or doubled separator, a
  // "..", a lock file beside the wrong file) lands in one of these places.
  void Check(const char* action) const {
    for (const fs::directory_entry& entry : fs::directory_iterator(parent_.Path())) {
      if (entry.path() != dir_) Stray(action, entry.path());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      const std::string path = entry.path().string();
      if (path != map_ && path != pack_ && path != secondMap_ && path != destFile_ &&
          path != destDir_ && path != compactMap_ && path != compactPack_) {
        Stray(action, entry.path());
      }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(destDir_)) {
      if (!IsEntryFileName(entry.path().filename().string())) Stray(action, entry.path());
    }
  }

 private:
  // <kind>_<decimal ID>.dat, the names extraction gives entries.
  static bool IsEntryFileName(std::string_view name) {
    for (std::string_view kind : {"file_", "changed_", "added_", "removed_"}) {
      if (!name.starts_with(kind) || !name.ends_with(".dat")) continue;
      const std::string_view digits = name.substr(kind.size(), name.size() - kind.size() - 4);
      if (digits.empty() || digits.size() > 10) return false;
      return digits.find_first_not_of("0123456789") == std::string_view::npos;
    }
    return false;
  }

  [[noreturn]] static void Stray(const char* action, const fs::path& path) {
    std::fprintf(stderr, "arkiv_fuzz: after %s, %s exists\n", action, path.c_str());
    std::abort();
  }

  fixture::ScratchDir parent_;
  std::string dir_, map_, pack_, secondMap_, destFile_, destDir_, compactMap_, compactPack_;
  std::string idText_;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The listings would otherwise cost more than the parsing they exercise.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  (void)TheScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scratch& scratch = TheScratch();
  const Run run = scratch.Prepare({reinterpret_cast<const char*>(data), size});
  for (const Step& step : kSteps) {
    int status = 0;
    bool refused = false;
    if (run.allocations) {
      fixture::FailingAllocations failing(*run.allocations);
      status = step.run(run);
      refused = failing.Refused();
    } else {
      status = step.run(run);
    }
    if ((status != 0 && status != 1) || (refused && status != 1)) {
      std::fprintf(stderr, "arkiv_fuzz: %s returned %d%s\n", step.action, status,
                   refused ? " after running out of memory" : "");
      std::abort();
    }
    scratch.Check(step.action);
  }
  return 0;
}
