// The format's limit: a pack holds at most 4 GiB and every entry costs its
// 268-byte lead block, so a pair reaches about 16 million entries and a
// 384 MB file map. Measured there: each command's peak memory against the
// map's own size, filemapCSV against a minimal formatter in this driver,
// diffFileMap against 16 times the diff of two million-entry maps, and how
// fast a short map that claims the limit's count is refused; beside them,
// extractAllFiles' peak at 1,000,000 entries, where each entry is a file of
// its own. A scenario of its own (scale_rewrites) holds the peaks of the
// commands that rewrite such a pair, and of the mount server that serves
// it, against the same bound.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "filemap/layout.h"
#include "support/mounted.h"

namespace bench {
namespace {

constexpr std::uint32_t kLimit = 16000000;
constexpr std::uint32_t kSmall = 1000000;

// Writes `value` in decimal at `out`, returning the end.
char* PutDecimal(char* out, std::uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The mode: the CSV listing of the map at args[0], read in one go and
// printed through one buffer, with no check beyond the header's count.
int FormatCSV(const std::vector<std::string>& args) {
  std::FILE* in = std::fopen(args.at(0).c_str(), "rb");
  if (in == nullptr) return 1;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (bytes == nullptr ||
      std::fread(bytes, 1, static_cast<std::size_t>(size), in) != static_cast<std::size_t>(size)) {
    return 1;
  }
  std::fclose(in);
  const std::uint32_t count = layout::LoadU32(bytes + 4);
  if (layout::kMapHeaderSize + std::uint64_t{count} * layout::kMapRecordSize >
      static_cast<std::uint64_t>(size)) {
    return 1;
  }
  constexpr std::size_t kBuffer = 1 << 20;
  static char buffer[kBuffer];
  char* end = buffer;
  std::fputs("Entry,ID,Offset,Size\n", stdout);
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* record = bytes + layout::kMapHeaderSize + i * layout::kMapRecordSize;
    if (buffer + kBuffer - end < 48) {
      std::fwrite(buffer, 1, static_cast<std::size_t>(end - buffer), stdout);
      end = buffer;
    }
    end = PutDecimal(end, i);
    *end++ = ',';
    end = PutDecimal(end, layout::LoadU32(record + layout::kRecordID));
    *end++ = ',';
    end = PutDecimal(end, layout::LoadU32(record + layout::kRecordOffset));
    *end++ = ',';
    end = PutDecimal(end, layout::LoadU32(record + layout::kRecordSize));
    *end++ = '\n';
  }
  std::fwrite(buffer, 1, static_cast<std::size_t>(end - buffer), stdout);
  std::free(bytes);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// A peak against the bound every command has on a map of `mapBytes` (the
// sum for two): 1.2 times the bytes, plus 16 MiB.
void PeakAgainstMap(const std::string& what, const Measurement& m, std::uint64_t mapBytes) {
  const double bound = 1.2 * static_cast<double>(mapBytes) + 16.0 * 1024 * 1024;
  const double peak = static_cast<double>(m.peakKiB) * 1024;
  std::printf("  peak memory of %-30s %7.1f MiB = %.3fx map, %+.1f MiB (bound %.1f MiB: %s)\n",
              what.c_str(), peak / 1048576, peak / static_cast<double>(mapBytes),
              (peak - static_cast<double>(mapBytes)) / 1048576, bound / 1048576,
              peak <= bound ? "holds" : "MISSED");
  std::fflush(stdout);
}

// The commands that load the whole map to reach one entry, or none, of the
// pair at `map` and `pack`: extractFile and catFile of its first entry,
// extractDiff of the map against itself (two maps, nothing extracted), and
// recoverArchive of a rewrite that left only its empty lock file (it loads
// the map to check that it fits the pack).
void OneEntryPeaks(const fs::path& map, const fs::path& pack, std::uint64_t mapBytes) {
  const fs::path one = WorkDir() / "scale_one.dat";
  const fs::path out = WorkDir() / "scale_diff";
  const std::string lock = map.string() + ".lock";
  struct Row {
    const char* what;
    std::vector<std::string> words;
    std::function<void()> before;
    std::uint64_t maps;
  };
  // ID 0 is WriteMap's first entry.
  const Row rows[] = {
      {"extractFile", {Arkiv(), "extractFile", map, pack, "0", one}, [&] { fs::remove(one); }, 1},
      {"catFile", {Arkiv(), "catFile", map, pack, "0"}, {}, 1},
      {"extractDiff (two maps)",
       {Arkiv(), "extractDiff", map, map, pack, out},
       [&] { fs::remove_all(out); },
       2},
      {"recoverArchive",
       {Arkiv(), "recoverArchive", map, pack},
       [&] { std::ofstream(lock, std::ios::binary | std::ios::trunc); },
       1},
  };
  for (const Row& row : rows) {
    const Measurement m = Measure(row.words, "/dev/null", row.before);
    Report(std::string(row.what) + " 16,000,000 entries", m);
    PeakAgainstMap(row.what, m, row.maps * mapBytes);
  }
  fs::remove(one);
  fs::remove_all(out);
}

// extractAllFiles of 1,000,000 entries of 16 bytes into an empty directory
// of the work directory's file system: the map, the names and the pack's
// reads against the bound, at the count where a map is 24 MB.
void ExtractAllPeak() {
  const std::uint64_t mapBytes =
      layout::kMapHeaderSize + std::uint64_t{kSmall} * layout::kMapRecordSize;
  const fs::path map = WriteMap("extract_all.hf", kSmall, 16);
  const fs::path pack = WritePack("extract_all.pf", kSmall, 16);
  const fs::path out = WorkDir() / "extract_all_out";
  const Measurement m = Measure(
      {Arkiv(), "extractAllFiles", map.string(), pack.string(), out.string()}, "/dev/null", [&] {
        fs::remove_all(out);
        fs::create_directory(out);
      });
  Report("extractAllFiles 1,000,000 entries of 16 bytes", m);
  PeakAgainstMap("extractAllFiles", m, mapBytes);
  fs::remove_all(out);
  fs::remove(map);
  fs::remove(pack);
}

void Scale() {
  std::printf("scale: 16,000,000 entries, the format's limit\n");
  const std::uint64_t mapBytes =
      layout::kMapHeaderSize + std::uint64_t{kLimit} * layout::kMapRecordSize;

  // Entries of 0 bytes keep every offset of the pair within 32 bits; the
  // pack is 16,000,000 lead blocks, 4,288,000,008 bytes.
  const fs::path map = WriteMap("scale.hf", kLimit, 0);
  {
    const std::vector<Measurement> m = SideBySide({
        {"filemapCSV 16,000,000 entries", {Arkiv(), "filemapCSV", map.string()}, {}},
        {"minimal formatter, same CSV", {Self(), "--format-csv", map.string()}, {}},
    });
    Ratio("filemapCSV / minimal formatter, wall", m[0].medianSeconds / m[1].medianSeconds, 1.3);
    PeakAgainstMap("filemapCSV", m[0], mapBytes);
  }
  for (const char* command : {"filemap"}) {
    const Measurement m = Measure({Arkiv(), command, map.string()});
    Report(std::string(command) + " 16,000,000 entries", m);
    PeakAgainstMap(command, m, mapBytes);
  }
  {
    // Every entry of the second map changed in size.
    const fs::path grown = WriteMap("scale_grown.hf", kLimit, 1);
    const Measurement big = Measure({Arkiv(), "diffFileMap", map.string(), grown.string()});
    Report("diffFileMap of two 16,000,000-entry maps", big);
    PeakAgainstMap("diffFileMap (two maps)", big, 2 * mapBytes);
    fs::remove(grown);
    const fs::path smallOld = WriteMap("scale_small_old.hf", kSmall, 0);
    const fs::path smallNew = WriteMap("scale_small_new.hf", kSmall, 1);
    const Measurement small =
        Measure({Arkiv(), "diffFileMap", smallOld.string(), smallNew.string()});
    Report("diffFileMap of two 1,000,000-entry maps", small);
    Ratio("diffFileMap 16M / (16 x 1M), wall", big.medianSeconds / (16 * small.medianSeconds),
          1.15);
    fs::remove(smallOld);
    fs::remove(smallNew);
  }
  {
    const fs::path pack = WritePack("scale.pf", kLimit, 0);
    for (const char* command : {"verifyArchive", "hashFiles"}) {
      const Measurement m = Measure({Arkiv(), command, map.string(), pack.string()});
      Report(std::string(command) + " 16,000,000 entries", m);
      PeakAgainstMap(command, m, mapBytes);
    }
    // The pair against itself: both maps are loaded, every entry compared.
    const Measurement m =
        Measure({Arkiv(), "diffArchive", map.string(), pack.string(), map.string(), pack.string()});
    Report("diffArchive of two 16,000,000-entry pairs", m);
    PeakAgainstMap("diffArchive (two maps)", m, 2 * mapBytes);
    OneEntryPeaks(map, pack, mapBytes);
    fs::remove(pack);
  }
  fs::remove(map);
  ExtractAllPeak();

  // A header that claims the limit's count, and nothing after it.
  const fs::path claim = WorkDir() / "claim.hf";
  {
    std::FILE* out = std::fopen(claim.c_str(), "wb");
    unsigned char header[layout::kMapHeaderSize];
    layout::EncodeMapHeader(header, {layout::kMagic, kLimit});
    std::fwrite(header, 1, sizeof header, out);
    std::fclose(out);
  }
  const Measurement refused = MeasureFailure({Arkiv(), "filemap", claim.string()});
  Report("filemap of an 8-byte map claiming 16,000,000 entries", refused);
  std::printf("  refused in %.1f ms (target <= 10 ms: %s), peak %.1f MiB\n",
              refused.medianSeconds * 1000, refused.medianSeconds <= 0.010 ? "holds" : "MISSED",
              refused.peakKiB / 1024.0);
}

// Runs `words` outside any timing, its output dropped; it must succeed.
void RunQuiet(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) command += "'" + word + "' ";
  if (std::system((command + ">/dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// mountArchive of the pair at `map` and `pack`: the command's peak (it
// loads the pair before it goes to the background), then the server's
// after it looked up and read the last entry and listed the first 100,000
// names. The listing stops there: for every name listed the kernel keeps a
// node, and 16,000,000 of them would cost gigabytes of the machine's memory
// outside the server. Last, the server's peak once it followed a rewrite of
// the pair (updateArchive of the first entry from `data`): it loads the new
// version while it still serves the one before.
void MountPeaks(const fs::path& map, const fs::path& pack, const fs::path& data,
                std::uint64_t mapBytes) {
  if (const std::string missing = mounted::Missing(); !missing.empty()) {
    std::printf("  mountArchive skipped: %s\n", missing.c_str());
    return;
  }
  const fs::path mnt = WorkDir() / "rewrite_mnt";
  fs::create_directory(mnt);
  const auto unmount = [&] { mounted::Unmount(mnt.string()); };
  const Measurement command = Measure(
      {Arkiv(), "mountArchive", map.string(), pack.string(), mnt.string()}, "/dev/null", unmount);
  Report("mountArchive, until the mount is ready", command);
  PeakAgainstMap("mountArchive", command, mapBytes);
  const std::string last = "file_" + std::to_string((kLimit - 1) * 2654435761u) + ".dat";
  RunQuiet(
      {"sh", "-c",
       "cat \"" + (mnt / last).string() + "\" && find \"" + mnt.string() + "\" | head -n 100000"});
  const std::vector<int> servers = mounted::ServerPids(mnt.string());
  if (servers.size() != 1) {
    std::printf("  the mount server's peak not read: %zu servers found\n", servers.size());
    unmount();
    return;
  }
  Measurement server;
  server.peakKiB = PeakKiBOf(servers[0]);
  PeakAgainstMap("the mount server", server, mapBytes);

  const std::string replaced = "a version of its own";
  std::ofstream(data, std::ios::binary | std::ios::trunc) << replaced;
  RunQuiet({Arkiv(), "updateArchive", map.string(), pack.string(), "0", data.string()});
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::ifstream in(mnt / "file_0.dat", std::ios::binary);  // WriteMap's first ID is 0
    if (std::string((std::istreambuf_iterator<char>(in)), {}) == replaced) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
      throw std::runtime_error("the mount did not show the rewrite within 60 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server.peakKiB = PeakKiBOf(servers[0]);
  PeakAgainstMap("the mount server, across a rewrite", server, mapBytes);
  unmount();
  fs::remove(mnt);
}

// The commands that rewrite a pair, or read it whole into another file, on
// a pair at the limit: every run writes a 4 GiB pack, so they are a
// scenario of their own. Only their peaks are held against the bound.
void ScaleRewrites() {
  std::printf("scale_rewrites: rewrites of a 16,000,000-entry pair\n");
  const std::uint64_t mapBytes =
      layout::kMapHeaderSize + std::uint64_t{kLimit} * layout::kMapRecordSize;
  const fs::path map = WriteMap("rewrite.hf", kLimit, 0);
  const fs::path pack = WritePack("rewrite.pf", kLimit, 0);
  const fs::path data = WorkDir() / "entry.dat";
  {
    std::FILE* out = std::fopen(data.c_str(), "wb");
    std::fputs("ten bytes.", out);
    std::fclose(out);
  }
  const fs::path outMap = WorkDir() / "out.hf";
  const fs::path outPack = WorkDir() / "out.pf";
  const fs::path patch = WorkDir() / "rewrite.patch";
  const auto noOut = [&] {
    fs::remove(outMap);
    fs::remove(outPack);
  };
  // An ID that WriteMap gives no entry (its IDs are i * 2654435761).
  const std::string newID = "7";
  const auto peak = [&](const std::string& what, const std::vector<std::string>& words,
                        const std::function<void()>& before, std::uint64_t maps) {
    const Measurement m = Measure(words, "/dev/null", before);
    Report(what, m);
    PeakAgainstMap(what, m, maps * mapBytes);
  };
  peak("compactArchive", {Arkiv(), "compactArchive", map, pack, outMap, outPack}, noOut, 1);
  // ID 0 is WriteMap's first entry; each run replaces it with the same data.
  peak("updateArchive", {Arkiv(), "updateArchive", map, pack, "0", data}, {}, 1);
  // Each run adds one entry; the run before is taken back first (the
  // entry is added once beforehand, since removeFiles refuses an ID the
  // map does not hold).
  RunQuiet({Arkiv(), "addFiles", map.string(), pack.string(), newID, data.string()});
  peak(
      "addFiles", {Arkiv(), "addFiles", map, pack, newID, data},
      [&] {
        RunQuiet({Arkiv(), "removeFiles", map.string(), pack.string(), newID});
      },
      1);
  // Each run removes the entry that is added back first.
  RunQuiet({Arkiv(), "removeFiles", map.string(), pack.string(), newID});
  peak(
      "removeFiles", {Arkiv(), "removeFiles", map, pack, newID},
      [&] {
        RunQuiet({Arkiv(), "addFiles", map.string(), pack.string(), newID, data.string()});
      },
      1);
  peak(
      "makePatch (two maps)", {Arkiv(), "makePatch", map, pack, map, pack, patch},
      [&] { fs::remove(patch); }, 2);
  peak("applyPatch (two maps)", {Arkiv(), "applyPatch", map, pack, patch, outMap, outPack}, noOut,
       2);
  noOut();
  MountPeaks(map, pack, data, mapBytes);
  fs::remove(patch);
  fs::remove(data);
  fs::remove(map);
  fs::remove(pack);
}

}  // namespace

BENCH_MODE(format_csv, "--format-csv", FormatCSV);
BENCH_SCENARIO(scale, Scale);
BENCH_SCENARIO(scale_rewrites, ScaleRewrites);

}  // namespace bench
