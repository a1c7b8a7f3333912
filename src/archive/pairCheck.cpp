/*
 * Judges whether the entries of a file map fit a pack, by where each range ends and by whether the
 * block of spaces stands right in front of its data. The same two tests run in three settings.
 * FirstUnfitEntry() and RefuseUnfitPair() look into a pack at rest through PackBytes,
 * PassingPackCheck tests lead blocks as the pack's bytes stream by, and FitWatch looks entry by
 * entry and only warns. Problems travel as text in which an empty string means none found;
 * RefuseUnfitPair() turns that text into an exception.
 */
#include "archive/pairCheck.h"

#include <algorithm>
#include <cstring>

#include "archive/readPair.h"
#include "platform/failure.h"

PackBytes::PackBytes(platform::File& pack, std::uint64_t size, Access access)
    : pack_(pack), size_(size) {
  if (access == Access::kView) view_.emplace(pack, size);
}

PackBytes::PackBytes(platform::ReadAhead& window, std::uint64_t size)
    : pack_(window.Source()), size_(size), window_(&window) {}

// Both range tests avoid adding offset and length, which could overflow: with a size of 1000,
// offset 900 and length 268, 268 exceeds the 100 bytes left and the answer is null. A null also
// stands for a failed or short read. The bytes returned lie in block_ or in the window, so the
// next call may overwrite them.
const unsigned char* PackBytes::At(std::uint64_t offset, std::size_t length) {
  if (offset > size_ || length > size_ - offset || length > sizeof block_) return nullptr;
  if (window_ != nullptr) {
    const std::byte* bytes = window_->Fetch(offset, length);
    return bytes == nullptr ? nullptr : reinterpret_cast<const unsigned char*>(bytes);
  }
  if (view_ && view_->Copy(offset, length, block_)) return block_;
  return pack_.ReadAt(offset, block_, length) == length ? block_ : nullptr;
}

bool BehindLeadBlock(PackBytes& pack, std::uint64_t offset) {
  // Without this test the subtraction below would wrap around for data that starts too near the
  // front of the pack.
  if (offset < layout::kLeadBlock.size()) return false;
  const unsigned char* block =
      pack.At(offset - layout::kLeadBlock.size(), layout::kLeadBlock.size());
  return block != nullptr &&
         std::memcmp(block, layout::kLeadBlock.data(), layout::kLeadBlock.size()) == 0;
}

EntryFault RangeFault(std::uint32_t offset, std::uint32_t size, std::uint64_t packSize) {
  // Summed in 64 bits, because offset 4294967295 and size 2 would wrap to 1 in 32 bits and seem to
  // fit.
  const std::uint64_t end = std::uint64_t{offset} + size;
  // Tested before the limit, so kPastLimit is reported only for a range that the pack does hold.
  if (end > packSize) return EntryFault::kPastEnd;
  if (end > layout::kPackLimit) return EntryFault::kPastLimit;
  return EntryFault::kNone;
}

EntryFault CheckEntry(PackBytes& pack, std::uint32_t offset, std::uint32_t size) {
  const EntryFault fault = RangeFault(offset, size, pack.Size());
  if (fault != EntryFault::kNone) return fault;
  if (!BehindLeadBlock(pack, offset)) return EntryFault::kNoLeadBlock;
  return EntryFault::kNone;
}

std::string DescribeFault(EntryFault fault, const arkFileMapEntry& entry, std::uint64_t packSize) {
  const std::string offset = std::to_string(entry.GetOffset());
  const std::string size = std::to_string(entry.GetSize());
  switch (fault) {
    case EntryFault::kPastEnd:
      return "offset " + offset + " and size " + size + " reach past the end of the pack file (" +
             std::to_string(packSize) + " bytes)";
    case EntryFault::kPastLimit:
      return "offset " + offset + " and size " + size + " end at byte " +
             std::to_string(std::uint64_t{entry.GetOffset()} + entry.GetSize()) +
             ", past the 4 GiB that every reader of the format can reach";
    case EntryFault::kNoLeadBlock:
      return "no lead block of " + std::to_string(layout::kLeadBlockSize) +
             " spaces before its data at offset " + offset;
    case EntryFault::kNone:
      break;
  }
  return {};
}

namespace {

// "entry <position> (ID <id>): " and the words for the fault of `entry`,
// at `position` in its map.
std::string Unfit(int position, const arkFileMapEntry& entry, EntryFault fault,
                  std::uint64_t packSize) {
  return "entry " + std::to_string(position) + " (ID " + std::to_string(entry.GetID()) +
         "): " + DescribeFault(fault, entry, packSize);
}

// The message promises that nothing was changed, so this must be reached before the first write to
// either file.
[[noreturn]] void RefuseWith(const char* fileMapPath, const char* packPath,
                             const std::string& problem, kuSite where) {
  throw kuExplained(
      kueInvalidFileFormat(where, platform::Joined({"refusing to rewrite ", fileMapPath, " and ",
                                                    packPath, ": ", problem})),
      "File map %s does not fit pack file %s: %s. Rewriting them could lose data, so nothing was "
      "changed. verifyArchive shows every problem; compactArchive into other files rewrites the "
      "pair without this check.\n",
      fileMapPath, packPath, problem.c_str());
}

}  // namespace

std::string FirstUnfitEntry(const arkFileMap& fileMap, PackBytes& pack,
                            const std::function<bool(const arkFileMapEntry&)>& skip) {
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) {
    const arkFileMapEntry& entry = *fileMap.GetEntryAt(i);
    // An empty `skip` passes over nothing. Entries left out here still count in the position
    // reported, which is the one in the map.
    if (entry.GetSize() == 0 || (skip && skip(entry))) continue;
    const EntryFault fault = CheckEntry(pack, entry.GetOffset(), entry.GetSize());
    if (fault != EntryFault::kNone) return Unfit(i, entry, fault, pack.Size());
  }
  return {};
}

// Range faults need only the map and the pack's size, so they are settled here; Pass() is left
// with the lead blocks. Only the first fault in map order is reported, so the first range fault
// also ends the part of the map worth watching: with one at position 7, only entries 0 to 6 stay
// of interest.
PassingPackCheck::PassingPackCheck(const arkFileMap& fileMap, std::uint64_t packSize)
    : map_(fileMap), packSize_(packSize), limit_(fileMap.GetEntryCount()) {
  // The entries before the first one whose range cannot fit are the only
  // ones whose lead blocks can matter.
  bool inOrder = true;
  std::uint32_t last = 0;
  for (int i = 0; i < limit_; ++i) {
    const arkFileMapEntry& entry = *fileMap.GetEntryAt(i);
    if (entry.GetSize() == 0) continue;
    const EntryFault fault = RangeFault(entry.GetOffset(), entry.GetSize(), packSize);
    if (fault != EntryFault::kNone) {
      Found(i, fault);
      limit_ = i;
      break;
    }
    inOrder = inOrder && entry.GetOffset() >= last;
    last = entry.GetOffset();
  }
  // An empty order_ tells Pass() to walk the map itself. It cannot be empty by accident further
  // down, since being out of order takes at least two entries with data before limit_.
  if (inOrder) return;
  for (int i = 0; i < limit_; ++i) {
    if (fileMap.GetEntryAt(i)->GetSize() > 0) order_.push_back(i);
  }
  std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
    return fileMap.GetEntryAt(a)->GetOffset() < fileMap.GetEntryAt(b)->GetOffset();
  });
}

void PassingPackCheck::Found(int position, EntryFault fault) {
  // Pass() meets entries in pack order, so faults can turn up out of map order. The lowest
  // position wins: a missing lead block at entry 3 replaces a range fault at entry 7, but not the
  // reverse.
  if (faultAt_ >= 0 && faultAt_ < position) return;
  faultAt_ = position;
  fault_ = fault;
}

// `passed` is how many of these bytes come before the entry. When they are fewer than a lead
// block, the rest must come from the run of spaces that ended the earlier bytes: with 100 passed,
// spaces_ must be at least 168 and those 100 must all be spaces.
bool PassingPackCheck::Behind(std::span<const std::byte> bytes, std::size_t passed) const {
  constexpr std::size_t kLead = layout::kLeadBlockSize;
  if (passed >= kLead) {
    return std::memcmp(bytes.data() + passed - kLead, layout::kLeadBlock.data(), kLead) == 0;
  }
  return spaces_ >= kLead - passed &&
         std::memcmp(bytes.data(), layout::kLeadBlock.data(), passed) == 0;
}

// Calls must hand over the pack's bytes in order and without gaps, as at_ and spaces_ carry over
// from one to the next.
void PassingPackCheck::Pass(std::span<const std::byte> bytes) {
  const std::uint64_t end = at_ + bytes.size();
  // Every entry that starts inside these bytes or right after them.
  const bool listed = !order_.empty();
  const std::size_t count = listed ? order_.size() : static_cast<std::size_t>(limit_);
  for (; next_ < count; ++next_) {
    const int position = listed ? order_[next_] : static_cast<int>(next_);
    const arkFileMapEntry& entry = *map_.GetEntryAt(position);
    if (entry.GetSize() == 0) continue;
    // next_ stays on this entry, so the next call takes it up. An entry starting exactly at `end`
    // is judged now, which keeps the subtraction below from going under zero later.
    if (entry.GetOffset() > end) break;
    if (!Behind(bytes, static_cast<std::size_t>(entry.GetOffset() - at_))) {
      Found(position, EntryFault::kNoLeadBlock);
    }
  }
  // The spaces the bytes end with, added to those before them when they
  // are all spaces.
  std::size_t trailing = 0;
  while (trailing < bytes.size() && trailing < layout::kLeadBlockSize &&
         bytes[bytes.size() - 1 - trailing] == std::byte{layout::kLeadByte}) {
    ++trailing;
  }
  // Updated only after the loop, because Behind() needs the run from before these bytes. If 100
  // spaces came before, a piece of 50 spaces makes 150 and one of 200 is capped at 268; a piece
  // with any other byte in it starts the count afresh.
  spaces_ =
      trailing == bytes.size() ? std::min(layout::kLeadBlockSize, spaces_ + trailing) : trailing;
  at_ = end;
}

// Covers only what has gone through Pass() so far, apart from a range fault, which is known from
// construction.
std::string PassingPackCheck::Problem() const {
  return faultAt_ < 0 ? std::string()
                      : Unfit(faultAt_, *map_.GetEntryAt(faultAt_), fault_, packSize_);
}

std::string LoadWholeMap(arkFileMap& fileMap, std::span<const unsigned char> bytes,
                         const char* name) {
  try {
    fileMap.ReadFromBytes(name, bytes, arkFileMap::Use::kWalkOnly);
  } catch (const kuException& error) {
    // Running out of memory says nothing about the map, so it goes on to the caller instead of
    // becoming a problem text.
    if (error.IsNamed("OutOfMemory")) throw;
    // The detail says what was wrong where there is one; otherwise the
    // explanation does, as one line ending in a full stop.
    std::string problem = *error.GetDetail() != '\0' ? error.GetDetail() : error.GetExplanation();
    // Stripped so the text can stand inside a longer sentence: "bad record.\n" becomes "bad
    // record".
    while (!problem.empty() && (problem.back() == '\n' || problem.back() == '.')) {
      problem.pop_back();
    }
    return problem;
  }
  if (const std::uint64_t extra = BytesAfterRecords(fileMap, bytes.size()); extra > 0) {
    return platform::Joined({name, " holds ", std::to_string(extra),
                             " bytes after its last record, as a pack file would"});
  }
  return {};
}

void RefuseUnfitPair(const char* fileMapPath, const char* packPath, const arkFileMap& fileMap,
                     platform::File& pack,
                     const std::function<bool(const arkFileMapEntry&)>& rewritten, kuSite where) {
  PackBytes bytes(pack, pack.Size());
  const std::string problem = FirstUnfitEntry(fileMap, bytes, rewritten);
  if (!problem.empty()) RefuseWith(fileMapPath, packPath, problem, where);
}

FitWatch::FitWatch(const char* fileMapPath, const char* packPath, platform::File& pack)
    : fileMapPath_(fileMapPath), packPath_(packPath), pack_(pack) {}

FitWatch::FitWatch(const char* fileMapPath, const char* packPath, platform::ReadAhead& window)
    : fileMapPath_(fileMapPath), packPath_(packPath), pack_(window.Source()), window_(&window) {}

// Warns at most once per object. After that every call returns an empty string, so an empty answer
// does not prove that the entry fits.
std::string FitWatch::Look(int index, const arkFileMapEntry& entry) {
  if (found_ || entry.GetSize() == 0) return {};
  // The pack is measured and its header read at the first entry with data, so a map without any
  // costs no read.
  if (!bytes_) {
    const std::uint64_t size = pack_.Size();
    // Beside a window, only entries larger than a read are looked at in
    // place, one far from the next.
    bytes_.emplace(pack_, size,
                   window_ != nullptr ? PackBytes::Access::kRead : PackBytes::Access::kView);
    if (window_ != nullptr) windowBytes_.emplace(*window_, size);
    const unsigned char* header = bytes_->At(0, layout::kPackHeaderSize);
    // Lead blocks are asked for only in a pack with the known header; without it, only the ends of
    // the ranges are checked.
    headed_ = layout::IsPackHeader(header, layout::kPackHeaderSize);
  }
  // An entry that fits in one read with its lead block is read after it
  // from the window; a larger one would then be read again from its own
  // start, so its lead block is looked at in place. For 16,384 entries of
  // 64 KiB the look in place alone cost hashFiles 45 % more CPU time (a
  // page fault for each lead block), through the window nothing measurable.
  PackBytes& bytes = windowBytes_ && entry.GetSize() <= window_->Ahead() - layout::kLeadBlockSize
                         ? *windowBytes_
                         : *bytes_;
  // A pack of unknown size (a device) shows its end only when read.
  const std::uint64_t end = std::uint64_t{entry.GetOffset()} + entry.GetSize();
  EntryFault fault = EntryFault::kNone;
  if (bytes_->Size() != platform::File::kUnknownSize && end > bytes_->Size()) {
    fault = EntryFault::kPastEnd;
  } else if (headed_ && !BehindLeadBlock(bytes, entry.GetOffset())) {
    fault = EntryFault::kNoLeadBlock;
  }
  if (fault == EntryFault::kNone) return {};
  found_ = true;
  return platform::Joined(
      {platform::Quoted(fileMapPath_), " may not belong to ", platform::Quoted(packPath_), ": ",
       Unfit(index, entry, fault, bytes_->Size()), "; verifyArchive lists every problem"});
}

std::string FitWatch::LookAtAll(const arkFileMap& fileMap) {
  // Shares found_ with Look(), so nothing is looked at once a warning has been given.
  for (int i = 0; i < fileMap.GetEntryCount() && !found_; ++i) {
    std::string warning = Look(i, *fileMap.GetEntryAt(i));
    if (!warning.empty()) return warning;
  }
  return {};
}
