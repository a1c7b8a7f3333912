// Comparing and hashing entry data against the tools a user would pick
// instead: diffArchive against cat of both packs to /dev/null (the least any
// byte comparison must read), hashFiles against xxhsum -H2 of the pack file.
// On two releases of a real npm package, fetched with `npm pack` now (and
// never kept), and on two 1 GiB archives of 1,024 entries of 1 MiB that
// differ in 1 % of their entries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.h"
#include "filemap/layout.h"

namespace bench {
namespace {

// The package and the releases compared: a code bundle with fonts whose
// release edits most of its files in place, many at their old size.
constexpr const char* kPackage = "monaco-editor";
constexpr const char* kOldRelease = "0.44.0";
constexpr const char* kNewRelease = "0.45.0";

// Runs `words`, each quoted for the shell, with standard output sent to
// `outPath`.
void Run(const std::vector<std::string>& words, const fs::path& outPath = "/dev/null") {
  std::string command;
  for (const std::string& word : words) command.append(" '").append(word).append("'");
  command.append(" > '").append(outPath.string()).append("'");
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed:" + command);
}

// How many lines of `path` start with `prefix`.
int CountLines(const fs::path& path, const std::string& prefix) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

// The number of entries of the file map at `path`.
std::uintmax_t Entries(const fs::path& path) {
  return (fs::file_size(path) - layout::kMapHeaderSize) / layout::kMapRecordSize;
}

// An archive made by createArchive from every file below `root`: entries in
// path order, each with the CRC-32 of its path inside `root` as its ID.
void ArchiveOf(const fs::path& root, const fs::path& map, const fs::path& pack) {
  std::vector<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) paths.push_back(fs::relative(item.path(), root).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  const fs::path list = map.string() + ".list";
  std::ofstream out(list, std::ios::trunc);
  for (const std::string& path : paths) out << Crc32(path) << ' ' << (root / path).string() << '\n';
  if (!out.flush()) throw std::runtime_error("cannot write " + list.string());
  Run({Arkiv(), "createArchive", map.string(), pack.string(),
       std::string("@").append(list.string())});
}

// diffArchive and cat side by side on one pair of archives, hashFiles and
// xxhsum on the second.
void CompareAndHash(const fs::path& oldMap, const fs::path& oldPack, const fs::path& newMap,
                    const fs::path& newPack, double diffTarget, std::optional<double> hashTarget) {
  const std::vector<Measurement> m = SideBySide({
      {"cat of both pack files", {"cat", oldPack.string(), newPack.string()}, {}},
      {"arkiv diffArchive",
       {Arkiv(), "diffArchive", oldMap.string(), oldPack.string(), newMap.string(),
        newPack.string()},
       {}},
      {"xxhsum -H2 of the second pack file", {"xxhsum", "-H2", newPack.string()}, {}},
      {"arkiv hashFiles of the second archive",
       {Arkiv(), "hashFiles", newMap.string(), newPack.string()},
       {}},
  });
  Ratio("diffArchive / cat, wall", m[1].medianSeconds / m[0].medianSeconds, diffTarget);
  std::printf("  diffArchive / cat, CPU: %.3fx (no target)\n",
              m[1].medianCpuSeconds / m[0].medianCpuSeconds);
  const double hashRatio = m[3].medianSeconds / m[2].medianSeconds;
  if (hashTarget) {
    Ratio("hashFiles / xxhsum -H2, wall", hashRatio, *hashTarget);
  } else {
    std::printf("  hashFiles / xxhsum -H2, wall: %.3fx (no target)\n", hashRatio);
  }
  std::printf("  hashFiles / xxhsum -H2, CPU: %.3fx (no target)\n",
              m[3].medianCpuSeconds / m[2].medianCpuSeconds);
  Peak("diffArchive", m[1]);
  Peak("hashFiles", m[3]);
}

void RealReleases() {
  std::printf("diffArchive and hashFiles: %s %s against %s, fetched with npm pack, in %s\n",
              kPackage, kOldRelease, kNewRelease, WorkDir().c_str());
  const fs::path dir = WorkDir() / "npm";
  fs::create_directories(dir);
  for (const char* release : {kOldRelease, kNewRelease}) {
    const std::string name = std::string(kPackage) + "-" + release;
    Run({"npm", "pack", "--silent", "--pack-destination", dir.string(),
         std::string(kPackage) + "@" + release});
    fs::create_directories(dir / name);
    Run({"tar", "-xzf", (dir / (name + ".tgz")).string(), "-C", (dir / name).string()});
    ArchiveOf(dir / name / "package", dir / (name + ".hf"), dir / (name + ".pf"));
  }
  const auto path = [&](const char* release, const char* extension) {
    return dir / (std::string(kPackage) + "-" + release + extension);
  };
  const fs::path oldMap = path(kOldRelease, ".hf"), oldPack = path(kOldRelease, ".pf");
  const fs::path newMap = path(kNewRelease, ".hf"), newPack = path(kNewRelease, ".pf");

  // What size alone misses.
  const fs::path bySize = dir / "by_size.csv", byBytes = dir / "by_bytes.csv";
  Run({Arkiv(), "diffFileMap", oldMap.string(), newMap.string()}, bySize);
  Run({Arkiv(), "diffArchive", oldMap.string(), oldPack.string(), newMap.string(),
       newPack.string()},
      byBytes);
  const int changed = CountLines(byBytes, "Changed,");
  const int sameSize = changed - CountLines(bySize, "Changed,");
  std::printf(
      "  %s and %s entries, %s bytes of pack files; %d removed, %d added, %d changed, of "
      "which %d kept their size (%.0f %%, missed by diffFileMap)\n",
      std::to_string(Entries(oldMap)).c_str(), std::to_string(Entries(newMap)).c_str(),
      std::to_string(fs::file_size(oldPack) + fs::file_size(newPack)).c_str(),
      CountLines(byBytes, "Removed,"), CountLines(byBytes, "Added,"), changed, sameSize,
      changed > 0 ? 100.0 * sameSize / changed : 0.0);
  // Hashing many small entries has no target: the start of the process and
  // a line per entry weigh more there than the data.
  CompareAndHash(oldMap, oldPack, newMap, newPack, 1.2, std::nullopt);
  fs::remove_all(dir);
}

void OneGiB() {
  constexpr std::uint32_t kCount = 1024;
  constexpr std::uint32_t kSize = 1 << 20;
  std::printf(
      "diffArchive and hashFiles: two archives of %u entries of 1 MiB, 1 %% of them "
      "changed at their size, in %s\n",
      kCount, WorkDir().c_str());
  const fs::path map = WriteMap("contents.hf", kCount, kSize);
  const fs::path oldPack = WritePack("contents_old.pf", kCount, kSize);
  const fs::path newPack = WorkDir() / "contents_new.pf";
  fs::copy_file(oldPack, newPack, fs::copy_options::overwrite_existing);
  {
    // One byte in the middle of every hundredth entry.
    std::fstream out(newPack, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uint32_t i = 50; i < kCount; i += 100) {
      out.seekp(static_cast<std::streamoff>(276 + std::uint64_t{i} * (kSize + 268) + kSize / 2));
      out.put('#');
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + newPack.string());
  }
  CompareAndHash(map, oldPack, map, newPack, 1.2, 1.1);
  fs::remove(map);
  fs::remove(oldPack);
  fs::remove(newPack);
}

void Contents() {
  OneGiB();
  RealReleases();
}

}  // namespace

BENCH_SCENARIO(contents, Contents);

}  // namespace bench
