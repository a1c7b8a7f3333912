#include "patch/segment.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <new>

#include "kuException.h"

namespace patch {

namespace {

// The compression level and its match table, for new data and deltas
// alike. Measured on releases of real packages (bench/patching.cpp), a code
// release (32 MB of changed entries against 32 MB of old ones) and one that
// renames its hashed bundles (49 MB against 49 MB), on the library's
// threaded path (below): level 9 made 125 KB, 12 85 KB, 19 73 KB and
// 191 KB. The level's own table of 2^24 positions took 270 and 310 MB at
// peak; 2^25 made 65 KB and 183 KB at 400 MB; 2^23 makes 77 KB and 194 KB
// at 205 and 245 MB, in 20 and 33 s. The delta tool a user would pick took
// 211 and 241 MB.
constexpr int kLevel = 19;
constexpr int kChainLog = 23;
constexpr int kHashLog = 22;  // the level's own
constexpr std::size_t kThreadedReference = std::size_t{40} << 20;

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

void SegmentCodec::Begin(std::uint64_t length, std::span<const std::byte> reference) {
  if (contexts_->compress == nullptr) {
    contexts_->compress = ZSTD_createCCtx();
    if (contexts_->compress == nullptr) NoRoom();
  }
  ZSTD_CCtx* cctx = contexts_->compress;
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLogFor(reference.size() + length));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
  // One worker thread for a reference of up to kThreadedReference: the
  // library's threaded path makes its own copy of the reference with match
  // tables of its own and finds far more of it (a code release, 32 MB of
  // changed entries against 30 MiB of old ones: 73 KB against 208 KB on
  // this thread), but costs the copy and the tables twice on top, and a
  // frame of new data that does not compress twice: 276 MB at peak for
  // 32 MiB of reference and 32 MiB of such data with the tables below.
  // Its tables are therefore a size smaller (84 KB on the code release,
  // 156 MB at peak). Past the limit, on this thread (the renamed bundles,
  // 46 MiB of reference: 220 KB at 145 MB; 64 MiB of data that does not
  // compress: 195 MB). A library built without threads refuses the setting
  // and compresses on this thread.
  const bool threaded = reference.size() <= kThreadedReference;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, threaded ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, threaded ? kChainLog - 1 : kChainLog);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, threaded ? kHashLog - 1 : kHashLog);
  if (!reference.empty()) {
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_refPrefix(cctx, reference.data(), reference.size());
  }
  ZSTD_CCtx_setPledgedSrcSize(cctx, length);
  pledged_ = FrameBound(length);
}

void SegmentCodec::Feed(std::span<const std::byte> data, std::vector<std::byte>& frame, bool last) {
  ZSTD_CCtx* cctx = contexts_->compress;
  // Room for the frame's bound once: growing by doubling would copy it and
  // hold two copies of a frame of new data that does not compress.
  if (frame.capacity() < pledged_) frame.reserve(pledged_);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
  for (;;) {
    constexpr std::size_t kStep = std::size_t{1} << 16;
    const std::size_t used = frame.size();
    frame.resize(used + kStep);
    ZSTD_outBuffer out{frame.data(), frame.size(), used};
    const std::size_t left = ZSTD_compressStream2(cctx, &out, &in, mode);
    // Sizes are pledged and kept, so only a lack of memory makes it fail.
    if (ZSTD_isError(left)) NoRoom();
    frame.resize(out.pos);
    if (last ? left == 0 : in.pos == in.size) return;
  }
}

void SegmentCodec::Compress(std::span<const std::byte> data, std::span<const std::byte> reference,
                            std::vector<std::byte>& frame) {
  frame.clear();
  Begin(data.size(), reference);
  Feed(data, frame, true);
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
