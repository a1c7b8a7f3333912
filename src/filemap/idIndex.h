#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace filemap {

// Positions in a list by file ID, in one flat open-addressing table of
// 8-byte slots: a look-up touches one or two adjacent slots, and a
// million-entry map costs a few large allocations instead of a node per
// entry. Growth allocates; a failed allocation raises std::bad_alloc and
// leaves the index unchanged.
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
  // Makes room for one more ID, so that the next Insert cannot fail.
  void Reserve();
  // Makes room for `count` IDs in all, so that growing to them moves
  // nothing.
  void Reserve(std::size_t count);
  // Removes `id`, whose position was `position`; every later position moves
  // down by one, as the list's entries do.
  void Erase(std::uint32_t id, std::uint32_t position);
  void Clear();

 private:
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t position = kNone;  // kNone marks a free slot
  };
  std::size_t Home(std::uint32_t id) const;
  // Moves every ID into a table of `size` slots, a power of two.
  void Rehash(std::size_t size);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 64;
};

}  // namespace filemap
