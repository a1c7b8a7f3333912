#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace filemap {

// Positions in a list by file ID, in one flat open-addressing table of
// 8-byte slots: a look-up touches one or two adjacent slots, and a
// million-entry map costs one large allocation instead of a node per entry.
// The table's length need not be a power of two, so a load sizes it at
// twice its count exactly. Growth allocates; a failed allocation raises
// std::bad_alloc and leaves the index unchanged.
class IDIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The position stored for `id`, or kNone.
  std::uint32_t Find(std::uint32_t id) const;
  // Starts loading the slot where `id` would be, for a Find or Insert soon.
  void Prefetch(std::uint32_t id) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(id)]);
  }
  // Adds an ID that is not yet present, at a position below kNone.
  void Insert(std::uint32_t id, std::uint32_t position);
  // Makes room for `count` IDs in all, so that growing to them moves
  // nothing. A table that must grow at least doubles, so that additions
  // one at a time rehash rarely.
  void Reserve(std::size_t count);
  // The same for a table of exactly twice `count` slots, for a load that
  // knows its count before it starts.
  void ReserveExactly(std::size_t count);
  // Removes `id`, whose position was `position`; every later position moves
  // down by one, as the list's entries do.
  void Erase(std::uint32_t id, std::uint32_t position);
  void Clear();

 private:
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t position = kNone;  // kNone marks a free slot
  };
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
  // Moves every ID into a table of `size` slots.
  void Rehash(std::size_t size);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace filemap
