#include "filemap/idIndex.h"

#include <algorithm>
#include <utility>

namespace filemap {

std::uint32_t IDIndex::Find(std::uint32_t id) const {
  if (slots_.empty()) return kNone;
  for (std::size_t i = Home(id);; i = Next(i)) {
    const Slot& slot = slots_[i];
    if (slot.position == kNone || slot.id == id) return slot.position;
  }
}

void IDIndex::Reserve(std::size_t count) {
  // Keep the table at most half full, so probe runs stay short.
  if (2 * count <= slots_.size()) return;
  Rehash(std::max({2 * count, 2 * slots_.size(), std::size_t{16}}));
}

void IDIndex::ReserveExactly(std::size_t count) {
  if (2 * count <= slots_.size()) return;
  Rehash(2 * count);
}

void IDIndex::Insert(std::uint32_t id, std::uint32_t position) {
  Reserve(used_ + 1);
  std::size_t i = Home(id);
  while (slots_[i].position != kNone) i = Next(i);
  slots_[i] = {id, position};
  ++used_;
}

void IDIndex::Erase(std::uint32_t id, std::uint32_t position) {
  if (slots_.empty()) return;
  std::size_t hole = Home(id);
  while (slots_[hole].position != kNone && slots_[hole].id != id) hole = Next(hole);
  if (slots_[hole].position == kNone) return;
  // Shift later members of the probe run back into the hole, so every ID
  // stays reachable from its home slot without tombstones.
  for (std::size_t next = Next(hole); slots_[next].position != kNone; next = Next(next)) {
    if (Distance(Home(slots_[next].id), next) >= Distance(hole, next)) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = Slot{};
  --used_;
  for (Slot& slot : slots_) {
    if (slot.position != kNone && slot.position > position) --slot.position;
  }
}

void IDIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  used_ = 0;
}

void IDIndex::Rehash(std::size_t size) {
  std::vector<Slot> bigger(size);
  std::swap(slots_, bigger);
  for (const Slot& slot : bigger) {
    if (slot.position == kNone) continue;
    std::size_t i = Home(slot.id);
    while (slots_[i].position != kNone) i = Next(i);
    slots_[i] = slot;
  }
}

}  // namespace filemap
