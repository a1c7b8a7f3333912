#include "archive/pairCheck.h"

#include <cstring>

#include "platform/failure.h"

PackBytes::PackBytes(platform::File& pack, std::uint64_t size, Access access)
    : pack_(pack), size_(size) {
  if (access == Access::kView) view_.emplace(pack, size);
}

PackBytes::PackBytes(platform::ReadAhead& window, std::uint64_t size)
    : pack_(window.Source()), size_(size), window_(&window) {}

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
  if (offset < layout::kLeadBlock.size()) return false;
  const unsigned char* block =
      pack.At(offset - layout::kLeadBlock.size(), layout::kLeadBlock.size());
  return block != nullptr &&
         std::memcmp(block, layout::kLeadBlock.data(), layout::kLeadBlock.size()) == 0;
}

EntryFault CheckEntry(PackBytes& pack, std::uint32_t offset, std::uint32_t size) {
  const std::uint64_t end = std::uint64_t{offset} + size;
  if (end > pack.Size()) return EntryFault::kPastEnd;
  if (end > layout::kPackLimit) return EntryFault::kPastLimit;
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

void RefuseUnfitPair(const char* fileMapPath, const char* packPath, const arkFileMap& fileMap,
                     platform::File& pack,
                     const std::function<bool(const arkFileMapEntry&)>& rewritten, kuSite where) {
  PackBytes bytes(pack, pack.Size());
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) {
    const arkFileMapEntry& entry = *fileMap.GetEntryAt(i);
    if (entry.GetSize() == 0 || rewritten(entry)) continue;
    const EntryFault fault = CheckEntry(bytes, entry.GetOffset(), entry.GetSize());
    if (fault == EntryFault::kNone) continue;
    RefuseWith(fileMapPath, packPath,
               "entry " + std::to_string(i) + " (ID " + std::to_string(entry.GetID()) +
                   "): " + DescribeFault(fault, entry, bytes.Size()),
               where);
  }
}

FitWatch::FitWatch(const char* fileMapPath, const char* packPath, platform::File& pack)
    : fileMapPath_(fileMapPath), packPath_(packPath), pack_(pack) {}

FitWatch::FitWatch(const char* fileMapPath, const char* packPath, platform::ReadAhead& window)
    : fileMapPath_(fileMapPath), packPath_(packPath), pack_(window.Source()), window_(&window) {}

std::string FitWatch::Look(int index, const arkFileMapEntry& entry) {
  if (found_ || entry.GetSize() == 0) return {};
  if (!bytes_) {
    const std::uint64_t size = pack_.Size();
    // Beside a window, only entries larger than a read are looked at in
    // place, one far from the next.
    bytes_.emplace(pack_, size,
                   window_ != nullptr ? PackBytes::Access::kRead : PackBytes::Access::kView);
    if (window_ != nullptr) windowBytes_.emplace(*window_, size);
    const unsigned char* header = bytes_->At(0, layout::kPackHeaderSize);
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
      {platform::Quoted(fileMapPath_), " may not belong to ", platform::Quoted(packPath_),
       ": entry ", std::to_string(index), " (ID ", std::to_string(entry.GetID()),
       "): ", DescribeFault(fault, entry, bytes_->Size()), "; verifyArchive lists every problem"});
}

std::string FitWatch::LookAtAll(const arkFileMap& fileMap) {
  for (int i = 0; i < fileMap.GetEntryCount() && !found_; ++i) {
    std::string warning = Look(i, *fileMap.GetEntryAt(i));
    if (!warning.empty()) return warning;
  }
  return {};
}
