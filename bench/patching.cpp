// Patches on real data: two releases of a real npm package, fetched with
// `npm pack` when the benchmark runs (never kept), each turned into an
// archive the way an application would pack its files (entry ID = CRC-32 of
// the file's path, entries in path order). makePatch and applyPatch run side
// by side with the delta tools a user would pick instead, `xdelta3 -e -9`
// and `zstd -19 --patch-from`, both on the pack file alone (they know
// nothing of the map); the sizes of what each writes are printed beside the
// times.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.h"

namespace bench {
namespace {

// A package whose releases edit many files in place and add a few.
constexpr const char* kPackage = "typescript";
constexpr const char* kOldVersion = "5.3.3";
constexpr const char* kNewVersion = "5.4.5";

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The release's files as an archive <dir>/<version>.hf and .pf.
void ArchiveOf(const std::string& version) {
  const fs::path dir = WorkDir() / version;
  fs::create_directories(dir);
  const std::string package = std::string(kPackage) + "@" + version;
  Shell("cd '" + dir.string() + "' && npm pack --silent " + package + " >/dev/null && tar -xzf " +
        kPackage + "-" + version + ".tgz");
  std::map<std::string, std::uint32_t> files;  // in path order
  for (const auto& item : fs::recursive_directory_iterator(dir / "package")) {
    if (item.is_regular_file()) {
      const std::string path = fs::relative(item.path(), dir).string();
      files[path] = Crc32(path);
    }
  }
  std::ofstream list(dir / "list.txt");
  for (const auto& [path, id] : files) list << id << ' ' << path << '\n';
  list.close();
  Shell("cd '" + dir.string() + "' && '" + Arkiv() + "' createArchive ../" + version + ".hf ../" +
        version + ".pf @list.txt >/dev/null");
}

std::uintmax_t SizeOf(const fs::path& path) { return fs::file_size(path); }

void Patching() {
  std::printf("patches between two releases of %s (%s -> %s), fetched with npm pack\n", kPackage,
              kOldVersion, kNewVersion);
  ArchiveOf(kOldVersion);
  ArchiveOf(kNewVersion);
  const fs::path w = WorkDir();
  const std::string oldMap = (w / (std::string(kOldVersion) + ".hf")).string();
  const std::string oldPack = (w / (std::string(kOldVersion) + ".pf")).string();
  const std::string newMap = (w / (std::string(kNewVersion) + ".hf")).string();
  const std::string newPack = (w / (std::string(kNewVersion) + ".pf")).string();
  const std::string patch = (w / "p.akp").string();
  const std::string xdelta = (w / "p.vcdiff").string();
  const std::string zstd = (w / "p.zst").string();
  std::printf("  packs: %ju and %ju bytes\n", SizeOf(oldPack), SizeOf(newPack));

  const std::vector<Measurement> made = SideBySide({
      {"makePatch", {Arkiv(), "makePatch", oldMap, oldPack, newMap, newPack, patch}, {}},
      {"xdelta3 -e -9", {"xdelta3", "-e", "-9", "-f", "-s", oldPack, newPack, xdelta}, {}},
      {"zstd -19 --patch-from",
       {"zstd", "-q", "-q", "-f", "-19", "--patch-from=" + oldPack, newPack, "-o", zstd},
       {}},
  });
  std::printf("  sizes: makePatch %ju bytes (map and pack), xdelta3 %ju, zstd %ju (pack only)\n",
              SizeOf(patch), SizeOf(xdelta), SizeOf(zstd));
  Ratio("makePatch size / xdelta3 size", static_cast<double>(SizeOf(patch)) / SizeOf(xdelta), 1);
  Ratio("makePatch wall / xdelta3 wall", made[0].medianSeconds / made[1].medianSeconds, 1);

  const std::string outMap = (w / "out.hf").string();
  const std::string outPack = (w / "out.pf").string();
  const std::vector<Measurement> applied = SideBySide({
      {"applyPatch to other files",
       {Arkiv(), "applyPatch", oldMap, oldPack, patch, outMap, outPack},
       {}},
      {"xdelta3 -d", {"xdelta3", "-d", "-f", "-s", oldPack, xdelta, outPack}, {}},
  });
  Ratio("applyPatch wall / xdelta3 -d wall", applied[0].medianSeconds / applied[1].medianSeconds,
        1);
  // Patches have a bound of their own: 256 MiB beyond the two maps.
  std::printf("  peak memory: makePatch %.1f MiB, applyPatch %.1f MiB (bound: 256 MiB)\n",
              made[0].peakKiB / 1024.0, applied[0].peakKiB / 1024.0);
}

}  // namespace

BENCH_SCENARIO(patching, Patching);

}  // namespace bench
