#pragma once

// The changes from one file map to another, as the diff commands list and
// extract them.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "filemap/arkFileMap.h"

namespace diffing {

enum class Change { kRemoved, kChanged, kAdded };

// The working room of batched look-ups, made before the first, so that a
// listing never runs out of memory halfway. Raises std::bad_alloc.
class CounterpartRoom {
 public:
  explicit CounterpartRoom(int count)
      : size_(std::min(count, arkFileMap::kLookupBatch)),
        ids_(static_cast<std::size_t>(size_)),
        positions_(static_cast<std::size_t>(size_)),
        room_(static_cast<std::size_t>(size_)) {}

  // Calls `visit(position, entry, counterpart)` for every entry of `map` in
  // its order (`map` holding at most the count the room was made for), with
  // `other`'s entry of the same ID or null. The look-ups go a batch at a
  // time, which the index answers in its own order rather than a miss
  // each: diffFileMap of a 16,000,000-entry map against itself measured
  // 2.3 s with loads and look-ups in batches against 6.5 s one at a time
  // (medians of 5).
  template <typename Visit>
  void ForEachCounterpart(const arkFileMap& map, const arkFileMap& other, Visit&& visit) {
    ForEachCounterpartPosition(
        map, other, [&](int position, const arkFileMapEntry& entry, int otherPosition) {
          visit(position, entry, otherPosition < 0 ? nullptr : other.GetEntryAt(otherPosition));
        });
  }

  // The same with the position of `other`'s entry, or -1; `other` needs its
  // index, `map` is only walked.
  template <typename Visit>
  void ForEachCounterpartPosition(const arkFileMap& map, const arkFileMap& other, Visit&& visit) {
    const int count = map.GetEntryCount();
    for (int first = 0; first < count; first += size_) {
      const auto size = static_cast<std::size_t>(std::min(size_, count - first));
      for (std::size_t i = 0; i < size; ++i) {
        ids_[i] = map.GetEntryAt(first + static_cast<int>(i))->GetID();
      }
      other.GetPositionsOfIDs(std::span(ids_).first(size), std::span(positions_).first(size),
                              room_);
      for (std::size_t i = 0; i < size; ++i) {
        const int position = first + static_cast<int>(i);
        visit(position, *map.GetEntryAt(position),
              positions_[i] == arkFileMap::kAbsent ? -1 : static_cast<int>(positions_[i]));
      }
    }
  }

 private:
  int size_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint32_t> positions_;
  arkFileMap::LookupRoom room_;
};

// Calls `visit(change, entry)` for every change from `map1` to `map2`: first
// the removed and changed entries in map 1's order, then the added ones in
// map 2's. Entries are matched by ID; one that both maps hold has changed
// when `differs(index1, entry1, entry2)` says so, given its position in map
// 1 and both entries. The entry handed over is map 2's where there is one
// (its data is the new content), map 1's for a removed entry.
template <typename Differs, typename Visit>
void ForEachChange(const arkFileMap& map1, const arkFileMap& map2, Differs&& differs,
                   Visit&& visit) {
  CounterpartRoom room(std::max(map1.GetEntryCount(), map2.GetEntryCount()));
  room.ForEachCounterpart(map1, map2,
                          [&](int i, const arkFileMapEntry& entry, const arkFileMapEntry* other) {
                            if (other == nullptr) {
                              visit(Change::kRemoved, entry);
                            } else if (differs(i, entry, *other)) {
                              visit(Change::kChanged, *other);
                            }
                          });
  room.ForEachCounterpart(map2, map1,
                          [&](int, const arkFileMapEntry& entry, const arkFileMapEntry* other) {
                            if (other == nullptr) visit(Change::kAdded, entry);
                          });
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
