#include "actions/catFile.h"

#include <cstdio>

#include "actions/actionFrame.h"
#include "actions/extractFile.h"
#include "archive/entryData.h"
#include "archive/pairCheck.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/output.h"
#include "report/progress.h"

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
    platform::File pack;
    const arkFileMapEntry* entry = ReadPairForEntry(fileMap, fileMapPath, packPath, fileID, pack);
    PrintWarning(BytesAfterRecordsWarning(fileMapPath, fileMap));
    if (entry == nullptr) return EntryNotFound(fileID, fileMapPath);
    PrintWarning(
        FitWatch(fileMapPath, packPath, pack).Look(fileMap.GetPositionOfID(fileID), *entry));
    if (!InsidePack(pack, entry->GetOffset(), entry->GetSize())) {
      throw kueReadFile(kuSite::Here(), pack.ReadFailure(entry->GetOffset(), entry->GetSize()));
    }
    try {
      platform::BufferedWriter writer(output);
      platform::CopyData(pack, entry->GetOffset(), entry->GetSize(), writer);
      writer.Flush();
    } catch (const kueWriteFile&) {
      // A reader that wanted only the start (`arkiv catFile ... | head -c 16`)
      // has closed the pipe: that needs no words, as with a listing cut short.
      if (output.ReaderGone()) return 1;
      throw;
    }
    output.Close();
    return 0;
  });
}
