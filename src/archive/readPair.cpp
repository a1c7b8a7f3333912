#include "archive/readPair.h"

#include <chrono>
#include <string>
#include <thread>

#include "archive/pairLock.h"
#include "filemap/layout.h"
#include "platform/failure.h"

namespace {

// About a second in all: a rewrite's two renames follow each other at once,
// so only a pair replaced over and over, or one left between the renames,
// outlasts it.
constexpr int kTries = 10;
constexpr std::chrono::milliseconds kPause{100};

enum class PairState { kWhole, kReplaced, kBetweenRenames };

// The order of the checks matters. The lock files are looked at first: a
// rewrite that finishes its second rename after that look has replaced the
// pack file, which the identity check after it sees.
PairState Check(const char* fileMapPath, const char* packPath,
                const platform::FileIdentity& mapRead, const platform::File& pack) {
  if (ArchiveReplacement(fileMapPath, packPath).BetweenRenames()) {
    return PairState::kBetweenRenames;
  }
  if (platform::IdentityOf(fileMapPath) != mapRead) return PairState::kReplaced;
  if (pack.IsOpen() && platform::IdentityOf(packPath) != pack.Identity()) {
    return PairState::kReplaced;
  }
  return PairState::kWhole;
}

}  // namespace

platform::File ReadPair(arkFileMap& fileMap, const char* fileMapPath, const char* packPath,
                        const std::function<bool(const arkFileMap&)>& needsPack, kuSite where,
                        arkFileMap::Use use) {
  PairState state = PairState::kWhole;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) {
      fileMap.RemoveAllEntries();
      std::this_thread::sleep_for(kPause);
    }
    platform::FileIdentity mapRead;
    fileMap.ReadFromFile(fileMapPath, mapRead, use);
    platform::File pack;
    if (needsPack(fileMap)) pack = platform::File::OpenRead(packPath, where);
    state = Check(fileMapPath, packPath, mapRead, pack);
    if (state == PairState::kWhole) return pack;
    // Only a running rewrite finishes its renames: a leftover that nobody
    // holds is not waited for.
    if (state == PairState::kBetweenRenames &&
        !ArchiveReplacement(fileMapPath, packPath).RewriteRunning()) {
      break;
    }
  }
  if (state == PairState::kBetweenRenames) {
    const ArchiveReplacement pair(fileMapPath, packPath);
    kueReadFile error(where);
    pair.ExplainBetweenRenames(error);
    pair.TellRunningOrLeftover(error, "cannot read");
    throw error;
  }
  static constexpr const char* kKeptChanging =
      " as one pair: they were replaced again and again while being read";
  throw kueReadFile(
      where, platform::Joined({"cannot read ", fileMapPath, " and ", packPath, kKeptChanging}));
}

const arkFileMapEntry* ReadPairForEntry(arkFileMap& fileMap, const char* fileMapPath,
                                        const char* packPath, std::uint32_t fileID,
                                        platform::File& pack, kuSite where) {
  // A map without the entry never needs the pack.
  pack = ReadPair(
      fileMap, fileMapPath, packPath,
      [&](const arkFileMap& map) { return map.HasEntryWithID(fileID); }, where);
  return fileMap.GetEntryWithID(fileID);
}

bool InsidePack(platform::File& pack, std::uint64_t offset, std::uint64_t size) {
  if (size == 0) return true;
  const std::uint64_t packSize = pack.Size();
  if (packSize != platform::File::kUnknownSize) {
    return offset <= packSize && size <= packSize - offset;
  }
  // A device has no size: the range's last byte tells.
  unsigned char last = 0;
  return pack.ReadAt(offset + size - 1, &last, 1) == 1;
}

std::uint64_t BytesAfterRecords(const arkFileMap& fileMap, std::uint64_t size) {
  const std::uint64_t records =
      layout::kMapHeaderSize +
      std::uint64_t{static_cast<std::uint32_t>(fileMap.GetEntryCount())} * layout::kMapRecordSize;
  return size > records ? size - records : 0;
}

namespace {

// How many bytes the file at `fileMapPath` holds after the records of
// `fileMap`, loaded from it; 0 for a map that is no regular file, which has
// no size to compare (and is not opened again: a FIFO would wait for a
// writer).
std::uint64_t BytesAfterRecords(const char* fileMapPath, const arkFileMap& fileMap, kuSite where) {
  if (platform::KindOf(fileMapPath) != platform::FileKind::kRegular) return 0;
  const std::uint64_t size = platform::File::OpenRead(fileMapPath, where).Size();
  if (size == platform::File::kUnknownSize) return 0;
  return BytesAfterRecords(fileMap, size);
}

}  // namespace

void RefuseBytesAfterRecords(const char* fileMapPath, const arkFileMap& fileMap, kuSite where) {
  const std::uint64_t after = BytesAfterRecords(fileMapPath, fileMap, where);
  if (after == 0) return;
  const std::string extra = std::to_string(after);
  throw kuExplained(
      kueInvalidFileFormat(where, platform::Joined({"cannot load ", fileMapPath, ": it holds ",
                                                    extra, " bytes after its last record"})),
      "%s is not a valid file map (it holds %s bytes after its last record, as a pack file "
      "given in its place would).\n",
      fileMapPath, extra.c_str());
}

std::string BytesAfterRecordsWarning(const char* fileMapPath, const arkFileMap& fileMap) {
  std::uint64_t after = 0;
  try {
    after = BytesAfterRecords(fileMapPath, fileMap, kuSite::Here());
  } catch (const kuException&) {
    // Gone since it was loaded: what was loaded is read all the same.
    return {};
  }
  if (after == 0) return {};
  return platform::Joined({platform::Quoted(fileMapPath), " holds ", std::to_string(after),
                           " bytes after its last record: it may be a pack file, not a file map; "
                           "verifyArchive lists every problem"});
}
