#include "actions/patching.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "actions/actionFrame.h"
#include "actions/changes.h"
#include "archive/contentHash.h"
#include "archive/entryContent.h"
#include "archive/pairCheck.h"
#include "archive/pairLock.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "filemap/layout.h"
#include "patch/format.h"
#include "patch/mapFile.h"
#include "patch/segment.h"
#include "platform/copy.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/replace.h"
#include "report/progress.h"

namespace {

using patch::Hash;
using Bytes = std::vector<std::byte>;

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::span<const std::byte> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// An archive pair as a patch sees it: the loaded map, the map file kept
// open, and the open pack. The map file's bytes, which a patch hashes and
// codes, are read through that handle whenever they are needed, so a map
// renamed over the path meanwhile cannot make them differ from the map
// loaded; `mapBytes` holds them whole only for a caller that asks.
struct Pair {
  arkFileMap map;
  platform::File mapFile;
  std::uint64_t mapSize = 0;
  Hash mapHash{};
  std::string mapBytes;
  platform::File pack;
  std::uint64_t packSize = 0;
};

// The pack's length; a pack whose length shows only by reading it (a pipe,
// a device) cannot be patched, since its ranges are read more than once.
std::uint64_t PackSize(const platform::File& pack, kuSite where) {
  const std::uint64_t size = pack.Size();
  if (size == platform::File::kUnknownSize) {
    throw kuExplained(kueInvalidParam(where, platform::Failure("cannot read", pack.Path(),
                                                               "it is not a regular file")),
                      "%s is not a regular file: a patch reads pack files by their ranges.\n",
                      pack.Path().c_str());
  }
  return size;
}

// Reads exactly out.size() bytes at `offset`; raises kueReadFile otherwise.
void ReadExactly(platform::File& file, std::uint64_t offset, std::span<std::byte> out,
                 kuSite where) {
  if (file.ReadAt(offset, out.data(), out.size()) != out.size()) {
    throw kueReadFile(where, file.ReadFailure(offset, out.size()));
  }
}

// Calls `use` with the range's bytes, a chunk at a time.
template <typename Use>
void ForEachChunk(platform::File& file, std::uint64_t from, std::uint64_t length, Bytes& chunk,
                  kuSite where, Use&& use) {
  chunk.resize(kChunk);
  for (std::uint64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
    const std::span<std::byte> part(chunk.data(), size);
    ReadExactly(file, from + done, part, where);
    use(std::span<const std::byte>(part));
    done += size;
  }
}

Hash HashRange(platform::File& file, std::uint64_t from, std::uint64_t length, Bytes& chunk,
               kuSite where) {
  ContentHash hasher;
  ForEachChunk(file, from, length, chunk, where,
               [&](std::span<const std::byte> part) { hasher.Update(part.data(), part.size()); });
  return hasher.Final();
}

// --- makePatch -------------------------------------------------------------

// A piece of the new pack: an entry's data, or bytes between entries.
struct Piece {
  std::uint64_t from;
  std::uint64_t length;
  int entry;  // the new map's position, or -1 between entries
};

// The new pack cut into pieces in pack order: every entry's data where it
// does not overlap an earlier one (overlaps and data past the pack's end
// count as bytes between entries), and the bytes around them. Entries are
// taken by offset, the larger first at one offset, then by position; the
// order is worked out once, and a patch walks the pieces more than once.
class Pieces {
 public:
  Pieces(const arkFileMap& map, std::uint64_t packSize) : map_(map), packSize_(packSize) {
    // A map whose entries already come in that order (as every map a
    // rewrite writes does) is walked as it is, with no list of positions.
    for (int i = 0, last = -1; inOrder_ && i < map.GetEntryCount(); ++i) {
      if (map.GetEntryAt(i)->GetSize() == 0) continue;
      inOrder_ = last < 0 || Before(last, i);
      last = i;
    }
    if (inOrder_) return;
    for (int i = 0; i < map.GetEntryCount(); ++i) {
      if (map.GetEntryAt(i)->GetSize() > 0) order_.push_back(i);
    }
    std::sort(order_.begin(), order_.end(), [this](int a, int b) { return Before(a, b); });
  }

  // Calls `use` with each piece in order.
  template <typename Use>
  void ForEach(Use&& use) const {
    std::uint64_t at = 0;
    // The piece from `at` up to `end` (within the pack), if any.
    const auto add = [&](std::uint64_t end, int entry) {
      end = std::min(end, packSize_);
      if (end > at) use(Piece{at, end - at, entry});
      at = std::max(at, end);
    };
    const auto visit = [&](int i) {
      const arkFileMapEntry& entry = *map_.GetEntryAt(i);
      const std::uint64_t start = entry.GetOffset();
      const std::uint64_t end = start + entry.GetSize();
      if (start < at || end > packSize_) {
        add(end, -1);
        return;
      }
      add(start, -1);
      add(end, i);
    };
    if (inOrder_) {
      for (int i = 0; i < map_.GetEntryCount(); ++i) {
        if (map_.GetEntryAt(i)->GetSize() > 0) visit(i);
      }
    } else {
      for (const int i : order_) visit(i);
    }
    add(packSize_, -1);
  }

 private:
  bool Before(int a, int b) const {
    const arkFileMapEntry& x = *map_.GetEntryAt(a);
    const arkFileMapEntry& y = *map_.GetEntryAt(b);
    if (x.GetOffset() != y.GetOffset()) return x.GetOffset() < y.GetOffset();
    if (x.GetSize() != y.GetSize()) return x.GetSize() > y.GetSize();
    return a < b;
  }

  const arkFileMap& map_;
  std::uint64_t packSize_;
  bool inOrder_ = true;
  std::vector<int> order_;
};

// What the planning made of each piece, two bits a piece: the operations
// are written from these once the reference is known (they come after it
// in a patch), so that a pack of millions of small changed entries never
// holds an operation each.
enum class Made : unsigned char { kCopyMore, kCopyNew, kFill, kStream };
class MadeOfPieces {
 public:
  void Add(Made made) {
    if (size_ % 4 == 0) bits_.push_back(0);
    bits_.back() =
        static_cast<unsigned char>(bits_.back() | static_cast<unsigned>(made) << 2 * (size_ % 4));
    ++size_;
  }
  Made operator[](std::size_t i) const {
    return static_cast<Made>(bits_[i / 4] >> 2 * (i % 4) & 3);
  }
  bool EndsWith(Made made) const { return size_ > 0 && (*this)[size_ - 1] == made; }

 private:
  std::vector<unsigned char> bits_;
  std::size_t size_ = 0;
};

// How the entries changed, by ID and bytes, for the summary line.
struct Counts {
  std::uint64_t kept = 0, changed = 0, added = 0, removed = 0;
};

// Makes the patch from `old` to `next`. The old map needs its index (new
// IDs are looked up in it); the new map is only walked in order.
class PatchMaker {
 public:
  PatchMaker(Pair& old, Pair& next, patch::PatchWriter& writer)
      : old_(old),
        new_(next),
        writer_(writer),
        pieces_(next.map, next.packSize),
        oldContent_(old.pack),
        newContent_(next.pack) {}

  void Write() {
    patch::Start start;
    start.oldMapSize = old_.mapSize;
    start.oldMapHash = old_.mapHash;
    if (!SameMapBytes()) {
      start.mapCoding = patch::MapCoding::kCoded;
      start.newMapSize = new_.mapSize;
      start.newMapHash = new_.mapHash;
    }
    const Hash newPackHash = HashRange(new_.pack, 0, new_.packSize, chunk_, kuSite::Here());
    MatchEntries();
    Plan();
    ChooseReference();
    writer_.Begin(start);
    if (start.mapCoding == patch::MapCoding::kCoded) WriteMapFrames();
    writer_.PackSize(new_.packSize);
    WriteReference();
    WriteOperations();
    WriteStream();
    size_ = writer_.End(newPackHash);
  }

  std::uint64_t Size() const { return size_; }

  // How the entries changed. The planning settled every entry whose data
  // it compared; the entries left (data that overlaps an earlier entry's,
  // or reaches past the pack) are compared here.
  Counts CountChanges() {
    for (int i = 0; i < new_.map.GetEntryCount(); ++i) {
      if (counted_[static_cast<std::size_t>(i)]) continue;
      const arkFileMapEntry& entry = *new_.map.GetEntryAt(i);
      const arkFileMapEntry& before = *old_.map.GetEntryWithID(entry.GetID());
      const bool readable = std::uint64_t{before.GetOffset()} + before.GetSize() <= old_.packSize &&
                            std::uint64_t{entry.GetOffset()} + entry.GetSize() <= new_.packSize;
      const bool same = before.GetSize() == entry.GetSize() && readable &&
                        SameBytes(oldContent_, before.GetOffset(), newContent_, entry.GetOffset(),
                                  entry.GetSize());
      ++(same ? counts_.kept : counts_.changed);
    }
    return counts_;
  }

 private:
  // A run of new bytes that are old pack bytes [from, from + length): one
  // copy operation, with one hash for all of it.
  struct Run {
    bool active = false;
    std::uint64_t from = 0;
    std::uint64_t length = 0;
    ContentHash hash;
  };

  // Whether the two map files hold the same bytes: the same file, or files
  // of one size and digest whose bytes then compare equal (a digest alone
  // proves no equality).
  bool SameMapBytes() {
    if (old_.mapSize != new_.mapSize || old_.mapHash != new_.mapHash) return false;
    if (old_.mapFile.Identity() == new_.mapFile.Identity()) return true;
    patch::MapFileReader oldMap(old_.map, old_.mapFile);
    patch::MapFileReader newMap(new_.map, new_.mapFile);
    chunk_.resize(kChunk);
    other_.resize(kChunk);
    bool same = true;
    for (std::uint64_t done = 0; same && done < new_.mapSize;) {
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, new_.mapSize - done));
      oldMap.Read(std::span(other_).first(size));
      newMap.Read(std::span(chunk_).first(size));
      same = std::memcmp(other_.data(), chunk_.data(), size) == 0;
      done += size;
    }
    return same;
  }

  // Looks up every new entry's ID in the old map, a batch at a time: marks
  // the old entries the new map still has, counts the added and removed
  // entries (IDs are unique within a map), and settles the entries that
  // need no reading (empty in the new map).
  void MatchEntries() {
    const auto oldCount = static_cast<std::size_t>(old_.map.GetEntryCount());
    inNew_.assign(oldCount, false);
    copied_.assign(oldCount, false);
    counted_.assign(static_cast<std::size_t>(new_.map.GetEntryCount()), false);
    std::uint64_t found = 0;
    diffing::CounterpartRoom room(new_.map.GetEntryCount());
    room.ForEachCounterpartPosition(
        new_.map, old_.map, [&](int i, const arkFileMapEntry& entry, int oldPosition) {
          const auto at = static_cast<std::size_t>(i);
          if (oldPosition < 0) {
            ++counts_.added;
            counted_[at] = true;
            return;
          }
          ++found;
          inNew_[static_cast<std::size_t>(oldPosition)] = true;
          if (entry.GetSize() == 0) {
            counted_[at] = true;
            ++(old_.map.GetEntryAt(oldPosition)->GetSize() == 0 ? counts_.kept : counts_.changed);
          }
        });
    counts_.removed = oldCount - found;
  }

  // What each piece of the new pack is made from, in pack order: old bytes
  // (a run of pieces that are old bytes in a row makes one copy), one
  // repeated byte, or the stream.
  void Plan() {
    Progress progress(new_.map);
    pieces_.ForEach([&](const Piece& piece) {
      if (piece.entry >= 0) {
        EntryPiece(piece);
        progress.EntryDone(piece.length);
      } else {
        GapPiece(piece);
      }
    });
    EndRun();
  }

  // The operations, from what the planning made of each piece: a run's
  // source is found again from its first piece, its digest kept.
  void WriteOperations() {
    std::size_t at = 0;
    std::size_t runs = 0;
    std::size_t fills = 0;
    struct {
      bool active = false;
      patch::Source source;
    } run;
    std::uint64_t data = 0;  // the stream's bytes in a row, not yet written
    const auto endRun = [&] {
      if (!run.active) return;
      patch::Op op;
      op.kind = patch::OpKind::kCopy;
      op.source = run.source;
      op.source.hash = runHashes_[runs++];
      op.length = op.source.length;
      writer_.Operation(op);
      run.active = false;
    };
    const auto endData = [&] {
      if (data == 0) return;
      patch::Op op;
      op.kind = patch::OpKind::kData;
      op.length = data;
      writer_.Operation(op);
      data = 0;
    };
    pieces_.ForEach([&](const Piece& piece) {
      switch (made_[at++]) {
        case Made::kCopyMore:
          run.source.kind = patch::SourceKind::kRange;
          run.source.length += piece.length;
          break;
        case Made::kCopyNew: {
          endData();
          endRun();
          run.active = true;
          run.source = {patch::SourceKind::kRange, 0, piece.from, piece.length, {}};
          if (piece.entry >= 0) {
            // One piece that is an old entry whole copies that entry.
            const std::uint32_t id = new_.map.GetEntryAt(piece.entry)->GetID();
            run.source.kind = patch::SourceKind::kEntry;
            run.source.id = id;
            run.source.from = old_.map.GetEntryWithID(id)->GetOffset();
          }
          break;
        }
        case Made::kFill: {
          endData();
          endRun();
          patch::Op op;
          op.kind = patch::OpKind::kFill;
          op.length = piece.length;
          op.fill = fillBytes_[fills++];
          writer_.Operation(op);
          break;
        }
        case Made::kStream:
          endRun();
          data += piece.length;
          break;
      }
    });
    endRun();
    endData();
  }

  // The map's residual forms, the new one compressed against the old one a
  // segment at a time, both read through their open files as they are
  // needed: the new map a segment at a time, the old one as the window
  // each segment refers to.
  void WriteMapFrames() {
    patch::MapFileReader newMap(new_.map, new_.mapFile);
    patch::MapFileReader oldMap(old_.map, old_.mapFile);
    patch::ResidualWindow window(oldMap);
    patch::MapResidual coder(patch::MapResidual::Way::kToResidual);
    Bytes segment;
    for (std::uint64_t k = 0; k < patch::SegmentCount(new_.mapSize); ++k) {
      const std::span<const std::byte> reference =
          window.Move(patch::ReferenceWindow(old_.mapSize, new_.mapSize, k));
      segment.resize(patch::SegmentLength(new_.mapSize, k));
      newMap.Read(segment);
      coder.Code(segment);
      codec_.Compress(segment, reference, frame_);
      writer_.Frame(frame_);
    }
    // Both files must still hold the bytes the start's digests were made of.
    if (newMap.Finish() != new_.mapHash || window.Finish() != old_.mapHash) {
      throw kueReadFile(kuSite::Here(),
                        platform::Joined({"cannot read ", new_.mapFile.Path(), " and ",
                                          old_.mapFile.Path(), ": they changed while being read"}));
    }
  }

  // Chooses the old bytes the stream is compressed against: the old
  // entries that the new pack does not copy whole, the changed ones (an ID
  // the new map still has) before the removed ones while the limit leaves
  // room. Without a stream there is nothing to compress, and no reference
  // for the applier to read and check.
  void ChooseReference() {
    const int count = old_.map.GetEntryCount();
    chosen_.assign(static_cast<std::size_t>(count), false);
    if (streamLength_ == 0) return;
    for (const bool changed : {true, false}) {
      for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const arkFileMapEntry& entry = *old_.map.GetEntryAt(i);
        if (inNew_[at] != changed || entry.GetSize() == 0 || copied_[at]) continue;
        if (std::uint64_t{entry.GetOffset()} + entry.GetSize() > old_.packSize) continue;
        if (entry.GetSize() > patch::kReferenceLimit - chosenTotal_) continue;
        chosenTotal_ += entry.GetSize();
        chosen_[at] = true;
      }
    }
    // The chosen entries are taken in old-pack order: in map order where
    // that is it, otherwise from a list sorted by offset.
    bool inOrder = true;
    std::uint32_t last = 0;
    for (int i = 0; inOrder && i < count; ++i) {
      if (!chosen_[static_cast<std::size_t>(i)]) continue;
      inOrder = old_.map.GetEntryAt(i)->GetOffset() >= last;
      last = old_.map.GetEntryAt(i)->GetOffset();
    }
    if (inOrder) return;
    for (int i = 0; i < count; ++i) {
      if (chosen_[static_cast<std::size_t>(i)]) byOffset_.push_back(i);
    }
    std::stable_sort(byOffset_.begin(), byOffset_.end(), [&](int a, int b) {
      return old_.map.GetEntryAt(a)->GetOffset() < old_.map.GetEntryAt(b)->GetOffset();
    });
  }

  // Calls `use(from, length)` with each part of the reference, in old-pack
  // order: the chosen entries, those that overlap (entries that share their
  // data) or lie up to kReferenceJoin apart joined into one, so that a range
  // is in the reference, and checked by the applier, once. A part costs its
  // offset, length and hash in the patch; the kept entries between cost room
  // in the reference, at both ends. Measured on a code release (41 changed
  // entries between 69 kept ones): 17 parts joined across lead blocks only,
  // 2 across 64 KiB, 300 bytes less, the reference 0.3 MB longer; a
  // renamed-bundle release: 1.6 KB less; joining across 1 MB gained nothing
  // more.
  static constexpr std::uint64_t kReferenceJoin = std::uint64_t{64} << 10;
  template <typename Use>
  void ForEachReferencePart(Use&& use) const {
    std::uint64_t total = chosenTotal_;
    bool open = false;
    std::uint64_t partFrom = 0;
    std::uint64_t partEnd = 0;
    const auto visit = [&](int i) {
      const arkFileMapEntry& entry = *old_.map.GetEntryAt(i);
      const std::uint64_t from = entry.GetOffset();
      const std::uint64_t end = from + entry.GetSize();
      // An entry that starts inside the part before extends it (its size was
      // counted against the limit when it was chosen).
      if (open && from <= partEnd) {
        partEnd = std::max(partEnd, end);
        return;
      }
      // One kReferenceJoin or less after it joins it, the bytes between
      // counted against the limit.
      if (open && from - partEnd <= kReferenceJoin &&
          from - partEnd <= patch::kReferenceLimit - total) {
        total += from - partEnd;
        partEnd = end;
        return;
      }
      if (open) use(partFrom, partEnd - partFrom);
      open = true;
      partFrom = from;
      partEnd = end;
    };
    if (byOffset_.empty()) {
      for (int i = 0; i < old_.map.GetEntryCount(); ++i) {
        if (chosen_[static_cast<std::size_t>(i)]) visit(i);
      }
    } else {
      for (const int i : byOffset_) visit(i);
    }
    if (open) use(partFrom, partEnd - partFrom);
  }

  // The reference's parts, each with its digest, and the stream's length.
  void WriteReference() {
    std::uint64_t parts = 0;
    ForEachReferencePart([&](std::uint64_t, std::uint64_t) { ++parts; });
    writer_.ReferenceCount(parts);
    ForEachReferencePart([&](std::uint64_t from, std::uint64_t length) {
      writer_.ReferencePart({patch::SourceKind::kRange, 0, from, length,
                             HashRange(old_.pack, from, length, chunk_, kuSite::Here())});
    });
    writer_.StreamLength(streamLength_);
  }

  // The stream's segments, each compressed against the whole reference:
  // the new pack's bytes of the pieces that go to it, in order.
  void WriteStream() {
    std::uint64_t referenceLength = 0;
    ForEachReferencePart([&](std::uint64_t, std::uint64_t part) { referenceLength += part; });
    reference_.resize(referenceLength);
    std::uint64_t at = 0;
    ForEachReferencePart([&](std::uint64_t from, std::uint64_t part) {
      ReadExactly(old_.pack, from, std::span<std::byte>(reference_.data() + at, part),
                  kuSite::Here());
      at += part;
    });
    const std::uint64_t segments = patch::SegmentCount(streamLength_);
    if (segments == 0) return;
    std::uint64_t k = 0;
    std::uint64_t length = patch::SegmentLength(streamLength_, 0);
    std::uint64_t fed = 0;
    frame_.clear();
    codec_.Begin(length, reference_);
    std::size_t index = 0;  // the piece's
    pieces_.ForEach([&](const Piece& piece) {
      if (made_[index++] != Made::kStream) return;
      for (std::uint64_t done = 0; done < piece.length;) {
        const auto size = static_cast<std::size_t>(
            std::min({piece.length - done, length - fed, std::uint64_t{PackContent::kPiece}}));
        const std::span<const std::byte> part(newContent_.Fetch(piece.from + done, size), size);
        done += size;
        fed += size;
        codec_.Feed(part, frame_, fed == length);
        if (fed < length) continue;
        writer_.Frame(frame_);
        if (++k == segments) continue;
        length = patch::SegmentLength(streamLength_, k);
        fed = 0;
        frame_.clear();
        codec_.Begin(length, reference_);
      }
    });
  }

  // Whether old [oldFrom, +length) holds the new pack's bytes of `piece`,
  // feeding the old bytes to `hash` as they are compared.
  bool OldHolds(std::uint64_t oldFrom, const Piece& piece, ContentHash& hash) {
    if (oldFrom > old_.packSize || piece.length > old_.packSize - oldFrom) return false;
    return SameBytes(oldContent_, oldFrom, newContent_, piece.from, piece.length, &hash);
  }

  // Extends the run, or starts one, with old [oldFrom, +length) when it holds
  // the piece's bytes; those of the old entry at `oldPosition`, if any.
  bool TryCopy(std::uint64_t oldFrom, const Piece& piece, int oldPosition = -1) {
    const bool continues = run_.active && run_.from + run_.length == oldFrom;
    ContentHash hash = continues ? run_.hash : ContentHash();
    if (!OldHolds(oldFrom, piece, hash)) return false;
    made_.Add(continues ? Made::kCopyMore : Made::kCopyNew);
    if (!continues) {
      EndRun();
      run_.active = true;
      run_.from = oldFrom;
      run_.length = 0;
    }
    run_.hash = hash;
    run_.length += piece.length;
    if (oldPosition >= 0) copied_[static_cast<std::size_t>(oldPosition)] = true;
    return true;
  }

  void EndRun() {
    if (!run_.active) return;
    runHashes_.push_back(run_.hash.Final());
    run_.active = false;
  }

  // An entry's data: a copy of the old entry with its ID when that holds
  // the same bytes, otherwise the stream. An entry the old map has is
  // counted here as kept or changed, since its bytes were compared.
  void EntryPiece(const Piece& piece) {
    const arkFileMapEntry& entry = *new_.map.GetEntryAt(piece.entry);
    const int oldPosition = old_.map.GetPositionOfID(entry.GetID());
    bool copied = false;
    if (oldPosition >= 0) {
      const arkFileMapEntry& before = *old_.map.GetEntryAt(oldPosition);
      // The old entry's data can serve as a source only inside its pack.
      const bool usable = before.GetSize() == piece.length &&
                          std::uint64_t{before.GetOffset()} + before.GetSize() <= old_.packSize;
      copied = usable && TryCopy(before.GetOffset(), piece, oldPosition);
      counted_[static_cast<std::size_t>(piece.entry)] = true;
      ++(copied ? counts_.kept : counts_.changed);
    }
    if (copied) return;
    EndRun();
    ToStream(piece);
  }

  void GapPiece(const Piece& piece) {
    if (run_.active && TryCopy(run_.from + run_.length, piece)) return;
    // A lead block right after stream bytes (between two changed entries)
    // joins the stream: there it repeats the block before it in a few
    // bytes, less than a fill and the data operation after it take.
    if (!run_.active && piece.length <= layout::kLeadBlockSize && made_.EndsWith(Made::kStream)) {
      ToStream(piece);
      return;
    }
    if (const std::optional<unsigned char> fill = FillByte(piece)) {
      EndRun();
      made_.Add(Made::kFill);
      fillBytes_.push_back(*fill);
      return;
    }
    if (TryCopy(piece.from, piece)) return;
    EndRun();
    ToStream(piece);
  }

  // The byte the piece repeats, if it is one byte repeated.
  std::optional<unsigned char> FillByte(const Piece& piece) {
    std::byte first{};
    for (std::uint64_t done = 0; done < piece.length;) {
      const auto size = static_cast<std::size_t>(
          std::min<std::uint64_t>(PackContent::kPiece, piece.length - done));
      const std::byte* part = newContent_.Fetch(piece.from + done, size);
      if (done == 0) first = part[0];
      // Uniform when every byte equals the one after it.
      if (part[0] != first || std::memcmp(part, part + 1, size - 1) != 0) return std::nullopt;
      done += size;
    }
    return static_cast<unsigned char>(first);
  }

  // The piece's bytes go to the stream.
  void ToStream(const Piece& piece) {
    made_.Add(Made::kStream);
    streamLength_ += piece.length;
  }

  Pair& old_;
  Pair& new_;
  patch::PatchWriter& writer_;
  patch::SegmentCodec codec_;
  Pieces pieces_;
  // Both packs read through windows, so that small pieces in pack order
  // come out of one read of many, and a range against itself (a pair
  // patched against itself) is read once. Measured against reads of 1 MiB
  // of each pack per piece: a pair of 16,000,000 empty entries against
  // itself 2.16 s instead of 2.57 s (medians of 3), 15,900,000 entries of
  // one byte with every other one changed 31.7 s instead of 73.4 s.
  PackContent oldContent_, newContent_;
  Run run_;
  MadeOfPieces made_;
  // Each copy's digest and each fill's byte, in order; in blocks, so that
  // millions of them are never copied to grow.
  std::deque<Hash> runHashes_;
  std::deque<unsigned char> fillBytes_;
  std::uint64_t streamLength_ = 0;
  // By old position: whether the new map has its ID, and whether the new
  // pack copies it whole. By new position: whether it is counted.
  std::vector<bool> inNew_, copied_, counted_;
  // The old entries chosen for the reference, their sizes' sum, and, when
  // the old map is not in pack order, their positions by offset.
  std::vector<bool> chosen_;
  std::uint64_t chosenTotal_ = 0;
  std::vector<int> byOffset_;
  Counts counts_;
  Bytes chunk_, other_, reference_, frame_;
  std::uint64_t size_ = 0;
};

// Whether this run holds the lock files of the pair it reads.
enum class Locked { kNo, kYes };
// Whether the pair keeps the map file's bytes whole in `mapBytes`.
enum class MapBytes { kStreamed, kHeld };

// Reads a pair: through the one pair reader, or, when this run holds its
// lock files (so that no rewrite can replace it meanwhile, and its own lock
// file beside the pack is no sign of a pair caught between a rewrite's
// renames), directly. Then reads the map file through its own handle, its
// bytes checked against the loaded map and hashed, and refuses a map with
// bytes after its records (a pack given as a map, say).
void LoadPair(Pair& pair, const char* mapPath, const char* packPath, Locked locked,
              arkFileMap::Use use, MapBytes bytes) {
  if (locked == Locked::kYes) {
    pair.map.ReadFromFile(mapPath, use);
    pair.pack = platform::File::OpenRead(packPath);
  } else {
    pair.pack = ReadPair(
        pair.map, mapPath, packPath, [](const arkFileMap&) { return true; }, kuSite::Here(), use);
  }
  RefuseBytesAfterRecords(mapPath, pair.map, kuSite::Here());
  pair.mapFile = platform::File::OpenRead(mapPath);
  patch::MapFileReader reader(pair.map, pair.mapFile);
  pair.mapSize = reader.Size();
  if (bytes == MapBytes::kHeld) {
    // The room follows the map loaded, never a size the file claims.
    pair.mapBytes.resize(static_cast<std::size_t>(pair.mapSize));
    reader.Read({reinterpret_cast<std::byte*>(pair.mapBytes.data()), pair.mapBytes.size()});
  } else {
    Bytes room;
    reader.Skip(pair.mapSize, room);
  }
  pair.mapHash = reader.Finish();
  // Held, the bytes need the file no longer, which then never stands in the
  // way of a rename over its path.
  if (bytes == MapBytes::kHeld) pair.mapFile = platform::File();
  pair.packSize = PackSize(pair.pack, kuSite::Here());
}

// Refuses, before a patch is written, a new pair that does not fit: applied,
// its patch would make a pair that every command refuses. Its map, loaded,
// has no repeated ID and nothing after its records already.
void RefuseUnfitNewPair(const char* mapPath, const char* packPath, Pair& next) {
  PackBytes bytes(next.pack, next.packSize);
  const std::string problem = FirstUnfitEntry(next.map, bytes, nullptr);
  if (problem.empty()) return;
  throw kuExplained(
      kueInvalidFileFormat(kuSite::Here(), platform::Joined({"cannot make a patch to ", mapPath,
                                                             " and ", packPath, ": ", problem})),
      "File map %s does not fit pack file %s: %s. A patch to them would make a pair that no "
      "command reads, so none was written. verifyArchive shows every problem.\n",
      mapPath, packPath, problem.c_str());
}

// Where the patch goes: a temporary beside the patch path, renamed over it
// once complete, or the path itself when it is a device or a pipe, or a
// descriptor of this run (/dev/stdout), written where it stands.
class PatchOutput {
 public:
  explicit PatchOutput(const char* path) : path_(path) {}

  platform::File& Open() {
    if (platform::NamesDescriptor(path_) || platform::KindOf(path_) == platform::FileKind::kOther) {
      direct_ = platform::File::OpenOutput(path_, platform::File::Links::kFollow).file;
      return direct_;
    }
    // A name of its own for each run, so that two runs never share one.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string suffix = ".tmp" + (attempt == 0 ? std::string() : std::to_string(attempt));
      temporary_.emplace(path_, suffix.c_str());
      temporary_->CheckWritable();
      if (temporary_->Create()) return temporary_->Output();
      temporary_.reset();
    }
    throw kuExplained(kueWriteFile(kuSite::Here()),
                      "Cannot make a temporary file beside %s: %s.tmp and the names after it "
                      "exist.\n",
                      path_, path_);
  }

  void Commit() {
    if (!temporary_) {
      direct_.Close();
      return;
    }
    temporary_->Finish();
    temporary_->Commit();
    platform::SyncDirectoryOf(temporary_->TargetPath());
  }

 private:
  const char* path_;
  platform::File direct_;
  std::optional<platform::ReplacementFile> temporary_;
};

}  // namespace

int makePatch(const char* oldMapPath, const char* oldPackPath, const char* newMapPath,
              const char* newPackPath, const char* patchPath) {
  Pair old;
  Pair next;
  return RunAction([&] {
    const std::initializer_list<const char*> inputs = {oldMapPath, oldPackPath, newMapPath,
                                                       newPackPath};
    if (std::any_of(inputs.begin(), inputs.end(),
                    [&](const char* input) { return platform::SameFile(patchPath, input); })) {
      throw kuExplained(
          kueInvalidParam(kuSite::Here(), platform::Failure("cannot write patch", patchPath,
                                                            "it is one of the inputs")),
          "%s is one of the patch's inputs: name another file for the patch.\n", patchPath);
    }
    RefuseArkivNames({{oldMapPath, oldPackPath}, {newMapPath, newPackPath}}, {patchPath});
    // The summary line never joins the patch: written into the file behind
    // standard output, it goes to standard error.
    if (platform::LeadsToStandardOutput(patchPath)) platform::SendTextToStandardError();
    LoadPair(old, oldMapPath, oldPackPath, Locked::kNo, arkFileMap::Use::kLookUp,
             MapBytes::kStreamed);
    // Another archive's pack makes a patch all the same: say so.
    PrintWarning(FitWatch(oldMapPath, oldPackPath, old.pack).LookAtAll(old.map));
    LoadPair(next, newMapPath, newPackPath, Locked::kNo, arkFileMap::Use::kWalkOnly,
             MapBytes::kStreamed);
    RefuseUnfitNewPair(newMapPath, newPackPath, next);
    PatchOutput output(patchPath);
    platform::File& file = output.Open();
    platform::BufferedWriter buffered(file);
    patch::PatchWriter writer(buffered);
    PatchMaker maker(old, next, writer);
    maker.Write();
    buffered.Flush();
    const Counts counts = maker.CountChanges();
    for (Pair* pair : {&old, &next}) {
      pair->mapFile = platform::File();
      pair->pack = platform::File();
    }
    output.Commit();
    std::printf("Created patch %s (%" PRIu64 " bytes): %" PRIu64 " entries kept, %" PRIu64
                " changed, %" PRIu64 " added, %" PRIu64 " removed\n",
                patchPath, maker.Size(), counts.kept, counts.changed, counts.added, counts.removed);
    return 0;
  });
}

// --- applyPatch ------------------------------------------------------------

namespace {

// Applies a checked patch to a loaded pair.
class PatchApplier {
 public:
  PatchApplier(platform::File& patchFile, const char* patchPath, Pair& old, const char* packPath)
      : input_(patchFile, kuSite::Here()),
        reader_(input_, patchPath),
        patchPath_(patchPath),
        old_(old),
        packPath_(packPath) {}

  // The patch's own integrity, before anything else.
  void CheckIntegrity() { reader_.CheckIntegrity(); }

  // Everything else that can be checked before anything is written: the
  // patch's structure, the old map, and every old range it reads.
  void Check() {
    patch::PatchReader& reader = reader_;
    reader.Rewind();
    const patch::Start start = reader.ReadStart();
    if (start.oldMapSize != old_.mapBytes.size() ||
        start.oldMapHash != ContentHash::Of(old_.mapBytes.data(), old_.mapBytes.size())) {
      Differs("the file map");
    }
    if (start.mapCoding == patch::MapCoding::kCoded) {
      for (std::uint64_t k = 0; k < patch::SegmentCount(start.newMapSize); ++k) {
        reader.SkipFrame(patch::SegmentLength(start.newMapSize, k));
      }
    }
    reader.ReadPackSize();
    for (std::uint64_t n = reader.ReadReferenceCount(); n > 0; --n)
      CheckSource(reader.ReadReferencePart());
    const std::uint64_t streamLength = reader.ReadStreamLength();
    patch::Op op;
    while (reader.NextOp(op)) {
      if (op.kind == patch::OpKind::kCopy) CheckSource(op.source);
    }
    framesAt_ = reader.Position();
    for (std::uint64_t k = 0; k < patch::SegmentCount(streamLength); ++k) {
      reader.SkipFrame(patch::SegmentLength(streamLength, k));
    }
    reader.Finish();
  }

  // Checks the patch against the pair, writes the new pair into `target`'s
  // outputs, checks it as a rewrite in place checks its pair, and commits
  // it.
  void Apply(ArchiveReplacement& target) {
    Check();
    target.OpenOutputs();
    target.CheckWritable();
    Write(target.MapOutput(), target.PackOutput());
    // Windows renames nothing over a file that is still open.
    old_.pack = platform::File();
    target.Commit();
  }

 private:
  void CheckSource(const patch::Source& source) {
    const std::uint64_t from = SourceStart(source);
    if (HashRange(old_.pack, from, source.length, chunk_, kuSite::Here()) != source.hash) {
      Differs(Part(source));
    }
  }

  // The new map, once its hash is right, must load as a file map with
  // nothing after its records: the bytes of a pack, or a map that repeats an
  // ID, would make a pair that every command refuses. Before the pack is
  // written, whose check needs the map loaded.
  void CheckResultMap(std::span<const unsigned char> bytes) {
    const std::string problem = LoadWholeMap(newMap_, bytes, "the new file map");
    if (!problem.empty()) NotAnArchive(problem);
    resultMap_ = &newMap_;
  }

  // Writes the new pair; raises before anything is committed when the
  // result's hashes are not the patch's, or when the result is no archive:
  // every entry of the new map must lie inside the new pack behind a lead
  // block, looked at as the pack's bytes are written.
  void Write(platform::File& mapFile, platform::File& packFile) {
    patch::PatchReader& reader = reader_;
    reader.Rewind();
    const patch::Start start = reader.ReadStart();
    {
      platform::BufferedWriter map(mapFile);
      if (start.mapCoding == patch::MapCoding::kSame) {
        map.Write(old_.mapBytes.data(), old_.mapBytes.size());
        resultMap_ = &old_.map;
      } else {
        ContentHash hash;
        std::string oldResidual = old_.mapBytes;
        patch::MapResidual(patch::MapResidual::Way::kToResidual)
            .Code({reinterpret_cast<std::byte*>(oldResidual.data()), oldResidual.size()});
        const auto oldMap = AsBytes(oldResidual);
        patch::MapResidual restore(patch::MapResidual::Way::kFromResidual);
        // Kept to be loaded once whole; as long as the file written.
        Bytes newMap;
        for (std::uint64_t k = 0; k < patch::SegmentCount(start.newMapSize); ++k) {
          const patch::Window window = patch::ReferenceWindow(oldMap.size(), start.newMapSize, k);
          Decode(reader, patch::SegmentLength(start.newMapSize, k),
                 oldMap.subspan(window.from, window.length));
          restore.Code(segment_);
          hash.Update(segment_.data(), segment_.size());
          map.Write(segment_.data(), segment_.size());
          newMap.insert(newMap.end(), segment_.begin(), segment_.end());
        }
        if (hash.Final() != start.newMapHash) Differs("the result");
        oldResidual = std::string();
        CheckResultMap({reinterpret_cast<const unsigned char*>(newMap.data()), newMap.size()});
      }
      map.Flush();
    }
    const std::uint64_t packSize = reader.ReadPackSize();
    ReadReference(reader);
    const std::uint64_t streamLength = reader.ReadStreamLength();
    patch::PatchReader frames = reader;
    frames.MoveTo(framesAt_);
    std::uint64_t segmentIndex = 0;
    std::size_t segmentDone = 0;
    segment_.clear();

    platform::BufferedWriter pack(packFile);
    ContentHash hash;
    PassingPackCheck fit(*resultMap_, packSize);
    const auto put = [&](std::span<const std::byte> bytes) {
      hash.Update(bytes.data(), bytes.size());
      fit.Pass(bytes);
      pack.Write(bytes.data(), bytes.size());
    };
    Progress progress(0, packSize);
    patch::Op op;
    while (reader.NextOp(op)) {
      switch (op.kind) {
        case patch::OpKind::kCopy:
          ForEachChunk(old_.pack, SourceStart(op.source), op.length, chunk_, kuSite::Here(), put);
          break;
        case patch::OpKind::kFill:
          chunk_.assign(std::min<std::uint64_t>(op.length, kChunk), std::byte{op.fill});
          for (std::uint64_t done = 0; done < op.length;) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, op.length - done));
            put(std::span<const std::byte>(chunk_.data(), size));
            done += size;
          }
          break;
        case patch::OpKind::kData:
          // The stream's next bytes, a segment decoded whenever the one
          // before is used up.
          for (std::uint64_t done = 0; done < op.length;) {
            if (segmentDone == segment_.size()) {
              Decode(frames, patch::SegmentLength(streamLength, segmentIndex++), reference_);
              segmentDone = 0;
            }
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>(segment_.size() - segmentDone, op.length - done));
            put(std::span<const std::byte>(segment_.data() + segmentDone, size));
            segmentDone += size;
            done += size;
          }
          break;
      }
      progress.EntryDone(op.length);
    }
    if (hash.Final() != frames.Finish()) Differs("the result");
    if (const std::string problem = fit.Problem(); !problem.empty()) {
      NotAnArchive("the new file map does not fit the new pack file: " + problem);
    }
    pack.Flush();
  }

  // Reads the reference's parts, checked before, into reference_.
  void ReadReference(patch::PatchReader& reader) {
    std::vector<patch::Source> parts;
    std::uint64_t length = 0;
    for (std::uint64_t n = reader.ReadReferenceCount(); n > 0; --n) {
      parts.push_back(reader.ReadReferencePart());
      length += parts.back().length;
    }
    reference_.resize(length);
    std::uint64_t at = 0;
    for (const patch::Source& part : parts) {
      ReadExactly(old_.pack, SourceStart(part),
                  std::span<std::byte>(reference_.data() + at, part.length), kuSite::Here());
      at += part.length;
    }
  }

  // Where a source's bytes start in the old pack; a source that the old
  // pair does not hold as the patch says differs.
  std::uint64_t SourceStart(const patch::Source& source) {
    std::uint64_t from = source.from;
    if (source.kind == patch::SourceKind::kEntry) {
      const arkFileMapEntry* entry = old_.map.GetEntryWithID(source.id);
      if (entry == nullptr || entry->GetSize() != source.length) Differs(Part(source));
      from = entry->GetOffset();
    }
    if (from > old_.packSize || source.length > old_.packSize - from) Differs(Part(source));
    return from;
  }

  static std::string Part(const patch::Source& source) {
    if (source.kind == patch::SourceKind::kEntry) return "entry " + std::to_string(source.id);
    return "bytes " + std::to_string(source.from) + " to " +
           std::to_string(source.from + source.length);
  }

  [[noreturn]] void NotAnArchive(const std::string& problem) const {
    throw kuExplained(
        kueInvalidFileFormat(kuSite::Here(),
                             platform::Joined({"cannot apply patch ", patchPath_, ": ", problem})),
        "Patch %s does not make an archive: %s. Nothing was changed.\n", patchPath_,
        problem.c_str());
  }

  [[noreturn]] void Differs(const std::string& part) const {
    throw kuExplained(
        kueInvalidFileFormat(kuSite::Here(), platform::Joined({"cannot apply patch ", patchPath_,
                                                               ": ", part, " differs"})),
        "Patch %s was made for another version of %s: %s differs\n", patchPath_, packPath_,
        part.c_str());
  }

  void Decode(patch::PatchReader& reader, std::uint64_t length,
              std::span<const std::byte> reference) {
    reader.ReadFrame(length, frame_);
    segment_.resize(length);
    if (!codec_.Decompress(frame_, reference, segment_)) {
      reader.Damaged("a frame in it does not decode", kuSite::Here());
    }
  }

  patch::FilePatchInput input_;
  patch::PatchReader reader_;
  const char* patchPath_;
  Pair& old_;
  const char* packPath_;
  patch::SegmentCodec codec_;
  std::uint64_t framesAt_ = 0;  // where the stream's frames start
  // The result's map: the old one again, or the new one loaded.
  arkFileMap newMap_;
  const arkFileMap* resultMap_ = nullptr;
  Bytes chunk_, frame_, segment_, reference_;
};

// Opens the patch, which is read more than once: a regular file only.
platform::File OpenPatch(const char* patchPath) {
  platform::File file = platform::File::OpenRead(patchPath);
  if (file.Size() == platform::File::kUnknownSize) {
    throw kuExplained(
        kueInvalidParam(kuSite::Here(), platform::Failure("cannot apply patch", patchPath,
                                                          "it is not a regular file")),
        "%s is not a regular file: a patch is read more than once.\n", patchPath);
  }
  return file;
}

}  // namespace

namespace {

// Applies the patch to the pair and writes the result to the destination
// pair: the pair itself (in place: its lock files are taken before it is
// read, so the pair read is one version whole), or other files, replaced
// through lock files beside them as the pair is, and the pair read as
// compaction reads it (through the pair reader, unless a destination is a
// source, whose lock files this run then holds).
enum class Into { kThePair, kOtherFiles };
void ApplyPatchTo(const char* fileMapPath, const char* packPath, const char* patchPath,
                  const char* destFileMapPath, const char* destPackPath, Into into, Pair& old) {
  const bool inPlace = into == Into::kThePair;
  platform::File patchFile = OpenPatch(patchPath);
  PatchApplier applier(patchFile, patchPath, old, packPath);
  applier.CheckIntegrity();
  RefuseOneFilePair(destFileMapPath, destPackPath);
  RefuseArkivNames({{destFileMapPath, destPackPath}, {fileMapPath, packPath}}, {patchPath});
  // A destination that is the patch itself would replace the one copy of
  // the patch by half of the new pair: a slip of the user's, never meant.
  for (const char* dest : {destFileMapPath, destPackPath}) {
    if (!platform::SameFile(dest, patchPath)) continue;
    throw kuExplained(kueInvalidParam(kuSite::Here(), platform::Failure("cannot write", dest,
                                                                        "it is the patch applied")),
                      "%s is the patch being applied: name another destination.\n", dest);
  }
  // The result is known to be right only once its last byte is checked, so
  // it is always written beside its destinations and renamed into place:
  // a destination that is no regular file (or a descriptor of this run) is
  // refused.
  ArchiveReplacement destination(destFileMapPath, destPackPath,
                                 ArchiveReplacement::NonRegular::kRefuse);
  destination.TakeLocks();
  const bool locked =
      inPlace || WritesOverASource(fileMapPath, packPath, destFileMapPath, destPackPath);
  LoadPair(old, fileMapPath, packPath, locked ? Locked::kYes : Locked::kNo,
           arkFileMap::Use::kLookUp, MapBytes::kHeld);
  applier.Apply(destination);
}

}  // namespace

int applyPatch(const char* fileMapPath, const char* packPath, const char* patchPath) {
  Pair old;
  return RunAction([&] {
    ApplyPatchTo(fileMapPath, packPath, patchPath, fileMapPath, packPath, Into::kThePair, old);
    std::printf("Updated archive %s and file map %s\n", packPath, fileMapPath);
    return 0;
  });
}

int applyPatch(const char* fileMapPath, const char* packPath, const char* patchPath,
               const char* destFileMapPath, const char* destPackPath) {
  Pair old;
  return RunAction([&] {
    ApplyPatchTo(fileMapPath, packPath, patchPath, destFileMapPath, destPackPath, Into::kOtherFiles,
                 old);
    std::printf("Created archive %s and file map %s\n", destPackPath, destFileMapPath);
    return 0;
  });
}
