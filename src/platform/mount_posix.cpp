// Mount roots on POSIX systems that cannot name them: RenameObstacle then
// finds a mount point only by its device, and the rename reports the rest.
#include <string>

#include "platform/replace_native.h"

namespace platform {

bool IsMountRoot(const std::string&) { return false; }

}  // namespace platform
