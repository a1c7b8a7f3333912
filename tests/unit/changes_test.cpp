// The changes between two file maps, on maps larger than one batch of
// look-ups, against a walk that looks up each entry by itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "actions/changes.h"
#include "filemap/arkFileMap.h"

namespace {

using diffing::Change;

TEST(Changes, MatchLookUpsOneByOneAcrossBatches) {
  // Map 2 drops every third entry of map 1, resizes every fifth, and adds
  // entries of its own between them, so every batch holds every change.
  constexpr std::uint32_t kCount = arkFileMap::kLookupBatch + 70000;
  arkFileMap map1;
  arkFileMap map2;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const std::uint32_t id = i * 2654435761u;
    map1.AddEntry(id, i, 10);
    if (i % 3 != 0) map2.AddEntry(id, i, i % 5 == 0 ? 11 : 10);
    if (i % 7 == 0) map2.AddEntry(id + 1, i, 10);
  }
  std::vector<std::pair<Change, std::uint32_t>> expected;
  for (int i = 0; i < map1.GetEntryCount(); ++i) {
    const arkFileMapEntry* entry = map1.GetEntryAt(i);
    const arkFileMapEntry* other = map2.GetEntryWithID(entry->GetID());
    if (other == nullptr) {
      expected.emplace_back(Change::kRemoved, entry->GetID());
    } else if (other->GetSize() != entry->GetSize()) {
      expected.emplace_back(Change::kChanged, other->GetID());
    }
  }
  for (int i = 0; i < map2.GetEntryCount(); ++i) {
    const std::uint32_t id = map2.GetEntryAt(i)->GetID();
    if (!map1.HasEntryWithID(id)) expected.emplace_back(Change::kAdded, id);
  }

  std::vector<std::pair<Change, std::uint32_t>> listed;
  diffing::ForEachChange(
      map1, map2,
      [&](int position, const arkFileMapEntry& entry, const arkFileMapEntry& other) {
        EXPECT_EQ(map1.GetEntryAt(position), &entry);
        EXPECT_EQ(map2.GetEntryWithID(entry.GetID()), &other);
        return entry.GetSize() != other.GetSize();
      },
      [&](Change change, const arkFileMapEntry& entry) {
        listed.emplace_back(change, entry.GetID());
      });
  EXPECT_EQ(listed, expected);
  EXPECT_GT(expected.size(), kCount / 2);  // the model saw every kind of change
}

}  // namespace
