#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class arkFileMapEntry;

// Entries by file ID, in one flat open-addressing table: a look-up touches
// one or two adjacent slots, and a million-entry map costs a few large
// allocations instead of a node per entry. Growth allocates; a failed
// allocation raises std::bad_alloc and leaves the index unchanged.
class idIndex {
 public:
  arkFileMapEntry* Find(std::uint32_t id) const;
  // Adds an ID that is not yet present.
  void Insert(std::uint32_t id, arkFileMapEntry* entry);
  // Makes room for one more ID, so that the next Insert cannot fail.
  void Reserve();
  void Erase(std::uint32_t id);
  void Clear();

 private:
  struct Slot {
    std::uint32_t id = 0;
    arkFileMapEntry* entry = nullptr;  // null marks a free slot
  };
  std::size_t Home(std::uint32_t id) const;
  void Grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 64;
};
