// The file map when memory runs out: each refused allocation is reported as
// OutOfMemory, the map stays as it was before the operation (every entry
// still found by its ID, in its place), and an entry that the map refused
// stays its caller's.
#include <gtest/gtest.h>

#include <memory>

#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "support/alloc_failure.h"
#include "support/fixture.h"

namespace {

// The kind `operation` raised, or "nothing", without allocating.
template <typename Operation>
const char* RaisedKind(Operation operation) {
  try {
    operation();
  } catch (const kuException& error) {
    return error.GetName();
  }
  return "nothing";
}

// Every entry is found by its ID, and the IDs are 0, 1, ... count-1 in order.
void ExpectConsistent(const arkFileMap& map, int count) {
  ASSERT_EQ(map.GetEntryCount(), count);
  for (int i = 0; i < count; ++i) {
    const arkFileMapEntry* entry = map.GetEntryAt(i);
    EXPECT_EQ(entry->GetID(), static_cast<std::uint32_t>(i));
    EXPECT_EQ(map.GetEntryWithID(entry->GetID()), entry);
  }
  EXPECT_FALSE(map.HasEntryWithID(static_cast<std::uint32_t>(count)));
}

// 16 entries fill both the list's and the index's first allocation, so the
// next addition must allocate for the entry (when the map makes it), the list
// and the index. Each of those failing in turn leaves the map unchanged.
TEST(arkFileMapMemory, AddEntryRefusedForLackOfMemoryChangesNothing) {
  constexpr int kFull = 16;
  struct Case {
    bool byEntry;         // AddEntry(entry) rather than AddEntry(id, offset, size)
    std::size_t allowed;  // allocations that succeed before one fails
  };
  for (const Case c :
       {Case{false, 0}, Case{false, 1}, Case{false, 2}, Case{true, 0}, Case{true, 1}}) {
    SCOPED_TRACE(testing::Message() << (c.byEntry ? "entry" : "values") << ", " << c.allowed);
    arkFileMap map;
    for (int i = 0; i < kFull; ++i) map.AddEntry(static_cast<std::uint32_t>(i), 0, 0);
    auto entry = std::make_unique<arkFileMapEntry>(kFull, 7, 8);
    const char* raised = nullptr;
    {
      fixture::FailingAllocations failing(c.allowed);
      raised = RaisedKind([&] {
        if (c.byEntry) {
          map.AddEntry(entry.get());
        } else {
          map.AddEntry(kFull, 7, 8);
        }
      });
    }
    EXPECT_STREQ(raised, "OutOfMemory");
    ExpectConsistent(map, kFull);
    EXPECT_EQ(entry->GetSize(), 8u);  // refused: still the caller's, still alive
  }
}

// A load that runs out of memory at any point reports OutOfMemory and keeps
// the entries loaded before, all still found by ID; with enough memory it
// loads whole.
TEST(arkFileMapMemory, ReadFromFileOutOfMemoryAtEveryAllocation) {
  std::vector<fixture::Record> records;
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i)
    records.push_back(fixture::Rec(static_cast<std::uint32_t>(i), 0, 1));
  fixture::ScratchDir dir;
  const std::string path = dir / "map.hf";
  fixture::WriteFile(path, fixture::MapBytes(records));

  bool loaded = false;
  for (std::size_t allowed = 0; !loaded; ++allowed) {
    SCOPED_TRACE(allowed);
    ASSERT_LT(allowed, 1000u) << "the load never succeeded";
    arkFileMap map;
    const char* raised = nullptr;
    bool refused = false;
    {
      fixture::FailingAllocations failing(allowed);
      raised = RaisedKind([&] { map.ReadFromFile(path.c_str()); });
      refused = failing.Refused();
    }
    loaded = !refused;
    EXPECT_STREQ(raised, refused ? "OutOfMemory" : "nothing");
    ExpectConsistent(map, refused ? map.GetEntryCount() : kCount);
    EXPECT_LE(map.GetEntryCount(), kCount);
  }
}

}  // namespace
