#pragma once

// Whether a file map fits a pack file: the checks of one entry's range that
// verifyArchive reports, and the check that a rewrite in place makes before
// it writes anything, since a rewrite of a map and a pack that do not
// belong together keeps only what the map claims and loses the rest.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filemap/arkFileMap.h"
#include "filemap/layout.h"
#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/view.h"

// The pack, looked at in place: a million lead blocks would cost a million
// reads, where a view of the file costs a few page faults per thousand.
// Where the system maps nothing, or the mapped bytes are gone, each block is
// read instead, one at a time.
class PackBytes {
 public:
  // `size` is the pack's size when the check began. Looked at through a
  // view, or with a read each (kRead) where the places looked at lie far
  // apart, a page fault each through a view.
  enum class Access { kView, kRead };
  PackBytes(platform::File& pack, std::uint64_t size, Access access = Access::kView);
  // Through `window` instead, which a reader then reads its entries from:
  // a lead block comes out of the read that also brings in the entry after
  // it, for no read of its own.
  PackBytes(platform::ReadAhead& window, std::uint64_t size);

  std::uint64_t Size() const { return size_; }
  // The `length` bytes at `offset` (at most a lead block's), or null when
  // the pack ends first, also when another program shortened it meanwhile.
  const unsigned char* At(std::uint64_t offset, std::size_t length);

 private:
  platform::File& pack_;
  std::uint64_t size_;
  platform::ReadAhead* window_ = nullptr;
  std::optional<platform::FileView> view_;  // without a window
  unsigned char block_[layout::kLeadBlockSize] = {};
};

// What is wrong with one entry's data in its pack, in the order checked.
enum class EntryFault {
  kNone,
  kPastEnd,      // the range reaches past the end of the pack
  kPastLimit,    // it ends past 4 GiB, where not every reader of the format reaches
  kNoLeadBlock,  // the 268 bytes before it are not all spaces
};

// The first fault of the data of an entry of `size` bytes (more than 0) at
// `offset`; an entry past the end is not looked at further.
EntryFault CheckEntry(PackBytes& pack, std::uint32_t offset, std::uint32_t size);
// The faults of that range that its pack's size tells: kPastEnd, kPastLimit
// or kNone.
EntryFault RangeFault(std::uint32_t offset, std::uint32_t size, std::uint64_t packSize);

// Whether the 268 bytes just before `offset` are all spaces.
bool BehindLeadBlock(PackBytes& pack, std::uint64_t offset);

// The words for a fault of `entry`, as verifyArchive prints them after
// "Entry <index> (ID <id>): ".
std::string DescribeFault(EntryFault fault, const arkFileMapEntry& entry, std::uint64_t packSize);

// The first entry of `fileMap` with data, other than those `skip` answers
// true for, that does not lie inside `pack` behind a lead block and end
// within 4 GiB: "entry <index> (ID <id>): " and its fault; empty when every
// entry fits. Overlaps are allowed.
std::string FirstUnfitEntry(const arkFileMap& fileMap, PackBytes& pack,
                            const std::function<bool(const arkFileMapEntry&)>& skip);

// FirstUnfitEntry for a pack whose bytes pass in order, a part at a time, as
// they are written (a patch's result): the bytes before each entry are
// looked at as they pass, so the pack is never read again. `fileMap` must
// outlive the check; its entries are taken by offset (a map not in that
// order costs 4 bytes an entry).
class PassingPackCheck {
 public:
  PassingPackCheck(const arkFileMap& fileMap, std::uint64_t packSize);
  // The pack's next bytes.
  void Pass(std::span<const std::byte> bytes);
  // Once all `packSize` bytes have passed: what FirstUnfitEntry says.
  std::string Problem() const;

 private:
  // Whether the 268 bytes before `offset`, at most `passed` bytes into
  // `bytes`, are all spaces.
  bool Behind(std::span<const std::byte> bytes, std::size_t passed) const;
  void Found(int position, EntryFault fault);

  const arkFileMap& map_;
  std::uint64_t packSize_;
  std::uint64_t at_ = 0;    // the bytes passed so far
  std::size_t spaces_ = 0;  // the spaces right before at_, up to a lead block's
  int limit_;               // the first entry with a range fault, or the count
  std::vector<int> order_;  // positions by offset, when the map is not in that order
  std::size_t next_ = 0;    // the next entry to look at, in that order
  int faultAt_ = -1;        // the first entry found not to fit
  EntryFault fault_ = EntryFault::kNone;
};

// For a map made to replace one (a patch's result), the map's half of the
// check of a rewrite in place: loads `fileMap` (empty) walk-only from
// `bytes`, a map file's whole content named `name`, and says what keeps it
// from being a file map: why it does not load (a repeated ID, a record of
// another format, records cut short), or the bytes after its records that a
// pack given in its place has; empty when it is one. Raises only
// kueOutOfMemory.
std::string LoadWholeMap(arkFileMap& fileMap, std::span<const unsigned char> bytes,
                         const char* name);

// Before a rewrite in place, which keeps only what the map claims: refuses a
// pair that verifyArchive would fault, so that another archive's map cannot
// have a pack rewritten down to its ranges (a pack given as the map is
// refused before, by RefuseBytesAfterRecords). Every entry of `fileMap`
// with data that `rewritten` does not name (those keep their data from the
// pack) must lie inside the pack behind a lead block and end within 4 GiB.
// Overlaps are allowed. On the first problem the explanation names it and
// how to go on, and kueInvalidFileFormat is raised at `where`.
void RefuseUnfitPair(const char* fileMapPath, const char* packPath, const arkFileMap& fileMap,
                     platform::File& pack,
                     const std::function<bool(const arkFileMapEntry&)>& rewritten,
                     kuSite where = kuSite::Here());

// For the commands that read entries' data (the extracting commands,
// catFile, hashFiles, diffArchive, makePatch's old pair): looks, entry by
// entry as the command reads them, for the first sign that the map does not
// belong to the pack (another archive's pack reads as data all the same),
// reading only the lead block before each entry. What the command does is
// not changed: the look only gives the words of a warning.
class FitWatch {
 public:
  // For the entries of the map at `fileMapPath` read from `pack`, open at
  // `packPath`, which must outlive the watch. The pack is looked at from
  // the first entry with data on.
  FitWatch(const char* fileMapPath, const char* packPath, platform::File& pack);
  // For a reader that reads its entries through `window`: the lead block
  // of an entry that fits in one read with it comes out of that read.
  FitWatch(const char* fileMapPath, const char* packPath, platform::ReadAhead& window);

  // Looks at `entry`, at `index` in its map, about to be read: its data must
  // end inside the pack and, in a pack that starts with the pack header,
  // stand right behind a lead block. Gives the warning's text for the first
  // problem found (which entry, what is wrong, and that verifyArchive lists
  // every problem); the empty text for an entry without one, for one of
  // size 0, and for every entry once a problem was found.
  std::string Look(int index, const arkFileMapEntry& entry);
  // The same over every entry of `fileMap`, in map order, for a command
  // that reads them all.
  std::string LookAtAll(const arkFileMap& fileMap);

 private:
  const char* fileMapPath_;
  const char* packPath_;
  platform::File& pack_;
  platform::ReadAhead* window_ = nullptr;
  // From the first look on: the pack looked at in place, and through the
  // window (for entries that fit in one read with their lead block).
  std::optional<PackBytes> bytes_;
  std::optional<PackBytes> windowBytes_;
  bool headed_ = false;  // the pack starts with the pack header
  bool found_ = false;
};
