#include "actions/diffing.h"

#include <cstdint>
#include <string>
#include <vector>

#include "actions/actionFrame.h"
#include "actions/changes.h"
#include "archive/entryContent.h"
#include "archive/entryData.h"
#include "archive/pairCheck.h"
#include "archive/pairLock.h"
#include "archive/readPair.h"
#include "cli/arguments.h"
#include "filemap/arkFileMap.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/listing.h"
#include "report/progress.h"

namespace {

using diffing::Change;
using diffing::ForEachChange;
using diffing::SizeDiffers;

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

// The CSV listing of the changes: a header, then one line per change.
template <typename Differs>
void ListChanges(const arkFileMap& map1, const arkFileMap& map2, Differs&& differs) {
  ListingWriter out;
  out << "ChangeType,ID\n";
  ForEachChange(map1, map2, differs, [&](Change change, const arkFileMapEntry& entry) {
    out << NamesOf(change).listing << "," << entry.GetID() << "\n";
  });
}

// One file per change inside `destDir`, each followed by its "Written" line:
// changed and added files hold map 2's data from `pack`, removed ones are
// empty. `fit` watches map 2's entries as they are read. No name made may
// be one of `sources`, which is refused before anything is written.
template <typename Differs>
void WriteChanges(const arkFileMap& map1, const arkFileMap& map2, SourceFiles& sources,
                  platform::File& pack, const char* destDir, Differs&& differs, FitWatch& fit) {
  const std::string directory = platform::PathInDirectory(destDir, "");
  std::string name;
  if (sources.AnyIn(destDir)) {
    ForEachChange(map1, map2, differs, [&](Change change, const arkFileMapEntry& entry) {
      SetEntryFileName(name, "", NamesOf(change).filePrefix, entry.GetID());
      sources.RefuseName(name, directory + name);
    });
  }
  std::uint64_t totalFiles = 0;
  std::uint64_t totalBytes = 0;
  if (Progress::OnTerminal()) {
    ForEachChange(map1, map2, differs, [&](Change change, const arkFileMapEntry& entry) {
      ++totalFiles;
      if (change != Change::kRemoved) totalBytes += entry.GetSize();
    });
  }
  Progress progress(totalFiles, totalBytes);
  // The lines go through one buffer kept above the progress line; each name
  // is rewritten in one string after the directory.
  ListingWriter out(progress);
  ForEachChange(map1, map2, differs, [&](Change change, const arkFileMapEntry& entry) {
    SetEntryFileName(name, directory, NamesOf(change).filePrefix, entry.GetID());
    const std::uint64_t size = change == Change::kRemoved ? 0 : entry.GetSize();
    if (change != Change::kRemoved) {
      PrintWarning(fit.Look(map2.GetPositionOfID(entry.GetID()), entry), &progress);
    }
    // Before an entry that takes a while, the lines of the files already
    // whole go out, for an interrupt meanwhile to leave each with its line.
    if (size > platform::kBufferedCopyLimit) out.Send();
    // A removed entry's file is empty.
    WriteEntryData(sources, pack, change == Change::kRemoved ? 0 : entry.GetOffset(), size,
                   name.c_str(), platform::File::Links::kReplace);
    out << "Written " << name << "\n";
    progress.EntryDone(size);
  });
}

// Which entries of map 1 that map 2 also holds have changed, by position in
// map 1: those whose sizes differ, and those of equal size whose bytes
// differ. Everything is compared before any output, so a destination file
// written afterwards can never be one of the packs still to be read.
// Each pair's entries compared are watched for not fitting its pack.
std::vector<bool> ContentChanges(const arkFileMap& map1, const sPairPaths& pair1,
                                 platform::File& pack1, const arkFileMap& map2,
                                 const sPairPaths& pair2, platform::File& pack2) {
  const int count = map1.GetEntryCount();
  std::uint64_t totalBytes = 0;
  diffing::CounterpartRoom room(count);
  if (Progress::OnTerminal()) {
    room.ForEachCounterpart(map1, map2,
                            [&](int, const arkFileMapEntry& entry, const arkFileMapEntry* other) {
                              if (other != nullptr && other->GetSize() == entry.GetSize()) {
                                totalBytes += other->GetSize();
                              }
                            });
  }
  Progress progress(static_cast<std::uint64_t>(count), totalBytes);
  PackContent content1(pack1);
  PackContent content2(pack2);
  FitWatch fit1(pair1.fileMap, pair1.pack, content1.Window());
  FitWatch fit2(pair2.fileMap, pair2.pack, content2.Window());
  std::vector<bool> changed(static_cast<std::size_t>(count));
  room.ForEachCounterpart(
      map1, map2, [&](int i, const arkFileMapEntry& entry, const arkFileMapEntry* other) {
        const bool compared = other != nullptr && other->GetSize() == entry.GetSize();
        // A range compared with itself (the same file) is not read, nor looked at.
        const bool itself =
            compared && other->GetOffset() == entry.GetOffset() && content1.SameFileAs(content2);
        if (compared && !itself) {
          PrintWarning(fit1.Look(i, entry), &progress);
          PrintWarning(fit2.Look(map2.GetPositionOfID(other->GetID()), *other), &progress);
        }
        changed[static_cast<std::size_t>(i)] =
            other != nullptr && (!compared || !SameContent(content1, entry, content2, *other));
        progress.EntryDone(compared ? entry.GetSize() : 0);
      });
  return changed;
}

}  // namespace

int diffFileMap(const char* fileMap1Path, const char* fileMap2Path) {
  arkFileMap map1;
  arkFileMap map2;
  return RunAction([&] {
    map1.ReadFromFile(fileMap1Path);
    map2.ReadFromFile(fileMap2Path);
    PrintWarning(BytesAfterRecordsWarning(fileMap1Path, map1));
    PrintWarning(BytesAfterRecordsWarning(fileMap2Path, map2));
    ListChanges(map1, map2, SizeDiffers);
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
    PrintWarning(BytesAfterRecordsWarning(fileMap1Path, map1));
    PrintWarning(BytesAfterRecordsWarning(fileMap2Path, map2));
    FitWatch fit(fileMap2Path, packPath, pack);
    SourceFiles sources(
        {{fileMap1Path, "file map"}, {fileMap2Path, "file map"}, {packPath, "pack file"}});
    WriteChanges(map1, map2, sources, pack, destDir, SizeDiffers, fit);
    return 0;
  });
}

int diffArchive(const char* fileMap1Path, const char* pack1Path, const char* fileMap2Path,
                const char* pack2Path, const char* destDir) {
  arkFileMap map1;
  arkFileMap map2;
  return RunAction([&] {
    if (destDir != nullptr) cli::RefuseEmptyDirectory(destDir);
    const auto always = [](const arkFileMap&) { return true; };
    platform::File pack1 = ReadPair(map1, fileMap1Path, pack1Path, always);
    RefuseBytesAfterRecords(fileMap1Path, map1);
    platform::File pack2 = ReadPair(map2, fileMap2Path, pack2Path, always);
    RefuseBytesAfterRecords(fileMap2Path, map2);
    CheckRanges(map1, pack1);
    CheckRanges(map2, pack2);
    const std::vector<bool> changed = ContentChanges(map1, {fileMap1Path, pack1Path}, pack1, map2,
                                                     {fileMap2Path, pack2Path}, pack2);
    const auto differs = [&](int index, const arkFileMapEntry&, const arkFileMapEntry&) {
      return static_cast<bool>(changed[static_cast<std::size_t>(index)]);
    };
    if (destDir == nullptr) {
      ListChanges(map1, map2, differs);
    } else {
      FitWatch fit(fileMap2Path, pack2Path, pack2);
      SourceFiles sources({{fileMap1Path, "file map"},
                           {pack1Path, "pack file"},
                           {fileMap2Path, "file map"},
                           {pack2Path, "pack file"}});
      WriteChanges(map1, map2, sources, pack2, destDir, differs, fit);
    }
    return 0;
  });
}
