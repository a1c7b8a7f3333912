#pragma once

// The patch file that makePatch writes and applyPatch reads, one layout for
// both (the README shows it as a table). Numbers are unsigned LEB128
// varints (7 bits a byte, low bits first, the shortest form only); hashes
// are XXH3-128 in canonical byte order.
//
//   magic "AKPT" | version (2)
//   old map:  size | hash
//   new map:  coding: 0 = the old map's bytes again
//                     1 = size | hash | its frames: the new map's residual
//                         form compressed against the old map's (below)
//   new pack: size
//   reference: count | parts: from | length | hash    old pack bytes, joined
//   stream:   length
//   operations, in new-pack order, until their lengths add up to the new
//   pack's size:
//     1 copy:  source                          the source's bytes
//     2 data:  length                          the stream's next bytes
//     3 fill:  length | byte                   one byte value, repeated (lead blocks, gaps)
//   source:   0 | id | length | hash            an old entry, found by ID in the old map
//             1 | from | length | hash          old pack bytes [from, from + length)
//   stream frames: the stream, compressed against the reference
//   new pack: hash
//   patch:    hash of every byte before it
//
// The stream holds every new byte that no copy or fill makes, in pack
// order, as one run: new entries compress against each other as well as
// against the reference, which is at most kReferenceLimit bytes of old data
// (the old entries the new pack does not keep as they were).
//
// Frames: the bytes are cut into segments (patch/segment.h); per segment its
// frame's size, then the frame. Lengths of operations and reference parts
// are never 0, and the data operations take exactly the stream's length.
//
// A map's residual form: its bytes with each record's offset replaced by
// its distance (modulo 2^32) from where a pack written in map order would
// put it, right after the record before and a lead block; so a map whose
// entries all moved by a size change codes as the few records that changed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/contentHash.h"
#include "filemap/layout.h"
#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"

namespace patch {

// An XXH3-128 digest; a patch holds it as 16 bytes, high half first, each
// half big-endian (the canonical form).
using Hash = ContentHash::Digest;

constexpr std::array<unsigned char, 4> kMagic = {'A', 'K', 'P', 'T'};
constexpr unsigned char kVersion = 2;
constexpr std::size_t kLeadSize = kMagic.size() + 1;
constexpr std::size_t kHashSize = 16;
constexpr std::size_t kSmallestPatch = kLeadSize + kHashSize;
constexpr std::size_t kMaxVarintSize = 10;

enum class MapCoding : unsigned char { kSame = 0, kCoded = 1 };
enum class OpKind : unsigned char { kCopy = 1, kData = 2, kFill = 3 };
enum class SourceKind : unsigned char { kEntry = 0, kRange = 1 };

// Old bytes that an operation reads: an old entry (its offset comes from the
// old map) or a range of the old pack.
struct Source {
  SourceKind kind = SourceKind::kRange;
  std::uint32_t id = 0;    // kEntry
  std::uint64_t from = 0;  // kRange
  std::uint64_t length = 0;
  Hash hash{};
};

struct Op {
  OpKind kind = OpKind::kData;
  Source source;             // kCopy
  std::uint64_t length = 0;  // the new bytes it makes (kCopy: the source's length)
  unsigned char fill = 0;    // kFill
};

// Everything before the operations.
struct Start {
  std::uint64_t oldMapSize = 0;
  Hash oldMapHash{};
  MapCoding mapCoding = MapCoding::kSame;
  std::uint64_t newMapSize = 0;  // kCoded
  Hash newMapHash{};             // kCoded
  std::uint64_t newPackSize = 0;
};

// The 16 bytes of a digest, and the digest of 16 bytes.
void EncodeHash(const Hash& hash, unsigned char* out);
Hash DecodeHash(const unsigned char* bytes);

// Turns a map's bytes into their residual form or back, in place, a part
// at a time in file order (a record may be split between parts). Any bytes
// are accepted: the way back restores exactly what the way there made.
class MapResidual {
 public:
  enum class Way { kToResidual, kFromResidual };
  explicit MapResidual(Way way) : way_(way) {}
  void Code(std::span<std::byte> bytes);

 private:
  Way way_;
  std::uint64_t at_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t carry_ = 0;
  std::uint32_t predicted_ = layout::kFirstDataOffset;
};

// Appends the varint of `value` to `out`; returns its length.
std::size_t EncodeVarint(std::uint64_t value, unsigned char* out);

// Writes a patch in order: Begin, the map's frames (when coded), PackSize,
// the reference's parts, the stream's length, the operations, the stream's
// frames, End. Everything goes through
// `out`, whose file is written in order and never sought, so a pipe serves.
class PatchWriter {
 public:
  explicit PatchWriter(platform::BufferedWriter& out) : out_(out) {}
  // Writes the lead and the start up to the new pack's size, which follows
  // the map's frames.
  void Begin(const Start& start, kuSite where = kuSite::Here());
  // After the map's frames.
  void PackSize(std::uint64_t newPackSize, kuSite where = kuSite::Here());
  // The reference's parts (old pack ranges): their count, then each part,
  // then the stream's length. A part at a time, since millions of small
  // parts need not be held together.
  void ReferenceCount(std::uint64_t count, kuSite where = kuSite::Here());
  void ReferencePart(const Source& part, kuSite where = kuSite::Here());
  void StreamLength(std::uint64_t streamLength, kuSite where = kuSite::Here());
  void Operation(const Op& op, kuSite where = kuSite::Here());
  void Frame(std::span<const std::byte> frame, kuSite where = kuSite::Here());
  // Writes the new pack's hash and the patch's own; returns the patch's size.
  std::uint64_t End(const Hash& newPackHash, kuSite where = kuSite::Here());

 private:
  void Put(const void* data, std::size_t size, kuSite where);
  void PutVarint(std::uint64_t value, kuSite where);
  void PutSource(const Source& source, kuSite where);
  void PutHash(const Hash& hash, kuSite where);

  platform::BufferedWriter& out_;
  ContentHash hasher_;
  std::uint64_t size_ = 0;
};

// Where a patch's bytes come from: a file, or memory (the fuzz target).
class PatchInput {
 public:
  virtual ~PatchInput() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills `size` bytes from `offset` unless the input ends first; returns
  // how many arrived.
  virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// A patch file: a read that fails, or ends before the length the file had
// when it was opened, raises kueReadFile at `where` (the patch is not
// damaged; it could not be read).
class FilePatchInput : public PatchInput {
 public:
  FilePatchInput(platform::File& file, kuSite where)
      : file_(file), size_(file.Size()), where_(where) {}
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

 private:
  platform::File& file_;
  std::uint64_t size_;
  kuSite where_;
};

class MemoryPatchInput : public PatchInput {
 public:
  explicit MemoryPatchInput(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

 private:
  std::span<const std::byte> bytes_;
};

// Reads a patch in the order it was written. Every refusal raises
// kueInvalidFileFormat at the caller's site, explained by one line that
// names the patch (`name`) and says what is wrong.
//
// CheckIntegrity() comes first: the lead and the patch's own hash, over
// the whole input. The rest checks the structure as it goes: varints in
// their shortest form, known kinds, no operation or reference part of
// length 0, a reference within its limit, operations that end exactly at
// the new pack's size and take exactly the stream's length, frames no larger than their
// bound and no read past the end; Finish() checks that nothing follows.
class PatchReader {
 public:
  PatchReader(PatchInput& input, std::string name);

  void CheckIntegrity(kuSite where = kuSite::Here());
  // Back to the first byte after the lead, to read the patch once more
  // (after CheckIntegrity()).
  void Rewind() {
    position_ = kLeadSize;
    buffer_.clear();
    bufferStart_ = 0;
  }
  // Reads up to and including the map's coding (and size and hash). For a
  // coded map, the map's frames follow, then PackSize().
  Start ReadStart(kuSite where = kuSite::Here());
  std::uint64_t ReadPackSize(kuSite where = kuSite::Here());
  // The number of the reference's parts, then each part (kRange), then the
  // stream's length. The parts add up to at most kReferenceLimit bytes.
  std::uint64_t ReadReferenceCount(kuSite where = kuSite::Here());
  Source ReadReferencePart(kuSite where = kuSite::Here());
  std::uint64_t ReadStreamLength(kuSite where = kuSite::Here());
  // The next operation; false once the operations have reached the new
  // pack's size (and then their data has taken the whole stream). The
  // stream's frames follow.
  bool NextOp(Op& op, kuSite where = kuSite::Here());
  // The frame of the next segment, which makes `length` bytes, into `frame`.
  void ReadFrame(std::uint64_t length, std::vector<std::byte>& frame,
                 kuSite where = kuSite::Here());
  void SkipFrame(std::uint64_t length, kuSite where = kuSite::Here());
  // Reads the new pack's hash and checks that only the patch's own follows.
  Hash Finish(kuSite where = kuSite::Here());

  const std::string& Name() const { return name_; }
  // Where the next read starts; a copy of the reader moved to a position
  // it has read past before reads from there on its own.
  std::uint64_t Position() const { return position_; }
  void MoveTo(std::uint64_t position) { position_ = position; }

  // Raises the refusal "Patch <name> is damaged: <what>.".
  [[noreturn]] void Damaged(const char* what, kuSite where) const;

 private:
  std::uint64_t Varint(kuSite where);
  unsigned char Byte(kuSite where);
  void Bytes(void* out, std::size_t size, kuSite where);
  Hash ReadHash(kuSite where);
  Source ReadSource(kuSite where);
  std::size_t FrameSize(std::uint64_t length, kuSite where);

  PatchInput& input_;
  std::string name_;
  std::uint64_t position_ = kLeadSize;
  std::uint64_t end_ = 0;  // where the patch's own hash starts
  std::uint64_t packSize_ = 0;
  std::uint64_t packDone_ = 0;
  std::uint64_t referenceLength_ = 0;
  std::uint64_t streamLength_ = 0;
  std::uint64_t streamDone_ = 0;
  std::vector<unsigned char> buffer_;
  std::uint64_t bufferStart_ = 0;
};

}  // namespace patch
