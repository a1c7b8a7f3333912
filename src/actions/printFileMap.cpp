#include "actions/printFileMap.h"

#include "actions/actionFrame.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "report/listing.h"
#include "report/progress.h"

void PrintListing(const arkFileMap& fileMap, const char* fileMapPath) {
  const int count = fileMap.GetEntryCount();
  ListingWriter out;
  out << "File Map " << fileMapPath << ": " << count << " entries\n";
  for (int i = 0; i < count; ++i) {
    const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
    out << "- Entry " << i << ": id=" << entry->GetID() << ", offset=" << entry->GetOffset()
        << ", size=" << entry->GetSize() << "\n";
  }
}

// Index and fields follow the order of the heading, counting from 0; an empty map gives the
// heading alone.
void PrintCSVListing(const arkFileMap& fileMap) {
  ListingWriter out;
  out << "Entry,ID,Offset,Size\n";
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) {
    const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
    out << i << ',' << entry->GetID() << ',' << entry->GetOffset() << ',' << entry->GetSize()
        << '\n';
  }
}

int printFileMap(const char* fileMapPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    fileMap.ReadFromFile(fileMapPath, arkFileMap::Use::kWalkOnly);
    PrintWarning(BytesAfterRecordsWarning(fileMapPath, fileMap));
    PrintListing(fileMap, fileMapPath);
    return 0;
  });
}

int printFileMapCSV(const char* fileMapPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    fileMap.ReadFromFile(fileMapPath, arkFileMap::Use::kWalkOnly);
    PrintWarning(BytesAfterRecordsWarning(fileMapPath, fileMap));
    PrintCSVListing(fileMap);
    return 0;
  });
}
