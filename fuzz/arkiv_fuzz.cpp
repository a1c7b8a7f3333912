// libFuzzer target. Each input is a file map, a pack file and a second file
// map (input.h), written into a scratch directory and run through the
// actions one after another, each with as many allocations as the input's
// settings allow, when they set a limit. A run fails on a crash, a sanitizer
// report, a leak, a hang, an action result other than 0 or 1, an action that
// ran out of memory and did not report a failure, any file that an action
// leaves where it had no business writing (Scratch::Check), and, where memory
// did not run out, a writer whose result does not follow from the input: it
// must succeed exactly when the input is sound, and write the expected bytes
// (Step::check).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/compact.h"
#include "actions/diffing.h"
#include "actions/extractFile.h"
#include "actions/hashFiles.h"
#include "actions/printFileMap.h"
#include "actions/recoverArchive.h"
#include "actions/update.h"
#include "cli/arguments.h"
#include "filemap/arkFileMap.h"
#include "filemap/layout.h"
#include "input.h"
#include "kuException.h"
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
  const char* packLock;     // a.pf.lock and a.hf.lock.old: a rewrite's leftovers
  const char* oldMap;
  std::uint32_t id;
  // The arguments of the update: the ID gets the second map's bytes as its
  // data, ID 0 the pack's own.
  const cli::PairList* updatePairs;
  // Allocations each action may make before memory runs out; none: no limit.
  std::optional<std::size_t> allocations;
};

// The state of the input pair before an action that may change it: the file
// map as loaded (null when it does not load), the bytes of the pack and of
// the second map (none when the file does not exist).
struct Before {
  std::unique_ptr<arkFileMap> map;
  std::optional<std::string> pack;
  std::optional<std::string> secondMap;
};

[[noreturn]] void Fail(const char* action, const char* what) {
  std::fprintf(stderr, "arkiv_fuzz: %s %s\n", action, what);
  std::abort();
}

std::optional<std::string> Contents(const char* path) {
  if (!fixture::Exists(path)) return std::nullopt;
  return fixture::ReadFile(path);
}

std::unique_ptr<arkFileMap> Load(const char* path) {
  auto map = std::make_unique<arkFileMap>();
  try {
    map->ReadFromFile(path);
  } catch (const kuException&) {
    return nullptr;
  }
  return map;
}

Before Snapshot(const Run& r) { return {Load(r.map), Contents(r.pack), Contents(r.secondMap)}; }

// An entry's data in a pack, or none when it does not lie wholly inside.
// Data of size 0 needs no pack bytes, wherever it points.
std::optional<std::string> DataOf(const std::optional<std::string>& pack,
                                  const arkFileMapEntry& entry) {
  if (!pack) return std::nullopt;
  if (entry.GetSize() == 0) return std::string();
  if (entry.GetOffset() > pack->size() || entry.GetSize() > pack->size() - entry.GetOffset()) {
    return std::nullopt;
  }
  return pack->substr(entry.GetOffset(), entry.GetSize());
}

// Whether every entry of the map has its data in the pack.
bool AllInside(const arkFileMap& map, const std::optional<std::string>& pack) {
  if (!pack) return false;  // even a map without entries needs its pack opened
  for (int i = 0; i < map.GetEntryCount(); ++i) {
    if (!DataOf(pack, *map.GetEntryAt(i))) return false;
  }
  return true;
}

// Whether the file at `path`, loaded as `map`, ends with the map's last
// record, as arkiv's own readers require.
bool EndsWithRecords(const char* path, const arkFileMap& map) {
  return fs::file_size(path) ==
         layout::kMapHeaderSize + std::uint64_t{static_cast<std::uint32_t>(map.GetEntryCount())} *
                                      layout::kMapRecordSize;
}

// Whether a rewrite in place may start: the map ends with its records, and
// every entry with data that the run keeps lies inside the pack directly
// behind a lead block of spaces. Entries the run replaces are left out.
template <typename Replaced>
bool FitsForRewrite(const char* path, const Before& before, Replaced&& replaced) {
  if (!before.map || !before.pack || !EndsWithRecords(path, *before.map)) return false;
  for (int i = 0; i < before.map->GetEntryCount(); ++i) {
    const arkFileMapEntry& entry = *before.map->GetEntryAt(i);
    if (entry.GetSize() == 0 || replaced(entry)) continue;
    const std::uint64_t offset = entry.GetOffset();
    if (!DataOf(before.pack, entry) || offset < layout::kLeadBlockSize) return false;
    if (before.pack->compare(offset - layout::kLeadBlockSize, layout::kLeadBlockSize,
                             std::string(layout::kLeadBlockSize, ' ')) != 0) {
      return false;
    }
  }
  return true;
}

// The status an action must return when memory did not run out: 0 exactly
// when `valid`. The scratch directory leaves no other reason to fail.
void CheckStatus(const char* action, int status, bool valid) {
  if (valid && status != 0) Fail(action, "failed on an input it must accept");
  if (!valid && status == 0) Fail(action, "reported success on an input it must refuse");
}

// A single extracted entry at `dest`: the data of the entry with the run's ID.
void CheckExtracted(const char* action, const Run& r, const Before& before, int status,
                    const char* dest) {
  const arkFileMapEntry* entry = before.map ? before.map->GetEntryWithID(r.id) : nullptr;
  const std::optional<std::string> data = entry ? DataOf(before.pack, *entry) : std::nullopt;
  CheckStatus(action, status, data.has_value());
  if (status == 0 && fixture::ReadFile(dest) != *data) Fail(action, "wrote other data");
}

// A rebuilt pair at `map` and `pack`: the entries of the pair before, in
// order, each with the data `expected` gives it (none: the rebuild had to
// fail), laid out as the rebuild pass writes them.
template <typename Expected>
void CheckRebuilt(const char* action, const Before& before, int status, const char* map,
                  const char* pack, Expected&& expected, bool fits = true) {
  bool valid = fits && before.map && before.pack;
  for (int i = 0; valid && i < before.map->GetEntryCount(); ++i) {
    valid = expected(*before.map->GetEntryAt(i)).has_value();
  }
  CheckStatus(action, status, valid);
  if (status != 0) return;
  const std::unique_ptr<arkFileMap> rebuilt = Load(map);
  if (!rebuilt) Fail(action, "wrote a file map that does not load");
  if (rebuilt->GetEntryCount() != before.map->GetEntryCount()) {
    Fail(action, "wrote another number of entries");
  }
  const std::optional<std::string> packBytes = Contents(pack);
  std::uint64_t position = layout::kPackHeaderSize;
  for (int i = 0; i < rebuilt->GetEntryCount(); ++i) {
    const arkFileMapEntry& entry = *rebuilt->GetEntryAt(i);
    const arkFileMapEntry& source = *before.map->GetEntryAt(i);
    position += layout::kLeadBlockSize;
    if (entry.GetID() != source.GetID() || entry.GetOffset() != position) {
      Fail(action, "wrote a record out of place");
    }
    if (DataOf(packBytes, entry) != expected(source)) Fail(action, "wrote other data");
    position += entry.GetSize();
  }
  if (!packBytes || packBytes->size() != position) Fail(action, "wrote a pack of another size");
}

void CheckCompacted(const char* action, const Before& before, int status, const char* map,
                    const char* pack, bool fits = true) {
  CheckRebuilt(
      action, before, status, map, pack,
      [&](const arkFileMapEntry& entry) { return DataOf(before.pack, entry); }, fits);
}

// After a successful diff extraction from the second map to the input map:
// each changed or added entry's file holds that entry's data from the input
// pair, and each removed entry's file is empty and names no entry of it.
void CheckDiffExtracted(const char* action, const Run& r, const Before& before, int status) {
  if (status != 0) return;
  if (!before.map || !before.pack || !Load(r.secondMap)) {
    Fail(action, "reported success on an input it must refuse");
  }
  // The names are sound: Scratch::Check has seen them.
  for (const fs::directory_entry& file : fs::directory_iterator(r.destDir)) {
    const std::string name = file.path().filename().string();
    const std::string::size_type cut = name.find('_');
    const std::string kind = name.substr(0, cut + 1);
    if (kind == "file_") continue;
    const auto id = static_cast<std::uint32_t>(std::stoul(name.substr(cut + 1)));
    const arkFileMapEntry* entry = before.map->GetEntryWithID(id);
    std::optional<std::string> expected;  // none: no such file may exist
    if (kind == "removed_") {
      if (entry == nullptr) expected = "";
    } else if (entry != nullptr) {
      expected = DataOf(before.pack, *entry);
    }
    if (fixture::ReadFile(file.path().string()) != expected) Fail(action, "wrote other data");
  }
}

struct Step {
  const char* action;
  int (*run)(const Run&);
  // Checks the outcome when the action ran with all the memory it asked
  // for; null: the stray-file check alone.
  void (*check)(const char* action, const Run&, const Before&, int status);
};

// The actions in the order a user might run them: the readers first, the
// writers of new files next, then the rewrites of the input pair in place,
// and last the extraction over the pack itself.
const Step kSteps[] = {
    {"printFileMap", [](const Run& r) { return printFileMap(r.map); }, nullptr},
    {"printFileMapCSV", [](const Run& r) { return printFileMapCSV(r.map); }, nullptr},
    {"extractFile", [](const Run& r) { return extractFile(r.map, r.pack, r.id, r.destFile); },
     [](const char* action, const Run& r, const Before& before, int status) {
       CheckExtracted(action, r, before, status, r.destFile);
     }},
    {"extractAllFiles", [](const Run& r) { return extractAllFiles(r.map, r.pack, r.destDir); },
     [](const char* action, const Run& r, const Before& before, int status) {
       // Without entries the pack is never needed.
       CheckStatus(
           action, status,
           before.map && (before.map->GetEntryCount() == 0 || AllInside(*before.map, before.pack)));
       for (int i = 0; status == 0 && i < before.map->GetEntryCount(); ++i) {
         const arkFileMapEntry& entry = *before.map->GetEntryAt(i);
         const std::string name = "/file_" + std::to_string(entry.GetID()) + ".dat";
         if (fixture::ReadFile(r.destDir + name) != DataOf(before.pack, entry)) {
           Fail(action, "wrote other data");
         }
       }
     }},
    {"diffFileMap", [](const Run& r) { return diffFileMap(r.secondMap, r.map); }, nullptr},
    {"extractDiff", [](const Run& r) { return extractDiff(r.secondMap, r.map, r.pack, r.destDir); },
     CheckDiffExtracted},
    // Both maps against the input pack: every range of both is checked
    // against it before anything is compared or written.
    {"diffArchive",
     [](const Run& r) { return diffArchive(r.secondMap, r.pack, r.map, r.pack, r.destDir); },
     [](const char* action, const Run& r, const Before& before, int status) {
       const std::unique_ptr<arkFileMap> second = Load(r.secondMap);
       CheckStatus(action, status,
                   before.map && second && EndsWithRecords(r.map, *before.map) &&
                       EndsWithRecords(r.secondMap, *second) &&
                       AllInside(*before.map, before.pack) && AllInside(*second, before.pack));
       CheckDiffExtracted(action, r, before, status);
     }},
    {"hashFiles", [](const Run& r) { return hashFiles(r.map, r.pack); },
     [](const char* action, const Run& r, const Before& before, int status) {
       // Without entries the pack is never needed.
       CheckStatus(action, status,
                   before.map && EndsWithRecords(r.map, *before.map) &&
                       (before.map->GetEntryCount() == 0 || AllInside(*before.map, before.pack)));
     }},
    {"compactArchive",
     [](const Run& r) { return compactArchive(r.map, r.pack, r.compactMap, r.compactPack); },
     [](const char* action, const Run& r, const Before& before, int status) {
       CheckCompacted(action, before, status, r.compactMap, r.compactPack);
     }},
    {"updateArchive", [](const Run& r) { return updateArchive(r.map, r.pack, *r.updatePairs); },
     [](const char* action, const Run& r, const Before& before, int status) {
       CheckRebuilt(
           action, before, status, r.map, r.pack,
           [&](const arkFileMapEntry& entry) -> std::optional<std::string> {
             if (entry.GetID() == r.id) return before.secondMap;
             if (entry.GetID() == 0) return before.pack;
             return DataOf(before.pack, entry);
           },
           FitsForRewrite(r.map, before, [&](const arkFileMapEntry& entry) {
             return entry.GetID() == r.id || entry.GetID() == 0;
           }));
     }},
    {"compactArchive in place",
     [](const Run& r) { return compactArchive(r.map, r.pack, r.map, r.pack); },
     [](const char* action, const Run& r, const Before& before, int status) {
       CheckCompacted(action, before, status, r.map, r.pack,
                      FitsForRewrite(r.map, before, [](const arkFileMapEntry&) { return false; }));
     }},
    // A new file map beside the rewritten pack: the input pair no longer
    // matches afterwards, which the last step takes as it comes.
    {"compactArchive over its pack",
     [](const Run& r) { return compactArchive(r.map, r.pack, r.compactMap, r.pack); },
     [](const char* action, const Run& r, const Before& before, int status) {
       CheckCompacted(action, before, status, r.compactMap, r.pack,
                      FitsForRewrite(r.map, before, [](const arkFileMapEntry&) { return false; }));
     }},
    // A destination that is the pack being read is refused, whatever the
    // map holds, and the pack stays as it was.
    {"extractFile over its pack",
     [](const Run& r) { return extractFile(r.map, r.pack, r.id, r.pack); },
     [](const char* action, const Run& r, const Before& before, int status) {
       CheckStatus(action, status, false);
       if (Contents(r.pack) != before.pack) Fail(action, "changed the pack it refused");
     }},
    // A rewrite interrupted between its renames, made of what the steps
    // before left: the pack as the new pack file in its lock file, the
    // second map as the old file map kept under its second name. Settled,
    // nothing may stay beside the pair (Scratch::Check); refused, the
    // leftovers are put back out of the way.
    {"recoverArchive",
     [](const Run& r) {
       // Renamed, not copied: nothing of the harness's may allocate here.
       (void)std::rename(r.pack, r.packLock);
       (void)std::rename(r.secondMap, r.oldMap);
       const int status = recoverArchive(r.map, r.pack);
       if (status != 0) {
         // Whichever is still there goes back: a refusal touched nothing.
         (void)std::rename(r.packLock, r.pack);
         (void)std::rename(r.oldMap, r.secondMap);
       }
       return status;
     },
     [](const char* action, const Run& r, const Before&, int status) {
       // What it kept or put in place must fit: a map that ends with its
       // records, every entry inside the pack.
       if (status != 0 || !fixture::Exists(r.map) || !fixture::Exists(r.pack)) return;
       const std::unique_ptr<arkFileMap> map = Load(r.map);
       if (!map || !EndsWithRecords(r.map, *map) || !AllInside(*map, Contents(r.pack))) {
         Fail(action, "left a pair whose map does not fit its pack");
       }
     }},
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
        compactPack_(dir_ + "/c.pf"),
        packLock_(pack_ + ".lock"),
        oldMap_(map_ + ".lock.old") {}

  // Empties the directory and lays out the files the input stands for.
  Run Prepare(std::string_view input) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::create_directory(destDir_);
    const fuzzinput::FilesAndSettings files = fuzzinput::Split(input);
    fixture::WriteFile(map_, std::string(files.map));
    const fuzzinput::Settings settings = fuzzinput::DecodeSettings(files.settings);
    if (files.pack) {
      fixture::WriteFile(pack_, std::string(*files.pack));
      if (settings.packExtension > 0) {
        fs::resize_file(pack_, files.pack->size() + settings.packExtension);
      }
    }
    if (files.secondMap) fixture::WriteFile(secondMap_, std::string(*files.secondMap));

    std::uint32_t id = 0;
    constexpr std::size_t kFirstID = layout::kMapHeaderSize + layout::kRecordID;
    if (files.map.size() >= kFirstID + layout::kFieldSize) {
      id = layout::LoadU32(reinterpret_cast<const unsigned char*>(files.map.data()) + kFirstID);
    }
    updateTexts_ = {std::to_string(id), secondMap_, "0", pack_};
    std::array<char*, 4> texts{};
    for (std::size_t i = 0; i < updateTexts_.size(); ++i) texts[i] = updateTexts_[i].data();
    updatePairs_.emplace(static_cast<int>(texts.size()), texts.data(), cli::Shape::kPairs);
    return {map_.c_str(),         pack_.c_str(),
            secondMap_.c_str(),   destFile_.c_str(),
            destDir_.c_str(),     compactMap_.c_str(),
            compactPack_.c_str(), packLock_.c_str(),
            oldMap_.c_str(),      id,
            &*updatePairs_,       settings.allocations};
  }

  // Aborts, naming the step, when anything but the files an action may write
  // exists: the parent must hold only the scratch directory, the scratch
  // directory only the pair, the compacted copy and the single destination
  // (never a "*.lock" or "*.partial" left behind once an action returned),
  // the output directory only extracted entries.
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
  std::string dir_, map_, pack_, secondMap_, destFile_, destDir_, compactMap_, compactPack_,
      packLock_, oldMap_;
  // Made before the actions run: none of their allocations is the harness's.
  std::array<std::string, 4> updateTexts_;
  std::optional<cli::PairList> updatePairs_;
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
    const std::optional<Before> before =
        step.check ? std::optional<Before>(Snapshot(run)) : std::nullopt;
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
    if (before && !refused) step.check(step.action, run, *before, status);
  }
  return 0;
}
