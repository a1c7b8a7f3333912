#pragma once

// The lines arkiv prints when it finds the lock files of an archive pair, as
// they name the lock files and targets.

#include <string>

namespace locks {

// Both lock files exist, or only the file map's: nothing was changed.
std::string BothLocks(const std::string& mapLock, const std::string& packLock);
std::string MapLockOnly(const std::string& mapLock);
// Only the pack file's: the file map is already the new one.
std::string PackLockOnly(const std::string& packLock, const std::string& map,
                         const std::string& pack);
// Only the pack file's, and it is no pack file: `what` says what it is.
std::string NotAPackLock(const std::string& packLock, const std::string& what,
                         const std::string& pack);
// The second name of the old file map, left by a run killed between its
// renames.
std::string OldMapLeft(const std::string& oldMap);
// The file map was renamed, the pack file's rename failed.
std::string PackRenameFailed(const std::string& map, const std::string& packLock,
                             const std::string& pack);

}  // namespace locks
