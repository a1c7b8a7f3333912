#pragma once

// What each platform's own replacement code (replace_*.cpp, mount_*.cpp)
// provides to replace.cpp. For the platform layer's use only.

#include <cstdint>
#include <string>

#include "kuException.h"

namespace platform {

// The file a target path leads to, a symbolic link followed to its
// destination (on POSIX one that does not exist yet included, so that it is
// created through the link), any other path as the user gave it.
std::string ResolveLink(const char* path);

// Renames `from` over `to` in one step, as Commit() does (false when the
// system refuses, its error left for LastError()).
bool RenameReplacing(const std::string& from, const std::string& to);

// Removes the file at `path`; false when the system refuses.
bool RemoveFile(const std::string& path);

// Takes the lock file in cleanup slot `slot` (-1: none) off the list of
// those removed when the process is interrupted.
void DisarmCleanup(int slot);

// For RenameObstacle (POSIX): whether `path` is the root of a mount, which a
// file bind-mounted from the same file system is without showing it by its
// device; false where the system cannot tell.
bool IsMountRoot(const std::string& path);

// For RenameObstacle (POSIX): whether the directory `path` is marked
// append-only or immutable, so that no file in it can be renamed over or
// removed; false where the system cannot tell. (A file so marked cannot be
// opened for writing, which CheckWritable() finds.)
bool IsAppendOnlyDirectory(const std::string& path);
// For Create (POSIX): gives the open file `fd` the extended attributes of
// the file at `target`, its access control list among them, where the file
// system keeps them. An access control list that cannot be read or given
// raises kueWriteFile, since the new file would otherwise fall back to its
// permission bits, which may let in whom the list kept out; any other
// attribute that cannot be kept (a security label that only root may set)
// is left out, with a warning line on standard error naming it. Where the
// system has no call for them, nothing is copied.
void KeepExtendedAttributes(const std::string& target, int fd, kuSite where);

// For Create (Windows): gives the lock file open as `lock` (a native handle)
// the owner, group and access control list (protected or inheriting) of the
// file at `target`, where the file system keeps them. An access control list that cannot be
// read or given raises kueWriteFile, for the same reason as on POSIX; an
// owner or group that the process may not give is left out, and the new
// file belongs to the process, as any file it creates.
void KeepSecurityDescriptor(const std::string& target, std::intptr_t lock, kuSite where);

}  // namespace platform
