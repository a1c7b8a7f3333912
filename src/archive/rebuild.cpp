#include "archive/rebuild.h"

#include <cstdio>
#include <string>

#include "archive/pairCheck.h"
#include "archive/pairLock.h"
#include "archive/readPair.h"
#include "filemap/layout.h"
#include "platform/copy.h"
#include "platform/failure.h"
#include "report/progress.h"

namespace {

// A position or size (`field`) of `entry` for a 32-bit field of the file
// map; one that does not fit fails the pass instead of wrapping into a
// record that points elsewhere.
std::uint32_t FieldValue(std::uint64_t value, const char* field, const arkFileMapEntry& entry,
                         const platform::File& pack, kuSite where) {
  if (value > UINT32_MAX) {
    throw kueWriteFile(
        where, platform::Joined({"cannot write ", pack.Path(), ": the ", field, " of entry ",
                                 std::to_string(entry.GetID()), ", ", std::to_string(value),
                                 ", does not fit the file map's 32 bits"}));
  }
  return static_cast<std::uint32_t>(value);
}

constexpr const char* kPastTheReach = " past the 4 GiB that every reader of the format can reach";

std::string PastLimit(const std::string& packPath, std::uint32_t id, std::uint64_t end) {
  return platform::Joined({"cannot write ", packPath, ": entry ", std::to_string(id),
                           " would end at byte ", std::to_string(end), ",", kPastTheReach});
}

}  // namespace

void RebuildArchive(const arkFileMap& source, platform::File& destMap, platform::File& destPack,
                    const EntryDataStep& step, const PlannedBytes& planned,
                    const EntryFilter& leftOut, kuSite where) {
  const int sourceCount = source.GetEntryCount();
  const auto kept = [&](int index) { return !leftOut || !leftOut(*source.GetEntryAt(index)); };
  // The map's header comes first, so the entries kept are counted before
  // any is written.
  std::uint32_t count = 0;
  for (int i = 0; i < sourceCount; ++i) count += kept(i) ? 1 : 0;
  // Worked out only when a progress line can show: it may look at every
  // data file.
  const bool counting = Progress::OnTerminal();
  const auto plannedAt = [&](int index) {
    const arkFileMapEntry& entry = *source.GetEntryAt(index);
    return planned ? planned(index, entry) : std::uint64_t{entry.GetSize()};
  };
  std::uint64_t totalBytes = 0;
  for (int i = 0; counting && i < sourceCount; ++i) totalBytes += kept(i) ? plannedAt(i) : 0;
  Progress progress(count, totalBytes);
  platform::BufferedWriter map(destMap);
  platform::BufferedWriter pack(destPack);

  unsigned char mapHeader[layout::kMapHeaderSize];
  layout::EncodeMapHeader(mapHeader, {layout::kMagic, count});
  map.Write(mapHeader, sizeof mapHeader, where);
  unsigned char packHeader[layout::kPackHeaderSize];
  layout::EncodePackHeader(packHeader);
  pack.Write(packHeader, sizeof packHeader, where);

  // Positions are counted from the bytes written, never asked of the pack
  // file: a pipe or a device has no position to give.
  std::uint64_t written = sizeof packHeader;
  for (int i = 0; i < sourceCount; ++i) {
    if (!kept(i)) continue;
    const arkFileMapEntry& entry = *source.GetEntryAt(i);
    pack.Write(layout::kLeadBlock.data(), layout::kLeadBlock.size(), where);
    written += layout::kLeadBlock.size();
    const std::uint32_t position = FieldValue(written, "position", entry, destPack, where);
    // Within the size field too, since the pack holds at least its header.
    const std::uint64_t room = layout::kPackLimit - written;
    const std::uint64_t size = step(entry, pack, room);
    if (size > room)
      throw kueWriteFile(where, PastLimit(destPack.Path(), entry.GetID(), written + size));
    written += size;
    const auto size32 = static_cast<std::uint32_t>(size);
    unsigned char record[layout::kMapRecordSize];
    layout::EncodeMapRecord(
        record, {layout::kFirstValue, size32, size32, entry.GetID(), position, layout::kLastValue});
    map.Write(record, sizeof record, where);
    progress.EntryDone(size, counting ? plannedAt(i) : size);
  }
  pack.Flush(where);
  map.Flush(where);
}

std::uint64_t CopyEntryData(platform::File& sourcePack, const arkFileMapEntry& entry,
                            platform::BufferedWriter& pack, std::uint64_t room, kuSite where) {
  if (entry.GetSize() > room) {
    throw kueWriteFile(where,
                       PastLimit(pack.Target().Path(), entry.GetID(),
                                 layout::kPackLimit - room + std::uint64_t{entry.GetSize()}));
  }
  // Checked first, so that a destination written directly (a device, a
  // pipe) never receives part of an entry that cannot be read whole.
  if (!InsidePack(sourcePack, entry.GetOffset(), entry.GetSize())) {
    throw kueReadFile(where, sourcePack.ReadFailure(entry.GetOffset(), entry.GetSize()));
  }
  return platform::CopyData(sourcePack, entry.GetOffset(), entry.GetSize(), pack, where);
}

std::uint64_t FileContentSize(const char* path) {
  const std::uint64_t size = platform::File::SizeAt(path);
  return size == platform::File::kUnknownSize ? 0 : size;
}

std::uint64_t CopyFileContent(const char* path, platform::BufferedWriter& pack, std::uint64_t room,
                              kuSite where) {
  platform::File data = platform::File::OpenRead(path, where);
  const std::uint64_t size = data.Size();
  if (size != platform::File::kUnknownSize && size > UINT32_MAX) {
    throw kueWriteFile(where, platform::Joined({"cannot use ", path, " as an entry's data: its ",
                                                std::to_string(size),
                                                " bytes do not fit the file map's 32-bit size"}));
  }
  if (size != platform::File::kUnknownSize && size > room) {
    throw kueWriteFile(where, platform::Joined({"cannot use ", path, " as an entry's data: its ",
                                                std::to_string(size),
                                                " bytes would end the pack file", kPastTheReach}));
  }
  // Read to its end, but no further than the room left: an endless device
  // would otherwise fill the disk.
  return platform::CopyContent(data, room, pack, where);
}

void RewriteInPlace(const char* fileMapPath, const char* packPath,
                    const std::vector<const char*>& dataFiles,
                    const std::function<sRewrite(arkFileMap& fileMap)>& plan, kuSite where) {
  RefuseOneFilePair(fileMapPath, packPath, where);
  RefuseArkivNames({{fileMapPath, packPath}}, dataFiles, where);
  // With both lock files held, the pair read is one version whole: no other
  // rewrite can rename anything over it meanwhile.
  ArchiveReplacement archive(fileMapPath, packPath);
  archive.TakeLocks(where);

  arkFileMap fileMap;
  fileMap.ReadFromFile(fileMapPath);
  // A pack given as the map reads as a map of few entries or none: only
  // its length gives it away, and a rewrite would keep only those.
  RefuseBytesAfterRecords(fileMapPath, fileMap, where);
  const sRewrite rewrite = plan(fileMap);
  platform::File sourcePack = platform::File::OpenRead(packPath, where);
  // Found before anything is written: another archive's map would
  // otherwise rewrite the pack down to what the map claims, and a pack that
  // can be written but not replaced would leave its new content in a lock
  // file.
  RefuseUnfitPair(
      fileMapPath, packPath, fileMap, sourcePack,
      [&](const arkFileMapEntry& entry) {
        return rewrite.rewritten(entry) || (rewrite.leftOut && rewrite.leftOut(entry));
      },
      where);
  archive.CheckReplaceable(where);
  archive.OpenOutputs(where);
  RebuildArchive(
      *rewrite.entries, archive.MapOutput(), archive.PackOutput(),
      [&](const arkFileMapEntry& entry, platform::BufferedWriter& pack, std::uint64_t room) {
        return rewrite.step(entry, sourcePack, pack, room);
      },
      rewrite.planned, rewrite.leftOut, where);
  // Windows renames nothing over a file that is still open.
  sourcePack = platform::File();
  archive.Commit(where);
}
