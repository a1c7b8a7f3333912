// Diffing cost against the number of entries: it should grow linearly. The
// first step also crosses the point where the maps' indexes stop fitting in
// the processor's caches, so the second step shows the growth more plainly.
#include <cstdio>
#include <vector>

#include "bench.h"

namespace bench {
namespace {

void Diffing() {
  std::printf("diffFileMap: every entry changed in size, output to /dev/null\n");
  const std::vector<std::uint32_t> counts = {100000, 1000000, 2000000};
  std::vector<double> seconds;
  for (std::uint32_t count : counts) {
    const std::string suffix = std::to_string(count) + ".hf";
    const fs::path oldMap = WriteMap("diff_old_" + suffix, count, 10);
    const fs::path newMap = WriteMap("diff_new_" + suffix, count, 11);
    const Measurement m = Measure({Arkiv(), "diffFileMap", oldMap.string(), newMap.string()});
    Report("diffFileMap " + std::to_string(count) + " entries", m);
    seconds.push_back(m.seconds);
    fs::remove(oldMap);
    fs::remove(newMap);
  }
  for (std::size_t i = 1; i < counts.size(); ++i) {
    std::printf("  growth %u -> %u entries: %.1fx (linear is %.0fx)\n", counts[i - 1], counts[i],
                seconds[i] / seconds[i - 1], static_cast<double>(counts[i]) / counts[i - 1]);
  }
}

}  // namespace

BENCH_SCENARIO(diffing, Diffing);

}  // namespace bench
