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

arkFileMapEntry* arkFileMap::GetEntryAt(int position) const {
  if (position < 0 || position >= GetEntryCount()) {
    throw kueInvalidParam(
        kuSite::Here(),
        platform::Joined({"no entry at position ", std::to_string(position), " of a file map of ",
                          std::to_string(GetEntryCount()), " entries"}));
  }
  return At(static_cast<std::size_t>(position));
}

arkFileMapEntry* arkFileMap::At(std::size_t position) const {
  if (listed_) return order_[position];
  // In order, the last block holds the latest entries, and a loaded map
  // has only one; earlier blocks are found by their first positions.
  const Block* block = &blocks_.back();
  if (position < block->start) {
    block =
        &*std::prev(std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                     [](std::size_t p, const Block& b) { return p < b.start; }));
  }
  return block->At(position - block->start);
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

void arkFileMap::ReserveMade(std::size_t more, bool exactly) {
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < more) {
    // A map that grows one entry at a time gets blocks of half its size, so
    // blocks stay few; a load gets one block of exactly its records.
    const std::size_t capacity = exactly ? more : std::max({more, kFirstBlock, count_ / 2});
    Grow(blocks_, 1, true);
    Block block;
    block.storage = std::make_unique_for_overwrite<std::byte[]>(capacity * sizeof(arkFileMapEntry));
    block.capacity = capacity;
    block.start = count_;
    blocks_.push_back(std::move(block));
  }
  if (listed_) Grow(order_, more, exactly);
  if (exactly) {
    index_.ReserveExactly(count_ + more);
  } else {
    index_.Reserve(count_ + more);
  }
}

void arkFileMap::AppendMade(std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  Block& block = blocks_.back();
  auto* entry = new (block.storage.get() + block.used * sizeof(arkFileMapEntry))
      arkFileMapEntry(id, offset, size);
  ++block.used;
  index_.Insert(id, static_cast<std::uint32_t>(count_));
  if (listed_) order_.push_back(entry);
  ++count_;
}

void arkFileMap::AddLoadedEntry(const char* path, std::uint32_t recordIndex,
                                const layout::MapRecord& record) {
  try {
    AddEntry(record.id, record.offset, record.size);
  } catch (kuException& error) {
    // The report names no file; the detail line says which one, and where.
    if (error.IsNamed("InvalidParam")) {
      error.SetDetail(
          platform::Joined({"cannot load ", path, ": entry ", std::to_string(recordIndex),
                            " repeats ID ", std::to_string(record.id)}));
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

void arkFileMap::ReadFromFile(const char* path, platform::FileIdentity& identity) {
  platform::File file = platform::File::OpenRead(path);
  identity = file.Identity();
  ReadFrom(file, path);
}

void arkFileMap::ReadFromBytes(const char* path, std::span<const unsigned char> bytes) {
  MemorySource source(path, bytes);
  ReadFrom(source, path);
}

void arkFileMap::ReserveRecords(std::uint32_t count, std::uint64_t available) {
  // The content's length, not the count its header claims, bounds this.
  const std::uint64_t room = available / layout::kMapRecordSize;
  const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
  if (expected > 0) ReserveMade(expected, true);
}

template <typename Source>
void arkFileMap::ReadFrom(Source& source, const char* path) {
  const std::uint32_t count = ReadHeader(source, path);
  std::vector<unsigned char> block;
  try {
    block.resize(std::min(count, kRecordsPerRead) * layout::kMapRecordSize);
    const std::uint64_t size = source.Size();
    if (size != platform::File::kUnknownSize && size > layout::kMapHeaderSize) {
      ReserveRecords(count, size - layout::kMapHeaderSize);
    }
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(kuSite::Here(), platform::Failure("cannot load", path, "out of memory"));
  }

  std::uint32_t recordIndex = 0;
  while (recordIndex < count) {
    const std::uint32_t wanted = std::min(count - recordIndex, kRecordsPerRead);
    const std::uint64_t blockOffset =
        layout::kMapHeaderSize + std::uint64_t{recordIndex} * layout::kMapRecordSize;
    const std::size_t got = source.Read(block.data(), wanted * layout::kMapRecordSize);
    const std::size_t complete = got / layout::kMapRecordSize;
    for (std::size_t i = 0; i < complete; ++i, ++recordIndex) {
      // The index slot of a record a few places ahead is fetched while this
      // one is checked and added: in a large map every slot is a cache miss.
      if (i + kPrefetchDistance < complete) {
        PrefetchID(layout::LoadU32(block.data() + (i + kPrefetchDistance) * layout::kMapRecordSize +
                                   layout::kRecordID));
      }
      const layout::MapRecord record =
          layout::DecodeMapRecord(block.data() + i * layout::kMapRecordSize);
      CheckRecord(record, recordIndex, path);
      AddLoadedEntry(path, recordIndex, record);
    }
    if (complete < wanted) {
      throw kueReadFile(
          kuSite::Here(),
          source.ReadFailure(blockOffset, std::uint64_t{wanted} * layout::kMapRecordSize));
    }
  }
}
