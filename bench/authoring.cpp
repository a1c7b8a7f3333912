// createArchive from a list file against the tools that do the least the
// same packing needs: 100,000 files of 1 KiB against GNU tar -cf of the same
// files from the same list, and 1,024 files of 1 MiB against cat of them into
// one file. arkiv syncs the new pair before renaming it into place, so each
// is also set against the reference followed by a sync of its output.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench.h"

namespace bench {
namespace {

// `count` files of `size` bytes each in `dir`, named f000000 and on, each
// with bytes of its own; returns their names in order.
std::vector<std::string> WriteFiles(const fs::path& dir, std::uint32_t count, std::uint32_t size) {
  fs::create_directories(dir);
  std::vector<std::string> names;
  std::string data(size, '\0');
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06u", i);
    for (std::size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>('A' + (i + j) % 53);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + (dir / name).string());
    names.emplace_back(name);
  }
  return names;
}

// The list file of createArchive ("<ID> <path>" lines) and the one of tar
// ("<path>" lines) for the same files in the same order.
void WriteLists(const std::vector<std::string>& paths, const fs::path& arkivList,
                const fs::path& tarList) {
  std::ofstream pairs(arkivList, std::ios::trunc);
  std::ofstream names(tarList, std::ios::trunc);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    pairs << i + 1 << ' ' << paths[i] << '\n';
    names << paths[i] << '\n';
  }
  if (!pairs.flush() || !names.flush()) throw std::runtime_error("cannot write the lists");
}

// `words` run in `dir`, through the shell only for the change of directory.
std::vector<std::string> In(const fs::path& dir, std::vector<std::string> words) {
  words.insert(words.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string()});
  return words;
}

// The new pair (and the reference's output) removed, and the page cache
// holding the files with nothing dirty left over from the run before.
std::function<void()> Clean(const std::vector<fs::path>& outputs) {
  return [outputs] {
    for (const fs::path& path : outputs) fs::remove(path);
    ::sync();
  };
}

void ManySmallFiles() {
  constexpr std::uint32_t kCount = 100000;
  constexpr std::uint32_t kSize = 1024;
  std::printf("createArchive: %u files of %u bytes from a list file, in %s\n", kCount, kSize,
              WorkDir().c_str());
  const fs::path files = WorkDir() / "small_files";
  const std::vector<std::string> names = WriteFiles(files, kCount, kSize);
  WriteLists(names, WorkDir() / "pairs.txt", WorkDir() / "names.txt");
  const fs::path map = WorkDir() / "small.hf";
  const fs::path pack = WorkDir() / "small.pf";
  const fs::path tar = WorkDir() / "small.tar";
  const auto clean = Clean({map, pack, tar});

  const std::vector<Measurement> m = SideBySide({
      {"tar -cf of the files from a list",
       In(files, {"tar", "-cf", tar.string(), "-T", "../names.txt"}), clean},
      {"tar -cf of the files from a list, then sync",
       In(files, {"sh", "-c", "tar -cf \"$0\" -T ../names.txt && sync \"$0\"", tar.string()}),
       clean},
      {"createArchive @list",
       In(files, {Arkiv(), "createArchive", map.string(), pack.string(), "@../pairs.txt"}), clean},
  });
  Ratio("createArchive / tar, wall", m[2].medianSeconds / m[0].medianSeconds, 1.1);
  Ratio("createArchive / (tar + sync), wall", m[2].medianSeconds / m[1].medianSeconds, 1.1);
  std::printf("  createArchive / tar, CPU: %.3fx (no target)\n",
              m[2].medianCpuSeconds / m[0].medianCpuSeconds);
  Peak("createArchive", m[2]);
  clean();
  fs::remove_all(files);
}

void FewLargeFiles() {
  constexpr std::uint32_t kCount = 1024;
  constexpr std::uint32_t kSize = 1 << 20;
  std::printf("createArchive: %u files of 1 MiB from a list file, in %s\n", kCount,
              WorkDir().c_str());
  const fs::path files = WorkDir() / "large_files";
  const std::vector<std::string> names = WriteFiles(files, kCount, kSize);
  WriteLists(names, WorkDir() / "pairs.txt", WorkDir() / "names.txt");
  const fs::path map = WorkDir() / "large.hf";
  const fs::path pack = WorkDir() / "large.pf";
  const fs::path joined = WorkDir() / "large.cat";
  const auto clean = Clean({map, pack, joined});

  // cat "$@" > joined, with the names as its arguments.
  std::vector<std::string> cat = {"sh", "-c", "cat \"$@\" > \"$0\"", joined.string()};
  cat.insert(cat.end(), names.begin(), names.end());
  std::vector<std::string> catSync = {"sh", "-c", "cat \"$@\" > \"$0\" && sync \"$0\"",
                                      joined.string()};
  catSync.insert(catSync.end(), names.begin(), names.end());
  const std::vector<Measurement> m = SideBySide({
      {"cat of the files into one", In(files, cat), clean},
      {"cat of the files into one, then sync", In(files, catSync), clean},
      {"createArchive @list",
       In(files, {Arkiv(), "createArchive", map.string(), pack.string(), "@../pairs.txt"}), clean},
  });
  Ratio("createArchive / cat, wall", m[2].medianSeconds / m[0].medianSeconds, 1.05);
  Ratio("createArchive / (cat + sync), wall", m[2].medianSeconds / m[1].medianSeconds, 1.05);
  std::printf("  createArchive / cat, CPU: %.3fx (no target)\n",
              m[2].medianCpuSeconds / m[0].medianCpuSeconds);
  Peak("createArchive", m[2]);
  clean();
  fs::remove_all(files);
}

}  // namespace

BENCH_SCENARIO(authoring_small, ManySmallFiles);
BENCH_SCENARIO(authoring_large, FewLargeFiles);

}  // namespace bench
