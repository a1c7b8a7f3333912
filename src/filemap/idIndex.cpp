#include "filemap/idIndex.h"

#include <algorithm>
#include <array>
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
  // Keep the table about half full, so probe runs stay short. A large one
  // (2^16 slots or more) that a load sized at exactly half full takes an
  // eighth more IDs before it must grow: adding a file to a
  // 16,000,000-entry archive would otherwise build a second table, twice
  // the first's 256 MB, beside it.
  const std::size_t room =
      slots_.size() >= (std::size_t{1} << 16) ? slots_.size() / 16 * 9 : slots_.size() / 2;
  if (count <= room) return;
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
  RemoveSlot(hole);
  for (Slot& slot : slots_) {
    if (slot.position != kNone && slot.position > position) --slot.position;
  }
}

void IDIndex::RemoveFrom(std::uint32_t id, std::uint32_t first) {
  if (slots_.empty()) return;
  std::size_t hole = Home(id);
  while (slots_[hole].position != kNone && slots_[hole].id != id) hole = Next(hole);
  if (slots_[hole].position == kNone || slots_[hole].position < first) return;
  RemoveSlot(hole);
}

void IDIndex::RemoveSlot(std::size_t hole) {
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
}

void IDIndex::SortByHash(std::span<Slot> items, std::span<Slot> scratch) {
  // One pass of a counting sort by the top 12 bits of the hash; the counts
  // live on the stack, so the sort allocates nothing.
  constexpr int kBits = 12;
  std::array<std::size_t, (std::size_t{1} << kBits) + 1> starts{};
  for (const Slot& item : items) ++starts[(Hash(item.id) >> (32 - kBits)) + 1];
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  for (const Slot& item : items) scratch[starts[Hash(item.id) >> (32 - kBits)]++] = item;
  std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(items.size()),
            items.begin());
}

// How many items ahead InsertMany and FindMany fetch the slot of.
constexpr std::size_t kAhead = 16;

bool IDIndex::InsertMany(std::span<Slot> items, std::span<Slot> scratch) {
  Reserve(used_ + items.size());
  SortByHash(items, scratch);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + kAhead < items.size()) Prefetch(items[i + kAhead].id);
    const Slot item = items[i];
    std::size_t at = Home(item.id);
    for (; slots_[at].position != kNone; at = Next(at)) {
      if (slots_[at].id == item.id) return false;
    }
    slots_[at] = item;
    ++used_;
  }
  return true;
}

void IDIndex::FindMany(std::span<Slot> items, std::span<Slot> scratch,
                       std::span<std::uint32_t> found) const {
  if (slots_.empty()) {
    for (const Slot& item : items) found[item.position] = kNone;
    return;
  }
  SortByHash(items, scratch);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + kAhead < items.size()) Prefetch(items[i + kAhead].id);
    found[items[i].position] = Find(items[i].id);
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
