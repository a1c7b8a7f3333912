#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "filemap/idIndex.h"
#include "platform/file.h"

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

static_assert(std::is_trivially_destructible_v<arkFileMapEntry>,
              "entries in a block are never destroyed one by one");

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
//
// Entries live in blocks that never move (one block sized exactly for a
// loaded file), so that a map costs about the file's own 24 bytes an entry:
// 12 for the entry and 16 in the index once a load sized it. While entries
// are only added by value, the blocks hold them in order and position k is
// the k-th entry of the blocks; the first removal, or an entry a caller
// allocated and handed to AddEntry (kept as that very object), turns on a
// list of the entries in order, 8 bytes more each.
class arkFileMap {
 public:
  arkFileMap() = default;
  arkFileMap(const arkFileMap&) = delete;
  arkFileMap& operator=(const arkFileMap&) = delete;
  ~arkFileMap() = default;

  int GetEntryCount() const { return static_cast<int>(count_); }
  void RemoveAllEntries();

  // The entry with this ID, or null.
  arkFileMapEntry* GetEntryWithID(std::uint32_t id) const;
  bool HasEntryWithID(std::uint32_t id) const { return Find(id) != filemap::IDIndex::kNone; }
  // The position (as for GetEntryAt) of the entry with this ID, or -1.
  int GetPositionOfID(std::uint32_t id) const {
    const std::uint32_t position = Find(id);
    return position == filemap::IDIndex::kNone ? -1 : static_cast<int>(position);
  }
  // Working room for GetPositionsOfIDs of up to `count` IDs at a time, 16
  // bytes an ID; raises std::bad_alloc.
  struct LookupRoom {
    explicit LookupRoom(std::size_t count) : items(count), scratch(count) {}
    std::vector<filemap::IDIndex::Slot> items;
    std::vector<filemap::IDIndex::Slot> scratch;
  };
  // Many look-ups at once: positions[i] is the position of the entry with
  // ID ids[i], or kAbsent. The index answers them in its own order, so in a
  // map larger than the caches this costs a pass over the index rather than
  // a cache miss each; callers that look up a whole map go kLookupBatch IDs
  // at a time, in `room` made for as many.
  void GetPositionsOfIDs(std::span<const std::uint32_t> ids, std::span<std::uint32_t> positions,
                         LookupRoom& room) const;
  static constexpr std::uint32_t kAbsent = filemap::IDIndex::kNone;
  static constexpr int kLookupBatch = 1 << 19;

  // Raises kueInvalidParam unless 0 <= position < GetEntryCount().
  arkFileMapEntry* GetEntryAt(int position) const {
    if (position < 0 || position >= GetEntryCount()) RefusePosition(position);
    return At(static_cast<std::size_t>(position));
  }

  // Raises kueInvalidParam for null or for an entry this map does not own;
  // otherwise removes and destroys it, keeping the order of the others.
  void RemoveEntry(arkFileMapEntry* entry);

  // Raise kueInvalidParam, changing nothing, when the ID is already present
  // (or the pointer is null); a refused entry stays its caller's.
  void AddEntry(std::uint32_t id, std::uint32_t offset, std::uint32_t size);
  void AddEntry(arkFileMapEntry* entry);

  // What a map is loaded for. A map that is only walked in order, as a
  // listing walks it, needs no index: its IDs are still checked for repeats
  // (by a pass over them in sorted order instead), and a repeat is refused
  // exactly as in a map with an index. Loaded into an empty map so, the map
  // then refuses look-ups and additions (kueInvalidParam) until it is
  // cleared.
  enum class Use { kLookUp, kWalkOnly };

  // Loads the file map file at `path`, appending its entries. Raises
  // kueFileNotFound, kueReadFile, kueInvalidFileFormat (after printing what
  // was wrong, naming `path`), kueInvalidParam (a repeated ID) or
  // kueOutOfMemory. Entries added before a failure stay in the map; the file
  // is always closed.
  void ReadFromFile(const char* path);
  // The same, also telling which file it read: `identity` is set as soon as
  // the file is open, so it is known whatever the load's outcome.
  void ReadFromFile(const char* path, platform::FileIdentity& identity, Use use = Use::kLookUp);
  // The same, loaded for `use`.
  void ReadFromFile(const char* path, Use use);
  // Loads `bytes`, the whole content of a file map file, exactly as
  // ReadFromFile loads a file that holds them: the same entries, the same
  // errors, and the same lines printed, naming `path`. Nothing is opened;
  // `path` only names the content. For callers that hold a map in memory.
  void ReadFromBytes(const char* path, std::span<const unsigned char> bytes,
                     Use use = Use::kLookUp);

 private:
  // A run of entries the map made itself; `used` of them are handed out.
  struct Block {
    std::unique_ptr<std::byte[]> storage;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t start = 0;  // the position of its first entry, while in order
    arkFileMapEntry* At(std::size_t i) const {
      return std::launder(reinterpret_cast<arkFileMapEntry*>(storage.get()) + i);
    }
  };

  std::uint32_t Find(std::uint32_t id) const {
    if (!indexed_) RefuseLookUp();
    return index_.Find(id);
  }
  [[noreturn]] void RefuseLookUp() const;
  // Whether the IDs of a map loaded into an empty map all differ; raises
  // std::bad_alloc for its working room.
  bool IDsDiffer() const;
  // The entry at a position below count_. In order, the last block holds
  // the latest entries, and a loaded map has only one.
  arkFileMapEntry* At(std::size_t position) const {
    if (listed_) return order_[position];
    const Block& last = blocks_.back();
    return position >= last.start ? last.At(position - last.start) : AtEarlier(position);
  }
  // The same for a position before the last block.
  arkFileMapEntry* AtEarlier(std::size_t position) const;
  [[noreturn]] void RefusePosition(int position) const;
  // Turns on the list of entries in order; raises std::bad_alloc, changing
  // nothing, when it cannot.
  void ListInOrder();

  // The one reader behind both loads. `Source` reads like platform::File:
  // Read(buffer, size) returns the bytes that arrived, Size() the length or
  // platform::File::kUnknownSize.
  template <typename Source>
  void ReadFrom(Source& source, const char* path, Use use);
  // Room for the records that `available` bytes after the header can hold,
  // at most `count`, so that a large map fills its blocks, order and index
  // without moving them as they grow.
  void ReserveRecords(std::uint32_t count, std::uint64_t available, bool indexToo);

  // Makes room for `more` entries made by the map, and for as many in the
  // order and the index, so that the additions cannot fail.
  // The index's room is left out where `indexToo` is false, for a load that
  // indexes its entries at the end, if at all.
  void ReserveMade(std::size_t more, bool exactly, bool indexToo = true);
  // Places an entry in the room ReserveMade made and lists it last.
  void AppendMade(std::uint32_t id, std::uint32_t offset, std::uint32_t size);
  // The same without the index, for a load that indexes its entries when it
  // has placed them all; raises std::bad_alloc, changing nothing, when there
  // is no room and none can be made.
  void PlaceLoaded(std::uint32_t id, std::uint32_t offset, std::uint32_t size);
  // Indexes the entries from position `first` on, which a load of `path`
  // placed from its record 0 on. Where one repeats an ID, the map keeps the
  // entries before it, and the error of adding it one at a time is raised.
  void IndexLoaded(const char* path, std::size_t first);
  // AddEntry for a record that ReadFromFile decoded; an error raised says
  // which file and record it came from.
  void AddLoadedEntry(const char* path, std::uint32_t recordIndex, std::uint32_t id,
                      std::uint32_t offset, std::uint32_t size);
  // Drops the entries the map made last, down to `count` entries.
  void DropMadeFrom(std::size_t count);

  std::vector<Block> blocks_;
  // Entries that callers allocated and handed over, in no particular order.
  std::vector<std::unique_ptr<arkFileMapEntry>> handedOver_;
  std::size_t count_ = 0;
  bool listed_ = false;  // whether order_ holds the entries, rather than the blocks
  bool indexed_ = true;  // false for a map loaded to be walked only
  std::vector<arkFileMapEntry*> order_;
  filemap::IDIndex index_;
};
