#include "actions/hashFiles.h"

#include <cstdio>

#include "actions/actionFrame.h"
#include "archive/contentHash.h"
#include "archive/entryContent.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "platform/file.h"
#include "report/progress.h"

int hashFiles(const char* fileMapPath, const char* packPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    platform::File pack = ReadPair(fileMap, fileMapPath, packPath, HasEntries);
    RefuseBytesAfterRecords(fileMapPath, fileMap);
    // A pack too short for the map fails before the first line, so a listing
    // that was printed is a listing of every entry.
    CheckRanges(fileMap, pack);
    PackContent content(pack);
    ContentHash hash;
    Progress progress(fileMap);
    std::puts("ID,Size,XXH128");
    const int count = fileMap.GetEntryCount();
    for (int i = 0; i < count; ++i) {
      const arkFileMapEntry& entry = *fileMap.GetEntryAt(i);
      const std::string digest = HashContent(content, entry, hash).Hex();
      progress.Clear();
      std::printf("%u,%u,%s\n", entry.GetID(), entry.GetSize(), digest.c_str());
      progress.EntryDone(entry.GetSize());
    }
    return 0;
  });
}
