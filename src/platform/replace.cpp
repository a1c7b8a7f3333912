// The parts of ReplacementFile that every platform shares.
#include "platform/replace.h"

#include "platform/failure.h"

namespace platform {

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

}  // namespace platform
