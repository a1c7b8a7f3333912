#include "actions/diffing.h"

#include <cstdio>
#include <string>

#include "actionFrame.h"
#include "actions/entryData.h"
#include "actions/progress.h"
#include "actions/readPair.h"
#include "filemap/arkFileMap.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

enum class Change { kRemoved, kChanged, kAdded };

// Calls `visit(change, entry)` for every change from `map1` to `map2`: first
// the removed and changed entries in map 1's order, then the added ones in
// map 2's. Entries are matched by ID and compared by size alone. The entry
// handed over is map 2's where there is one (its data is the new content),
// map 1's for a removed entry.
template <typename Visit>
void ForEachChange(const arkFileMap& map1, const arkFileMap& map2, Visit&& visit) {
  constexpr int kAhead = 8;
  const int count1 = map1.GetEntryCount();
  for (int i = 0; i < count1; ++i) {
    if (i + kAhead < count1) map2.PrefetchID(map1.GetEntryAt(i + kAhead)->GetID());
    const arkFileMapEntry* entry = map1.GetEntryAt(i);
    const arkFileMapEntry* other = map2.GetEntryWithID(entry->GetID());
    if (other == nullptr) {
      visit(Change::kRemoved, *entry);
    } else if (other->GetSize() != entry->GetSize()) {
      visit(Change::kChanged, *other);
    }
  }
  const int count2 = map2.GetEntryCount();
  for (int i = 0; i < count2; ++i) {
    if (i + kAhead < count2) map1.PrefetchID(map2.GetEntryAt(i + kAhead)->GetID());
    const arkFileMapEntry* entry = map2.GetEntryAt(i);
    if (!map1.HasEntryWithID(entry->GetID())) visit(Change::kAdded, *entry);
  }
}

// How each change is named in the listing and in the names of its files.
struct ChangeNames {
  const char* listing;
  const char* filePrefix;
};
const ChangeNames& NamesOf(Change change) {
  static constexpr ChangeNames kNames[] = {
      {"Removed", "removed_"}, {"Changed", "changed_"}, {"Added", "added_"}};
  return kNames[static_cast<int>(change)];
}

}  // namespace

int diffFileMap(const char* fileMap1Path, const char* fileMap2Path) {
  arkFileMap map1;
  arkFileMap map2;
  return RunAction([&] {
    map1.ReadFromFile(fileMap1Path);
    map2.ReadFromFile(fileMap2Path);
    std::puts("ChangeType,ID");
    ForEachChange(map1, map2, [](Change change, const arkFileMapEntry& entry) {
      std::printf("%s,%u\n", NamesOf(change).listing, entry.GetID());
    });
    return 0;
  });
}

int extractDiff(const char* fileMap1Path, const char* fileMap2Path, const char* packPath,
                const char* destDir) {
  arkFileMap map1;
  arkFileMap map2;
  return RunAction([&] {
    RefuseEmptyDirectory(destDir);
    map1.ReadFromFile(fileMap1Path);
    // The pack is opened even when there is nothing to write.
    platform::File pack =
        ReadPair(map2, fileMap2Path, packPath, [](const arkFileMap&) { return true; });
    std::uint64_t totalFiles = 0;
    std::uint64_t totalBytes = 0;
    if (Progress::OnTerminal()) {
      ForEachChange(map1, map2, [&](Change change, const arkFileMapEntry& entry) {
        ++totalFiles;
        if (change != Change::kRemoved) totalBytes += entry.GetSize();
      });
    }
    Progress progress(totalFiles, totalBytes);
    ForEachChange(map1, map2, [&](Change change, const arkFileMapEntry& entry) {
      const std::string name = platform::PathInDirectory(
          destDir, NamesOf(change).filePrefix + std::to_string(entry.GetID()) + ".dat");
      const std::uint64_t size = change == Change::kRemoved ? 0 : entry.GetSize();
      // A removed entry's file is empty.
      WriteEntryData(pack, change == Change::kRemoved ? 0 : entry.GetOffset(), size, name.c_str(),
                     platform::File::Links::kReplace, PackAfter::kNeeded);
      progress.Clear();
      std::printf("Written %s\n", name.c_str());
      progress.EntryDone(size);
    });
    return 0;
  });
}
