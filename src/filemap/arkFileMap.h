#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "filemap/idIndex.h"
#include "platform/file.h"

namespace layout {
struct MapRecord;
}

// One entry of a file map: a file ID with the position and length of its
// data in the pack file. The three fields keep the names the file map's
// format gives them.
class arkFileMapEntry {
 public:
  explicit arkFileMapEntry(std::uint32_t id) : id(id) {}
  arkFileMapEntry(std::uint32_t id, std::uint32_t offset, std::uint32_t size)
      : id(id), offset(offset), size(size) {}

  std::uint32_t GetID() const { return id; }
  std::uint32_t GetOffset() const { return offset; }
  std::uint32_t GetSize() const { return size; }
  void SetOffset(std::uint32_t value) { offset = value; }
  void SetSize(std::uint32_t value) { size = value; }

 private:
  std::uint32_t id;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Matches anything that carries a file ID (an entry, a replacement record)
// against one held ID.
class fEqualID {
 public:
  explicit fEqualID(std::uint32_t id) : id_(id) {}
  bool operator()(const arkFileMapEntry* entry) const { return entry->GetID() == id_; }
  template <typename Record>
  bool operator()(const Record& record) const {
    return record.id == id_;
  }

 private:
  std::uint32_t id_;
};

// A file map in memory: the entries in the order they were added (file order
// for a loaded map), each owned by the map. No two entries share an ID.
// A pointer the map hands out stays valid until that entry is removed or the
// map is destroyed. An index by ID keeps look-ups and the duplicate check of
// every addition constant-time.
class arkFileMap {
 public:
  arkFileMap() = default;
  arkFileMap(const arkFileMap&) = delete;
  arkFileMap& operator=(const arkFileMap&) = delete;
  ~arkFileMap() { RemoveAllEntries(); }

  int GetEntryCount() const { return static_cast<int>(entries_.size()); }
  void RemoveAllEntries();

  // The entry with this ID, or null.
  arkFileMapEntry* GetEntryWithID(std::uint32_t id) const;
  bool HasEntryWithID(std::uint32_t id) const { return index_.Find(id) != filemap::IDIndex::kNone; }
  // The position (as for GetEntryAt) of the entry with this ID, or -1.
  int GetPositionOfID(std::uint32_t id) const {
    const std::uint32_t position = index_.Find(id);
    return position == filemap::IDIndex::kNone ? -1 : static_cast<int>(position);
  }
  // A hint that GetEntryWithID or HasEntryWithID of `id` follows soon: in a
  // large map, a walk that looks up many IDs runs faster when it gives the
  // hint kPrefetchDistance look-ups ahead.
  void PrefetchID(std::uint32_t id) const { index_.Prefetch(id); }
  static constexpr int kPrefetchDistance = 8;

  // Raises kueInvalidParam unless 0 <= position < GetEntryCount().
  arkFileMapEntry* GetEntryAt(int position) const;

  // Raises kueInvalidParam for null or for an entry this map does not own;
  // otherwise removes and destroys it, keeping the order of the others.
  void RemoveEntry(arkFileMapEntry* entry);

  // Raise kueInvalidParam, changing nothing, when the ID is already present
  // (or the pointer is null); a refused entry stays its caller's.
  void AddEntry(std::uint32_t id, std::uint32_t offset, std::uint32_t size);
  void AddEntry(arkFileMapEntry* entry);

  // Loads the file map file at `path`, appending its entries. Raises
  // kueFileNotFound, kueReadFile, kueInvalidFileFormat (after printing what
  // was wrong, naming `path`), kueInvalidParam (a repeated ID) or
  // kueOutOfMemory. Entries added before a failure stay in the map; the file
  // is always closed.
  void ReadFromFile(const char* path);
  // The same, also telling which file it read: `identity` is set as soon as
  // the file is open, so it is known whatever the load's outcome.
  void ReadFromFile(const char* path, platform::FileIdentity& identity);
  // Loads `bytes`, the whole content of a file map file, exactly as
  // ReadFromFile loads a file that holds them: the same entries, the same
  // errors, and the same lines printed, naming `path`. Nothing is opened;
  // `path` only names the content. For callers that hold a map in memory.
  void ReadFromBytes(const char* path, std::span<const unsigned char> bytes);

 private:
  // The one reader behind both loads. `Source` reads like platform::File:
  // Read(buffer, size) returns the bytes that arrived, Size() the length or
  // platform::File::kUnknownSize.
  template <typename Source>
  void ReadFrom(Source& source, const char* path);
  // Room for the records that `available` bytes after the header can hold,
  // at most `count`, so that a large map fills its list and index without
  // moving them as they grow.
  void ReserveRecords(std::uint32_t count, std::uint64_t available);

  // Takes `entry` over only once nothing can fail any more: when an
  // allocation fails, `entry` still owns what it held.
  void Append(std::unique_ptr<arkFileMapEntry>&& entry);
  // AddEntry for a record that ReadFromFile decoded; an error raised says
  // which file and record it came from.
  void AddLoadedEntry(const char* path, std::uint32_t recordIndex, const layout::MapRecord& record);

  std::vector<std::unique_ptr<arkFileMapEntry>> entries_;
  filemap::IDIndex index_;
};
