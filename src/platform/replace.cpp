// The parts of ReplacementFile that every platform shares.
#include "platform/replace.h"

#include "platform/failure.h"
#include "platform/replace_native.h"

namespace platform {

ReplacementFile::ReplacementFile(const char* target, const char* suffix)
    : target_(ResolveLink(target)), lock_(target_ + suffix), oldPath_(lock_ + ".old") {}

bool ReplacementFile::TryCommit() {
  DeferInterrupts deferred;
  if (!RenameReplacing(lock_, target_)) return false;
  Keep();
  // No lock file has that name any more: its lock tells nobody anything,
  // and Windows would refuse to rename another file over the one it holds.
  held_ = File();
  return true;
}

bool ReplacementFile::RestoreOld() {
  if (old_ == Old::kLinked && RenameReplacing(OldPath(), target_)) {
    old_ = Old::kNone;
    return true;
  }
  if (old_ == Old::kAbsent && RemoveFile(target_)) {
    old_ = Old::kNone;
    return true;
  }
  return false;
}

void ReplacementFile::Keep() {
  DeferInterrupts deferred;
  created_ = false;
  DisarmCleanup(slot_);
  slot_ = -1;
}

void ReplacementFile::Finish(kuSite where) {
  output_.Sync(where);
  output_.Close(where);
}

void ReplacementFile::Commit(kuSite where) {
  if (!TryCommit()) {
    const int error = LastError();
    throw kueWriteFile(
        where, Failure("cannot rename", Joined({lock_, " to ", target_}), ErrorText(error)));
  }
}

void RenameOver(const std::string& from, const std::string& to, kuSite where) {
  if (!RenameReplacing(from, to)) {
    const int error = LastError();
    throw kueWriteFile(where,
                       Failure("cannot rename", Joined({from, " to ", to}), ErrorText(error)));
  }
}

void RemoveLeftover(const std::string& path, kuSite where) {
  if (!RemoveFile(path)) throw kueWriteFile(where, Failure("cannot remove", path));
}

}  // namespace platform
