// Listing cost against the number of entries: it should grow linearly.
#include <cstdio>
#include <map>

#include "bench.h"

namespace bench {
namespace {

void Listing() {
  std::printf("listing: filemap and filemapCSV, output to /dev/null\n");
  // Keyed by command name followed directly by the entry count, such as "filemap1000000". The
  // growth loop rebuilds these keys from literal counts, so changing a count here means changing
  // it there: operator[] would insert 0 for an unmatched key and spoil the ratio.
  std::map<std::string, double> seconds;
  for (std::uint32_t count : {100000u, 1000000u}) {
    const fs::path map = WriteMap("list_" + std::to_string(count) + ".hf", count, 10);
    for (const char* command : {"filemap", "filemapCSV"}) {
      const Measurement m = Measure({Arkiv(), command, map.string()});
      Report(std::string(command) + " " + std::to_string(count) + " entries", m);
      seconds[std::string(command) + std::to_string(count)] = m.seconds;
    }
  }
  // For example, 0.2 s and then 2.0 s prints 10.0x.
  for (const char* command : {"filemap", "filemapCSV"}) {
    std::printf(
        "  %s growth 100,000 -> 1,000,000 entries: %.1fx (linear is 10x)\n", command,
        seconds[std::string(command) + "1000000"] / seconds[std::string(command) + "100000"]);
  }
}

}  // namespace

BENCH_SCENARIO(listing, Listing);

}  // namespace bench
