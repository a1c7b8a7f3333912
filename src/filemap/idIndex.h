#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

  // An ID with the position stored for it, or with a caller's value.
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t position = kNone;  // kNone marks a free slot
  };

  // The position stored for `id`, or kNone.
  std::uint32_t Find(std::uint32_t id) const;
  // Starts loading the slot where `id` would be, for a Find or Insert soon.
  void Prefetch(std::uint32_t id) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(id)]);
  }
  // Adds an ID that is not yet present, at a position below kNone.
  void Insert(std::uint32_t id, std::uint32_t position);
  // Adds many IDs with their positions (each below kNone) at once, unless
  // one of them is already present or repeats another: then it returns
  // false, and those added so far stay (RemoveFrom takes them out). The
  // additions are made in the table's order, so that in a table larger
  // than the caches they cost a pass over it rather than a miss each.
  // `items` is reordered; `scratch` is working room as long as `items`.
  // Room must have been reserved for all of them.
  bool InsertMany(std::span<Slot> items, std::span<Slot> scratch);
  // Looks up many IDs at once, in the table's order: for every item, sets
  // found[item.position] to the position stored for item.id, or kNone. The
  // items' positions are the caller's, each below found.size(); `items`
  // is reordered and `scratch` is as for InsertMany.
  void FindMany(std::span<Slot> items, std::span<Slot> scratch,
                std::span<std::uint32_t> found) const;
  // Takes `id` out unless it is absent or its position is below `first`;
  // other positions are left as they are.
  void RemoveFrom(std::uint32_t id, std::uint32_t first);
  // Makes room for `count` IDs in all, so that growing to them moves
  // nothing: the table is kept at most half full (9/16 from 2^16 slots
  // on). A table that must grow at least doubles, so that additions one at
  // a time rehash rarely.
  void Reserve(std::size_t count);
  // The same for a table of exactly twice `count` slots, for a load that
  // knows its count before it starts.
  void ReserveExactly(std::size_t count);
  // Removes `id`, whose position was `position`; every later position moves
  // down by one, as the list's entries do.
  void Erase(std::uint32_t id, std::uint32_t position);
  void Clear();

 private:
  // Fibonacci hashing spreads sequential and patterned IDs; the top 32
  // bits of the product, scaled to the table's length, pick the slot, so
  // IDs in the order of their hashes have their homes in the table's order.
  static std::uint32_t Hash(std::uint32_t id) {
    return static_cast<std::uint32_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32);
  }
  std::size_t Home(std::uint32_t id) const {
    return static_cast<std::size_t>((std::uint64_t{Hash(id)} * slots_.size()) >> 32);
  }
  // Sorts `items` by the hashes of their IDs (their top 16 bits, which is
  // order enough for a table to be visited page by page).
  static void SortByHash(std::span<Slot> items, std::span<Slot> scratch);
  // Removes the ID in slot `hole`.
  void RemoveSlot(std::size_t hole);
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
