// Patches on real data: pairs of releases of real npm packages, fetched with
// `npm pack` when the benchmark runs (never kept), each turned into an
// archive the way an application would pack its files (entry ID = CRC-32 of
// the file's path, entries in path order). makePatch and applyPatch run side
// by side with the delta tools a user would pick instead, `xdelta3 -e -9`
// and `zstd -19 --long=31 --patch-from`, both on the pack file alone (they
// know nothing of the map); sizes, wall and CPU time and peak memory of
// each are printed, and each row of the targets:
//   patch size, each pair      <= 0.9x the smaller tool's + 128 bytes
//   makePatch wall, largest    <= 1.0x xdelta3 -e -9
//   applyPatch wall, largest   <= 1.0x xdelta3 -d followed by a sync
//   peak memory, each pair     <= 1.0x xdelta3's on the same work, and
//                              never above 256 MiB beyond the two maps
// With ARKIV_REFERENCE naming an earlier build, applyPatch of each pair also
// runs side by side with that build's on the same patch (which checks less
// of its result):
//   applyPatch, each pair      <= 1.02x the earlier build's CPU, 1.05x its wall
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace bench {
namespace {

struct Release {
  const char* package;
  const char* oldVersion;
  const char* newVersion;
  const char* shape;
};

// Pairs of the three shapes a patch meets, 30 to 100 MB each; the last is
// the largest.
constexpr Release kReleases[] = {
    {"typescript", "5.3.3", "5.4.5", "a code release that edits most files and adds a few"},
    {"mermaid", "11.4.0", "11.4.1", "a release that renames its hashed bundles"},
    {"emoji-datasource-apple", "15.0.0", "15.0.1", "images; the release changes two text files"},
};

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The release's files as an archive <dir>/<name>.hf and .pf.
void ArchiveOf(const std::string& package, const std::string& version, const std::string& name) {
  const fs::path dir = WorkDir() / name;
  fs::create_directories(dir);
  // A short timeout: a registry that does not answer fails the run.
  Shell("cd '" + dir.string() + "' && timeout 300 npm pack --silent " + package + "@" + version +
        " >/dev/null && tar -xzf *.tgz && rm -f *.tgz");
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
  Shell("cd '" + dir.string() + "' && '" + Arkiv() + "' createArchive ../" + name + ".hf ../" +
        name + ".pf @list.txt >/dev/null");
  fs::remove_all(dir);
}

std::uintmax_t SizeOf(const fs::path& path) { return fs::file_size(path); }

double MiB(long kib) { return kib / 1024.0; }

void OnePair(const Release& release, bool largest) {
  std::printf("\n%s %s -> %s (%s), fetched with npm pack\n", release.package, release.oldVersion,
              release.newVersion, release.shape);
  ArchiveOf(release.package, release.oldVersion, "old");
  ArchiveOf(release.package, release.newVersion, "new");
  const fs::path w = WorkDir();
  const std::string oldMap = (w / "old.hf").string(), oldPack = (w / "old.pf").string();
  const std::string newMap = (w / "new.hf").string(), newPack = (w / "new.pf").string();
  const std::string patch = (w / "p.akp").string();
  const std::string xdelta = (w / "p.vcdiff").string();
  const std::string zstd = (w / "p.zst").string();
  std::printf("  packs: %ju and %ju bytes; maps: %ju and %ju bytes\n", SizeOf(oldPack),
              SizeOf(newPack), SizeOf(oldMap), SizeOf(newMap));

  const std::vector<Measurement> made = SideBySide({
      {"makePatch", {Arkiv(), "makePatch", oldMap, oldPack, newMap, newPack, patch}, {}},
      {"xdelta3 -e -9", {"xdelta3", "-e", "-9", "-f", "-s", oldPack, newPack, xdelta}, {}},
      {"zstd -19 --long=31 --patch-from",
       {"zstd", "-q", "-q", "-f", "-19", "--long=31", "--patch-from=" + oldPack, newPack, "-o",
        zstd},
       {}},
  });
  const std::uintmax_t ours = SizeOf(patch);
  const std::uintmax_t yardstick = std::min(SizeOf(xdelta), SizeOf(zstd));
  std::printf("  sizes: makePatch %ju bytes (map and pack), xdelta3 %ju, zstd %ju (pack only)\n",
              ours, SizeOf(xdelta), SizeOf(zstd));
  // The size target as a ratio: ours against 0.9x the smaller + 128 bytes.
  Ratio("makePatch size / (0.9 x smaller tool's + 128 bytes)",
        static_cast<double>(ours) / (0.9 * static_cast<double>(yardstick) + 128), 1);
  std::printf("  makePatch size / smaller tool's: %.2fx\n",
              static_cast<double>(ours) / static_cast<double>(yardstick));
  Ratio("makePatch peak / xdelta3 -e -9 peak",
        static_cast<double>(made[0].peakKiB) / made[1].peakKiB, 1);

  const std::string outMap = (w / "out.hf").string();
  const std::string outPack = (w / "out.pf").string();
  // Both write their result durably: applyPatch syncs before it renames.
  const std::vector<Measurement> applied = SideBySide({
      {"applyPatch to other files",
       {Arkiv(), "applyPatch", oldMap, oldPack, patch, outMap, outPack},
       [&] {
         fs::remove(outMap);
         fs::remove(outPack);
       }},
      {"xdelta3 -d, then sync",
       {"sh", "-c", "xdelta3 -d -f -s \"$0\" \"$1\" \"$2\" && sync \"$2\"", oldPack, xdelta,
        (w / "x.pf").string()},
       {}},
  });
  // The figures count only for a patch that makes the new pair.
  Shell("cmp -s '" + outMap + "' '" + newMap + "' && cmp -s '" + outPack + "' '" + newPack + "'");
  if (const std::string reference = ReferenceArkiv(); !reference.empty()) {
    const std::vector<Measurement> builds = SideBySide({
        {"applyPatch to other files, this build",
         {Arkiv(), "applyPatch", oldMap, oldPack, patch, outMap, outPack},
         [&] {
           fs::remove(outMap);
           fs::remove(outPack);
         }},
        {"applyPatch to other files, the earlier build",
         {reference, "applyPatch", oldMap, oldPack, patch, outMap, outPack},
         [&] {
           fs::remove(outMap);
           fs::remove(outPack);
         }},
    });
    Ratio("applyPatch CPU / the earlier build's",
          builds[0].medianCpuSeconds / builds[1].medianCpuSeconds, 1.02);
    Ratio("applyPatch wall / the earlier build's",
          builds[0].medianSeconds / builds[1].medianSeconds, 1.05);
  }
  Ratio("applyPatch peak / xdelta3 -d peak",
        static_cast<double>(applied[0].peakKiB) / applied[1].peakKiB, 1);
  const long maps = static_cast<long>((SizeOf(oldMap) + SizeOf(newMap)) / 1024);
  std::printf("  peak beyond the two maps: makePatch %.1f MiB, applyPatch %.1f MiB (bound: 256)\n",
              MiB(made[0].peakKiB - maps), MiB(applied[0].peakKiB - maps));
  if (largest) {
    Ratio("makePatch wall / xdelta3 -e -9 wall (largest pair)",
          made[0].medianSeconds / made[1].medianSeconds, 1);
    Ratio("applyPatch wall / xdelta3 -d and sync wall (largest pair)",
          applied[0].medianSeconds / applied[1].medianSeconds, 1);
  }
  for (const char* name : {"old.hf", "old.pf", "new.hf", "new.pf", "out.hf", "out.pf", "x.pf",
                           "p.akp", "p.vcdiff", "p.zst"}) {
    fs::remove(w / name);
  }
}

void Patching() {
  std::printf("patches between releases of real packages; %u cores\n",
              std::thread::hardware_concurrency());
  const std::size_t count = std::size(kReleases);
  for (std::size_t i = 0; i < count; ++i) OnePair(kReleases[i], i + 1 == count);
}

}  // namespace

BENCH_SCENARIO(patching, Patching);

}  // namespace bench
