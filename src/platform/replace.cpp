// The parts of ReplacementFile that every platform shares.
#include "platform/replace.h"

namespace platform {

void ReplacementFile::Finish(kuSite where) {
  output_.Sync(where);
  output_.Close(where);
}

void ReplacementFile::Commit(kuSite where) {
  if (!TryCommit()) throw kueWriteFile(where);
}

}  // namespace platform
