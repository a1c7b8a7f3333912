#include "archive/entryData.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "archive/pairLock.h"
#include "archive/readPair.h"
#include "platform/copy.h"
#include "platform/failure.h"
#include "platform/replace.h"

namespace {

void CopyInto(platform::ReadAhead& pack, std::uint64_t offset, std::uint64_t size,
              platform::File& target, kuSite where) {
  platform::BufferedWriter writer(target);
  platform::CopyData(pack, offset, size, writer, where);
  writer.Flush(where);
}

// Streaming into the pack while reading from it would read bytes that the
// truncation has just dropped. The new content goes beside it instead; the
// open pack still reads the old data, which the rename does not disturb.
// Its name is not an archive rewrite's "<pack>.lock": a leftover of this
// kind is only a partial copy of one entry, never a new pack to finish an
// update with.
void ReplacePack(const sPairPaths& pair, platform::ReadAhead& pack, std::uint64_t offset,
                 std::uint64_t size, const char* path, PackAfter after, kuSite where) {
  platform::ReplacementFile replacement(path, ".partial");
  replacement.CheckWritable(where);
  bool created = false;
  try {
    created = replacement.Create(where);
  } catch (kuException& error) {
    // The second name a lock file has while it is made: left by a run
    // killed in those few steps.
    const std::string fresh = replacement.LockPath() + ".new";
    if (platform::IdentityOf(fresh.c_str())) {
      error.Explain(
          "%s exists: a run was interrupted while it created %s. Nothing was changed. If no "
          "other run is going on, remove it, then try again.\n",
          fresh.c_str(), replacement.LockPath().c_str());
    }
    throw;
  }
  if (!created) {
    const std::string& lock = replacement.LockPath();
    kueWriteFile error = kuExplained(
        kueWriteFile(where),
        "%s exists: another run is writing %s, or one was interrupted. Nothing was changed. If "
        "no other run is going on, remove %s (it holds only a partial copy of an entry), then "
        "try again.\n",
        lock.c_str(), replacement.TargetPath().c_str(), lock.c_str());
    // The lock on it tells the two cases apart. recoverArchive settles only
    // the pack's own "<pack>.partial", not one beside another name of it.
    platform::File holder;
    const platform::File::LockState state = platform::File::TryLock(lock.c_str(), false, holder);
    if (state == platform::File::LockState::kHeld) {
      error.SetDetail(platform::Joined(
          {"cannot write ", path, ": another run is writing it now and holds ", lock}));
    } else if (state == platform::File::LockState::kFree &&
               lock == platform::ReplacementFile(pair.pack, ".partial").LockPath()) {
      error.SetDetail(platform::Joined(
          {"cannot write ", path, ": ", lock,
           " is left over from an interrupted extraction, which no run holds any more\narkiv: ",
           RecoverAdvice(pair)}));
    }
    throw error;
  }
  CopyInto(pack, offset, size, replacement.Output(), where);
  replacement.Finish(where);
  if (after == PackAfter::kDone) pack.Source() = platform::File();
  replacement.Commit(where);
  platform::SyncDirectoryOf(replacement.TargetPath(), where);
}

}  // namespace

void WriteEntryData(const sPairPaths& pair, platform::ReadAhead& packData, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    PackAfter after, kuSite where) {
  platform::File& pack = packData.Source();
  // A small range is read before anything else: that tells whether the pack
  // holds it, and leaves its bytes ready, so many small entries cost no
  // call beyond opening, writing and closing their files. A large one is
  // measured against the pack.
  const bool inside = size <= platform::kBufferedCopyLimit
                          ? size == 0 || packData.Fetch(offset, static_cast<std::size_t>(size))
                          : InsidePack(pack, offset, size);
  if (!inside) throw kueReadFile(where, pack.ReadFailure(offset, size));

  // A new file cannot be the pack. Only a name that exists already is
  // looked at, before anything of it is dropped, to see whether it leads to
  // the pack.
  platform::File::Output output = platform::File::OpenOutput(path, links, where);
  platform::File& target = output.file;
  if (output.existed) {
    // Only a regular file is replaced by renaming: a device holds nothing
    // that opening it for writing could drop, and renaming over it would
    // replace the device node itself.
    if (output.identity == pack.Identity() && pack.Size() != platform::File::kUnknownSize) {
      target = platform::File();  // Windows renames nothing over an open file
      ReplacePack(pair, packData, offset, size, path, after, where);
      return;
    }
    target.Truncate(where);
  }
  CopyInto(packData, offset, size, target, where);
  if (after == PackAfter::kDone) pack = platform::File();
  target.Close(where);
}

void WriteEntryData(const sPairPaths& pair, platform::File& pack, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    PackAfter after, kuSite where) {
  platform::ReadAhead packData(pack, 0);
  WriteEntryData(pair, packData, offset, size, path, links, after, where);
}

void SetEntryFileName(std::string& name, std::string_view directory, std::string_view prefix,
                      std::uint32_t id) {
  char digits[std::numeric_limits<std::uint32_t>::digits10 + 1];
  name.assign(directory).append(prefix);
  name.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
  name += ".dat";
}
