#include "actions/catFile.h"

#include <cstdio>

#include "actionFrame.h"
#include "actions/entryData.h"
#include "actions/readPair.h"
#include "filemap/arkFileMap.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/output.h"

int catFile(const char* fileMapPath, const char* packPath, std::uint32_t fileID) {
  platform::File output;
  arkFileMap fileMap;
  return RunAction([&] {
    // Standard output carries the entry's bytes alone: it is taken as a file
    // before anything is printed, and every text line from here on goes to
    // standard error.
    std::fflush(stdout);
    output = platform::File::StandardOutput();
    platform::SendTextToStandardError();
    // A map without the entry never needs the pack.
    platform::File pack = ReadPair(fileMap, fileMapPath, packPath, [&](const arkFileMap& map) {
      return map.HasEntryWithID(fileID);
    });
    const arkFileMapEntry* entry = fileMap.GetEntryWithID(fileID);
    if (entry == nullptr) {
      std::printf("File with ID %u not found in file map %s\n", fileID, fileMapPath);
      return 1;
    }
    if (!InsidePack(pack, entry->GetOffset(), entry->GetSize())) {
      throw kueReadFile(kuSite::Here(), pack.ReadFailure(entry->GetOffset(), entry->GetSize()));
    }
    platform::BufferedWriter writer(output);
    platform::CopyData(pack, entry->GetOffset(), entry->GetSize(), writer);
    writer.Flush();
    output.Close();
    return 0;
  });
}
