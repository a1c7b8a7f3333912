#pragma once

// Windows only: the share mode of every handle the platform layer opens.
// Others may read, write, rename and delete a file that arkiv holds open, as
// on POSIX: a pack file being read does not keep its own replacement out,
// and a lock file still open is removed once its handle closes.

#include <windows.h>

namespace platform {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace platform
