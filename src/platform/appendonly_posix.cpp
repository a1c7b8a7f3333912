// Directories that keep files from being replaced, on POSIX systems that
// cannot name them: the rename itself then reports the failure, and the old
// file map is put back.
#include <string>

#include "platform/replace_native.h"

namespace platform {

bool IsAppendOnlyDirectory(const std::string&) { return false; }

}  // namespace platform
