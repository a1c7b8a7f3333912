#include "actions/hashFiles.h"

#include <cstdio>

#include "actions/actionFrame.h"
#include "archive/contentHash.h"
#include "archive/entryContent.h"
#include "archive/pairCheck.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "platform/file.h"
#include "report/listing.h"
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
    FitWatch fit(fileMapPath, packPath, content.Window());
    ContentHash hash;
    Progress progress(fileMap);
    ListingWriter out(progress);
    out << "ID,Size,XXH128\n";
    const int count = fileMap.GetEntryCount();
    for (int i = 0; i < count; ++i) {
      const arkFileMapEntry& entry = *fileMap.GetEntryAt(i);
      PrintWarning(fit.Look(i, entry), &progress);
      const std::string digest = HashContent(content, entry, hash).Hex();
      out << entry.GetID() << "," << entry.GetSize() << "," << digest << "\n";
      progress.EntryDone(entry.GetSize());
    }
    return 0;
  });
}
