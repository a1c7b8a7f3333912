#include "actions/catFile.h"

#include <cstdio>

#include "actionFrame.h"
#include "actions/entryData.h"
#include "filemap/arkFileMap.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/output.h"

int catFile(const char* fileMapPath, const char* packPath, std::uint32_t fileID) {
  // Taken before anything is printed; from here on every text line goes to
  // standard error, so only the entry's bytes reach standard output.
  std::fflush(stdout);
  platform::File output;
  arkFileMap fileMap;
  return RunAction([&] {
    output = platform::File::StandardOutput();
    platform::SendTextToStandardError();
    fileMap.ReadFromFile(fileMapPath);
    const arkFileMapEntry* entry = fileMap.GetEntryWithID(fileID);
    if (entry == nullptr) {
      std::printf("File with ID %u not found in file map %s\n", fileID, fileMapPath);
      return 1;
    }
    platform::File pack = platform::File::OpenRead(packPath);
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
