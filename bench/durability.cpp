// What making a rewrite survive a power cut costs on a small archive, where
// the directory syncs are most of the work: updateArchive of a 4-entry
// pair, with map and pack in one directory and in two, against the durable
// replacement a user would script instead: copy both files beside their
// targets, sync the copies, rename them over the targets, sync the
// directories. arkiv syncs its directories three times (the lock files'
// names, the map's rename, the pack's rename) where the script syncs once
// per directory, after both renames; the script's single sync is what lets
// a power cut keep one rename and lose the other.
#include <cstdio>
#include <string>

#include "bench.h"

namespace bench {
namespace {

void Durability() {
  std::printf("durability: updateArchive of a pair of 4 small entries, in %s\n", WorkDir().c_str());
  const fs::path map = WriteMap("durability.hf", 4, 100);
  const fs::path pack = WritePack("durability.pf", 4, 100);
  const fs::path dir = WorkDir() / "durability";
  fs::create_directories(dir / "m");
  fs::create_directories(dir / "p");
  {
    std::FILE* data = std::fopen((dir / "r").c_str(), "wb");
    std::fputs("replacement data", data);
    std::fclose(data);
  }
  const std::string id = std::to_string(2654435761u);
  auto fresh = [&](const std::string& mapPath, const std::string& packPath) {
    return [=] {
      fs::copy_file(map, dir / mapPath, fs::copy_options::overwrite_existing);
      fs::copy_file(pack, dir / packPath, fs::copy_options::overwrite_existing);
    };
  };
  auto update = [&](const std::string& label, const std::string& mapPath,
                    const std::string& packPath) {
    return Command{
        label,
        {"env", "-C", dir.string(), Arkiv(), "updateArchive", mapPath, packPath, id, "r"},
        fresh(mapPath, packPath)};
  };
  auto script = [&](const std::string& label, const std::string& mapPath,
                    const std::string& packPath) {
    const std::string words =
        "cd \"$0\" && cp \"$1\" \"$3.new\" && cp \"$2\" \"$4.new\" && sync \"$3.new\" "
        "\"$4.new\" && mv \"$3.new\" \"$3\" && mv \"$4.new\" \"$4\" && sync \"$(dirname "
        "\"$3\")\" \"$(dirname \"$4\")\"";
    return Command{
        label,
        {"sh", "-c", words, dir.string(), map.string(), pack.string(), mapPath, packPath},
        fresh(mapPath, packPath)};
  };
  const std::vector<Measurement> m = SideBySide({
      script("copy, sync, rename, sync: one directory", "w.hf", "w.pf"),
      update("updateArchive: one directory", "w.hf", "w.pf"),
      script("copy, sync, rename, sync: two directories", "m/w.hf", "p/w.pf"),
      update("updateArchive: two directories", "m/w.hf", "p/w.pf"),
  });
  // Measured on ext4 on a virtual disk, 15 rounds: updateArchive 0.040 s,
  // the script 0.061 to 0.063 s (its six processes cost more than arkiv's
  // two extra directory syncs), 0.64x to 0.66x in both layouts. Against
  // arkiv with one directory sync after the renames only, 21 alternating
  // runs: 1.29x the wall time in one directory, 1.47x in two, 1.07x to
  // 1.11x the CPU.
  Ratio("updateArchive / script, one directory, wall", m[1].medianSeconds / m[0].medianSeconds,
        1.0);
  Ratio("updateArchive / script, two directories, wall", m[3].medianSeconds / m[2].medianSeconds,
        1.0);
  fs::remove_all(dir);
  fs::remove(map);
  fs::remove(pack);
}

}  // namespace

BENCH_SCENARIO(durability, Durability);

}  // namespace bench
