#include "actions/update.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "actionFrame.h"
#include "actions/rebuild.h"
#include "filemap/arkFileMap.h"
#include "platform/text.h"

namespace {

// One requested replacement: the entry's ID and the file whose content
// becomes its data.
struct sReplaceFile {
  std::uint32_t id;
  std::string path;
};

}  // namespace

int updateArchive(const char* fileMapPath, const char* packPath, int count, char** pairs) {
  arkFileMap fileMap;
  return RunAction([&] {
    RefuseOneFilePair(fileMapPath, packPath);
    // Both lock files exist before the pair is read, so an update running
    // at the same time has either finished (and its result is what is read
    // here) or is found by its lock files; neither result can be lost. For
    // the same reason the pair read is one version whole: no other rewrite
    // can rename anything over it meanwhile. The failures that the files'
    // writing meets are reported where the pair would be opened for
    // writing, after the rebuild (Commit()).
    ArchiveReplacement archive(fileMapPath, packPath);
    archive.TakeLocks();

    fileMap.ReadFromFile(fileMapPath);
    // In command-line order; the first record for an ID is the one used,
    // and the index finds it without searching the list.
    std::vector<sReplaceFile> replacements;
    std::unordered_map<std::uint32_t, std::size_t> firstForID;
    for (int i = 0; i + 1 < count; i += 2) {
      const std::uint32_t id = platform::ParseFileID(pairs[i]);
      if (fileMap.HasEntryWithID(id)) {
        std::printf("Replace File with ID %u with content from file %s.\n", id, pairs[i + 1]);
        firstForID.try_emplace(id, replacements.size());
        replacements.push_back({id, pairs[i + 1]});
      } else {
        std::printf("File with ID %u not found in the file map, ignored.\n", id);
      }
    }

    platform::File sourcePack = platform::File::OpenRead(packPath);
    archive.OpenOutputs();
    RebuildArchive(fileMap, archive.MapOutput(), archive.PackOutput(),
                   [&](const arkFileMapEntry& entry, platform::BufferedWriter& pack) {
                     const auto found = firstForID.find(entry.GetID());
                     if (found == firstForID.end()) return CopyEntryData(sourcePack, entry, pack);
                     return CopyFileContent(replacements[found->second].path.c_str(), pack);
                   });
    // Windows renames nothing over a file that is still open.
    sourcePack = platform::File();
    archive.Commit();
    std::printf("Updated archive %s and file map %s\n", packPath, fileMapPath);
    return 0;
  });
}
