#include "actions/authoring.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "actions/actionFrame.h"
#include "archive/pairLock.h"
#include "archive/rebuild.h"
#include "filemap/arkFileMap.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/output.h"

namespace {

// Adds one entry to `fileMap` per pair, in argument order, printing a line
// for each; the new entry k takes its data from the path of pair k. An ID that is
// already in `fileMap` fails the command: one that was there before these
// pairs is "already in the file map", one that an earlier pair added is
// "given more than once".
void AddPairs(arkFileMap& fileMap, const cli::PairList& pairs) {
  const int before = fileMap.GetEntryCount();
  for (const cli::Pair& pair : pairs.Items()) {
    const std::uint32_t id = pair.id.Use();
    const int position = fileMap.GetPositionOfID(id);
    if (position >= before) {
      throw kuExplained(kueInvalidParam(kuSite::Here()), "File ID %u is given more than once.\n",
                        id);
    }
    if (position >= 0) {
      throw kuExplained(kueInvalidParam(kuSite::Here()),
                        "File with ID %u is already in the file map.\n", id);
    }
    std::printf("Add File with ID %u with content from file %s.\n", id, pair.path);
    fileMap.AddEntry(id, 0, 0);
  }
}

// Refuses a removal that names an ID `fileMap` does not hold, before
// anything is written: a mistyped ID would otherwise rewrite the whole pair
// and report success. Prints "File with ID %u is not in the file map.\n"
// for each such ID in argument order (and nothing for the others, since
// none is removed), then raises kueInvalidParam.
void RefuseAbsentIDs(const char* fileMapPath, const char* packPath, const arkFileMap& fileMap,
                     const cli::PairList& ids) {
  std::vector<std::uint32_t> absent;
  for (const cli::Pair& item : ids.Items()) {
    const std::uint32_t id = item.id.Use();
    if (!fileMap.HasEntryWithID(id)) absent.push_back(id);
  }
  if (absent.empty()) return;
  for (const std::uint32_t id : absent) {
    std::printf("File with ID %u is not in the file map.\n", id);
  }
  const std::string first = std::to_string(absent.front());
  const std::string which = absent.size() == 1
                                ? "ID " + first + " is"
                                : std::to_string(absent.size()) + " of the IDs given are";
  const std::string firstOne = absent.size() == 1 ? "" : ", the first ID " + first;
  throw kueInvalidParam(
      kuSite::Here(),
      platform::Joined({"refusing to remove files from ", platform::Quoted(fileMapPath), " and ",
                        platform::Quoted(packPath), ": ", which, " not in the file map", firstOne,
                        "; nothing was removed"}));
}

}  // namespace

int createArchive(const char* fileMapPath, const char* packPath, const cli::PairList& pairs) {
  arkFileMap entries;
  return RunAction([&] {
    RefuseOneFilePair(fileMapPath, packPath);
    RefuseArkivNames({{fileMapPath, packPath}}, pairs.Paths());
    // The lines never join the archive's bytes: with a file of it that is
    // the file behind standard output, they go to standard error.
    if (platform::LeadsToStandardOutput(fileMapPath) || platform::LeadsToStandardOutput(packPath)) {
      platform::SendTextToStandardError();
    }
    AddPairs(entries, pairs);
    // As a compaction writes its destinations: into lock files renamed into
    // place when complete, so a failure leaves them as they were; a device, a
    // FIFO or a descriptor of this run is written directly.
    ArchiveReplacement archive(fileMapPath, packPath,
                               ArchiveReplacement::NonRegular::kWriteDirectly);
    archive.Lock();
    // The rebuild pass asks for the entries in index order: pair by pair.
    RebuildArchive(
        entries, archive.MapOutput(), archive.PackOutput(),
        [&, next = std::size_t{0}](const arkFileMapEntry&, platform::BufferedWriter& pack,
                                   std::uint64_t room) mutable {
          return CopyFileContent(pairs.Items()[next++].path, pack, room);
        },
        [&](int index, const arkFileMapEntry&) {
          return FileContentSize(pairs.Items()[static_cast<std::size_t>(index)].path);
        });
    archive.Commit();
    std::printf("Created archive %s and file map %s\n", packPath, fileMapPath);
    return 0;
  });
}

int addFiles(const char* fileMapPath, const char* packPath, const cli::PairList& pairs) {
  return RunAction([&] {
    RewriteInPlace(fileMapPath, packPath, pairs.Paths(), [&](arkFileMap& fileMap) {
      const auto before = static_cast<std::size_t>(fileMap.GetEntryCount());
      AddPairs(fileMap, pairs);
      // In index order: the old entries from the pack, then the new ones pair
      // by pair.
      return sRewrite{&fileMap,
                      [&, before, next = std::size_t{0}](
                          const arkFileMapEntry& entry, platform::File& sourcePack,
                          platform::BufferedWriter& pack, std::uint64_t room) mutable {
                        const std::size_t index = next++;
                        if (index < before) return CopyEntryData(sourcePack, entry, pack, room);
                        return CopyFileContent(pairs.Items()[index - before].path, pack, room);
                      },
                      [&, before](int index, const arkFileMapEntry& entry) -> std::uint64_t {
                        const auto at = static_cast<std::size_t>(index);
                        if (at < before) return entry.GetSize();
                        return FileContentSize(pairs.Items()[at - before].path);
                      }};
    });
    std::printf("Updated archive %s and file map %s\n", packPath, fileMapPath);
    return 0;
  });
}

int removeFiles(const char* fileMapPath, const char* packPath, const cli::PairList& ids) {
  // Only the IDs removed are kept beside the loaded map (as many as the list
  // names at most); the rebuild pass writes the loaded map past them.
  arkFileMap removed;
  const auto isRemoved = [&](const arkFileMapEntry& entry) {
    return removed.HasEntryWithID(entry.GetID());
  };
  return RunAction([&] {
    RewriteInPlace(fileMapPath, packPath, {}, [&](const arkFileMap& fileMap) {
      RefuseAbsentIDs(fileMapPath, packPath, fileMap, ids);
      for (const cli::Pair& item : ids.Items()) {
        const std::uint32_t id = item.id.Use();
        std::printf("Remove File with ID %u.\n", id);
        if (!removed.HasEntryWithID(id)) removed.AddEntry(id, 0, 0);
      }
      return sRewrite{
          .entries = &fileMap,
          .step = [](const arkFileMapEntry& entry, platform::File& sourcePack,
                     platform::BufferedWriter& pack,
                     std::uint64_t room) { return CopyEntryData(sourcePack, entry, pack, room); },
          .leftOut = isRemoved};
    });
    std::printf("Updated archive %s and file map %s\n", packPath, fileMapPath);
    return 0;
  });
}
