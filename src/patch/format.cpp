/*
 * Writes a patch front to back and reads it in the same order, refusing one that breaks the
 * layout. Each byte before the closing hash passes through one function that hashes, writes and
 * counts it. The reader must first check the file against that hash, which also fixes where
 * readable bytes end. Later calls test each part against sizes read before it, so pack size,
 * stream length and operations must be read in that order. A separate coder turns file map offsets
 * into distances from a predicted place and back.
 */
#include "patch/format.h"

#include <algorithm>
#include <cstring>

#include "filemap/layout.h"
#include "patch/segment.h"
#include "platform/failure.h"

namespace patch {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} << 10;
constexpr std::size_t kHashChunk = std::size_t{1} << 20;

// A patch that cannot be used is a file of the wrong format: the line that
// says why stands before the report, the detail on standard error.
[[noreturn]] void Refuse(const std::string& line, const std::string& name, const char* reason,
                         kuSite where) {
  throw kuExplained(
      kueInvalidFileFormat(where, platform::Failure("cannot apply patch", name, reason)), "%s\n",
      line.c_str());
}

}  // namespace

// Step 0 takes the top byte of each half, so high fills bytes 0 to 7 and low bytes 8 to 15,
// whatever the machine's byte order.
void EncodeHash(const Hash& hash, unsigned char* out) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(hash.high >> (56 - 8 * i));
    out[8 + i] = static_cast<unsigned char>(hash.low >> (56 - 8 * i));
  }
}

Hash DecodeHash(const unsigned char* bytes) {
  Hash hash;
  for (int i = 0; i < 8; ++i) {
    hash.high = hash.high << 8 | bytes[i];
    hash.low = hash.low << 8 | bytes[8 + i];
  }
  return hash;
}

// All progress lives in the object, so a call may end inside a record and the next one goes on
// from there. A record's size comes before its offset, and the next prediction is made once both
// are known. The first record is expected at 276, so an offset of 276 codes as 0; with size 100
// the next is expected at 276 + 100 + 268 = 644, and an offset of 650 codes as 6.
void MapResidual::Code(std::span<std::byte> bytes) {
  for (std::byte& item : bytes) {
    const std::uint64_t at = at_++;
    if (at < layout::kMapHeaderSize) continue;
    const std::size_t field = (at - layout::kMapHeaderSize) % layout::kMapRecordSize;
    const auto byte = static_cast<std::uint32_t>(item);
    if (field == 0) {
      // The carry has to be 0 before the low byte of this record's offset, and size_ and offset_
      // are filled by OR, so they must start empty.
      size_ = offset_ = carry_ = 0;
    } else if (field >= layout::kRecordSize && field < layout::kRecordSize + 4) {
      size_ |= byte << 8 * (field - layout::kRecordSize);
    } else if (field >= layout::kRecordOffset && field < layout::kRecordOffset + 4) {
      // Byte by byte, low byte first, with the carry (or borrow) between.
      const std::size_t shift = 8 * (field - layout::kRecordOffset);
      const std::uint32_t predicted = predicted_ >> shift & 0xff;
      std::uint32_t out;
      if (way_ == Way::kToResidual) {
        // For offset 512 and prediction 276 (low bytes 0x00 0x02 and 0x14 0x01), the low byte
        // gives 0xec and borrows 1, the next gives 2 - 1 - 1 = 0, and the residual is 236.
        out = (byte - predicted - carry_) & 0xff;
        carry_ = byte < predicted + carry_ ? 1 : 0;
        offset_ |= byte << shift;
      } else {
        const std::uint32_t sum = byte + predicted + carry_;
        out = sum & 0xff;
        carry_ = sum >> 8;
        // Both ways gather the real offset, here the restored one and above the input, so both
        // predict the same place for the next record.
        offset_ |= out << shift;
      }
      item = static_cast<std::byte>(out);
    } else if (field == layout::kMapRecordSize - 1) {
      predicted_ = static_cast<std::uint32_t>(offset_ + size_ + layout::kLeadBlockSize);
    }
  }
}

// Seven bits leave per round, with the top bit set while more follow: 300 becomes 0xac 0x02. The
// largest values need 10 bytes at `out`. A last byte of 0 occurs only for the value 0, as the
// reader demands.
std::size_t EncodeVarint(std::uint64_t value, unsigned char* out) {
  std::size_t size = 0;
  while (value >= 0x80) {
    out[size++] = static_cast<unsigned char>(value | 0x80);
    value >>= 7;
  }
  out[size++] = static_cast<unsigned char>(value);
  return size;
}

// Everything but the patch's own hash has to go through here; bytes written straight to out_ would
// be missing from that hash, and the reader would refuse the patch.
void PatchWriter::Put(const void* data, std::size_t size, kuSite where) {
  hasher_.Update(data, size);
  out_.Write(data, size, where);
  size_ += size;
}

void PatchWriter::PutVarint(std::uint64_t value, kuSite where) {
  unsigned char bytes[kMaxVarintSize];
  Put(bytes, EncodeVarint(value, bytes), where);
}

void PatchWriter::PutHash(const Hash& hash, kuSite where) {
  unsigned char bytes[kHashSize];
  EncodeHash(hash, bytes);
  Put(bytes, sizeof bytes, where);
}

void PatchWriter::PutSource(const Source& source, kuSite where) {
  const auto kind = static_cast<unsigned char>(source.kind);
  Put(&kind, 1, where);
  PutVarint(source.kind == SourceKind::kEntry ? source.id : source.from, where);
  PutVarint(source.length, where);
  PutHash(source.hash, where);
}

void PatchWriter::Begin(const Start& start, kuSite where) {
  Put(kMagic.data(), kMagic.size(), where);
  Put(&kVersion, 1, where);
  PutVarint(start.oldMapSize, where);
  PutHash(start.oldMapHash, where);
  const auto coding = static_cast<unsigned char>(start.mapCoding);
  Put(&coding, 1, where);
  if (start.mapCoding == MapCoding::kCoded) {
    PutVarint(start.newMapSize, where);
    PutHash(start.newMapHash, where);
  }
}

void PatchWriter::PackSize(std::uint64_t newPackSize, kuSite where) {
  PutVarint(newPackSize, where);
}

void PatchWriter::ReferenceCount(std::uint64_t count, kuSite where) { PutVarint(count, where); }

void PatchWriter::ReferencePart(const Source& part, kuSite where) {
  // Parts are always ranges of the old pack, so no kind byte is written.
  PutVarint(part.from, where);
  PutVarint(part.length, where);
  PutHash(part.hash, where);
}

void PatchWriter::StreamLength(std::uint64_t streamLength, kuSite where) {
  PutVarint(streamLength, where);
}

void PatchWriter::Operation(const Op& op, kuSite where) {
  const auto kind = static_cast<unsigned char>(op.kind);
  Put(&kind, 1, where);
  switch (op.kind) {
    case OpKind::kCopy:
      // The length goes out inside the source; op.length isn't written for a copy.
      PutSource(op.source, where);
      break;
    case OpKind::kData:
      PutVarint(op.length, where);
      break;
    case OpKind::kFill:
      PutVarint(op.length, where);
      Put(&op.fill, 1, where);
      break;
  }
}

void PatchWriter::Frame(std::span<const std::byte> frame, kuSite where) {
  PutVarint(frame.size(), where);
  Put(frame.data(), frame.size(), where);
}

std::uint64_t PatchWriter::End(const Hash& newPackHash, kuSite where) {
  PutHash(newPackHash, where);
  unsigned char own[kHashSize];
  EncodeHash(hasher_.Final(), own);
  // Goes around Put(), since the hash can't cover itself; size_ therefore lacks these 16 bytes and
  // they are added below.
  out_.Write(own, sizeof own, where);
  return size_ + sizeof own;
}

std::size_t FilePatchInput::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  const std::size_t got = file_.ReadAt(offset, buffer, size);
  // A short read is a failure only if the whole range lay inside the file as opened; otherwise the
  // smaller count is returned. The subtraction avoids an overflow that offset + size could have.
  if (got < size && offset < size_ && size <= size_ - offset) {
    throw kueReadFile(where_, file_.ReadFailure(offset, size));
  }
  return got;
}

std::size_t MemoryPatchInput::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
  std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}

PatchReader::PatchReader(PatchInput& input, std::string name)
    : input_(input), name_(std::move(name)) {}

void PatchReader::Damaged(const char* what, kuSite where) const {
  Refuse("Patch " + name_ + " is damaged: " + what + ".", name_, "it is damaged", where);
}

// Must run before any field is read, because it sets end_, from which the later bounds checks
// subtract. The order of the tests picks the message: a file holding just the four magic bytes
// passes the first, skips the version test and is refused as cut short.
void PatchReader::CheckIntegrity(kuSite where) {
  const std::uint64_t size = input_.Size();
  unsigned char lead[kLeadSize] = {};
  const std::size_t got = input_.ReadAt(0, lead, sizeof lead);
  if (got < kMagic.size() || std::memcmp(lead, kMagic.data(), kMagic.size()) != 0) {
    Refuse(name_ + " is not a patch: it does not start with \"AKPT\".", name_, "it is not a patch",
           where);
  }
  if (got == sizeof lead && lead[kMagic.size()] != kVersion) {
    Refuse("Patch " + name_ + " has version " + std::to_string(lead[kMagic.size()]) +
               ", which this arkiv cannot read: it reads version " + std::to_string(kVersion) + ".",
           name_, "its version is unknown", where);
  }
  const std::string cutShort =
      "Patch " + name_ + " is damaged or cut short: its bytes do not match its own hash.";
  if (size == platform::File::kUnknownSize || size < kSmallestPatch) {
    Refuse(cutShort, name_, "it is damaged or cut short", where);
  }
  // At least 21 bytes are known to be there (5 of lead, 16 of hash), so this can't wrap, and chunk
  // is never empty, which the loop needs in order to advance.
  end_ = size - kHashSize;
  ContentHash hasher;
  std::vector<unsigned char> chunk(
      static_cast<std::size_t>(std::min<std::uint64_t>(end_, kHashChunk)));
  for (std::uint64_t at = 0; at < end_;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end_ - at));
    if (input_.ReadAt(at, chunk.data(), want) != want) {
      Refuse(cutShort, name_, "it is damaged or cut short", where);
    }
    hasher.Update(chunk.data(), want);
    at += want;
  }
  unsigned char stored[kHashSize];
  if (input_.ReadAt(end_, stored, sizeof stored) != sizeof stored ||
      DecodeHash(stored) != hasher.Final()) {
    Refuse(cutShort, name_, "it is damaged or cut short", where);
  }
  position_ = kLeadSize;
}

void PatchReader::Bytes(void* out, std::size_t size, kuSite where) {
  if (size > end_ - position_) Damaged("it ends inside an operation", where);
  auto* bytes = static_cast<unsigned char*>(out);
  // Large runs (frames) are read straight into place.
  if (size > kReadChunk) {
    if (input_.ReadAt(position_, bytes, size) != size) Damaged("it could not be read whole", where);
    position_ += size;
    return;
  }
  // A position on either side of the buffered bytes, after a skip or a move back, causes a refill
  // from position_. The fresh buffer covers the whole request, as size is at most kReadChunk and
  // that many bytes are known to remain.
  if (position_ < bufferStart_ || position_ + size > bufferStart_ + buffer_.size()) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, end_ - position_)));
    bufferStart_ = position_;
    if (input_.ReadAt(position_, buffer_.data(), buffer_.size()) != buffer_.size()) {
      Damaged("it could not be read whole", where);
    }
  }
  std::memcpy(bytes, buffer_.data() + (position_ - bufferStart_), size);
  position_ += size;
}

Hash PatchReader::ReadHash(kuSite where) {
  unsigned char bytes[kHashSize];
  Bytes(bytes, sizeof bytes, where);
  return DecodeHash(bytes);
}

unsigned char PatchReader::Byte(kuSite where) {
  unsigned char byte;
  Bytes(&byte, 1, where);
  return byte;
}

// Undoes EncodeVarint(): 0xac 0x02 gives 44 + (2 << 7) = 300. Longer spellings, such as 0x80 0x00
// for 0, are refused, so each number has one encoding.
std::uint64_t PatchReader::Varint(kuSite where) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char byte = Byte(where);
    const std::uint64_t bits = byte & 0x7f;
    // Nine bytes fill 63 bits, so the tenth may add one bit only.
    if (shift == 63 && bits > 1) Damaged("a number in it is too large", where);
    value |= bits << shift;
    if ((byte & 0x80) == 0) {
      // The shortest form only: no high byte that adds nothing.
      if (shift > 0 && bits == 0) Damaged("a number in it is not in its shortest form", where);
      return value;
    }
    // Another byte would mean a shift by 70, which is undefined for a 64-bit value.
    if (shift == 63) Damaged("a number in it is too large", where);
  }
}

Source PatchReader::ReadSource(kuSite where) {
  Source source;
  const unsigned char kind = Byte(where);
  if (kind > static_cast<unsigned char>(SourceKind::kRange)) {
    Damaged("it names a source of an unknown kind", where);
  }
  source.kind = static_cast<SourceKind>(kind);
  const std::uint64_t first = Varint(where);
  if (source.kind == SourceKind::kEntry) {
    if (first > UINT32_MAX) Damaged("it names an entry ID past 32 bits", where);
    source.id = static_cast<std::uint32_t>(first);
  } else {
    source.from = first;
  }
  source.length = Varint(where);
  if (source.kind == SourceKind::kRange && source.length > UINT64_MAX - source.from) {
    Damaged("it names a range past the end of any file", where);
  }
  source.hash = ReadHash(where);
  return source;
}

Start PatchReader::ReadStart(kuSite where) {
  Start start;
  start.oldMapSize = Varint(where);
  start.oldMapHash = ReadHash(where);
  const unsigned char coding = Byte(where);
  if (coding > static_cast<unsigned char>(MapCoding::kCoded)) {
    Damaged("its file map is coded in an unknown way", where);
  }
  start.mapCoding = static_cast<MapCoding>(coding);
  if (start.mapCoding == MapCoding::kCoded) {
    start.newMapSize = Varint(where);
    start.newMapHash = ReadHash(where);
  }
  return start;
}

std::uint64_t PatchReader::ReadPackSize(kuSite where) {
  packSize_ = Varint(where);
  packDone_ = 0;
  return packSize_;
}

// The fewest bytes a reference part takes: two one-byte numbers and a hash.
constexpr std::uint64_t kSmallestPart = 2 + kHashSize;

std::uint64_t PatchReader::ReadReferenceCount(kuSite where) {
  const std::uint64_t count = Varint(where);
  // Bounds the count by the bytes left before the caller acts on it: 1800 bytes have room for at
  // most 100 parts of 18.
  if (count > (end_ - position_) / kSmallestPart) Damaged("it ends inside its reference", where);
  referenceLength_ = 0;
  return count;
}

Source PatchReader::ReadReferencePart(kuSite where) {
  Source part;
  part.from = Varint(where);
  part.length = Varint(where);
  if (part.length == 0) Damaged("it holds an empty part of its reference", where);
  if (part.length > UINT64_MAX - part.from)
    Damaged("it names a range past the end of any file", where);
  // referenceLength_ stays within the limit from part to part, so neither this difference nor the
  // sum below can wrap.
  if (part.length > kReferenceLimit - referenceLength_) {
    Damaged("its reference is larger than a patch's reference may be", where);
  }
  referenceLength_ += part.length;
  part.hash = ReadHash(where);
  return part;
}

std::uint64_t PatchReader::ReadStreamLength(kuSite where) {
  streamLength_ = Varint(where);
  streamDone_ = 0;
  if (streamLength_ > packSize_) Damaged("its stream is longer than the new pack file", where);
  return streamLength_;
}

bool PatchReader::NextOp(Op& op, kuSite where) {
  // No count of operations is stored; reaching the pack's size is the end mark. An empty pack
  // therefore ends here on the first call.
  if (packDone_ == packSize_) {
    if (streamDone_ != streamLength_) {
      Damaged("its operations take other bytes than its stream holds", where);
    }
    return false;
  }
  op = Op{};
  const unsigned char kind = Byte(where);
  if (kind < static_cast<unsigned char>(OpKind::kCopy) ||
      kind > static_cast<unsigned char>(OpKind::kFill)) {
    Damaged("it holds an operation of an unknown kind", where);
  }
  op.kind = static_cast<OpKind>(kind);
  switch (op.kind) {
    case OpKind::kCopy:
      op.source = ReadSource(where);
      op.length = op.source.length;
      break;
    case OpKind::kData:
      op.length = Varint(where);
      if (op.length > streamLength_ - streamDone_) {
        Damaged("its operations take other bytes than its stream holds", where);
      }
      streamDone_ += op.length;
      break;
    case OpKind::kFill:
      op.length = Varint(where);
      op.fill = Byte(where);
      break;
  }
  // An empty operation would bring packDone_ no closer to packSize_.
  if (op.length == 0) Damaged("it holds an operation that makes no bytes", where);
  // With 900 of 1000 bytes made, a fill of 200 is refused. packDone_ can thus reach packSize_ but
  // not pass it, which the equality test at the top relies on.
  if (op.length > packSize_ - packDone_) {
    Damaged("its operations make more bytes than the new pack file holds", where);
  }
  packDone_ += op.length;
  return true;
}

// Limits the size before ReadFrame() allocates by it: to FrameBound() for the segment's length,
// and to the bytes the patch still has.
std::size_t PatchReader::FrameSize(std::uint64_t length, kuSite where) {
  const std::uint64_t size = Varint(where);
  if (size == 0 || size > FrameBound(length))
    Damaged("it holds a frame of an impossible size", where);
  if (size > end_ - position_) Damaged("it ends inside a frame", where);
  return static_cast<std::size_t>(size);
}

void PatchReader::ReadFrame(std::uint64_t length, std::vector<std::byte>& frame, kuSite where) {
  frame.resize(FrameSize(length, where));
  Bytes(frame.data(), frame.size(), where);
}

void PatchReader::SkipFrame(std::uint64_t length, kuSite where) {
  // Only the position moves; Bytes() refills later if it has left the buffer.
  position_ += FrameSize(length, where);
}

Hash PatchReader::Finish(kuSite where) {
  const Hash hash = ReadHash(where);
  // end_ excludes the patch's own hash, so a well-formed patch stands exactly there once the new
  // pack's hash is read.
  if (position_ != end_) Damaged("bytes follow its last operation", where);
  return hash;
}

}  // namespace patch
