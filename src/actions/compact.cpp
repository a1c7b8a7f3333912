#include "actions/compact.h"

#include <cstdio>

#include "actions/actionFrame.h"
#include "archive/pairCheck.h"
#include "archive/pairLock.h"
#include "archive/readPair.h"
#include "archive/rebuild.h"
#include "platform/file.h"
#include "platform/output.h"

int compactArchive(const char* fileMapPath, const char* packPath, const char* destFileMapPath,
                   const char* destPackPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    RefuseOneFilePair(destFileMapPath, destPackPath);
    RefuseArkivNames({{destFileMapPath, destPackPath}, {fileMapPath, packPath}}, {});
    // The result line never joins the data: with a destination that is the
    // file behind standard output, it goes to standard error.
    if (platform::LeadsToStandardOutput(destFileMapPath) ||
        platform::LeadsToStandardOutput(destPackPath)) {
      platform::SendTextToStandardError();
    }
    // The destinations are written into lock files beside them and renamed
    // into place only when complete, so a failure leaves them as they were.
    // The lock files are taken before anything is read: a destination may be
    // a source, and an update of it running meanwhile is then either
    // finished (and its result read here) or found by its lock files. A
    // device, a FIFO or a descriptor of this run is written directly.
    ArchiveReplacement destination(destFileMapPath, destPackPath,
                                   ArchiveReplacement::NonRegular::kWriteDirectly);
    destination.TakeLocks();

    // A compaction into other files may read a pair that an update is
    // replacing: ReadPair sees that it gets one version whole. One that
    // writes over a source holds lock files beside it, so no other rewrite
    // can replace the source meanwhile, and its own lock file beside the
    // source pack is no sign of a pair caught between a rewrite's renames.
    platform::File sourcePack;
    if (WritesOverASource(fileMapPath, packPath, destFileMapPath, destPackPath)) {
      fileMap.ReadFromFile(fileMapPath);
      // What the destinations replace is the source itself: a map that does
      // not fit its pack would lose the pack's data. Into other files the
      // pair is copied as it is.
      RefuseBytesAfterRecords(fileMapPath, fileMap);
      sourcePack = platform::File::OpenRead(packPath);
      RefuseUnfitPair(fileMapPath, packPath, fileMap, sourcePack,
                      [](const arkFileMapEntry&) { return false; });
    } else {
      sourcePack = ReadPair(fileMap, fileMapPath, packPath, [](const arkFileMap&) { return true; });
    }
    destination.OpenOutputs();
    destination.CheckWritable();
    RebuildArchive(
        fileMap, destination.MapOutput(), destination.PackOutput(),
        [&](const arkFileMapEntry& entry, platform::BufferedWriter& pack, std::uint64_t room) {
          return CopyEntryData(sourcePack, entry, pack, room);
        });
    // Windows renames nothing over a file that is still open.
    sourcePack = platform::File();
    destination.Commit();
    std::printf("Created archive %s and file map %s\n", destPackPath, destFileMapPath);
    return 0;
  });
}
