// Mount roots on Linux: statx tells one apart even where a file is
// bind-mounted from the same file system, and so shows no other device.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/replace_native.h"

namespace platform {

bool IsMountRoot(const std::string& path) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return false;
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
  (void)path;
  return false;
#endif
}

}  // namespace platform
