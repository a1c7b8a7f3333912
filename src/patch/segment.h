#pragma once

// The compressed data of a patch: new bytes cut into segments of at most
// kSegmentSize, each one zstd frame, compressed alone (new data) or against
// a window of old bytes given as the frame's reference prefix (a delta).
// Segments keep the memory of both ends bounded whatever an entry's size:
// one segment, its frame and its reference window at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace patch {

constexpr std::uint64_t kSegmentSize = std::uint64_t{32} << 20;

// How many segments `length` bytes make, and the length of segment `index`.
// The count is rounded up without adding to `length`: a length read from a
// patch can be near 2^64, where `length + kSegmentSize - 1` would wrap to a
// count of 0 and let its frames go unread.
inline std::uint64_t SegmentCount(std::uint64_t length) {
  return length / kSegmentSize + (length % kSegmentSize != 0 ? 1 : 0);
}
inline std::uint64_t SegmentLength(std::uint64_t length, std::uint64_t index) {
  const std::uint64_t start = index * kSegmentSize;
  return length - start < kSegmentSize ? length - start : kSegmentSize;
}

// The part of a delta's old source that segment `index` of its new data is
// compressed against: [from, from + length) inside the source's
// `sourceLength` bytes. This is the one place that chooses what a delta
// refers to; maker and applier both ask it. Today: the whole source when it
// is at most kWholeSourceLimit, otherwise the window of that size around the
// same relative place, so that a large entry grown or shrunk a little still
// finds its old bytes near where they were.
constexpr std::uint64_t kWholeSourceLimit = 2 * kSegmentSize;

// The most old bytes a patch's stream is compressed against.
constexpr std::uint64_t kReferenceLimit = kWholeSourceLimit;
struct Window {
  std::uint64_t from;
  std::uint64_t length;
};
Window ReferenceWindow(std::uint64_t sourceLength, std::uint64_t newLength, std::uint64_t index);

// The most bytes a frame of a segment of `length` bytes may take: more would
// be no compression at all, so a patch that claims more is damaged.
std::size_t FrameBound(std::uint64_t length);

// Compresses and decompresses segments; owns the library's contexts, so
// that many segments reuse their tables. Raises kueOutOfMemory when the
// library has no room.
class SegmentCodec {
 public:
  SegmentCodec();
  ~SegmentCodec();
  SegmentCodec(const SegmentCodec&) = delete;
  SegmentCodec& operator=(const SegmentCodec&) = delete;

  // One frame holding `data` (at most kSegmentSize bytes), compressed
  // against `reference` (empty for new data), into `frame`.
  void Compress(std::span<const std::byte> data, std::span<const std::byte> reference,
                std::vector<std::byte>& frame);
  // The same a part at a time: Begin with the frame's whole length, then
  // Feed its bytes in order, each call appending what it makes to `frame`;
  // `last` with the last part ends the frame. `reference` must stay in
  // place until then.
  void Begin(std::uint64_t length, std::span<const std::byte> reference);
  void Feed(std::span<const std::byte> data, std::vector<std::byte>& frame, bool last);
  // Decompresses `frame` into `out` against `reference`; true only when the
  // frame is exactly one well-formed frame that yields exactly out.size()
  // bytes.
  bool Decompress(std::span<const std::byte> frame, std::span<const std::byte> reference,
                  std::span<std::byte> out);

 private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
  std::size_t pledged_ = 0;  // the bound of the frame begun
};

}  // namespace patch
