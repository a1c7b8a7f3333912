// verifyArchive on 1,000,000 entries of a 4 GiB pack, with a warm cache
// (the pack read once with cat):
// the check loads the map and looks at one lead block per entry. References
// in the same run: `filemap` of the map (loading it, and listing it to
// /dev/null), and this driver's own mode that reads every lead block, one
// read each, and nothing else: what the check would cost if it read the
// blocks instead of looking at them through a view of the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench.h"
#include "filemap/layout.h"

namespace bench {
namespace {

constexpr std::uint32_t kEntries = 1000000;
// 268 + 4026 bytes an entry: 4,294,000,008 bytes, just below 4 GiB.
constexpr std::uint32_t kEntrySize = 4026;
constexpr std::uint64_t kLead = layout::kLeadBlockSize;

// The mode: reads the lead block before every entry of the pack, one read
// each, as the check does; fails unless each is all spaces.
int ReadLeadBlocks(const std::vector<std::string>& args) {
  const int fd = ::open(args.at(0).c_str(), O_RDONLY);
  if (fd < 0) return 1;
  char block[kLead];
  std::uint64_t offset = layout::kPackHeaderSize;
  int status = 0;
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    if (::pread(fd, block, sizeof block, static_cast<off_t>(offset)) != sizeof block ||
        std::string(block, sizeof block) != std::string(kLead, ' ')) {
      status = 1;
      break;
    }
    offset += kLead + kEntrySize;
  }
  ::close(fd);
  return status;
}

void Line(const std::string& what, const Measurement& m) {
  std::printf("  %-44s wall %7.3f s  cpu %7.3f s  %7.1f MiB peak (medians of 5)\n", what.c_str(),
              m.medianSeconds, m.medianCpuSeconds, m.peakKiB / 1024.0);
}

void Verifying() {
  std::printf("verifying: 1,000,000 entries, a 4 GiB pack, warm cache\n");
  const fs::path map = WriteMap("verify.hf", kEntries, kEntrySize);
  const fs::path pack = WritePack("verify.pf", kEntries, kEntrySize);
  // Warm the cache as reading the pack does (pages just written are cached
  // in smaller pieces, which the view maps more slowly), and make sure the
  // pair is sound: a failing check fails the measurement.
  const Measurement cat = Measure({"cat", pack.string()}, "/dev/null", {}, 1);
  Measure({Arkiv(), "verifyArchive", map.string(), pack.string()}, "/dev/null", {}, 1);
  const Measurement verify =
      Measure({Arkiv(), "verifyArchive", map.string(), pack.string()}, "/dev/null", {}, 5);
  const Measurement listing = Measure({Arkiv(), "filemap", map.string()}, "/dev/null", {}, 5);
  const Measurement reads =
      Measure({Self(), "--read-lead-blocks", pack.string()}, "/dev/null", {}, 5);
  Line("verifyArchive", verify);
  Line("reference: filemap (load and list)", listing);
  Line("reference: read every lead block", reads);
  std::printf("  (cat of the whole pack, once: wall %.3f s)\n", cat.seconds);
  std::printf("  verifyArchive / filemap: %.2fx wall, %.2fx cpu\n",
              verify.medianSeconds / listing.medianSeconds,
              verify.medianCpuSeconds / listing.medianCpuSeconds);
  std::printf("  verifyArchive / (filemap + lead block reads): %.2fx wall, %.2fx cpu\n",
              verify.medianSeconds / (listing.medianSeconds + reads.medianSeconds),
              verify.medianCpuSeconds / (listing.medianCpuSeconds + reads.medianCpuSeconds));
}

}  // namespace

BENCH_SCENARIO(verifying, Verifying);
BENCH_MODE(read_lead_blocks, "--read-lead-blocks", ReadLeadBlocks);

}  // namespace bench
