// Diffing cost against the number of entries: it should grow linearly.
#include <cstdio>

#include "bench.h"

namespace bench {
namespace {

void Diffing() {
  std::printf("diffFileMap: every entry changed in size, output to /dev/null\n");
  double seconds[2] = {};
  int row = 0;
  for (std::uint32_t count : {100000u, 1000000u}) {
    const std::string suffix = std::to_string(count) + ".hf";
    const fs::path oldMap = WriteMap("diff_old_" + suffix, count, 10);
    const fs::path newMap = WriteMap("diff_new_" + suffix, count, 11);
    const Measurement m = Measure({Arkiv(), "diffFileMap", oldMap.string(), newMap.string()});
    Report("diffFileMap " + std::to_string(count) + " entries", m);
    seconds[row++] = m.seconds;
    fs::remove(oldMap);
    fs::remove(newMap);
  }
  std::printf("  growth 100,000 -> 1,000,000 entries: %.1fx (linear is 10x)\n",
              seconds[1] / seconds[0]);
}

}  // namespace

BENCH_SCENARIO(diffing, Diffing);

}  // namespace bench
