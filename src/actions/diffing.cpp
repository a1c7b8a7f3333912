#include "actions/diffing.h"

#include <cstdio>
#include <string>

#include "actions/actionFrame.h"
#include "actions/changes.h"
#include "archive/entryData.h"
#include "archive/readPair.h"
#include "cli/arguments.h"
#include "filemap/arkFileMap.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/progress.h"

namespace {

using diffing::Change;
using diffing::ForEachChange;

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
    cli::RefuseEmptyDirectory(destDir);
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
