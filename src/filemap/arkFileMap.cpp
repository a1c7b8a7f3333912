#include "filemap/arkFileMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "filemap/layout.h"
#include "kuException.h"
#include "platform/failure.h"
#include "platform/file.h"

namespace {

// Records are read in blocks of this many, so a large map costs few reads
// while the buffer never grows with the count the header claims.
constexpr std::uint32_t kRecordsPerRead = 4096;

// The first block of a map that grows one entry at a time.
constexpr std::size_t kFirstBlock = 16;

// Makes room in `list` for `more` elements: exactly that many for a load
// that knows its count, otherwise at least doubling, so that additions one
// at a time move the list rarely.
template <typename List>
void Grow(List& list, std::size_t more, bool exactly) {
  const std::size_t wanted = list.size() + more;
  if (wanted <= list.capacity()) return;
  list.reserve(exactly ? wanted : std::max({wanted, kFirstBlock, 2 * list.capacity()}));
}

std::string RepeatedID(std::uint32_t id) noexcept {
  return platform::Joined({"the file map already holds an entry with ID ", std::to_string(id)});
}

// A file map's content held in memory, read as a platform::File is.
class MemorySource {
 public:
  MemorySource(const char* path, std::span<const unsigned char> bytes)
      : path_(path), rest_(bytes), size_(bytes.size()) {}
  std::size_t Read(void* buffer, std::size_t size) {
    const std::size_t got = std::min(size, rest_.size());
    if (got > 0) std::memcpy(buffer, rest_.data(), got);
    rest_ = rest_.subspan(got);
    return got;
  }
  std::uint64_t Size() const { return size_; }
  std::string ReadFailure(std::uint64_t offset, std::uint64_t size) const {
    return platform::ShortReadFailure(path_, offset, size, size_);
  }

 private:
  const char* path_;
  std::span<const unsigned char> rest_;
  std::uint64_t size_;
};

// The header's entry count, once the magic number is the file map's.
template <typename Source>
std::uint32_t ReadHeader(Source& source, const char* path) {
  unsigned char bytes[layout::kMapHeaderSize];
  if (source.Read(bytes, sizeof bytes) < sizeof bytes) {
    throw kueReadFile(kuSite::Here(), source.ReadFailure(0, sizeof bytes));
  }
  const layout::MapHeader header = layout::DecodeMapHeader(bytes);
  if (header.magic != layout::kMagic) {
    throw kuExplained(kueInvalidFileFormat(kuSite::Here()),
                      "%s is not a valid file map (magic number is %i instead of 16).\n", path,
                      static_cast<int>(header.magic));
  }
  return header.count;
}

// The checks of record `recordIndex` that come before its entry is added:
// the first value, then the last.
void CheckRecord(const layout::MapRecord& record, std::uint32_t recordIndex, const char* path) {
  if (record.first != layout::kFirstValue) {
    throw kuExplained(kueInvalidFileFormat(kuSite::Here()),
                      "%s is not a valid file map (entry %i: first value is %i instead of 1).\n",
                      path, static_cast<int>(recordIndex), static_cast<int>(record.first));
  }
  if (record.last != layout::kLastValue) {
    throw kuExplained(kueInvalidFileFormat(kuSite::Here()),
                      "%s is not a valid file map (entry %i: last value is %i instead of 0).\n",
                      path, static_cast<int>(recordIndex), static_cast<int>(record.last));
  }
}

}  // namespace

void arkFileMap::RemoveAllEntries() {
  count_ = 0;
  indexed_ = true;
  listed_ = false;
  order_.clear();
  order_.shrink_to_fit();
  index_.Clear();
  handedOver_.clear();
  blocks_.clear();
}

arkFileMapEntry* arkFileMap::GetEntryWithID(std::uint32_t id) const {
  const std::uint32_t position = Find(id);
  return position == filemap::IDIndex::kNone ? nullptr : At(position);
}

void arkFileMap::RefusePosition(int position) const {
  throw kueInvalidParam(
      kuSite::Here(),
      platform::Joined({"no entry at position ", std::to_string(position), " of a file map of ",
                        std::to_string(GetEntryCount()), " entries"}));
}

arkFileMapEntry* arkFileMap::AtEarlier(std::size_t position) const {
  // Earlier blocks are found by their first positions.
  const Block& block =
      *std::prev(std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                  [](std::size_t p, const Block& b) { return p < b.start; }));
  return block.At(position - block.start);
}

void arkFileMap::ListInOrder() {
  if (listed_) return;
  std::vector<arkFileMapEntry*> order;
  order.reserve(std::max(count_ + 1, kFirstBlock));
  for (const Block& block : blocks_) {
    for (std::size_t i = 0; i < block.used; ++i) order.push_back(block.At(i));
  }
  order_ = std::move(order);
  listed_ = true;
}

void arkFileMap::RemoveEntry(arkFileMapEntry* entry) {
  if (entry == nullptr) throw kueInvalidParam(kuSite::Here(), "no entry given to remove");
  // The index gives the one place an entry with this ID can be; the entry
  // must be that very one, not an equal entry of another map.
  const std::uint32_t position = Find(entry->GetID());
  if (position == filemap::IDIndex::kNone || At(position) != entry) {
    throw kueInvalidParam(kuSite::Here(),
                          platform::Joined({"the entry with ID ", std::to_string(entry->GetID()),
                                            " to remove is not one of this file map's"}));
  }
  try {
    ListInOrder();
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(kuSite::Here(), "out of memory for the file map's entries");
  }
  index_.Erase(entry->GetID(), position);
  order_.erase(order_.begin() + position);
  --count_;
  // An entry the map made stays in its block (it holds no resources) until
  // the map is cleared; one a caller handed over is destroyed now.
  const auto owned = std::find_if(handedOver_.begin(), handedOver_.end(),
                                  [entry](const auto& held) { return held.get() == entry; });
  if (owned != handedOver_.end()) {
    std::swap(*owned, handedOver_.back());
    handedOver_.pop_back();
  }
}

void arkFileMap::AddEntry(std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  if (HasEntryWithID(id)) throw kueInvalidParam(kuSite::Here(), RepeatedID(id));
  try {
    ReserveMade(1, false);
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(kuSite::Here(), "out of memory for the file map's entries");
  }
  AppendMade(id, offset, size);
}

void arkFileMap::AddEntry(arkFileMapEntry* entry) {
  if (entry == nullptr) throw kueInvalidParam(kuSite::Here(), "no entry given to add");
  if (HasEntryWithID(entry->GetID()))
    throw kueInvalidParam(kuSite::Here(), RepeatedID(entry->GetID()));
  // Room in all three lists comes first, so a failed allocation leaves the
  // map as it was and `entry` still owned by the caller.
  try {
    ListInOrder();
    Grow(handedOver_, 1, false);
    Grow(order_, 1, false);
    index_.Reserve(count_ + 1);
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(kuSite::Here(), "out of memory for the file map's entries");
  }
  handedOver_.emplace_back(entry);
  index_.Insert(entry->GetID(), static_cast<std::uint32_t>(count_));
  order_.push_back(entry);
  ++count_;
}

void arkFileMap::ReserveMade(std::size_t more, bool exactly, bool indexToo) {
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < more) {
    // A map that grows one entry at a time gets blocks of a 32nd of its
    // size, so that blocks stay few (a few hundred from empty to 16,000,000
    // entries) while an entry added to a large loaded map costs little room
    // beside it; a load gets one block of exactly its records.
    const std::size_t capacity = exactly ? more : std::max({more, kFirstBlock, count_ / 32});
    Grow(blocks_, 1, true);
    Block block;
    block.storage = std::make_unique_for_overwrite<std::byte[]>(capacity * sizeof(arkFileMapEntry));
    block.capacity = capacity;
    block.start = count_;
    blocks_.push_back(std::move(block));
  }
  if (listed_) Grow(order_, more, exactly);
  if (!indexToo) return;
  if (exactly) {
    index_.ReserveExactly(count_ + more);
  } else {
    index_.Reserve(count_ + more);
  }
}

void arkFileMap::AppendMade(std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  index_.Insert(id, static_cast<std::uint32_t>(count_));
  PlaceLoaded(id, offset, size);
}

void arkFileMap::PlaceLoaded(std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  // A load reserved room for the records the file's length can hold; only a
  // source that grows, or tells no length, needs more.
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity ||
      (listed_ && order_.size() == order_.capacity())) {
    ReserveMade(1, false, false);
  }
  Block& block = blocks_.back();
  auto* entry = new (block.storage.get() + block.used * sizeof(arkFileMapEntry))
      arkFileMapEntry(id, offset, size);
  ++block.used;
  if (listed_) order_.push_back(entry);
  ++count_;
}

void arkFileMap::DropMadeFrom(std::size_t count) {
  while (count_ > count) {
    Block& block = blocks_.back();
    const std::size_t dropped = std::min(block.used, count_ - count);
    block.used -= dropped;
    count_ -= dropped;
    // An emptied block goes, so that the next one made starts where the
    // entries end.
    if (block.used == 0) blocks_.pop_back();
  }
  if (listed_) order_.resize(count_);
}

void arkFileMap::GetPositionsOfIDs(std::span<const std::uint32_t> ids,
                                   std::span<std::uint32_t> positions, LookupRoom& room) const {
  if (!indexed_) RefuseLookUp();
  const std::span items = std::span(room.items).first(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    items[i] = {ids[i], static_cast<std::uint32_t>(i)};
  }
  index_.FindMany(items, room.scratch, positions);
}

void arkFileMap::IndexLoaded(const char* path, std::size_t first) {
  // Entries go into the index a batch at a time, each batch in the index's
  // order: a 16,000,000-entry load then costs a few passes over the index
  // instead of a cache and page-table miss per entry. Measured with the
  // batched look-ups of the diff commands: diffFileMap of such a map against
  // itself (two loads, a look-up of every entry, no output) took 2.3 s this
  // way against 6.5 s one insertion and one look-up after another (medians
  // of 5). Batches of 2^19 keep the working room at 8 MiB.
  constexpr std::size_t kBatch = 1 << 19;
  const std::size_t batch = std::min(kBatch, count_ - first);
  bool batched = batch > 0;
  std::vector<filemap::IDIndex::Slot> items;
  std::vector<filemap::IDIndex::Slot> scratch;
  try {
    index_.Reserve(count_);
    items.resize(batch);
    scratch.resize(batch);
  } catch (const std::bad_alloc&) {
    // Nothing of this load is indexed yet: it is taken back whole.
    DropMadeFrom(first);
    throw kueOutOfMemory(kuSite::Here(), platform::Failure("cannot load", path, "out of memory"));
  }
  for (std::size_t start = first; batched && start < count_; start += batch) {
    const std::size_t size = std::min(batch, count_ - start);
    for (std::size_t i = 0; i < size; ++i) {
      items[i] = {At(start + i)->GetID(), static_cast<std::uint32_t>(start + i)};
    }
    if (!index_.InsertMany(std::span(items).first(size), scratch)) {
      // A repeated ID: which record repeats which is found one at a time.
      for (std::size_t position = first; position < count_; ++position) {
        index_.RemoveFrom(At(position)->GetID(), static_cast<std::uint32_t>(first));
      }
      batched = false;
      start = count_;
    }
  }
  if (batched) return;
  for (std::size_t position = first; position < count_; ++position) {
    const arkFileMapEntry entry = *At(position);
    if (HasEntryWithID(entry.GetID())) {
      DropMadeFrom(position);
      AddLoadedEntry(path, static_cast<std::uint32_t>(position - first), entry.GetID(),
                     entry.GetOffset(), entry.GetSize());
    }
    index_.Insert(entry.GetID(), static_cast<std::uint32_t>(position));
  }
}

bool arkFileMap::IDsDiffer() const {
  // The IDs are parted by their top 11 bits, then each part's low 21 bits
  // are marked in a bitmap of 256 KiB, which stays in the cache: for a
  // 16,000,000-entry listing three passes over 64 MB, where an index costs
  // 256 MB and a miss per entry: filemapCSV of such a map measured 0.69 s
  // against 1.4 s with the index built in batches and 2.6 s with one
  // insertion after another (medians of 5), and its peak fell from 438 MiB
  // to 248 MiB.
  constexpr int kPartBits = 11;
  constexpr int kLowBits = 32 - kPartBits;
  constexpr std::uint32_t kLowMask = (std::uint32_t{1} << kLowBits) - 1;
  std::vector<std::uint32_t> lows(count_);
  std::vector<std::uint64_t> marks(std::size_t{1} << (kLowBits - 6));
  std::vector<std::size_t> starts((std::size_t{1} << kPartBits) + 1);
  for (std::size_t i = 0; i < count_; ++i) ++starts[(At(i)->GetID() >> kLowBits) + 1];
  for (std::size_t part = 1; part < starts.size(); ++part) starts[part] += starts[part - 1];
  {
    std::vector<std::size_t>& next = starts;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::uint32_t id = At(i)->GetID();
      lows[next[id >> kLowBits]++] = id & kLowMask;
    }
  }
  // Each part now ends where the next began; the first starts at 0.
  std::size_t begin = 0;
  for (std::size_t part = 0; part + 1 < starts.size(); ++part) {
    const std::size_t end = starts[part];
    bool repeated = false;
    for (std::size_t i = begin; i < end && !repeated; ++i) {
      std::uint64_t& word = marks[lows[i] >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (lows[i] & 63);
      repeated = (word & bit) != 0;
      word |= bit;
    }
    for (std::size_t i = begin; i < end; ++i) marks[lows[i] >> 6] = 0;
    if (repeated) return false;
    begin = end;
  }
  return true;
}

void arkFileMap::RefuseLookUp() const {
  throw kueInvalidParam(kuSite::Here(), "a file map loaded to be walked only has no look-ups");
}

void arkFileMap::AddLoadedEntry(const char* path, std::uint32_t recordIndex, std::uint32_t id,
                                std::uint32_t offset, std::uint32_t size) {
  try {
    AddEntry(id, offset, size);
  } catch (kuException& error) {
    // The report names no file; the detail line says which one, and where.
    if (error.IsNamed("InvalidParam")) {
      error.SetDetail(
          platform::Joined({"cannot load ", path, ": entry ", std::to_string(recordIndex),
                            " repeats ID ", std::to_string(id)}));
    } else {
      error.SetDetail(platform::Failure("cannot load", path, "out of memory"));
    }
    throw;
  }
}

void arkFileMap::ReadFromFile(const char* path) {
  platform::FileIdentity identity;
  ReadFromFile(path, identity);
}

void arkFileMap::ReadFromFile(const char* path, platform::FileIdentity& identity, Use use) {
  platform::File file = platform::File::OpenRead(path);
  identity = file.Identity();
  ReadFrom(file, path, use);
}

void arkFileMap::ReadFromFile(const char* path, Use use) {
  platform::File file = platform::File::OpenRead(path);
  ReadFrom(file, path, use);
}

void arkFileMap::ReadFromBytes(const char* path, std::span<const unsigned char> bytes, Use use) {
  MemorySource source(path, bytes);
  ReadFrom(source, path, use);
}

void arkFileMap::ReserveRecords(std::uint32_t count, std::uint64_t available, bool indexToo) {
  // The content's length, not the count its header claims, bounds this.
  const std::uint64_t room = available / layout::kMapRecordSize;
  const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
  if (expected > 0) ReserveMade(expected, true, indexToo);
}

template <typename Source>
void arkFileMap::ReadFrom(Source& source, const char* path, Use use) {
  const std::uint32_t count = ReadHeader(source, path);
  std::vector<unsigned char> block;
  try {
    block.resize(std::min(count, kRecordsPerRead) * layout::kMapRecordSize);
    const std::uint64_t size = source.Size();
    if (size != platform::File::kUnknownSize && size > layout::kMapHeaderSize) {
      ReserveRecords(count, size - layout::kMapHeaderSize, use == Use::kLookUp || count_ > 0);
    }
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(kuSite::Here(), platform::Failure("cannot load", path, "out of memory"));
  }

  // Entries are placed as their records are checked and indexed together
  // at the end, or before whatever failure ends the load: a repeated ID
  // among the records before it is the earlier fault, and is raised instead.
  const std::size_t first = count_;
  std::uint32_t recordIndex = 0;
  try {
    while (recordIndex < count) {
      const std::uint32_t wanted = std::min(count - recordIndex, kRecordsPerRead);
      const std::uint64_t blockOffset =
          layout::kMapHeaderSize + std::uint64_t{recordIndex} * layout::kMapRecordSize;
      const std::size_t got = source.Read(block.data(), wanted * layout::kMapRecordSize);
      const std::size_t complete = got / layout::kMapRecordSize;
      for (std::size_t i = 0; i < complete; ++i, ++recordIndex) {
        const layout::MapRecord record =
            layout::DecodeMapRecord(block.data() + i * layout::kMapRecordSize);
        CheckRecord(record, recordIndex, path);
        try {
          PlaceLoaded(record.id, record.offset, record.size);
        } catch (const std::bad_alloc&) {
          throw kueOutOfMemory(kuSite::Here(),
                               platform::Failure("cannot load", path, "out of memory"));
        }
      }
      if (complete < wanted) {
        throw kueReadFile(
            kuSite::Here(),
            source.ReadFailure(blockOffset, std::uint64_t{wanted} * layout::kMapRecordSize));
      }
    }
  } catch (...) {
    IndexLoaded(path, first);
    throw;
  }
  if (use == Use::kWalkOnly && first == 0 && indexed_) {
    bool differ = false;
    try {
      differ = IDsDiffer();
    } catch (const std::bad_alloc&) {
      DropMadeFrom(first);
      throw kueOutOfMemory(kuSite::Here(), platform::Failure("cannot load", path, "out of memory"));
    }
    if (differ) {
      indexed_ = false;
      index_.Clear();
      return;
    }
  }
  IndexLoaded(path, first);
}
