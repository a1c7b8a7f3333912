#pragma once

// The changes from one file map to another, as the diff commands list and
// extract them.

#include "filemap/arkFileMap.h"

namespace diffing {

enum class Change { kRemoved, kChanged, kAdded };

// Calls `visit(change, entry)` for every change from `map1` to `map2`: first
// the removed and changed entries in map 1's order, then the added ones in
// map 2's. Entries are matched by ID; one that both maps hold has changed
// when `differs(index1, entry1, entry2)` says so, given its position in map
// 1 and both entries. The entry handed over is map 2's where there is one
// (its data is the new content), map 1's for a removed entry.
template <typename Differs, typename Visit>
void ForEachChange(const arkFileMap& map1, const arkFileMap& map2, Differs&& differs,
                   Visit&& visit) {
  constexpr int kAhead = arkFileMap::kPrefetchDistance;
  const int count1 = map1.GetEntryCount();
  for (int i = 0; i < count1; ++i) {
    if (i + kAhead < count1) map2.PrefetchID(map1.GetEntryAt(i + kAhead)->GetID());
    const arkFileMapEntry* entry = map1.GetEntryAt(i);
    const arkFileMapEntry* other = map2.GetEntryWithID(entry->GetID());
    if (other == nullptr) {
      visit(Change::kRemoved, *entry);
    } else if (differs(i, *entry, *other)) {
      visit(Change::kChanged, *other);
    }
  }
  const int count2 = map2.GetEntryCount();
  for (int i = 0; i < count2; ++i) {
    if (i + kAhead < count2) map1.PrefetchID(map2.GetEntryAt(i + kAhead)->GetID());
    const arkFileMapEntry* entry = map2.GetEntryAt(i);
    if (!map1.HasEntryWithID(entry->GetID())) visit(Change::kAdded, *entry);
  }
}

// The file map commands' comparison: an entry both maps hold has changed
// when its size differs, whatever its offset and data.
inline bool SizeDiffers(int, const arkFileMapEntry& entry, const arkFileMapEntry& other) {
  return entry.GetSize() != other.GetSize();
}

template <typename Visit>
void ForEachChange(const arkFileMap& map1, const arkFileMap& map2, Visit&& visit) {
  ForEachChange(map1, map2, SizeDiffers, visit);
}

}  // namespace diffing
