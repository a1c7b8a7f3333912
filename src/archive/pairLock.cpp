#include "archive/pairLock.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filemap/layout.h"
#include "platform/failure.h"
#include "report/progress.h"

bool WritesOverASource(const char* fileMapPath, const char* packPath, const char* destFileMapPath,
                       const char* destPackPath) {
  return platform::SameFile(destFileMapPath, fileMapPath) ||
         platform::SameFile(destFileMapPath, packPath) ||
         platform::SameFile(destPackPath, fileMapPath) ||
         platform::SameFile(destPackPath, packPath);
}

void RefuseOneFilePair(const char* fileMapPath, const char* packPath, kuSite where) {
  if (platform::SameFile(fileMapPath, packPath)) {
    throw kuExplained(
        kueInvalidParam(where),
        "%s and %s are the same file: a file map and its pack file must be two files.\n",
        fileMapPath, packPath);
  }
  for (const auto& [file, other] : {std::pair{fileMapPath, packPath}, {packPath, fileMapPath}}) {
    if (platform::SameFile(file, platform::ReplacementFile(other).LockPath().c_str())) {
      throw kuExplained(kueInvalidParam(where),
                        "%s is named like the lock file of %s: neither file of an archive may be "
                        "named like the other's lock file.\n",
                        file, other);
    }
  }
}

namespace {

// A name that arkiv gives a file beside a file of a pair, with the words
// that say what it is, and which file is there now (if any), so that many
// data files are compared with one look each.
struct GeneratedName {
  std::string path;
  std::string what;
  std::optional<platform::FileIdentity> identity;
};

std::vector<GeneratedName> GeneratedNames(std::initializer_list<sPairPaths> pairs) {
  std::vector<GeneratedName> names;
  for (const sPairPaths& pair : pairs) {
    for (const char* file : {pair.fileMap, pair.pack}) {
      const platform::ReplacementFile lock(file);
      const platform::ReplacementFile partial(file, ".partial");
      names.push_back({lock.LockPath(), std::string("the lock file of ") + file, std::nullopt});
      names.push_back(
          {lock.LockPath() + ".new",
           std::string("the second name that the lock file of ") + file + " has while it is made",
           std::nullopt});
      names.push_back(
          {lock.OldPath(),
           std::string("the old copy of ") + file + " that a rewrite keeps between its renames",
           std::nullopt});
      names.push_back(
          {partial.LockPath(),
           std::string("the partial copy of an entry that an interrupted extraction over ") + file +
               " may have left",
           std::nullopt});
    }
  }
  for (GeneratedName& name : names) name.identity = platform::IdentityOf(name.path.c_str());
  return names;
}

// The generated name that `path` is, or would be once created; null for
// none. A name that exists is one by identity (links count), one that does
// not by where it would be created.
const GeneratedName* Generated(const char* path, const std::vector<GeneratedName>& names) {
  const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path);
  for (const GeneratedName& name : names) {
    if (identity ? name.identity == identity
                 : !name.identity && platform::SameFile(path, name.path.c_str())) {
      return &name;
    }
  }
  return nullptr;
}

// Whether a running process holds the OS lock of the lock file at `path`.
bool HeldByARun(const std::string& path) {
  platform::File holder;
  return platform::File::TryLock(path.c_str(), false, holder) == platform::File::LockState::kHeld;
}

// Whether a match of `file` with an existing generated name may be a
// rewrite of the pairs that runs beside this one: that rewrite renames its
// lock file over a pair file and links the old map to its second name, so
// one look at the generated name and a later one at `file` can see the same
// file under both. Such a match does not hold still, or the rewrite holds a
// lock file of the pairs; the lock files then tell the user what is going
// on, when this run takes its own.
bool MaybeARunningRewrite(const char* file, const GeneratedName& name,
                          std::initializer_list<sPairPaths> pairs) {
  if (!name.identity) return false;
  if (platform::IdentityOf(name.path.c_str()) != name.identity ||
      platform::IdentityOf(file) != name.identity) {
    return true;
  }
  for (const sPairPaths& pair : pairs) {
    for (const char* target : {pair.fileMap, pair.pack}) {
      if (HeldByARun(platform::ReplacementFile(target).LockPath())) return true;
    }
  }
  return false;
}

}  // namespace

void RefuseArkivNames(std::initializer_list<sPairPaths> pairs,
                      const std::vector<const char*>& dataFiles, kuSite where) {
  const std::vector<GeneratedName> names = GeneratedNames(pairs);
  const auto refuse = [&](const char* file) {
    const GeneratedName* name = Generated(file, names);
    if (name == nullptr || MaybeARunningRewrite(file, *name, pairs)) return;
    throw kuExplained(
        kueInvalidParam(where,
                        platform::Joined({"cannot use ", file, ": it is named like ", name->what})),
        "%s is named like %s: arkiv makes, renames and removes that file on its own, so no "
        "archive file, destination or data file may have its name.\n",
        file, name->what.c_str());
  };
  // The pairs' files first, then the data files in order; the data files
  // are looked at where they are, not copied (a list may name many).
  for (const sPairPaths& pair : pairs) {
    refuse(pair.fileMap);
    refuse(pair.pack);
  }
  for (const char* file : dataFiles) refuse(file);
}

namespace {

// Whether a lone "<pack>.lock" is what a run interrupted between its two
// renames leaves: a regular file that starts with a pack header. Otherwise
// the words that say what it is instead.
const char* NotAPackAsSeen(const char* packLock) {
  if (platform::KindOf(packLock) != platform::FileKind::kRegular) {
    return "it is not a regular file";
  }
  const std::string start = platform::ReadStart(packLock, layout::kPackHeaderSize);
  if (layout::IsPackHeader(start.data(), start.size())) return nullptr;
  if (start.empty() && platform::ReadStart(packLock, 1).empty()) return "it is empty";
  return "it does not start with a pack header";
}

// What `packLock` is, if not a pack file. A running rewrite renames its pack
// lock file over the pack at any moment; one that went away before or while
// it was looked at, or was replaced meanwhile, was that run's new pack file,
// neither "not a regular file" nor "empty", and the ordinary explanation
// holds.
const char* NotAPack(const char* packLock) {
  const std::optional<platform::FileIdentity> before = platform::IdentityOf(packLock);
  const char* what = NotAPackAsSeen(packLock);
  if (what == nullptr) return nullptr;
  platform::File holder;
  if (platform::File::TryLock(packLock, false, holder) == platform::File::LockState::kAbsent) {
    return nullptr;
  }
  if (before && platform::IdentityOf(packLock) != before) return nullptr;
  return what;
}

}  // namespace

ArchiveReplacement::ArchiveReplacement(const char* fileMapPath, const char* packPath,
                                       NonRegular nonRegular)
    : map_(fileMapPath), pack_(packPath), nonRegular_(nonRegular) {}

ArchiveReplacement::~ArchiveReplacement() {
  if (noted_) platform::SetInterruptNote("");
}

void ArchiveReplacement::NoteForInterrupt(const std::string& text) {
  if (map_.direct || pack_.direct) return;
  platform::SetInterruptNote(text);
  noted_ = true;
}

std::string ArchiveReplacement::Unchanged() const {
  return platform::Joined({"interrupted before it changed anything: ", map_.path, " and ",
                           pack_.path, " are as they were"});
}

void ArchiveReplacement::Lock(kuSite where) {
  TakeLocks(where);
  OpenOutputs(where);
  CheckWritable(where);
}

void ArchiveReplacement::RefuseNonRegular(Target& target, kuSite where) {
  // Looked at without opening: opening a FIFO would wait for a writer.
  // A name of a descriptor this run holds (/dev/stdout) leads to whatever
  // the descriptor has open, a log appended to, say: it is written through
  // the descriptor, never replaced by renaming beside the file behind it.
  const bool descriptor = platform::NamesDescriptor(target.path);
  const char* file = target.replacement.TargetPath().c_str();
  if (!descriptor && platform::KindOf(file) != platform::FileKind::kOther) return;
  if (nonRegular_ == NonRegular::kWriteDirectly) {
    target.direct = true;
    return;
  }
  // Renaming a new file over a device or a FIFO would replace the node
  // itself, not write to it.
  if (descriptor) {
    throw kuExplained(kueWriteFile(where),
                      "%s names a descriptor of this run, not a file, so it cannot be replaced by "
                      "a rewritten archive file.\n",
                      target.path);
  }
  throw kuExplained(
      kueWriteFile(where),
      "%s is not a regular file, so it cannot be replaced by a rewritten archive file.\n",
      target.path);
}

bool ArchiveReplacement::TakeLock(Target& target, kuSite where) {
  if (target.direct) return true;
  try {
    target.taken = target.replacement.Create(where);
    return target.taken;
  } catch (const kuException& error) {
    // Kept for OpenOutputs(): until then the action may still find a
    // failure that it reports first, such as a file map that does not exist.
    target.lockFailure = error;
    // The second name a lock file has while it is made: left by a run
    // killed in those few steps.
    const std::string fresh = target.replacement.LockPath() + ".new";
    if (platform::IdentityOf(fresh.c_str())) {
      target.lockFailure->Explain(
          "%s exists: a run was interrupted while it created the lock file %s, before it changed "
          "anything. If no other run is going on, run \"%s\", which removes it.\n",
          fresh.c_str(), target.replacement.LockPath().c_str(), RecoverCommand().c_str());
      TellLeftover(*target.lockFailure, "cannot rewrite", fresh);
    }
    return true;
  }
}

void ArchiveReplacement::TakeLocks(kuSite where) {
  RefuseNonRegular(map_, where);
  RefuseNonRegular(pack_, where);
  // Said before the first lock file appears: an interrupt from then on until
  // the first rename removes what this run made.
  NoteForInterrupt(Unchanged());
  if (!TakeLock(map_, where)) {
    kueWriteFile error(where);
    TellRunningOrLeftover(error, "cannot rewrite");
    ExplainMapLock(error);
    throw error;
  }
  // A pack file's lock file without the file map's tells others that the
  // file map is already the new one: never made alone.
  if (map_.lockFailure) return;
  if (!TakeLock(pack_, where)) {
    kueWriteFile error(where);
    ExplainBetweenRenames(error);
    TellRunningOrLeftover(error, "cannot rewrite");
    throw error;
  }
  if (pack_.lockFailure) return;
  // Both names are made durable before anything is written into them: a
  // directory may keep a later create and lose an earlier one, and a power
  // cut before this leaves at most an empty pack lock file, which claims
  // nothing. Once the file map is the new one, the new pack file must
  // survive under this name.
  for (const Target* target : {&map_, &pack_}) {
    if (!target->direct) platform::SyncDirectoryOf(target->replacement.LockPath(), where);
  }
  // Found before any work: a crash after both renames can leave it beside a
  // pair that is whole, and a command that then finds nothing to do would
  // never name it.
  if (OldMapLeft()) {
    kueWriteFile error(where);
    TellLeftover(error, "cannot rewrite", map_.replacement.OldPath());
    ExplainOldMap(error);
    throw error;
  }
}

bool ArchiveReplacement::OldMapLeft() const {
  return !map_.direct && !pack_.direct &&
         platform::IdentityOf(map_.replacement.OldPath().c_str()).has_value();
}

void ArchiveReplacement::ExplainMapLock(kuException& error) const {
  const char* mapLock = map_.replacement.LockPath().c_str();
  const char* packLock = pack_.replacement.LockPath().c_str();
  const bool packLocked = platform::IdentityOf(packLock).has_value();
  if (OldMapLeft()) {
    const char* oldMap = map_.replacement.OldPath().c_str();
    if (packLocked) {
      error.Explain(
          "Lock files %s and %s exist, and so does %s, the file map from before a rewrite: "
          "another run is renaming the files of this archive, or one was interrupted while it "
          "did, before it changed anything. If no other run is going on, run \"%s\", which "
          "settles all three.\n",
          mapLock, packLock, oldMap, RecoverCommand().c_str());
    } else {
      error.Explain(
          "Lock file %s exists, and so does %s, the file map from before a rewrite: another run "
          "is renaming the files of this archive, or one was interrupted while it did, before it "
          "changed anything. If no other run is going on, run \"%s\", which settles both.\n",
          mapLock, oldMap, RecoverCommand().c_str());
    }
    return;
  }
  if (packLocked) {
    error.Explain(
        "Lock files %s and %s exist: another run is rewriting this archive, or one was "
        "interrupted before it changed anything. If no other run is going on, run \"%s\", "
        "which settles them.\n",
        mapLock, packLock, RecoverCommand().c_str());
    return;
  }
  error.Explain(
      "Lock file %s exists: another run is rewriting this archive, or one was interrupted "
      "before it changed anything. If no other run is going on, run \"%s\", which settles "
      "it.\n",
      mapLock, RecoverCommand().c_str());
}

void ArchiveReplacement::ExplainOldMap(kuException& error) const {
  error.Explain(
      "%s exists: a run that rewrote this archive was interrupted while it renamed its files, "
      "and left the file map from before it there. If no other run is going on, run \"%s\", "
      "which settles it.\n",
      map_.replacement.OldPath().c_str(), RecoverCommand().c_str());
}

void ArchiveReplacement::OpenOutputs(kuSite where) {
  for (Target* target : {&map_, &pack_}) {
    if (target->lockFailure) throw *target->lockFailure;
    if (target->direct && !target->directOutput.IsOpen()) {
      // As it is: a device or a pipe has nothing to drop, and a descriptor
      // is written where it stands.
      target->directOutput =
          platform::File::OpenOutput(target->path, platform::File::Links::kFollow, where).file;
    }
  }
}

void ArchiveReplacement::CheckWritable(kuSite where) {
  for (Target* target : {&map_, &pack_}) {
    if (!target->direct) target->replacement.CheckWritable(where);
  }
  CheckReplaceable(where);
}

void ArchiveReplacement::CheckReplaceable(kuSite where) {
  for (Target* target : {&map_, &pack_}) {
    if (target->direct) continue;
    if (const char* obstacle = target->replacement.RenameObstacle()) {
      throw kuExplained(
          kueWriteFile(where, platform::Joined({"cannot replace ", target->path, ": ", obstacle})),
          "%s cannot be replaced: %s. Nothing was changed.\n", target->path, obstacle);
    }
  }
}

bool ArchiveReplacement::BetweenRenames() const {
  const char* packLock = pack_.replacement.LockPath().c_str();
  return platform::IdentityOf(packLock) &&
         !platform::IdentityOf(map_.replacement.LockPath().c_str()) &&
         !(platform::KindOf(packLock) == platform::FileKind::kRegular &&
           platform::ReadStart(packLock, 1).empty());
}

void ArchiveReplacement::ExplainBetweenRenames(kuException& error) const {
  const char* packLock = pack_.replacement.LockPath().c_str();
  const char* pack = pack_.replacement.TargetPath().c_str();
  if (const char* what = NotAPack(packLock)) {
    error.Explain(
        "Lock file %s exists, but %s: it is not the new pack file that a run interrupted between "
        "its two renames leaves, and renaming it to %s would finish nothing. Another run may be "
        "writing it; if not, move it out of the way.\n",
        packLock, what, pack);
    return;
  }
  if (OldMapLeft()) {
    error.Explain(
        "Lock file %s exists: another run is rewriting this archive, or one was interrupted "
        "after it had replaced the file map %s but not yet the pack file %s. If no other run is "
        "going on, run \"%s\", which finishes that run by renaming %s to %s and removes %s, "
        "the file map from before it.\n",
        packLock, map_.replacement.TargetPath().c_str(), pack, RecoverCommand().c_str(), packLock,
        pack, map_.replacement.OldPath().c_str());
    return;
  }
  error.Explain(
      "Lock file %s exists: another run is rewriting this archive, or one was interrupted "
      "after it had replaced the file map %s but not yet the pack file %s. If no other run is "
      "going on, run \"%s\", which finishes that run by renaming %s to %s.\n",
      packLock, map_.replacement.TargetPath().c_str(), pack, RecoverCommand().c_str(), packLock,
      pack);
}

bool ArchiveReplacement::RewriteRunning() const {
  const std::initializer_list<const Target*> targets = {&map_, &pack_};
  return std::any_of(targets.begin(), targets.end(), [](const Target* target) {
    return !target->taken && HeldByARun(target->replacement.LockPath());
  });
}

void ArchiveReplacement::TellRunningOrLeftover(kuException& error, const char* doing) const {
  const std::string& mapLock = map_.replacement.LockPath();
  const std::string& lock =
      !map_.taken && platform::IdentityOf(mapLock.c_str()) ? mapLock : pack_.replacement.LockPath();
  if (RewriteRunning()) {
    error.SetDetail(platform::Joined({doing, " ", map_.path, " and ", pack_.path,
                                      ": another run is rewriting them now and holds ", lock}));
    return;
  }
  TellLeftover(error, doing, lock);
}

void ArchiveReplacement::TellLeftover(kuException& error, const char* doing,
                                      const std::string& leftover) const {
  // Two lines: what stands in the way, then what settles it.
  error.SetDetail(platform::Joined(
      {doing, " ", map_.path, " and ", pack_.path, ": ", leftover,
       " is left over from an interrupted rewrite, which no run holds any more\narkiv: ",
       RecoverAdvice({map_.path, pack_.path})}));
}

std::string RecoverCommand(const sPairPaths& pair) {
  return platform::Joined({"arkiv recoverArchive ", pair.fileMap, " ", pair.pack});
}

std::string RecoverAdvice(const sPairPaths& pair) {
  return "run \"" + RecoverCommand(pair) + "\" to finish or undo the interrupted rewrite";
}

std::string ArchiveReplacement::RecoverCommand() const {
  return ::RecoverCommand({map_.path, pack_.path});
}

void ArchiveReplacement::Commit(kuSite where) {
  {
    // Forcing a large pair to disk can take seconds after the last entry.
    const ProgressNote note("syncing the new archive to disk");
    for (Target* target : {&map_, &pack_}) {
      if (target->direct) {
        target->directOutput.Close(where);
      } else {
        target->replacement.Finish(where);
      }
    }
  }
  CheckWritable(where);
  ReplaceBoth(where);
  SyncDirectories(where);
}

void ArchiveReplacement::SyncDirectories(kuSite where) {
  try {
    for (Target* target : {&map_, &pack_}) {
      if (!target->direct) platform::SyncDirectoryOf(target->replacement.TargetPath(), where);
    }
  } catch (kuException& error) {
    // Failing the run all the same tells a script that the change may not
    // last; the explanation keeps it from retrying a change already made.
    error.Explain(
        "The new archive %s and file map %s are in place, but their directory could not be "
        "synced: the change may not survive a power loss.\n",
        pack_.path, map_.path);
    throw;
  }
}

void ArchiveReplacement::ReplaceBoth(kuSite where) {
  // An interrupt between the renames would remove the only copy of the new
  // pack file while the new file map already refers to it.
  platform::DeferInterrupts deferred;
  platform::ReplacementFile& map = map_.replacement;
  platform::ReplacementFile& pack = pack_.replacement;
  if (map_.direct || pack_.direct) {
    // One rename at most: nothing to undo.
    if (!map_.direct) map.Commit(where);
    if (!pack_.direct) pack.Commit(where);
    return;
  }
  // The old file map stays reachable under a second name until the pack
  // file is in place, so that a failing second rename can be undone.
  if (!map.KeepOld()) {
    kueWriteFile error(where);
    TellLeftover(error, "cannot rewrite", map.OldPath());
    ExplainOldMap(error);
    throw error;
  }
  map.Commit(where);
  // Interrupts wait until this function ends: should it end with the pack
  // file still in its lock file, that is what they find.
  NoteForInterrupt(platform::Joined(
      {"interrupted between its renames: ", map_.path, " is the new file map and ", pack.LockPath(),
       " holds its pack file; run \"", RecoverCommand(), "\" to finish the rewrite"}));
  // The file map's rename is made durable before the pack file's is made:
  // two directories persist independently, and a power cut that kept only
  // the pack file's rename would leave the old map beside the new pack,
  // with only the map's lock file to say, wrongly, that nothing changed.
  try {
    platform::SyncDirectoryOf(map.TargetPath(), where);
  } catch (const kuException&) {
    if (map.RestoreOld()) {
      NoteForInterrupt(Unchanged());
      throw;
    }
    pack.Keep();
    throw;
  }
  if (pack.TryCommit()) {
    map.DropOld();
    NoteForInterrupt(platform::Joined({"interrupted after its rewrite was in place: ", map_.path,
                                       " and ", pack_.path, " are the new archive"}));
    return;
  }
  const std::string failure = platform::Failure("cannot replace", pack.TargetPath());
  if (map.RestoreOld()) {
    NoteForInterrupt(Unchanged());
    throw kueWriteFile(where, failure);
  }
  pack.Keep();
  throw kuExplained(
      kueWriteFile(where),
      "The file map %s was replaced, but renaming %s to %s failed. Once the pack file can be "
      "replaced, run \"%s\", which finishes the update by renaming %s to %s.\n",
      map.TargetPath().c_str(), pack.LockPath().c_str(), pack.TargetPath().c_str(),
      RecoverCommand().c_str(), pack.LockPath().c_str(), pack.TargetPath().c_str());
}
