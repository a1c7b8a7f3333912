#include "patch/segment.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <new>

#include "kuException.h"

namespace patch {

namespace {

// The compression level and its match tables, for new data and deltas
// alike, measured on releases of real packages (bench/patching.cpp): a code
// release (32 MB of changed entries against 30 MiB of old ones, on the
// library's threaded path, below) and one that renames its hashed bundles
// (39 MB against 46 MiB, on the calling thread). Level 9 made 125 KB on the
// code release, 12 85 KB, 19 73 KB.
//
// Far matches, from one file into another or into its old version, are the
// long-distance matcher's: the level's search tables reach back only a few
// MiB, so larger ones cost memory for little (chainLog 22 against 21: 0.6 KB
// smaller on the code release at 16 MiB more; 24 against 23 on the renamed
// bundles: none). The matcher's defaults (2^19 to 2^20 entries, matches of
// 64 bytes, one position in 128 kept, 8 to a bucket) left most of the old
// data unseen: with 2^22 entries, matches from 24 bytes, one position in 8
// kept and 256 to a bucket the code release makes 66.9 KB instead of
// 84 KB (155 MiB at peak against 152), the renamed bundles 191 KB instead
// of 220 KB (168 MiB against 144). Keeping every fourth or second position
// made it larger (72.8 KB with one in 4 and 64 to a bucket), as did matches
// from 16 bytes (78 KB) or a table of 2^23 (196 KB on the bundles).
constexpr int kLevel = 19;
constexpr int kChainLog = 23;
constexpr int kHashLog = 22;  // the level's own
constexpr int kThreadedChainLog = 21;
constexpr int kThreadedHashLog = 20;
constexpr int kLdmHashLog = 22;
constexpr int kLdmMinMatch = 24;
constexpr int kLdmHashRateLog = 3;
constexpr int kLdmBucketSizeLog = 8;  // the library's most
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
  bool threaded = false;  // whether `compress` made its last frame threaded
  ~Contexts() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
};

SegmentCodec::SegmentCodec() : contexts_(std::make_unique<Contexts>()) {}
SegmentCodec::~SegmentCodec() = default;

void SegmentCodec::Begin(std::uint64_t length, std::span<const std::byte> reference) {
  // The threaded path keeps its buffers and its copy of the reference
  // after a frame; a frame after it on this thread (a stream a little
  // longer than a segment: its last bytes) would hold its own tables
  // beside them (268 MiB at peak against 224 for a frame of 32 MiB that
  // does not compress against 39 MiB). A new context frees them.
  if (contexts_->threaded) {
    ZSTD_freeCCtx(contexts_->compress);
    contexts_->compress = nullptr;
    contexts_->threaded = false;
  }
  if (contexts_->compress == nullptr) {
    contexts_->compress = ZSTD_createCCtx();
    if (contexts_->compress == nullptr) NoRoom();
  }
  ZSTD_CCtx* cctx = contexts_->compress;
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel);
  const int windowLog = WindowLogFor(reference.size() + length);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
  // One worker thread for a reference of up to kThreadedReference: the
  // library's threaded path makes its own copy of the reference with match
  // tables of its own and finds far more of it (the code release: 82 KB
  // against 255 KB on this thread with the same tables; with the matcher
  // above, 65 KB against 112 KB for its stream alone), but costs the copy
  // and the tables twice on top, and a frame of new data that does not
  // compress twice; hence its smaller tables. Past the limit, on this thread (the
  // renamed bundles, 46 MiB of reference: 191 KB here against 204 KB
  // threaded, at 168 against 224 MiB). A library built without threads
  // refuses the setting and compresses on this thread.
  const bool threaded = reference.size() <= kThreadedReference;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, threaded ? 1 : 0);
  contexts_->threaded = threaded;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, threaded ? kThreadedChainLog : kChainLog);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, threaded ? kThreadedHashLog : kHashLog);
  if (!reference.empty()) {
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    // No more entries than one in 8 positions of the window fills: a small
    // delta (a changed map, a text file) needs no 32 MiB table.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_ldmHashLog,
                           std::min(kLdmHashLog, windowLog - kLdmHashRateLog));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_ldmMinMatch, kLdmMinMatch);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_ldmHashRateLog, kLdmHashRateLog);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_ldmBucketSizeLog, kLdmBucketSizeLog);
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
