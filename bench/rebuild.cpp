// Compaction and update of a 1 GiB archive (1,024 entries of 1 MiB) against
// copying the same pack file with cp. Update syncs its new pair to the disk
// before renaming it into place, so it is also set against cp followed by a
// sync of the copy.
#include <unistd.h>

#include <cstdio>

#include "bench.h"

namespace bench {
namespace {

constexpr std::uint32_t kEntries = 1024;
constexpr std::uint32_t kEntrySize = 1 << 20;

void Rebuild() {
  std::printf("rebuild: 1 GiB archive, %u entries of 1 MiB\n", kEntries);
  const fs::path map = WriteMap("rebuild.hf", kEntries, kEntrySize);
  const fs::path pack = WritePack("rebuild.pf", kEntries, kEntrySize);
  const fs::path replacement = WorkDir() / "replacement.bin";
  fs::copy_file(pack, replacement);
  fs::resize_file(replacement, kEntrySize);
  const fs::path copy = WorkDir() / "copy.pf";
  const fs::path outMap = WorkDir() / "out.hf";
  const fs::path outPack = WorkDir() / "out.pf";
  const fs::path workMap = WorkDir() / "work.hf";
  const fs::path workPack = WorkDir() / "work.pf";
  // Each run starts with the page cache holding the sources and nothing
  // dirty left over from the run before.
  auto clean = [&] {
    for (const fs::path& path : {copy, outMap, outPack, workMap, workPack}) fs::remove(path);
    ::sync();
  };

  const Measurement cp = Measure({"cp", pack.string(), copy.string()}, "/dev/null", clean);
  Report("cp of the pack file", cp);
  const Measurement cpSync =
      Measure({"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", pack.string(), copy.string()},
              "/dev/null", clean);
  Report("cp of the pack file, then sync of the copy", cpSync);

  const Measurement compact = Measure(
      {Arkiv(), "compactArchive", map.string(), pack.string(), outMap.string(), outPack.string()},
      "/dev/null", clean);
  Report("compactArchive", compact);

  // The update works on hard links to the archive: it renames new files
  // over them and leaves the originals as they are.
  const std::string id = std::to_string(kEntries / 2 * 2654435761u);
  const Measurement update = Measure(
      {Arkiv(), "updateArchive", workMap.string(), workPack.string(), id, replacement.string()},
      "/dev/null", [&] {
        clean();
        fs::create_hard_link(map, workMap);
        fs::create_hard_link(pack, workPack);
      });
  Report("updateArchive, one entry replaced", update);

  std::printf("  compaction / cp:          %.2fx (goal: at most 1.2x)\n",
              compact.seconds / cp.seconds);
  std::printf("  update / cp:              %.2fx (goal: at most 1.3x)\n",
              update.seconds / cp.seconds);
  std::printf("  update / (cp + sync):     %.2fx\n", update.seconds / cpSync.seconds);
  std::printf("  peak memory: compaction %.1f MiB, update %.1f MiB (goal: under 32 MiB)\n",
              compact.peakKiB / 1024.0, update.peakKiB / 1024.0);
  clean();
}

}  // namespace

BENCH_SCENARIO(rebuild, Rebuild);

}  // namespace bench
