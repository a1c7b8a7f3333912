#include "actions/printFileMap.h"

#include <cstdio>

#include "actionFrame.h"
#include "filemap/arkFileMap.h"

int printFileMap(const char* fileMapPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    fileMap.ReadFromFile(fileMapPath);
    const int count = fileMap.GetEntryCount();
    std::printf("File Map %s: %i entries\n", fileMapPath, count);
    for (int i = 0; i < count; ++i) {
      const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
      std::printf("- Entry %i: id=%u, offset=%u, size=%u\n", i, entry->GetID(), entry->GetOffset(),
                  entry->GetSize());
    }
    return 0;
  });
}

int printFileMapCSV(const char* fileMapPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    fileMap.ReadFromFile(fileMapPath);
    const int count = fileMap.GetEntryCount();
    std::puts("Entry,ID,Offset,Size");
    for (int i = 0; i < count; ++i) {
      const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
      std::printf("%i,%u,%u,%u\n", i, entry->GetID(), entry->GetOffset(), entry->GetSize());
    }
    return 0;
  });
}
