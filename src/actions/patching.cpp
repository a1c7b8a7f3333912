#include "actions/patching.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "actions/actionFrame.h"
#include "archive/contentHash.h"
#include "archive/pairLock.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "filemap/layout.h"
#include "patch/format.h"
#include "patch/segment.h"
#include "platform/copy.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "report/progress.h"

namespace {

using patch::Hash;
using Bytes = std::vector<std::byte>;

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::span<const std::byte> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// An archive pair as a patch sees it: the loaded map with the map file's
// own bytes (which the patch hashes and codes), and the open pack.
struct Pair {
  arkFileMap map;
  std::string mapBytes;
  platform::File pack;
  std::uint64_t packSize = 0;
};

// Reads the map file's bytes beside the map loaded from it, and refuses a
// map with bytes after its records (a pack given as a map, say). The bytes
// must be the records loaded: a map replaced in between fails the read.
void ReadMapBytes(const char* path, Pair& pair, kuSite where) {
  RefuseBytesAfterRecords(path, pair.map, where);
  platform::File file = platform::File::OpenRead(path, where);
  if (!file.ReadToEnd(pair.mapBytes)) {
    throw kueReadFile(where, file.ReadFailure(pair.mapBytes.size(), 1));
  }
  const auto count = static_cast<std::uint64_t>(pair.map.GetEntryCount());
  const std::uint64_t records = layout::kMapHeaderSize + count * layout::kMapRecordSize;
  bool same = pair.mapBytes.size() == records;
  const auto* bytes = reinterpret_cast<const unsigned char*>(pair.mapBytes.data());
  for (std::uint64_t i = 0; same && i < count; ++i) {
    const layout::MapRecord record =
        layout::DecodeMapRecord(bytes + layout::kMapHeaderSize + i * layout::kMapRecordSize);
    const arkFileMapEntry& entry = *pair.map.GetEntryAt(static_cast<int>(i));
    same = record.id == entry.GetID() && record.offset == entry.GetOffset() &&
           record.size == entry.GetSize();
  }
  if (!same) {
    throw kueReadFile(
        where, platform::Joined({"cannot read ", path, ": it was replaced while being read"}));
  }
}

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
// count as bytes between entries), and the bytes around them.
std::vector<Piece> PiecesOf(const arkFileMap& map, std::uint64_t packSize) {
  std::vector<int> order;
  for (int i = 0; i < map.GetEntryCount(); ++i) {
    if (map.GetEntryAt(i)->GetSize() > 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const arkFileMapEntry& x = *map.GetEntryAt(a);
    const arkFileMapEntry& y = *map.GetEntryAt(b);
    if (x.GetOffset() != y.GetOffset()) return x.GetOffset() < y.GetOffset();
    return x.GetSize() > y.GetSize();
  });
  std::vector<Piece> pieces;
  std::uint64_t at = 0;
  // Adds the piece from `at` up to `end` (within the pack), if any.
  const auto add = [&pieces, packSize](std::uint64_t& from, std::uint64_t end, int entry) {
    end = std::min(end, packSize);
    if (end > from) pieces.push_back({from, end - from, entry});
    from = std::max(from, end);
  };
  for (const int i : order) {
    const arkFileMapEntry& entry = *map.GetEntryAt(i);
    const std::uint64_t start = entry.GetOffset();
    const std::uint64_t end = start + entry.GetSize();
    if (start < at || end > packSize) {
      add(at, end, -1);
      continue;
    }
    add(at, start, -1);
    add(at, end, i);
  }
  add(at, packSize, -1);
  return pieces;
}

class PatchMaker {
 public:
  PatchMaker(Pair& old, Pair& next, patch::PatchWriter& writer)
      : old_(old), new_(next), writer_(writer) {}

  void Write() {
    patch::Start start;
    start.oldMapSize = old_.mapBytes.size();
    start.oldMapHash = ContentHash::Of(old_.mapBytes.data(), old_.mapBytes.size());
    if (new_.mapBytes != old_.mapBytes) {
      start.mapCoding = patch::MapCoding::kCoded;
      start.newMapSize = new_.mapBytes.size();
      start.newMapHash = ContentHash::Of(new_.mapBytes.data(), new_.mapBytes.size());
    }
    const Hash newPackHash = HashRange(new_.pack, 0, new_.packSize, chunk_, kuSite::Here());
    Plan();
    const std::vector<patch::Source> parts = ReferenceParts();
    writer_.Begin(start);
    if (start.mapCoding == patch::MapCoding::kCoded) WriteMapFrames();
    writer_.PackSize(new_.packSize);
    writer_.Reference(parts, streamLength_);
    for (const patch::Op& op : ops_) writer_.Operation(op);
    WriteStream(parts);
    size_ = writer_.End(newPackHash);
  }

  std::uint64_t Size() const { return size_; }

 private:
  // A run of new bytes that are old pack bytes [from, from + length): one
  // copy operation, with one hash for all of it.
  struct Run {
    bool active = false;
    std::uint64_t from = 0;
    std::uint64_t length = 0;
    int pieces = 0;
    std::uint32_t id = 0;  // when its one piece is that old entry whole
    bool wholeEntry = false;
    ContentHash hash;
  };

  // The operations in new-pack order; new bytes that no copy or fill makes
  // go to the stream, whose parts of the new pack `stream_` lists.
  void Plan() {
    Progress progress(new_.map);
    for (const Piece& piece : PiecesOf(new_.map, new_.packSize)) {
      if (piece.entry >= 0) {
        EntryPiece(piece);
        progress.EntryDone(piece.length);
      } else {
        GapPiece(piece);
      }
    }
    EndRun();
  }

  // The map's residual forms, the new one compressed against the old one.
  void WriteMapFrames() {
    std::string newResidual = new_.mapBytes;
    std::string oldResidual = old_.mapBytes;
    patch::MapResidual(patch::MapResidual::Way::kToResidual).Code(AsWritable(newResidual));
    patch::MapResidual(patch::MapResidual::Way::kToResidual).Code(AsWritable(oldResidual));
    const auto newMap = AsBytes(newResidual);
    const auto oldMap = AsBytes(oldResidual);
    for (std::uint64_t k = 0; k < patch::SegmentCount(newMap.size()); ++k) {
      const patch::Window window = patch::ReferenceWindow(oldMap.size(), newMap.size(), k);
      codec_.Compress(
          newMap.subspan(k * patch::kSegmentSize, patch::SegmentLength(newMap.size(), k)),
          oldMap.subspan(window.from, window.length), frame_);
      writer_.Frame(frame_);
    }
  }

  static std::span<std::byte> AsWritable(std::string& text) {
    return {reinterpret_cast<std::byte*>(text.data()), text.size()};
  }

  // The old bytes the stream is compressed against: the old entries that
  // the new pack does not copy whole, the changed ones (an ID the new map
  // still has) before the removed ones while the limit leaves room, in
  // old-pack order, entries next to each other joined into one part.
  std::vector<patch::Source> ReferenceParts() {
    std::vector<const arkFileMapEntry*> changed, removed;
    for (int i = 0; i < old_.map.GetEntryCount(); ++i) {
      const arkFileMapEntry& entry = *old_.map.GetEntryAt(i);
      if (entry.GetSize() == 0 || copied_.count(entry.GetID()) != 0) continue;
      if (std::uint64_t{entry.GetOffset()} + entry.GetSize() > old_.packSize) continue;
      (new_.map.HasEntryWithID(entry.GetID()) ? changed : removed).push_back(&entry);
    }
    std::vector<const arkFileMapEntry*> chosen;
    std::uint64_t total = 0;
    for (const auto* list : {&changed, &removed}) {
      for (const arkFileMapEntry* entry : *list) {
        if (entry->GetSize() > patch::kReferenceLimit - total) continue;
        total += entry->GetSize();
        chosen.push_back(entry);
      }
    }
    std::sort(chosen.begin(), chosen.end(), [](const arkFileMapEntry* a, const arkFileMapEntry* b) {
      return a->GetOffset() < b->GetOffset();
    });
    std::vector<patch::Source> parts;
    for (const arkFileMapEntry* entry : chosen) {
      const std::uint64_t from = entry->GetOffset();
      const std::uint64_t end = from + entry->GetSize();
      // An entry a lead block or less after the part before joins it, the
      // bytes between counted against the limit.
      if (!parts.empty()) {
        patch::Source& last = parts.back();
        const std::uint64_t lastEnd = last.from + last.length;
        if (from >= lastEnd && from - lastEnd <= layout::kLeadBlockSize &&
            from - lastEnd <= patch::kReferenceLimit - total) {
          total += from - lastEnd;
          last.length = end - last.from;
          continue;
        }
      }
      parts.push_back({patch::SourceKind::kRange, 0, from, entry->GetSize(), {}});
    }
    for (patch::Source& part : parts) {
      part.hash = HashRange(old_.pack, part.from, part.length, chunk_, kuSite::Here());
    }
    return parts;
  }

  // The stream's segments, each compressed against the whole reference.
  void WriteStream(const std::vector<patch::Source>& parts) {
    reference_.resize(std::accumulate(
        parts.begin(), parts.end(), std::uint64_t{0},
        [](std::uint64_t sum, const patch::Source& part) { return sum + part.length; }));
    std::uint64_t at = 0;
    for (const patch::Source& part : parts) {
      ReadExactly(old_.pack, part.from, std::span<std::byte>(reference_.data() + at, part.length),
                  kuSite::Here());
      at += part.length;
    }
    chunk_.resize(kChunk);
    std::size_t next = 0;        // the stream's part of the new pack being read
    std::uint64_t nextDone = 0;  // how much of it is read
    for (std::uint64_t k = 0; k < patch::SegmentCount(streamLength_); ++k) {
      const std::uint64_t length = patch::SegmentLength(streamLength_, k);
      frame_.clear();
      codec_.Begin(length, reference_);
      for (std::uint64_t fed = 0; fed < length;) {
        const Piece& piece = stream_[next];
        const auto size = static_cast<std::size_t>(
            std::min({piece.length - nextDone, length - fed, std::uint64_t{kChunk}}));
        const std::span<std::byte> part(chunk_.data(), size);
        ReadExactly(new_.pack, piece.from + nextDone, part, kuSite::Here());
        fed += size;
        nextDone += size;
        if (nextDone == piece.length) {
          ++next;
          nextDone = 0;
        }
        codec_.Feed(part, frame_, fed == length);
      }
      writer_.Frame(frame_);
    }
  }

  // Whether old [oldFrom, +length) holds the new pack's bytes of `piece`,
  // feeding the old bytes to `hash` as they are compared.
  bool OldHolds(std::uint64_t oldFrom, const Piece& piece, ContentHash& hash) {
    if (oldFrom > old_.packSize || piece.length > old_.packSize - oldFrom) return false;
    other_.resize(kChunk);
    bool same = true;
    std::uint64_t done = 0;
    ForEachChunk(new_.pack, piece.from, piece.length, chunk_, kuSite::Here(),
                 [&](std::span<const std::byte> part) {
                   if (!same) return;
                   const std::span<std::byte> oldPart(other_.data(), part.size());
                   ReadExactly(old_.pack, oldFrom + done, oldPart, kuSite::Here());
                   same = std::memcmp(oldPart.data(), part.data(), part.size()) == 0;
                   hash.Update(oldPart.data(), oldPart.size());
                   done += part.size();
                 });
    return same;
  }

  // Extends the run, or starts one, with old [oldFrom, +length) when it holds
  // the piece's bytes.
  bool TryCopy(std::uint64_t oldFrom, const Piece& piece, const arkFileMapEntry* oldEntry) {
    const bool continues = run_.active && run_.from + run_.length == oldFrom;
    ContentHash hash = continues ? run_.hash : ContentHash();
    if (!OldHolds(oldFrom, piece, hash)) return false;
    if (!continues) {
      EndRun();
      run_.active = true;
      run_.from = oldFrom;
      run_.length = 0;
      run_.pieces = 0;
    }
    run_.hash = hash;
    run_.length += piece.length;
    run_.pieces += 1;
    run_.wholeEntry = run_.pieces == 1 && oldEntry != nullptr;
    if (oldEntry != nullptr) {
      run_.id = oldEntry->GetID();
      copied_.insert(oldEntry->GetID());
    }
    return true;
  }

  void EndRun() {
    if (!run_.active) return;
    patch::Op op;
    op.kind = patch::OpKind::kCopy;
    op.source.kind = run_.wholeEntry ? patch::SourceKind::kEntry : patch::SourceKind::kRange;
    op.source.id = run_.id;
    op.source.from = run_.from;
    op.source.length = op.length = run_.length;
    op.source.hash = run_.hash.Final();
    ops_.push_back(op);
    run_.active = false;
  }

  // The old entry with this ID when its data can serve as a source.
  const arkFileMapEntry* OldEntry(std::uint32_t id) const {
    const arkFileMapEntry* entry = old_.map.GetEntryWithID(id);
    if (entry == nullptr || entry->GetSize() == 0) return nullptr;
    if (std::uint64_t{entry->GetOffset()} + entry->GetSize() > old_.packSize) return nullptr;
    return entry;
  }

  void EntryPiece(const Piece& piece) {
    const arkFileMapEntry& entry = *new_.map.GetEntryAt(piece.entry);
    const arkFileMapEntry* oldEntry = OldEntry(entry.GetID());
    if (oldEntry != nullptr && oldEntry->GetSize() == piece.length &&
        TryCopy(oldEntry->GetOffset(), piece, oldEntry)) {
      return;
    }
    EndRun();
    ToStream(piece);
  }

  void GapPiece(const Piece& piece) {
    if (run_.active && TryCopy(run_.from + run_.length, piece, nullptr)) return;
    if (const std::optional<unsigned char> fill = FillByte(piece)) {
      EndRun();
      patch::Op op;
      op.kind = patch::OpKind::kFill;
      op.length = piece.length;
      op.fill = *fill;
      ops_.push_back(op);
      return;
    }
    if (TryCopy(piece.from, piece, nullptr)) return;
    EndRun();
    ToStream(piece);
  }

  std::optional<unsigned char> FillByte(const Piece& piece) {
    bool uniform = true;
    std::byte first{};
    bool seen = false;
    ForEachChunk(new_.pack, piece.from, piece.length, chunk_, kuSite::Here(),
                 [&](std::span<const std::byte> part) {
                   if (!seen) first = part[0];
                   seen = true;
                   // Uniform when every byte equals the one after it.
                   uniform = uniform && part[0] == first &&
                             std::memcmp(part.data(), part.data() + 1, part.size() - 1) == 0;
                 });
    if (!uniform) return std::nullopt;
    return static_cast<unsigned char>(first);
  }

  // The piece's bytes go to the stream: one data operation for pieces next
  // to each other.
  void ToStream(const Piece& piece) {
    if (!ops_.empty() && ops_.back().kind == patch::OpKind::kData) {
      ops_.back().length += piece.length;
    } else {
      patch::Op op;
      op.kind = patch::OpKind::kData;
      op.length = piece.length;
      ops_.push_back(op);
    }
    stream_.push_back(piece);
    streamLength_ += piece.length;
  }

  Pair& old_;
  Pair& new_;
  patch::PatchWriter& writer_;
  patch::SegmentCodec codec_;
  Run run_;
  std::vector<patch::Op> ops_;
  std::vector<Piece> stream_;
  std::uint64_t streamLength_ = 0;
  std::unordered_set<std::uint32_t> copied_;
  Bytes chunk_, other_, reference_, frame_;
  std::uint64_t size_ = 0;
};

// How the entries changed, by ID and bytes, for the summary line.
struct Counts {
  std::uint64_t kept = 0, changed = 0, added = 0, removed = 0;
};

Counts CountChanges(Pair& old, Pair& next) {
  Counts counts;
  Bytes chunk, other;
  for (int i = 0; i < next.map.GetEntryCount(); ++i) {
    const arkFileMapEntry& entry = *next.map.GetEntryAt(i);
    const arkFileMapEntry* before = old.map.GetEntryWithID(entry.GetID());
    if (before == nullptr) {
      ++counts.added;
      continue;
    }
    bool same = before->GetSize() == entry.GetSize();
    const bool readable = std::uint64_t{before->GetOffset()} + before->GetSize() <= old.packSize &&
                          std::uint64_t{entry.GetOffset()} + entry.GetSize() <= next.packSize;
    if (same && entry.GetSize() > 0) {
      same = readable;
      std::uint64_t done = 0;
      other.resize(kChunk);
      if (readable) {
        ForEachChunk(next.pack, entry.GetOffset(), entry.GetSize(), chunk, kuSite::Here(),
                     [&](std::span<const std::byte> part) {
                       if (!same) return;
                       const std::span<std::byte> oldPart(other.data(), part.size());
                       ReadExactly(old.pack, before->GetOffset() + done, oldPart, kuSite::Here());
                       same = std::memcmp(oldPart.data(), part.data(), part.size()) == 0;
                       done += part.size();
                     });
      }
    }
    ++(same ? counts.kept : counts.changed);
  }
  for (int i = 0; i < old.map.GetEntryCount(); ++i) {
    if (!next.map.HasEntryWithID(old.map.GetEntryAt(i)->GetID())) ++counts.removed;
  }
  return counts;
}

// Whether this run holds the lock files of the pair it reads.
enum class Locked { kNo, kYes };

// Reads a pair with the map's bytes: through the one pair reader, or, when
// this run holds its lock files (so that no rewrite can replace it
// meanwhile, and its own lock file beside the pack is no sign of a pair
// caught between a rewrite's renames), directly.
void LoadPair(Pair& pair, const char* mapPath, const char* packPath, Locked locked) {
  if (locked == Locked::kYes) {
    pair.map.ReadFromFile(mapPath);
    pair.pack = platform::File::OpenRead(packPath);
  } else {
    pair.pack = ReadPair(pair.map, mapPath, packPath, [](const arkFileMap&) { return true; });
  }
  ReadMapBytes(mapPath, pair, kuSite::Here());
  pair.packSize = PackSize(pair.pack, kuSite::Here());
}

// Where the patch goes: a temporary beside the patch path, renamed over it
// once complete, or the path itself when it is a device or a pipe.
class PatchOutput {
 public:
  explicit PatchOutput(const char* path) : path_(path) {}

  platform::File& Open() {
    if (platform::KindOf(path_) == platform::FileKind::kOther) {
      direct_ = platform::File::OpenWrite(path_);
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
    LoadPair(old, oldMapPath, oldPackPath, Locked::kNo);
    LoadPair(next, newMapPath, newPackPath, Locked::kNo);
    PatchOutput output(patchPath);
    platform::File& file = output.Open();
    platform::BufferedWriter buffered(file);
    patch::PatchWriter writer(buffered);
    PatchMaker maker(old, next, writer);
    maker.Write();
    buffered.Flush();
    const Counts counts = CountChanges(old, next);
    old.pack = platform::File();
    next.pack = platform::File();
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
  // outputs and commits it.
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

  // Writes the new pair; raises before anything is committed when the
  // result's hashes are not the patch's.
  void Write(platform::File& mapFile, platform::File& packFile) {
    patch::PatchReader& reader = reader_;
    reader.Rewind();
    const patch::Start start = reader.ReadStart();
    {
      platform::BufferedWriter map(mapFile);
      if (start.mapCoding == patch::MapCoding::kSame) {
        map.Write(old_.mapBytes.data(), old_.mapBytes.size());
      } else {
        ContentHash hash;
        std::string oldResidual = old_.mapBytes;
        patch::MapResidual(patch::MapResidual::Way::kToResidual)
            .Code({reinterpret_cast<std::byte*>(oldResidual.data()), oldResidual.size()});
        const auto oldMap = AsBytes(oldResidual);
        patch::MapResidual restore(patch::MapResidual::Way::kFromResidual);
        for (std::uint64_t k = 0; k < patch::SegmentCount(start.newMapSize); ++k) {
          const patch::Window window = patch::ReferenceWindow(oldMap.size(), start.newMapSize, k);
          Decode(reader, patch::SegmentLength(start.newMapSize, k),
                 oldMap.subspan(window.from, window.length));
          restore.Code(segment_);
          hash.Update(segment_.data(), segment_.size());
          map.Write(segment_.data(), segment_.size());
        }
        if (hash.Final() != start.newMapHash) Differs("the result");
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
    const auto put = [&](std::span<const std::byte> bytes) {
      hash.Update(bytes.data(), bytes.size());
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
// read, so the pair read is one version whole), or other files, written as
// compaction writes its destinations and the pair read as compaction reads
// it (through the pair reader, unless a destination is a source, whose lock
// files this run then holds).
enum class Into { kThePair, kOtherFiles };
void ApplyPatchTo(const char* fileMapPath, const char* packPath, const char* patchPath,
                  const char* destFileMapPath, const char* destPackPath, Into into, Pair& old) {
  const bool inPlace = into == Into::kThePair;
  platform::File patchFile = OpenPatch(patchPath);
  PatchApplier applier(patchFile, patchPath, old, packPath);
  applier.CheckIntegrity();
  RefuseOneFilePair(destFileMapPath, destPackPath);
  ArchiveReplacement destination(destFileMapPath, destPackPath,
                                 inPlace ? ArchiveReplacement::NonRegular::kRefuse
                                         : ArchiveReplacement::NonRegular::kWriteDirectly);
  destination.TakeLocks();
  const bool locked =
      inPlace || WritesOverASource(fileMapPath, packPath, destFileMapPath, destPackPath);
  LoadPair(old, fileMapPath, packPath, locked ? Locked::kYes : Locked::kNo);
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
