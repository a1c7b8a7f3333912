#include "patch/segment.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <new>

#include "kuException.h"

namespace patch {

namespace {

// The compression level, for new data and deltas alike. Measured on two
// releases of a real package (bench/patching.cpp; 32 MB packs, 41 entries
// changed, 6 added): level 3 made 169 KB in 0.11 s, level 9 141 KB in
// 0.35 s, level 13 138 KB in 7.2 s, level 19 101 KB in 14.8 s. Level 9 is
// the last before the slow strategies; beside it the delta tool made
// 175 KB in 1.2 s.
constexpr int kLevel = 9;

// A window that reaches over a whole reference prefix and the segment
// after it: 64 MiB of reference and 32 MiB of data fit 2^27.
constexpr int kMinWindowLog = 10;  // the library's least
constexpr int kMaxWindowLog = 27;
static_assert((std::uint64_t{1} << kMaxWindowLog) >= kWholeSourceLimit + kSegmentSize);

int WindowLogFor(std::uint64_t bytes) {
  const int log = static_cast<int>(std::bit_width(bytes > 1 ? bytes - 1 : 1));
  return std::clamp(log, kMinWindowLog, kMaxWindowLog);
}

[[noreturn]] void NoRoom() { throw kueOutOfMemory(kuSite::Here(), "out of memory"); }

}  // namespace

Window ReferenceWindow(std::uint64_t sourceLength, std::uint64_t newLength, std::uint64_t index) {
  if (sourceLength <= kWholeSourceLimit) return {0, sourceLength};
  // Where the segment's middle falls in the new data, carried over to the
  // source in proportion.
  const std::uint64_t middle = index * kSegmentSize + SegmentLength(newLength, index) / 2;
  const auto centre = static_cast<std::uint64_t>(static_cast<long double>(middle) * sourceLength /
                                                 (newLength == 0 ? 1 : newLength));
  const std::uint64_t half = kWholeSourceLimit / 2;
  std::uint64_t from = centre > half ? centre - half : 0;
  from = std::min(from, sourceLength - kWholeSourceLimit);
  return {from, kWholeSourceLimit};
}

std::size_t FrameBound(std::uint64_t length) {
  return ZSTD_compressBound(static_cast<std::size_t>(length));
}

struct SegmentCodec::Contexts {
  ZSTD_CCtx* compress = nullptr;
  ZSTD_DCtx* decompress = nullptr;
  ~Contexts() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
};

SegmentCodec::SegmentCodec() : contexts_(std::make_unique<Contexts>()) {}
SegmentCodec::~SegmentCodec() = default;

void SegmentCodec::Compress(std::span<const std::byte> data, std::span<const std::byte> reference,
                            std::vector<std::byte>& frame) {
  if (contexts_->compress == nullptr) {
    contexts_->compress = ZSTD_createCCtx();
    if (contexts_->compress == nullptr) NoRoom();
  }
  ZSTD_CCtx* cctx = contexts_->compress;
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLogFor(reference.size() + data.size()));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
  if (!reference.empty()) {
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_refPrefix(cctx, reference.data(), reference.size());
  }
  frame.resize(FrameBound(data.size()));
  const std::size_t size =
      ZSTD_compress2(cctx, frame.data(), frame.size(), data.data(), data.size());
  // With room for the bound, only a lack of memory makes it fail.
  if (ZSTD_isError(size)) NoRoom();
  frame.resize(size);
}

bool SegmentCodec::Decompress(std::span<const std::byte> frame,
                              std::span<const std::byte> reference, std::span<std::byte> out) {
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return false;
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared != out.size()) return false;
  if (contexts_->decompress == nullptr) {
    contexts_->decompress = ZSTD_createDCtx();
    if (contexts_->decompress == nullptr) NoRoom();
  }
  ZSTD_DCtx* dctx = contexts_->decompress;
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kMaxWindowLog);
  if (!reference.empty()) ZSTD_DCtx_refPrefix(dctx, reference.data(), reference.size());
  const std::size_t size =
      ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(size)) {
    if (ZSTD_getErrorCode(size) == ZSTD_error_memory_allocation) NoRoom();
    return false;
  }
  return size == out.size();
}

}  // namespace patch
