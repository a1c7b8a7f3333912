#include "actions/recoverArchive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "actions/actionFrame.h"
#include "archive/pairCheck.h"
#include "archive/pairLock.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "filemap/layout.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/replace.h"

namespace {

using LockState = platform::File::LockState;

// What each name beside the pair is, in the order of the arguments.
enum class Role { kMapLock, kMapLockNew, kOldMap, kPackLock, kPackLockNew, kPartial, kPartialNew };

struct Leftover {
  Role role;
  std::string path;
  platform::File held;  // its OS lock, held while the pair is settled
  std::uint64_t size = 0;
};

// The leftovers found beside the pair, locked, or the failure that keeps
// them from being settled: one that a run holds, or one that is not arkiv's.
class Leftovers {
 public:
  Leftovers(const char* fileMapPath, const char* packPath) {
    const platform::ReplacementFile map(fileMapPath);
    const platform::ReplacementFile pack(packPath);
    const platform::ReplacementFile partial(packPath, ".partial");
    const std::pair<Role, std::string> names[] = {{Role::kMapLock, map.LockPath()},
                                                  {Role::kMapLockNew, map.LockPath() + ".new"},
                                                  {Role::kOldMap, map.OldPath()},
                                                  {Role::kPackLock, pack.LockPath()},
                                                  {Role::kPackLockNew, pack.LockPath() + ".new"},
                                                  {Role::kPartial, partial.LockPath()},
                                                  {Role::kPartialNew, partial.LockPath() + ".new"}};
    for (const auto& [role, path] : names) Take(role, path, fileMapPath, packPath);
  }

  bool Empty() const { return found_.empty(); }
  const Leftover* Find(Role role) const {
    const auto found = std::find_if(found_.begin(), found_.end(), [role](const Leftover& leftover) {
      return leftover.role == role;
    });
    return found == found_.end() ? nullptr : &*found;
  }
  const std::vector<Leftover>& All() const { return found_; }

 private:
  void Take(Role role, const std::string& path, const char* fileMapPath, const char* packPath) {
    Leftover leftover{role, path, {}, 0};
    const LockState state = platform::File::TryLock(path.c_str(), true, leftover.held);
    const std::string pair = platform::Joined({fileMapPath, " and ", packPath});
    switch (state) {
      case LockState::kAbsent:
        return;
      case LockState::kHeld:
        // A run killed after it linked its lock file in, before it removed
        // the second name, leaves two names of one file: the lock is this
        // run's own, taken through the first.
        if (const Leftover* twin = TwinOf(path)) {
          leftover.size = twin->size;
          found_.push_back(std::move(leftover));
          return;
        }
        throw kuExplained(
            kueWriteFile(kuSite::Here(), platform::Joined({"cannot recover ", pair,
                                                           ": a running rewrite holds ", path})),
            "%s is held by a run that is still going on: a rewrite of this archive is running. "
            "Nothing was changed; run recoverArchive again once it has ended.\n",
            path.c_str());
      case LockState::kUnknown:
        throw kuExplained(
            kueWriteFile(kuSite::Here(), platform::Failure("cannot lock", path)),
            "%s cannot be locked, so whether a run holds it cannot be told. Nothing was "
            "changed.\n",
            path.c_str());
      case LockState::kNotRegular:
        NotArkivs(path, "it is not a regular file", pair);
      case LockState::kFree:
        break;
    }
    // Another name of the pair's own files is no leftover: renaming it over
    // its file would do nothing, and removing it would take away a link
    // that someone made. Only the old file map's second name is the map.
    for (const char* file : {fileMapPath, packPath}) {
      if (role == Role::kOldMap && file == fileMapPath) continue;
      if (platform::SameFile(path.c_str(), file)) {
        NotArkivs(path, platform::Joined({"it is ", file, " itself, under another name"}).c_str(),
                  pair);
      }
    }
    leftover.size = leftover.held.Size();
    // A lock file killed before its first write is empty; any other that
    // arkiv writes starts as both of its layouts do.
    if (leftover.size > 0 && role != Role::kPartial && role != Role::kPartialNew) {
      unsigned char start[layout::kFieldSize] = {};
      if (leftover.held.ReadAt(0, start, sizeof start) != sizeof start ||
          layout::LoadU32(start) != layout::kMagic) {
        NotArkivs(path, "it is neither a file map nor a pack file", pair);
      }
    }
    found_.push_back(std::move(leftover));
  }

  // The leftover found before that is the very file at `path`, or null.
  const Leftover* TwinOf(const std::string& path) const {
    const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path.c_str());
    for (const Leftover& found : found_) {
      if (identity && platform::IdentityOf(found.path.c_str()) == identity) return &found;
    }
    return nullptr;
  }

  [[noreturn]] static void NotArkivs(const std::string& path, const char* what,
                                     const std::string& pair) {
    throw kuExplained(
        kueWriteFile(kuSite::Here(), platform::Joined({"cannot recover ", pair, ": ", path,
                                                       " is not arkiv's: ", what})),
        "%s is not what an interrupted rewrite leaves: %s. It was left alone, and nothing was "
        "changed; move it out of the way, then run recoverArchive again.\n",
        path.c_str(), what);
  }

  std::vector<Leftover> found_;
};

// A file map loaded whole, with no bytes after its records: a pack file
// given as a map shows by those bytes.
void LoadWholeMap(arkFileMap& fileMap, const std::string& path) {
  fileMap.ReadFromFile(path.c_str());
  RefuseBytesAfterRecords(path.c_str(), fileMap);
}

// Why `fileMap` does not fit the pack file at `packPath`, or nothing when it
// fits: the pack's header, then each entry with data as a rewrite in place
// checks it (inside the pack, behind its lead block, within 4 GiB); with
// `complete`, also nothing after the last entry, as a rewrite leaves a
// finished pack.
std::optional<std::string> Misfit(const arkFileMap& fileMap, const std::string& packPath,
                                  bool complete) {
  const std::string start = platform::ReadStart(packPath.c_str(), layout::kPackHeaderSize);
  if (!layout::IsPackHeader(start.data(), start.size())) {
    return packPath + " does not start with a pack header";
  }
  // Closed on return: Windows renames nothing over an open file.
  platform::File pack = platform::File::OpenRead(packPath.c_str());
  PackBytes bytes(pack, pack.Size());
  std::uint64_t end = layout::kPackHeaderSize;
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) {
    const arkFileMapEntry& entry = *fileMap.GetEntryAt(i);
    end = std::max(end, std::uint64_t{entry.GetOffset()} + entry.GetSize());
    if (entry.GetSize() == 0) continue;
    const EntryFault fault = CheckEntry(bytes, entry.GetOffset(), entry.GetSize());
    if (fault != EntryFault::kNone) {
      return "entry " + std::to_string(i) + " (ID " + std::to_string(entry.GetID()) + ") of " +
             packPath + ": " + DescribeFault(fault, entry, bytes.Size());
    }
  }
  if (complete && end != bytes.Size()) {
    return packPath + " holds " + std::to_string(bytes.Size()) +
           " bytes, but the entries end at byte " + std::to_string(end) +
           ": it is not a complete pack file of this map";
  }
  return std::nullopt;
}

// Whether two files hold the same bytes: a second name of the file map is
// the very file, or (copied off a disk) a copy of it.
bool SameContent(const std::string& first, const std::string& second) {
  if (platform::IdentityOf(first.c_str()) == platform::IdentityOf(second.c_str())) return true;
  platform::File a = platform::File::OpenRead(first.c_str());
  platform::File b = platform::File::OpenRead(second.c_str());
  if (a.Size() != b.Size()) return false;
  std::vector<unsigned char> bufferA(64 << 10);
  std::vector<unsigned char> bufferB(bufferA.size());
  for (;;) {
    const std::size_t gotA = a.Read(bufferA.data(), bufferA.size());
    const std::size_t gotB = b.Read(bufferB.data(), bufferB.size());
    if (gotA != gotB || std::memcmp(bufferA.data(), bufferB.data(), gotA) != 0) return false;
    if (gotA < bufferA.size()) return true;
  }
}

[[noreturn]] void RefuseMisfit(const std::string& why, const char* fileMapPath,
                               const char* packPath) {
  throw kuExplained(
      kueInvalidFileFormat(kuSite::Here(), platform::Joined({"cannot recover ", fileMapPath,
                                                             " and ", packPath, ": ", why})),
      "%s. Nothing was changed: recoverArchive puts in place only what fits.\n", why.c_str());
}

// Why the map at `mapPath` and the pack at `packPath` are no whole pair, or
// nothing when they are one: both there, the map loaded with no bytes after
// its records (`loaded`, when it is loaded already), and the pack fitting it
// as Misfit() checks with `complete`.
std::optional<std::string> NotWhole(const std::string& mapPath, const arkFileMap* loaded,
                                    const std::string& packPath, bool complete) {
  if (!platform::IdentityOf(mapPath.c_str())) return mapPath + " does not exist";
  if (!platform::IdentityOf(packPath.c_str())) return packPath + " does not exist";
  if (loaded != nullptr) return Misfit(*loaded, packPath, complete);
  arkFileMap fileMap;
  try {
    LoadWholeMap(fileMap, mapPath);
  } catch (const kuException&) {
    return mapPath + " is not a whole file map";
  }
  return Misfit(fileMap, packPath, complete);
}

[[noreturn]] void RefuseNeither(const std::string& oldWhy, const std::string& newWhy,
                                const char* fileMapPath, const char* packPath) {
  throw kuExplained(
      kueInvalidFileFormat(kuSite::Here(),
                           platform::Joined({"cannot recover ", fileMapPath, " and ", packPath,
                                             ": neither the old pair nor the new one is whole"})),
      "Neither the old pair nor the new one is whole: %s, and %s. Nothing was changed: "
      "recoverArchive puts in place only what fits.\n",
      oldWhy.c_str(), newWhy.c_str());
}

// What a leftover was, for its line.
const char* WhatItWas(Role role) {
  switch (role) {
    case Role::kMapLock:
    case Role::kPackLock:
      return "the lock file of a rewrite that was interrupted before it replaced this file";
    case Role::kMapLockNew:
    case Role::kPackLockNew:
    case Role::kPartialNew:
      return "the second name of a lock file that an interrupted run was making";
    case Role::kOldMap:
      return "the second name of the file map that a rewrite keeps until its pack file is in "
             "place";
    case Role::kPartial:
      return "the partial copy of an entry that an interrupted extraction over the pack file "
             "wrote";
  }
  return "";
}

// The steps of one recovery, taken in order and each reported once it is
// durable.
class Recovery {
 public:
  Recovery(const char* fileMapPath, const char* packPath)
      : fileMapPath_(fileMapPath), packPath_(packPath) {}

  void Rename(const std::string& from, const std::string& to, const char* why) {
    platform::RenameOver(from, to);
    Sync(to);
    std::printf("Renamed %s to %s: %s\n", from.c_str(), to.c_str(), why);
  }
  void Remove(const Leftover& leftover) {
    platform::RemoveLeftover(leftover.path);
    Sync(leftover.path);
    std::printf("Removed %s: %s\n", leftover.path.c_str(), WhatItWas(leftover.role));
  }
  // Last found, first removed: the pack file's lock file goes before the
  // file map's, as a failing rewrite removes them, so that a power cut in
  // between never leaves "<pack>.lock" alone beside the old pair, where it
  // would read as a rewrite caught between its renames.
  void RemoveAllBut(const Leftovers& leftovers, std::initializer_list<Role> kept) {
    const std::vector<Leftover>& all = leftovers.All();
    for (std::size_t i = all.size(); i-- > 0;) {
      if (std::find(kept.begin(), kept.end(), all[i].role) == kept.end()) Remove(all[i]);
    }
  }
  void Keep(const char* which) {
    if (platform::IdentityOf(fileMapPath_)) {
      std::printf("Kept %s: the file map of the %s pair\n", fileMapPath_, which);
    }
    if (platform::IdentityOf(packPath_)) {
      std::printf("Kept %s: the pack file of the %s pair\n", packPath_, which);
    }
  }

 private:
  static void Sync(const std::string& path) { platform::SyncDirectoryOf(path); }

  const char* fileMapPath_;
  const char* packPath_;
};

}  // namespace

int recoverArchive(const char* fileMapPath, const char* packPath) {
  return RunAction([&] {
    RefuseOneFilePair(fileMapPath, packPath);
    const Leftovers leftovers(fileMapPath, packPath);
    if (leftovers.Empty()) {
      std::printf("Nothing to recover: no rewrite of %s and %s was interrupted.\n", fileMapPath,
                  packPath);
      return 0;
    }
    const Leftover* mapLock = leftovers.Find(Role::kMapLock);
    const Leftover* packLock = leftovers.Find(Role::kPackLock);
    const Leftover* oldMap = leftovers.Find(Role::kOldMap);
    const std::string map = platform::ReplacementFile(fileMapPath).TargetPath();
    const std::string pack = platform::ReplacementFile(packPath).TargetPath();
    const bool mapThere = platform::IdentityOf(map.c_str()).has_value();
    const bool packThere = platform::IdentityOf(pack.c_str()).has_value();
    Recovery recovery(fileMapPath, packPath);

    // Only the extraction's and the second names of lock files being made:
    // the pair itself was never touched.
    if (mapLock == nullptr && packLock == nullptr && oldMap == nullptr) {
      recovery.RemoveAllBut(leftovers, {});
      return 0;
    }
    // Every rewrite's lock files sit beside a file map: checked first, so
    // that swapped arguments change nothing.
    arkFileMap fileMap;
    if (mapThere) LoadWholeMap(fileMap, map);
    const auto keptPairFits = [&] {
      if (!mapThere || !packThere) return;
      if (const auto why = Misfit(fileMap, pack, false)) RefuseMisfit(*why, fileMapPath, packPath);
    };

    if (mapLock != nullptr) {
      // The file map's lock file is renamed first: while it is there,
      // nothing was replaced, and a second name of the file map is that
      // very file (or, copied off a disk, a copy of it).
      if (oldMap != nullptr && (!mapThere || !SameContent(oldMap->path, map))) {
        RefuseMisfit(oldMap->path + " is not the file map " + map +
                         " or a copy of it, as a rewrite that replaced nothing leaves it",
                     fileMapPath, packPath);
      }
      // The old pair is kept whenever it is whole, also beside a whole new
      // one, and so is the lack of one that a rewrite into new files
      // started from; the new one is put in place only where the old one is
      // half a pair or does not fit.
      const arkFileMap* loaded = mapThere ? &fileMap : nullptr;
      const std::optional<std::string> oldWhy =
          !mapThere && !packThere ? std::nullopt : NotWhole(map, loaded, pack, false);
      if (!oldWhy) {
        recovery.RemoveAllBut(leftovers, {});
        recovery.Keep("old");
        return 0;
      }
      const std::optional<std::string> newWhy =
          packLock == nullptr
              ? std::optional(platform::ReplacementFile(packPath).LockPath() + " does not exist")
              : NotWhole(mapLock->path, nullptr, packLock->path, true);
      if (newWhy) RefuseNeither(*oldWhy, *newWhy, fileMapPath, packPath);
      // In the order of a rewrite's own renames: once the file map is in
      // place, what is left reads as a rewrite between its renames, which
      // the next recoverArchive finishes.
      recovery.Rename(mapLock->path, map,
                      "the new file map of the interrupted rewrite, whose pack file is complete");
      recovery.Rename(packLock->path, pack,
                      "the new pack file of the interrupted rewrite, which the file map in "
                      "place belongs to");
      recovery.RemoveAllBut(leftovers, {Role::kMapLock, Role::kPackLock});
      recovery.Keep("new");
      return 0;
    }

    // The file map was replaced: the new one is in place.
    if (packLock != nullptr) {
      std::optional<std::string> unfinished = map + " does not exist, so nothing can be finished";
      if (mapThere) unfinished = Misfit(fileMap, packLock->path, true);
      if (!unfinished) {
        recovery.Rename(packLock->path, pack,
                        "the new pack file of the interrupted rewrite, which the file map in "
                        "place belongs to");
        recovery.RemoveAllBut(leftovers, {Role::kPackLock});
        recovery.Keep("new");
        return 0;
      }
      if (oldMap == nullptr) {
        // Only an empty one is arkiv's own when its file map does not fit
        // it: one that a power cut kept without its data, or that a failed
        // run emptied since it could not remove it.
        if (packLock->size > 0) RefuseMisfit(*unfinished, fileMapPath, packPath);
        keptPairFits();
        recovery.RemoveAllBut(leftovers, {});
        recovery.Keep("old");
        return 0;
      }
    }

    if (oldMap != nullptr) {
      if (packLock == nullptr && mapThere && packThere && !Misfit(fileMap, pack, false)) {
        // Both renames were done: only the second name was left.
        recovery.RemoveAllBut(leftovers, {});
        recovery.Keep("new");
        return 0;
      }
      arkFileMap oldFileMap;
      LoadWholeMap(oldFileMap, oldMap->path);
      if (!packThere) RefuseMisfit(pack + " does not exist", fileMapPath, packPath);
      if (const auto why = Misfit(oldFileMap, pack, false)) {
        RefuseMisfit(*why + ", which the file map kept as " + oldMap->path + " does not fit",
                     fileMapPath, packPath);
      }
      // The new pack file's lock file goes first: killed after that, the
      // second name is still there to put back.
      recovery.RemoveAllBut(leftovers, {Role::kOldMap});
      recovery.Rename(oldMap->path, map,
                      "the file map from before the interrupted rewrite, which the pack file "
                      "in place belongs to");
      std::printf("Kept %s: the pack file of the old pair\n", packPath);
      return 0;
    }
    RefuseMisfit(map + " does not exist, so nothing can be finished", fileMapPath, packPath);
  });
}
