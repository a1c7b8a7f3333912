#include "actions/extractFile.h"

#include <cstdio>
#include <string>

#include "actions/actionFrame.h"
#include "archive/entryData.h"
#include "archive/readPair.h"
#include "cli/arguments.h"
#include "filemap/arkFileMap.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/progress.h"

int EntryNotFound(std::uint32_t fileID, const char* fileMapPath) {
  std::printf("File with ID %u not found in file map %s\n", fileID, fileMapPath);
  std::fflush(stdout);
  std::fprintf(stderr, "arkiv: no entry with ID %u in %s\n", fileID,
               platform::Quoted(fileMapPath).c_str());
  return 1;
}

int extractFile(const char* fileMapPath, const char* packPath, std::uint32_t fileID,
                const char* destPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    platform::File pack;
    const arkFileMapEntry* entry = ReadPairForEntry(fileMap, fileMapPath, packPath, fileID, pack);
    if (entry == nullptr) return EntryNotFound(fileID, fileMapPath);
    WriteEntryData({fileMapPath, packPath}, pack, entry->GetOffset(), entry->GetSize(), destPath,
                   platform::File::Links::kFollow, PackAfter::kDone);
    std::puts("File extracted:");
    std::printf("- ID: %u\n", fileID);
    std::printf("- Size: %u bytes\n", entry->GetSize());
    std::printf("- File: %s\n", destPath);
    return 0;
  });
}

int extractAllFiles(const char* fileMapPath, const char* packPath, const char* destDir) {
  arkFileMap fileMap;
  return RunAction([&] {
    cli::RefuseEmptyDirectory(destDir);
    // A map without entries never needs the pack; one open serves every entry.
    platform::File pack = ReadPair(fileMap, fileMapPath, packPath, HasEntries);
    platform::ReadAhead packData(pack, platform::BufferedWriter::kCapacity);
    const int count = fileMap.GetEntryCount();
    Progress progress(fileMap);
    for (int i = 0; i < count; ++i) {
      const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
      const std::string name =
          platform::PathInDirectory(destDir, "file_" + std::to_string(entry->GetID()) + ".dat");
      WriteEntryData({fileMapPath, packPath}, packData, entry->GetOffset(), entry->GetSize(),
                     name.c_str(), platform::File::Links::kReplace,
                     i + 1 < count ? PackAfter::kNeeded : PackAfter::kDone);
      progress.Clear();
      std::printf("File extracted ( ID=%u Size=%u File=%s )\n", entry->GetID(), entry->GetSize(),
                  name.c_str());
      progress.EntryDone(entry->GetSize());
    }
    return 0;
  });
}
