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
  entries_.clear();
  index_.Clear();
}

arkFileMapEntry* arkFileMap::GetEntryWithID(std::uint32_t id) const {
  const std::uint32_t position = index_.Find(id);
  return position == filemap::IDIndex::kNone ? nullptr : entries_[position].get();
}

arkFileMapEntry* arkFileMap::GetEntryAt(int position) const {
  if (position < 0 || position >= GetEntryCount()) {
    throw kueInvalidParam(
        kuSite::Here(),
        platform::Joined({"no entry at position ", std::to_string(position), " of a file map of ",
                          std::to_string(GetEntryCount()), " entries"}));
  }
  return entries_[static_cast<std::size_t>(position)].get();
}

void arkFileMap::RemoveEntry(arkFileMapEntry* entry) {
  if (entry == nullptr) throw kueInvalidParam(kuSite::Here(), "no entry given to remove");
  // The index gives the one place an entry with this ID can be; the entry
  // must be that very one, not an equal entry of another map.
  const std::uint32_t position = index_.Find(entry->GetID());
  if (position == filemap::IDIndex::kNone || entries_[position].get() != entry) {
    throw kueInvalidParam(kuSite::Here(),
                          platform::Joined({"the entry with ID ", std::to_string(entry->GetID()),
                                            " to remove is not one of this file map's"}));
  }
  index_.Erase(entry->GetID(), position);
  entries_.erase(entries_.begin() + position);
}

void arkFileMap::AddEntry(std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  if (HasEntryWithID(id)) throw kueInvalidParam(kuSite::Here(), RepeatedID(id));
  try {
    Append(std::make_unique<arkFileMapEntry>(id, offset, size));
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(kuSite::Here(), "out of memory for the file map's entries");
  }
}

void arkFileMap::AddEntry(arkFileMapEntry* entry) {
  if (entry == nullptr) throw kueInvalidParam(kuSite::Here(), "no entry given to add");
  if (HasEntryWithID(entry->GetID()))
    throw kueInvalidParam(kuSite::Here(), RepeatedID(entry->GetID()));
  std::unique_ptr<arkFileMapEntry> owned(entry);
  try {
    Append(std::move(owned));
  } catch (const std::bad_alloc&) {
    (void)owned.release();  // refused for lack of memory: the entry stays the caller's
    throw kueOutOfMemory(kuSite::Here(), "out of memory for the file map's entries");
  }
}

void arkFileMap::Append(std::unique_ptr<arkFileMapEntry>&& entry) {
  // Make room in both containers before either changes, so a failed
  // allocation leaves the map as it was and `entry` still owned by the caller.
  if (entries_.size() == entries_.capacity()) {
    entries_.reserve(std::max<std::size_t>(16, 2 * entries_.capacity()));
  }
  index_.Reserve();
  index_.Insert(entry->GetID(), static_cast<std::uint32_t>(entries_.size()));
  entries_.push_back(std::move(entry));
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
  entries_.reserve(entries_.size() + expected);
  index_.Reserve(entries_.size() + expected);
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
        index_.Prefetch(layout::LoadU32(
            block.data() + (i + kPrefetchDistance) * layout::kMapRecordSize + layout::kRecordID));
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
