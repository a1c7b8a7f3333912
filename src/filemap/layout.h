#pragma once

// Byte layouts of the two archive files. Every number in both files is an
// unsigned 32-bit little-endian value with no gaps between fields.
//
// File map (.hf): map header, then one map record per entry.
//   header:  magic (16) | entry count
//   record:  first value (1) | size | second size | id | offset | last value (0)
// Pack file (.pf), as arkiv writes it: pack header {16, 0}, then per entry a
// lead block of 268 spaces followed by the entry's data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace layout {

inline std::uint32_t LoadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreU32(unsigned char* p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

constexpr std::uint32_t kMagic = 16;
constexpr std::uint32_t kFirstValue = 1;
constexpr std::uint32_t kLastValue = 0;
constexpr std::uint32_t kPackSecondValue = 0;
constexpr unsigned char kLeadByte = 0x20;

constexpr std::size_t kFieldSize = 4;
constexpr std::size_t kMapHeaderSize = 2 * kFieldSize;
constexpr std::size_t kPackHeaderSize = 2 * kFieldSize;
constexpr std::size_t kLeadBlockSize = 268;

// Field positions inside a map record.
constexpr std::size_t kRecordFirst = 0;
constexpr std::size_t kRecordSize = 4;
constexpr std::size_t kRecordSecondSize = 8;
constexpr std::size_t kRecordID = 12;
constexpr std::size_t kRecordOffset = 16;
constexpr std::size_t kRecordLast = 20;
constexpr std::size_t kMapRecordSize = 24;
static_assert(kRecordLast + kFieldSize == kMapRecordSize, "map record fields fill 24 bytes");

// The block that stands before each entry's data in a pack arkiv wrote.
inline constexpr std::array<unsigned char, kLeadBlockSize> kLeadBlock = [] {
  std::array<unsigned char, kLeadBlockSize> block{};
  block.fill(kLeadByte);
  return block;
}();

// The size of the pack that the rebuild pass writes for `count` entries
// holding `dataSize` bytes in all: its header, and each entry's lead block
// and data.
constexpr std::uint64_t CompactPackSize(std::uint64_t count, std::uint64_t dataSize) {
  return kPackHeaderSize + count * kLeadBlockSize + dataSize;
}

// How far into a pack the format's 32-bit offsets reach: no entry arkiv
// writes ends past it.
constexpr std::uint64_t kPackLimit = std::uint64_t{1} << 32;

// The first data byte of the first entry in a pack arkiv wrote.
constexpr std::size_t kFirstDataOffset = kPackHeaderSize + kLeadBlockSize;
static_assert(kFirstDataOffset == 276);

struct MapHeader {
  std::uint32_t magic;
  std::uint32_t count;
};

struct MapRecord {
  std::uint32_t first;
  std::uint32_t size;
  std::uint32_t secondSize;
  std::uint32_t id;
  std::uint32_t offset;
  std::uint32_t last;
};

inline MapHeader DecodeMapHeader(const unsigned char* p) { return {LoadU32(p), LoadU32(p + 4)}; }

inline void EncodeMapHeader(unsigned char* p, const MapHeader& header) {
  StoreU32(p, header.magic);
  StoreU32(p + 4, header.count);
}

inline MapRecord DecodeMapRecord(const unsigned char* p) {
  return {LoadU32(p + kRecordFirst), LoadU32(p + kRecordSize),   LoadU32(p + kRecordSecondSize),
          LoadU32(p + kRecordID),    LoadU32(p + kRecordOffset), LoadU32(p + kRecordLast)};
}

inline void EncodeMapRecord(unsigned char* p, const MapRecord& record) {
  StoreU32(p + kRecordFirst, record.first);
  StoreU32(p + kRecordSize, record.size);
  StoreU32(p + kRecordSecondSize, record.secondSize);
  StoreU32(p + kRecordID, record.id);
  StoreU32(p + kRecordOffset, record.offset);
  StoreU32(p + kRecordLast, record.last);
}

// The pack header arkiv writes: 16, then 0.
inline void EncodePackHeader(unsigned char* p) {
  StoreU32(p, kMagic);
  StoreU32(p + 4, kPackSecondValue);
}

// Whether the `size` bytes at `p` are that header, whole.
inline bool IsPackHeader(const void* p, std::size_t size) {
  if (p == nullptr || size != kPackHeaderSize) return false;
  unsigned char header[kPackHeaderSize];
  EncodePackHeader(header);
  return std::memcmp(p, header, kPackHeaderSize) == 0;
}

}  // namespace layout
