#include "archive/entryContent.h"

#include <cstring>

#include "archive/readPair.h"

void CheckRanges(const arkFileMap& fileMap, platform::File& pack, kuSite where) {
  const std::uint64_t packSize = pack.Size();
  const int count = fileMap.GetEntryCount();
  for (int i = 0; i < count; ++i) {
    const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
    const std::uint64_t offset = entry->GetOffset();
    const std::uint64_t size = entry->GetSize();
    const bool inside = packSize == platform::File::kUnknownSize
                            ? InsidePack(pack, offset, size)
                            : size == 0 || (offset <= packSize && size <= packSize - offset);
    if (!inside) throw kueReadFile(where, pack.ReadFailure(offset, size));
  }
}

// The window reads a piece whole when it does not hold it: one read per
// piece of a large entry, one per window of small ones in pack order.
PackContent::PackContent(platform::File& pack)
    : window_(pack, kPiece), identity_(pack.Identity()) {}

bool PackContent::SameFileAs(const PackContent& other) const {
  // A file whose identity could not be had matches nothing.
  return identity_ != platform::FileIdentity{} && identity_ == other.identity_;
}

const std::byte* PackContent::Fetch(std::uint64_t offset, std::size_t length, kuSite where) {
  const std::byte* piece = window_.Fetch(offset, length);
  if (piece == nullptr) throw kueReadFile(where, window_.Source().ReadFailure(offset, length));
  return piece;
}

namespace {

// The next piece of an entry of `size` bytes, `done` of them taken.
std::size_t PieceLength(std::uint64_t size, std::uint64_t done) {
  return size - done < PackContent::kPiece ? static_cast<std::size_t>(size - done)
                                           : PackContent::kPiece;
}

}  // namespace

bool SameContent(PackContent& first, const arkFileMapEntry& a, PackContent& second,
                 const arkFileMapEntry& b, kuSite where) {
  if (a.GetSize() != b.GetSize()) return false;
  return SameBytes(first, a.GetOffset(), second, b.GetOffset(), a.GetSize(), nullptr, where);
}

bool SameBytes(PackContent& first, std::uint64_t fromFirst, PackContent& second,
               std::uint64_t fromSecond, std::uint64_t length, ContentHash* hash, kuSite where) {
  const bool itself = fromFirst == fromSecond && first.SameFileAs(second);
  if (itself && hash == nullptr) return true;
  // Piece by piece, each from its own pack's window, so the two pieces stay
  // valid side by side.
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t size = PieceLength(length, done);
    const std::byte* piece = first.Fetch(fromFirst + done, size, where);
    if (!itself && std::memcmp(piece, second.Fetch(fromSecond + done, size, where), size) != 0) {
      return false;
    }
    if (hash != nullptr) hash->Update(piece, size);
    done += size;
  }
  return true;
}

ContentHash::Digest HashContent(PackContent& pack, const arkFileMapEntry& entry, ContentHash& hash,
                                kuSite where) {
  const std::uint64_t size = entry.GetSize();
  if (size == 0) return ContentHash::Of(nullptr, 0);
  // One piece is hashed in one go, which costs a small entry less than
  // feeding the state.
  if (size <= PackContent::kPiece) {
    const auto length = static_cast<std::size_t>(size);
    return ContentHash::Of(pack.Fetch(entry.GetOffset(), length, where), length);
  }
  hash.Reset();
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t length = PieceLength(size, done);
    hash.Update(pack.Fetch(entry.GetOffset() + done, length, where), length);
    done += length;
  }
  return hash.Final();
}
