/*
 * Writes a new pack file together with its file map, and puts such a pair in the place of an old
 * one. RebuildArchive walks a source map and has the caller's step supply the data of each entry;
 * CopyEntryData and CopyFileContent stream data into a pack writer and return the size copied.
 * ArchiveReplacement is locked before the new pair is written and committed after it. Its lock
 * files carry the new contents and are renamed over the targets, the map first, so the lock files
 * left behind show how far an interrupted run came.
 */
#include "actions/rebuild.h"

#include <array>
#include <cstdio>
#include <string>

#include "actions/entryData.h"
#include "actions/progress.h"
#include "filemap/layout.h"
#include "platform/copy.h"
#include "platform/failure.h"

namespace {

constexpr std::array<unsigned char, layout::kLeadBlockSize> kLeadBlock = [] {
  std::array<unsigned char, layout::kLeadBlockSize> block{};
  block.fill(layout::kLeadByte);
  return block;
}();

// A position or size (`field`) of `entry` for a 32-bit field of the file
// map; one that does not fit fails the pass instead of wrapping into a
// record that points elsewhere.
std::uint32_t FieldValue(std::uint64_t value, const char* field, const arkFileMapEntry& entry,
                         const platform::File& pack, kuSite where) {
  // 4294967295 is the last value let through; 4294967296 would be cast to 0.
  if (value > UINT32_MAX) {
    throw kueWriteFile(
        where, platform::Joined({"cannot write ", pack.Path(), ": the ", field, " of entry ",
                                 std::to_string(entry.GetID()), ", ", std::to_string(value),
                                 ", does not fit the file map's 32 bits"}));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// The step must write one entry's data to the pack writer and return exactly the number of bytes
// written: later positions are summed from that value, so a wrong count would shift every record
// after it. Order and IDs are taken from the source map.
void RebuildArchive(const arkFileMap& source, platform::File& destMap, platform::File& destPack,
                    const EntryDataStep& step, kuSite where) {
  const int count = source.GetEntryCount();
  // The byte total comes from the source map's sizes, so the time left is only an estimate where
  // the step supplies data of another size.
  Progress progress(source);
  platform::BufferedWriter map(destMap);
  platform::BufferedWriter pack(destPack);

  unsigned char mapHeader[layout::kMapHeaderSize];
  layout::EncodeMapHeader(mapHeader, {layout::kMagic, static_cast<std::uint32_t>(count)});
  map.Write(mapHeader, sizeof mapHeader, where);
  unsigned char packHeader[layout::kPackHeaderSize];
  layout::EncodePackHeader(packHeader);
  pack.Write(packHeader, sizeof packHeader, where);

  // Positions are counted from the bytes written, never asked of the pack
  // file: a pipe or a device has no position to give.
  std::uint64_t written = sizeof packHeader;
  for (int i = 0; i < count; ++i) {
    const arkFileMapEntry& entry = *source.GetEntryAt(i);
    // A lead block precedes the data of each entry, and the recorded position points behind it.
    // The first entry therefore lies at header size plus one lead block, the second at that
    // position plus the first size plus another lead block.
    pack.Write(kLeadBlock.data(), kLeadBlock.size(), where);
    written += kLeadBlock.size();
    const std::uint32_t position = FieldValue(written, "position", entry, destPack, where);
    // The size is known only once the step has run, so data too large for the field fails the pass
    // after its bytes were handed to the writer.
    const std::uint32_t size = FieldValue(step(entry, pack), "size", entry, destPack, where);
    written += size;
    unsigned char record[layout::kMapRecordSize];
    layout::EncodeMapRecord(
        record, {layout::kFirstValue, size, size, entry.GetID(), position, layout::kLastValue});
    map.Write(record, sizeof record, where);
    progress.EntryDone(size);
  }
  pack.Flush(where);
  map.Flush(where);
}

std::uint64_t CopyEntryData(platform::File& sourcePack, const arkFileMapEntry& entry,
                            platform::BufferedWriter& pack, kuSite where) {
  // Checked first, so that a destination written directly (a device, a
  // pipe) never receives part of an entry that cannot be read whole.
  if (!InsidePack(sourcePack, entry.GetOffset(), entry.GetSize())) {
    throw kueReadFile(where, sourcePack.ReadFailure(entry.GetOffset(), entry.GetSize()));
  }
  return platform::CopyData(sourcePack, entry.GetOffset(), entry.GetSize(), pack, where);
}

std::uint64_t CopyFileContent(const char* path, platform::BufferedWriter& pack, kuSite where) {
  platform::File data = platform::File::OpenRead(path, where);
  const std::uint64_t size = data.Size();
  // A known size is refused before any byte is copied. An unknown one can't be, so it is left to
  // the check RebuildArchive makes on the returned count when this serves as its step.
  if (size != platform::File::kUnknownSize && size > UINT32_MAX) {
    throw kueWriteFile(where, platform::Joined({"cannot use ", path, " as an entry's data: its ",
                                                std::to_string(size),
                                                " bytes do not fit the file map's 32-bit size"}));
  }
  return platform::CopyData(data, 0, size, pack, where);
}

void RefuseOneFilePair(const char* fileMapPath, const char* packPath, kuSite where) {
  if (!platform::SameFile(fileMapPath, packPath)) return;
  std::printf("%s and %s are the same file: a file map and its pack file must be two files.\n",
              fileMapPath, packPath);
  throw kueInvalidParam(where);
}

ArchiveReplacement::ArchiveReplacement(const char* fileMapPath, const char* packPath)
    : map_(fileMapPath), pack_(packPath) {}

// Both targets are checked before a lock file is created. The map's lock comes first because
// Commit also renames the map first: a pack lock without a map lock then means a run stopped
// between the renames, and never one that stopped while locking.
void ArchiveReplacement::Lock(kuSite where) {
  map_.CheckWritable(where);
  pack_.CheckWritable(where);
  if (!map_.Create(where)) {
    if (platform::IdentityOf(pack_.LockPath().c_str())) {
      std::printf(
          "Lock files %s and %s exist: another run is rewriting this archive, or one was "
          "interrupted before it changed anything. If no other run is going on, remove both lock "
          "files.\n",
          map_.LockPath().c_str(), pack_.LockPath().c_str());
    } else {
      std::printf(
          "Lock file %s exists: another run is rewriting this archive, or one was interrupted "
          "before it changed anything. If no other run is going on, remove the lock file.\n",
          map_.LockPath().c_str());
    }
    throw kueWriteFile(where);
  }
  // The map lock standing now is this run's own, so a pack lock found here had none beside it.
  // BetweenRenames would answer false at this point for the same reason, which is why the
  // explanation is printed without asking it.
  if (!pack_.Create(where)) {
    ExplainBetweenRenames();
    throw kueWriteFile(where);
  }
}

// Tells the half-finished state only before Lock has created this run's own map lock.
bool ArchiveReplacement::BetweenRenames() const {
  return platform::IdentityOf(pack_.LockPath().c_str()) &&
         !platform::IdentityOf(map_.LockPath().c_str());
}

void ArchiveReplacement::ExplainBetweenRenames() const {
  std::printf(
      "Lock file %s exists: another run is rewriting this archive, or one was interrupted "
      "after it had replaced the file map %s but not yet the pack file %s. If no other run is "
      "going on, finish that run by renaming %s to %s.\n",
      pack_.LockPath().c_str(), map_.TargetPath().c_str(), pack_.TargetPath().c_str(),
      pack_.LockPath().c_str(), pack_.TargetPath().c_str());
}

void ArchiveReplacement::Commit(kuSite where) {
  {
    // Forcing a large pair to disk can take seconds after the last entry.
    const ProgressNote note("syncing the new archive to disk");
    // Both files are finished before either is renamed, so a failure here still leaves the old
    // pair in place.
    map_.Finish(where);
    pack_.Finish(where);
  }
  {
    // An interrupt between the renames would remove the only copy of the new
    // pack file while the new file map already refers to it.
    platform::DeferInterrupts deferred;
    map_.Commit(where);
    // A failed rename of the pack is returned, not thrown, so that the new pack can be kept and
    // the way to finish explained first.
    if (!pack_.TryCommit()) {
      // The replaced map already describes this pack, so its lock file has to outlive this object.
      pack_.Keep();
      std::printf(
          "The file map %s was replaced, but renaming %s to %s failed. Finish the update by "
          "renaming %s to %s once the pack file can be replaced.\n",
          map_.TargetPath().c_str(), pack_.LockPath().c_str(), pack_.TargetPath().c_str(),
          pack_.LockPath().c_str(), pack_.TargetPath().c_str());
      throw kueWriteFile(where);
    }
  }
  // Comes after both renames, so a failure from here on finds the new pair already in place.
  platform::SyncDirectoryOf(map_.TargetPath(), where);
  platform::SyncDirectoryOf(pack_.TargetPath(), where);
}
