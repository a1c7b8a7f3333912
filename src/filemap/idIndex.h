#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace filemap {

// Positions in a list by file ID, in one flat open-addressing table of
// 4-byte slots that hold only the position: the ID of a slot is read from
// the list itself (`idAt(position)`), so the index costs 8 bytes an entry at
// its fill of one half, and a million-entry map costs one allocation instead
// of a node per entry. The table's length need not be a power of two, so a
// load sizes it exactly. Growth allocates; a failed allocation raises
// std::bad_alloc and leaves the index unchanged.
class IDIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The position stored for `id`, or kNone.
  template <typename IDAt>
  std::uint32_t Find(std::uint32_t id, const IDAt& idAt) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = Home(id);; i = Next(i)) {
      const std::uint32_t position = slots_[i];
      if (position == kNone || idAt(position) == id) return position;
    }
  }
  // Starts loading the slot where `id` would be, for a Find or Insert soon.
  void Prefetch(std::uint32_t id) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(id)]);
  }
  // Adds an ID that is not yet present, at a position below kNone. Room for
  // it must have been made by Reserve.
  void Insert(std::uint32_t id, std::uint32_t position) {
    std::size_t i = Home(id);
    while (slots_[i] != kNone) i = Next(i);
    slots_[i] = position;
    ++used_;
  }
  // Makes room for `count` IDs in all, so that growing to them moves
  // nothing. A table that must grow at least doubles, so additions one by
  // one rehash rarely.
  template <typename IDAt>
  void Reserve(std::size_t count, const IDAt& idAt) {
    if (2 * count <= slots_.size()) return;
    Rehash(std::max(2 * count, 2 * slots_.size()), idAt);
  }
  // The same for a table sized exactly for `count` IDs, as a load knows
  // its count before it starts.
  template <typename IDAt>
  void ReserveExactly(std::size_t count, const IDAt& idAt) {
    if (2 * count <= slots_.size()) return;
    Rehash(2 * count, idAt);
  }
  // Removes `id`, whose position was `position`; every later position moves
  // down by one, as the list's entries do. `idAt` must still see the list
  // as it was before the removal.
  template <typename IDAt>
  void Erase(std::uint32_t id, std::uint32_t position, const IDAt& idAt);
  void Clear();

 private:
  std::size_t Home(std::uint32_t id) const {
    // Fibonacci hashing spreads sequential and patterned IDs; the top 32
    // bits of the product, scaled to the table's length, pick the slot.
    const std::uint64_t hash = (std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32;
    return static_cast<std::size_t>((hash * slots_.size()) >> 32);
  }
  std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  // The distance from `from` forward to `to`, wrapping at the table's end.
  std::size_t Distance(std::size_t from, std::size_t to) const {
    return to >= from ? to - from : to + slots_.size() - from;
  }
  // Moves every position into a table of `size` slots.
  template <typename IDAt>
  void Rehash(std::size_t size, const IDAt& idAt);

  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;
};

template <typename IDAt>
void IDIndex::Erase(std::uint32_t id, std::uint32_t position, const IDAt& idAt) {
  if (slots_.empty()) return;
  std::size_t hole = Home(id);
  while (slots_[hole] != kNone && slots_[hole] != position) hole = Next(hole);
  if (slots_[hole] == kNone) return;
  // Shift later members of the probe run back into the hole, so every ID
  // stays reachable from its home slot without tombstones.
  for (std::size_t next = Next(hole); slots_[next] != kNone; next = Next(next)) {
    const std::size_t home = Home(idAt(slots_[next]));
    if (Distance(home, next) >= Distance(hole, next)) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = kNone;
  --used_;
  for (std::uint32_t& slot : slots_) {
    if (slot != kNone && slot > position) --slot;
  }
}

template <typename IDAt>
void IDIndex::Rehash(std::size_t size, const IDAt& idAt) {
  std::vector<std::uint32_t> bigger(size, kNone);
  std::swap(slots_, bigger);
  for (const std::uint32_t position : bigger) {
    if (position == kNone) continue;
    std::size_t i = Home(idAt(position));
    while (slots_[i] != kNone) i = Next(i);
    slots_[i] = position;
  }
}

}  // namespace filemap
