// updateArchive with many replacements against one, in the same run: 40,000
// of the 200,000 entries of a map replaced (all by one small file, so the
// command line stays within the system's limit), and one replaced. Every
// entry asks whether it has a replacement; with an index by ID that costs
// the same however many there are, and what is left of the difference is
// opening and reading the replacement files themselves.
#include <cstdio>
#include <string>

#include "bench.h"

namespace bench {
namespace {

constexpr std::uint32_t kEntries = 200000;
constexpr std::uint32_t kEntrySize = 16;
constexpr std::uint32_t kReplaced = 40000;

void Replacements() {
  std::printf("replacements: %u entries of %u bytes, %u of them replaced\n", kEntries, kEntrySize,
              kReplaced);
  const fs::path map = WriteMap("replacements.hf", kEntries, kEntrySize);
  const fs::path pack = WritePack("replacements.pf", kEntries, kEntrySize);
  const fs::path dir = WorkDir();
  {
    std::FILE* data = std::fopen((dir / "r").c_str(), "wb");
    std::fputs("replacement data", data);
    std::fclose(data);
  }
  // The IDs WriteMap gives, every fifth entry's for the many.
  auto words = [&](std::uint32_t count) {
    std::vector<std::string> command = {"env",           "-C",      dir.string(), Arkiv(),
                                        "updateArchive", "work.hf", "work.pf"};
    for (std::uint32_t i = 0; i < count; ++i) {
      command.push_back(std::to_string(i * 5 * 2654435761u));
      command.push_back("r");
    }
    return command;
  };
  // The update works on hard links to the archive: it renames new files
  // over them and leaves the originals as they are.
  auto fresh = [&] {
    fs::remove(dir / "work.hf");
    fs::remove(dir / "work.pf");
    fs::create_hard_link(map, dir / "work.hf");
    fs::create_hard_link(pack, dir / "work.pf");
  };
  const std::vector<Measurement> m = SideBySide({
      {"updateArchive, 1 entry replaced", words(1), fresh},
      {"updateArchive, 40,000 entries replaced", words(kReplaced), fresh},
  });
  Ratio("40,000 replacements / 1, wall", m[1].medianSeconds / m[0].medianSeconds, 2.0);
  Ratio("40,000 replacements / 1, CPU", m[1].medianCpuSeconds / m[0].medianCpuSeconds, 2.0);
}

}  // namespace

BENCH_SCENARIO(replacements, Replacements);

}  // namespace bench
