#include "filemap/idIndex.h"

#include <utility>

namespace filemap {

std::size_t IDIndex::Home(std::uint32_t id) const {
  // Fibonacci hashing spreads sequential and patterned IDs over the table.
  return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::uint32_t IDIndex::Find(std::uint32_t id) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(id);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == kNone || slot.id == id) return slot.position;
  }
}

void IDIndex::Reserve() { Reserve(used_ + 1); }

void IDIndex::Reserve(std::size_t count) {
  // Keep the table at most half full, so probe runs stay short.
  if (2 * count <= slots_.size()) return;
  std::size_t size = slots_.empty() ? 16 : 2 * slots_.size();
  while (size < 2 * count) size *= 2;
  Rehash(size);
}

void IDIndex::Insert(std::uint32_t id, std::uint32_t position) {
  Reserve();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Home(id);
  while (slots_[i].position != kNone) i = (i + 1) & mask;
  slots_[i] = {id, position};
  ++used_;
}

void IDIndex::Erase(std::uint32_t id, std::uint32_t position) {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = Home(id);
  while (slots_[hole].position != kNone && slots_[hole].id != id) hole = (hole + 1) & mask;
  if (slots_[hole].position == kNone) return;
  // Shift later members of the probe run back into the hole, so every ID
  // stays reachable from its home slot without tombstones.
  for (std::size_t next = (hole + 1) & mask; slots_[next].position != kNone;
       next = (next + 1) & mask) {
    const std::size_t home = Home(slots_[next].id);
    const bool homeAfterHole = ((next - home) & mask) < ((next - hole) & mask);
    if (!homeAfterHole) {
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
  used_ = 0;
  shift_ = 64;
}

void IDIndex::Rehash(std::size_t size) {
  std::vector<Slot> bigger(size);
  int shift = 64;
  for (std::size_t s = size; s > 1; s >>= 1) --shift;
  std::swap(slots_, bigger);
  shift_ = shift;
  const std::size_t mask = size - 1;
  for (const Slot& slot : bigger) {
    if (slot.position == kNone) continue;
    std::size_t i = Home(slot.id);
    while (slots_[i].position != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace filemap
