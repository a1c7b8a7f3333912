#include "actions/compact.h"

#include <cstdio>
#include <optional>

#include "actionFrame.h"
#include "actions/readPair.h"
#include "actions/rebuild.h"
#include "platform/file.h"

namespace {

// Whether writing the destinations would overwrite a file that the pass
// still has to read.
bool WritesOverASource(const char* fileMapPath, const char* packPath, const char* destFileMapPath,
                       const char* destPackPath) {
  return platform::SameFile(destFileMapPath, fileMapPath) ||
         platform::SameFile(destFileMapPath, packPath) ||
         platform::SameFile(destPackPath, fileMapPath) ||
         platform::SameFile(destPackPath, packPath);
}

}  // namespace

int compactArchive(const char* fileMapPath, const char* packPath, const char* destFileMapPath,
                   const char* destPackPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    RefuseOneFilePair(destFileMapPath, destPackPath);
    // Compacting over a source goes through lock files taken before anything
    // is read: the sources stay intact until the new pair is complete, and an
    // update running meanwhile is either finished (and its result read here)
    // or found by its lock files.
    std::optional<ArchiveReplacement> inPlace;
    if (WritesOverASource(fileMapPath, packPath, destFileMapPath, destPackPath)) {
      inPlace.emplace(destFileMapPath, destPackPath);
      inPlace->Lock();
    }

    // Without lock files of its own a compaction may read a pair that an
    // update is replacing: ReadPair sees that it gets one version whole. With
    // them, no other rewrite can replace a source meanwhile, and a lock file
    // of its own beside the source pack is no sign of one caught between its
    // renames.
    platform::File sourcePack;
    if (inPlace) {
      fileMap.ReadFromFile(fileMapPath);
      sourcePack = platform::File::OpenRead(packPath);
    } else {
      sourcePack = ReadPair(fileMap, fileMapPath, packPath, [](const arkFileMap&) { return true; });
    }
    platform::File destMap;
    platform::File destPack;
    if (!inPlace) {
      destMap = platform::File::OpenWrite(destFileMapPath);
      destPack = platform::File::OpenWrite(destPackPath);
    }
    RebuildArchive(fileMap, inPlace ? inPlace->MapOutput() : destMap,
                   inPlace ? inPlace->PackOutput() : destPack,
                   [&](const arkFileMapEntry& entry, platform::BufferedWriter& pack) {
                     return CopyEntryData(sourcePack, entry, pack);
                   });
    if (inPlace) {
      // Windows renames nothing over a file that is still open.
      sourcePack = platform::File();
      inPlace->Commit();
    } else {
      destPack.Close();
      destMap.Close();
    }
    std::printf("Created archive %s and file map %s\n", destPackPath, destFileMapPath);
    return 0;
  });
}
