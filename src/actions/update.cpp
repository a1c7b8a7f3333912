/*
 * Turns the requested ID and path pairs into a list and an index from ID to list position, then
 * has RewriteInPlace rebuild the pair. The planning callback fills both once the file map is
 * loaded; the callbacks it returns look up each entry's ID there to choose between the old pack
 * data and a replacement file.
 */
#include "actions/update.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "actions/actionFrame.h"
#include "archive/rebuild.h"
#include "filemap/arkFileMap.h"

namespace {

// One requested replacement: the entry's ID and the file whose content
// becomes its data.
struct sReplaceFile {
  std::uint32_t id;
  std::string path;
};

}  // namespace

int updateArchive(const char* fileMapPath, const char* packPath, const cli::PairList& pairs) {
  // In command-line order; the first record for an ID is the one used, and
  // the index finds it without searching the list.
  std::vector<sReplaceFile> replacements;
  // Declared outside the planning callback because the callbacks it returns hold references to
  // both containers and run after it has ended.
  std::unordered_map<std::uint32_t, std::size_t> firstForID;
  return RunAction([&] {
    RewriteInPlace(fileMapPath, packPath, pairs.Paths(), [&](arkFileMap& fileMap) {
      for (const cli::Pair& pair : pairs.Items()) {
        const std::uint32_t id = pair.id.Use();
        if (fileMap.HasEntryWithID(id)) {
          std::printf("Replace File with ID %u with content from file %s.\n", id, pair.path);
          // Must precede the push_back, while size() is still the new record's index. With ID 7
          // given twice, 7 maps to 0; the second record lands at 1 and is never looked up.
          firstForID.try_emplace(id, replacements.size());
          replacements.push_back({id, pair.path});
        } else {
          std::printf("File with ID %u not found in the file map, ignored.\n", id);
        }
      }
      return sRewrite{
          &fileMap,
          [&](const arkFileMapEntry& entry, platform::File& sourcePack,
              platform::BufferedWriter& pack, std::uint64_t room) {
            const auto found = firstForID.find(entry.GetID());
            if (found == firstForID.end()) return CopyEntryData(sourcePack, entry, pack, room);
            return CopyFileContent(replacements[found->second].path.c_str(), pack, room);
          },
          [&](int, const arkFileMapEntry& entry) -> std::uint64_t {
            // Same choice as in the data step, so an entry's size and data come from one source.
            const auto found = firstForID.find(entry.GetID());
            if (found == firstForID.end()) return entry.GetSize();
            return FileContentSize(replacements[found->second].path.c_str());
          },
          [&](const arkFileMapEntry& entry) { return firstForID.contains(entry.GetID()); }};
    });
    std::printf("Updated archive %s and file map %s\n", packPath, fileMapPath);
    return 0;
  });
}
