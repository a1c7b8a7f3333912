// What the readers' look at the lead block before each entry they read
// costs: extractAllFiles of 100,000 small entries and hashFiles of 1 GiB,
// side by side with the same commands of an arkiv built without that look,
// named by ARKIV_REFERENCE (skipped, with a line saying so, without it).
// Targets: within 2 % of the reference's CPU time and 5 % of its wall time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"

namespace bench {
namespace {

constexpr std::uint32_t kSmallCount = 100000;
constexpr std::uint32_t kSmallSize = 1024;
// 1 GiB in entries of 64 KiB, and in entries of 1 MiB.
constexpr std::uint32_t kHashSize = 64 * 1024;
constexpr std::uint32_t kLargeHashSize = 1024 * 1024;

void AgainstReference(const std::string& what, const std::vector<Measurement>& m) {
  Ratio(what + ", CPU against the reference", m[0].medianCpuSeconds / m[1].medianCpuSeconds, 1.02);
  Ratio(what + ", wall against the reference", m[0].medianSeconds / m[1].medianSeconds, 1.05);
}

void ReaderChecks() {
  const std::string reference = ReferenceArkiv();
  if (reference.empty()) {
    std::printf(
        "reader_checks: skipped (set ARKIV_REFERENCE to an arkiv built without the "
        "readers' look at lead blocks)\n");
    return;
  }

  std::printf("reader_checks: extractAllFiles of %u entries of %u bytes\n", kSmallCount,
              kSmallSize);
  const fs::path map = WriteMap("readers_small.hf", kSmallCount, kSmallSize);
  const fs::path pack = WritePack("readers_small.pf", kSmallCount, kSmallSize);
  const fs::path out = WorkDir() / "readers_out";
  // Each run starts from an empty directory, with the previous run's data
  // on disk, so no run pays for another's writeback.
  const auto emptyOut = [&] {
    fs::remove_all(out);
    fs::create_directory(out);
    ::sync();
  };
  AgainstReference(
      "extractAllFiles",
      SideBySide({{"arkiv extractAllFiles",
                   {Arkiv(), "extractAllFiles", map.string(), pack.string(), out.string()},
                   emptyOut},
                  {"reference extractAllFiles",
                   {reference, "extractAllFiles", map.string(), pack.string(), out.string()},
                   emptyOut}}));
  fs::remove_all(out);
  fs::remove(map);
  fs::remove(pack);

  // Entries that fit in one read with their lead block, whose lead blocks
  // come out of the reads of the data, and entries larger than a read,
  // whose lead blocks are looked at in place.
  for (const std::uint32_t entrySize : {kHashSize, kLargeHashSize}) {
    const std::uint32_t count = static_cast<std::uint32_t>((std::uint64_t{1} << 30) / entrySize);
    std::printf(
        "reader_checks: hashFiles of %u entries of %u bytes (1 GiB), from the page "
        "cache\n",
        count, entrySize);
    const fs::path bigMap = WriteMap("readers_big.hf", count, entrySize);
    const fs::path bigPack = WritePack("readers_big.pf", count, entrySize);
    AgainstReference(
        "hashFiles of " + std::to_string(entrySize) + "-byte entries",
        SideBySide(
            {{"arkiv hashFiles", {Arkiv(), "hashFiles", bigMap.string(), bigPack.string()}, {}},
             {"reference hashFiles",
              {reference, "hashFiles", bigMap.string(), bigPack.string()},
              {}}}));
    fs::remove(bigMap);
    fs::remove(bigPack);
  }
}

}  // namespace

BENCH_SCENARIO(reader_checks, ReaderChecks);

}  // namespace bench
