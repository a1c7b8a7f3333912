#include "filemap/arkFileMap.h"

#include <algorithm>
#include <cstdio>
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
constexpr std::size_t kPrefetchDistance = 8;

std::string RepeatedID(std::uint32_t id) noexcept {
  return platform::Joined({"the file map already holds an entry with ID ", std::to_string(id)});
}
}  // namespace

void arkFileMap::RemoveAllEntries() {
  while (!entries.empty()) entries.pop_back();
  index.Clear();
}

arkFileMapEntry* arkFileMap::GetEntryWithID(std::uint32_t id) const {
  const std::uint32_t position = index.Find(id);
  return position == idIndex::kNone ? nullptr : entries[position].get();
}

arkFileMapEntry* arkFileMap::GetEntryAt(int position) const {
  if (position < 0 || position >= GetEntryCount()) {
    throw kueInvalidParam(
        kuSite::Here(),
        platform::Joined({"no entry at position ", std::to_string(position), " of a file map of ",
                          std::to_string(GetEntryCount()), " entries"}));
  }
  return entries[static_cast<std::size_t>(position)].get();
}

void arkFileMap::RemoveEntry(arkFileMapEntry* entry) {
  if (entry == nullptr) throw kueInvalidParam(kuSite::Here(), "no entry given to remove");
  // The index gives the one place an entry with this ID can be; the entry
  // must be that very one, not an equal entry of another map.
  const std::uint32_t position = index.Find(entry->GetID());
  if (position == idIndex::kNone || entries[position].get() != entry) {
    throw kueInvalidParam(kuSite::Here(),
                          platform::Joined({"the entry with ID ", std::to_string(entry->GetID()),
                                            " to remove is not one of this file map's"}));
  }
  index.Erase(entry->GetID(), position);
  entries.erase(entries.begin() + position);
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
  if (entries.size() == entries.capacity()) {
    entries.reserve(std::max<std::size_t>(16, 2 * entries.capacity()));
  }
  index.Reserve();
  index.Insert(entry->GetID(), static_cast<std::uint32_t>(entries.size()));
  entries.push_back(std::move(entry));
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

  unsigned char headerBytes[layout::kMapHeaderSize];
  if (file.Read(headerBytes, sizeof headerBytes) < sizeof headerBytes) {
    throw kueReadFile(kuSite::Here(), file.ReadFailure(0, sizeof headerBytes));
  }
  const layout::MapHeader header = layout::DecodeMapHeader(headerBytes);
  if (header.magic != layout::kMagic) {
    std::printf("%s is not a valid file map (magic number is %i instead of 16).\n", path,
                static_cast<int>(header.magic));
    throw kueInvalidFileFormat(__FILE__, __LINE__);
  }

  std::vector<unsigned char> block;
  try {
    block.resize(std::min(header.count, kRecordsPerRead) * layout::kMapRecordSize);
    // Room for the records the file can really hold, so that a large map
    // fills its list and index without moving them as they grow. The file's
    // size, not the count its header claims, bounds this.
    const std::uint64_t fileSize = file.Size();
    if (fileSize != platform::File::kUnknownSize && fileSize > layout::kMapHeaderSize) {
      const std::uint64_t room = (fileSize - layout::kMapHeaderSize) / layout::kMapRecordSize;
      const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(header.count, room));
      entries.reserve(entries.size() + expected);
      index.Reserve(entries.size() + expected);
    }
  } catch (const std::bad_alloc&) {
    throw kueOutOfMemory(kuSite::Here(), platform::Failure("cannot load", path, "out of memory"));
  }

  std::uint32_t recordIndex = 0;
  while (recordIndex < header.count) {
    const std::uint32_t wanted = std::min(header.count - recordIndex, kRecordsPerRead);
    const std::uint64_t blockOffset =
        layout::kMapHeaderSize + std::uint64_t{recordIndex} * layout::kMapRecordSize;
    const std::size_t got = file.Read(block.data(), wanted * layout::kMapRecordSize);
    const std::size_t complete = got / layout::kMapRecordSize;
    for (std::size_t i = 0; i < complete; ++i, ++recordIndex) {
      // The index slot of a record a few places ahead is fetched while this
      // one is checked and added: in a large map every slot is a cache miss.
      if (i + kPrefetchDistance < complete) {
        index.Prefetch(layout::LoadU32(
            block.data() + (i + kPrefetchDistance) * layout::kMapRecordSize + layout::kRecordID));
      }
      const layout::MapRecord record =
          layout::DecodeMapRecord(block.data() + i * layout::kMapRecordSize);
      if (record.first != layout::kFirstValue) {
        std::printf("%s is not a valid file map (entry %i: first value is %i instead of 1).\n",
                    path, static_cast<int>(recordIndex), static_cast<int>(record.first));
        throw kueInvalidFileFormat(__FILE__, __LINE__);
      }
      if (record.last != layout::kLastValue) {
        std::printf("%s is not a valid file map (entry %i: last value is %i instead of 0).\n", path,
                    static_cast<int>(recordIndex), static_cast<int>(record.last));
        throw kueInvalidFileFormat(__FILE__, __LINE__);
      }
      AddLoadedEntry(path, recordIndex, record);
    }
    if (complete < wanted) {
      throw kueReadFile(kuSite::Here(), file.ReadFailure(blockOffset, std::uint64_t{wanted} *
                                                                          layout::kMapRecordSize));
    }
  }
}
