// Compaction and update of a 1 GiB archive (1,024 entries of 1 MiB) against
// copying the same pack file with cp. Both sync their new pair to the disk
// before renaming it into place, so they are also set against cp followed by
// a sync of the copy. On XFS with reflink, where an update that keeps the other
// entries' offsets shares their blocks, it is set against a copy that
// shares nothing (cp --reflink=never).
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "bench.h"

namespace bench {
namespace {

constexpr std::uint32_t kEntries = 1024;
constexpr std::uint32_t kEntrySize = 1 << 20;
// The archive and the files the runs write, in `dir`.
struct Archive {
  explicit Archive(const fs::path& dir)
      : map(WriteMap(fs::relative(dir / "rebuild.hf", WorkDir()).string(), kEntries, kEntrySize)),
        pack(WritePack(fs::relative(dir / "rebuild.pf", WorkDir()).string(), kEntries, kEntrySize)),
        replacement(dir / "replacement.bin"),
        copy(dir / "copy.pf"),
        outMap(dir / "out.hf"),
        outPack(dir / "out.pf"),
        workMap(dir / "work.hf"),
        workPack(dir / "work.pf") {
    // Another entry's worth of the pattern, shifted: the same size, other bytes.
    std::FILE* out = std::fopen(replacement.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot create " + replacement.string());
    for (std::uint32_t i = 0; i < kEntrySize; ++i) std::fputc('a' + i % 26, out);
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + replacement.string());
  }
  ~Archive() {
    for (const fs::path& path : {map, pack, replacement, copy, outMap, outPack, workMap, workPack})
      fs::remove(path);
  }
  // Each run starts with the page cache holding the sources and nothing
  // dirty left over from the run before.
  void Clean() const {
    for (const fs::path& path : {copy, outMap, outPack, workMap, workPack}) fs::remove(path);
    ::sync();
  }
  // The update works on hard links to the archive: it renames new files
  // over them and leaves the originals as they are.
  Command Update(const std::string& label) const {
    const std::string id = std::to_string(kEntries / 2 * 2654435761u);
    return {
        label,
        {Arkiv(), "updateArchive", workMap.string(), workPack.string(), id, replacement.string()},
        [this] {
          Clean();
          fs::create_hard_link(map, workMap);
          fs::create_hard_link(pack, workPack);
        }};
  }
  Command Compact(const std::string& label) const {
    return {
        label,
        {Arkiv(), "compactArchive", map.string(), pack.string(), outMap.string(), outPack.string()},
        [this] { Clean(); }};
  }
  Command Cp(const std::string& label, const std::vector<std::string>& options = {}) const {
    std::vector<std::string> words = {"cp"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(pack.string());
    words.push_back(copy.string());
    return {label, words, [this] { Clean(); }};
  }

  fs::path map, pack, replacement, copy, outMap, outPack, workMap, workPack;
};

void Rebuild() {
  std::printf("rebuild: 1 GiB archive, %u entries of 1 MiB, in %s\n", kEntries, WorkDir().c_str());
  const Archive archive(WorkDir());

  Command cpSync = archive.Cp("cp of the pack file, then sync of the copy");
  cpSync.words = {"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", archive.pack.string(),
                  archive.copy.string()};
  const std::vector<Measurement> m =
      SideBySide({archive.Cp("cp of the pack file"), archive.Compact("compactArchive"), cpSync,
                  archive.Update("updateArchive, one 1 MiB entry replaced")});
  Ratio("compactArchive / cp, CPU", m[1].medianCpuSeconds / m[0].medianCpuSeconds, 1.03);
  Ratio("compactArchive / cp, wall", m[1].medianSeconds / m[0].medianSeconds, 1.05);
  // A compaction writes through lock files and syncs them before renaming,
  // as an update does, so it is also set against a durable copy. Its sync
  // hands the data to the device from the process itself, which counts as
  // its CPU: with the syncs taken out (a preloaded fsync that does nothing),
  // compaction took 0.94x cp's CPU on ext4.
  Ratio("compactArchive / (cp + sync), CPU", m[1].medianCpuSeconds / m[2].medianCpuSeconds, 1.03);
  Ratio("compactArchive / (cp + sync), wall", m[1].medianSeconds / m[2].medianSeconds, 1.05);
  Ratio("updateArchive / (cp + sync), wall", m[3].medianSeconds / m[2].medianSeconds, 1.05);
  Peak("compactArchive", m[1]);
  Peak("updateArchive", m[3]);
  archive.Clean();
}

// A file system of its own on a loop device, unmounted at destruction.
class LoopMount {
 public:
  LoopMount(const fs::path& image, const fs::path& at, const std::string& mkfs) : at_(at) {
    fs::create_directories(at);
    std::FILE* out = std::fopen(image.c_str(), "wb");
    if (out != nullptr) std::fclose(out);
    fs::resize_file(image, std::uint64_t{4} << 30);  // sparse: costs what is written
    const std::string command = mkfs + " " + image.string() + " >/dev/null 2>&1 && mount -o loop " +
                                image.string() + " " + at.string() + " >/dev/null 2>&1";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~LoopMount() {
    if (mounted_) ::umount(at_.c_str());
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

void RebuildOnXfs() {
  std::printf("rebuild on XFS with reflink (a loop-mounted image): 1 GiB archive, %u entries\n",
              kEntries);
  if (::geteuid() != 0) {
    std::printf("  skipped: mounting an XFS image needs root\n");
    return;
  }
  const fs::path image = WorkDir() / "xfs.img";
  {
    const LoopMount xfs(image, WorkDir() / "xfs", "mkfs.xfs -q -m reflink=1");
    if (!xfs.Mounted()) {
      std::printf("  skipped: cannot make and mount an XFS image (mkfs.xfs, a loop device)\n");
    } else {
      const Archive archive(WorkDir() / "xfs");
      const std::vector<Measurement> m =
          SideBySide({archive.Cp("cp --reflink=never of the pack file", {"--reflink=never"}),
                      archive.Update("updateArchive, one same-size entry replaced"),
                      archive.Compact("compactArchive of a compact archive")});
      Ratio("updateArchive / cp --reflink=never, wall", m[1].medianSeconds / m[0].medianSeconds,
            0.05);
      std::printf("  updateArchive / cp --reflink=never, CPU: %.3fx (no target)\n",
                  m[1].medianCpuSeconds / m[0].medianCpuSeconds);
      std::printf("  compactArchive / cp --reflink=never, wall: %.3fx (no target)\n",
                  m[2].medianSeconds / m[0].medianSeconds);
      Peak("updateArchive on XFS", m[1]);
      Peak("compactArchive on XFS", m[2]);
      archive.Clean();
    }
  }
  fs::remove(image);
}

}  // namespace

BENCH_SCENARIO(rebuild, Rebuild);
BENCH_SCENARIO(rebuild_xfs, RebuildOnXfs);

}  // namespace bench
