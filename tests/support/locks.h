#pragma once

// The lines arkiv prints when it finds the lock files of an archive pair, as
// they name the lock files and targets.

#include <string>

namespace locks {

// Each line about leftovers ends by naming the recoverArchive of the pair
// that the command names: `map` and `pack` where the call gives them, "a.hf"
// and "a.pf" by default.

// Both lock files exist, or only the file map's: nothing was changed.
std::string BothLocks(const std::string& mapLock, const std::string& packLock,
                      const std::string& map = "a.hf", const std::string& pack = "a.pf");
std::string MapLockOnly(const std::string& mapLock, const std::string& map = "a.hf",
                        const std::string& pack = "a.pf");
// Only the pack file's: the file map is already the new one.
std::string PackLockOnly(const std::string& packLock, const std::string& map,
                         const std::string& pack);
// Only the pack file's, and it is no pack file: `what` says what it is.
std::string NotAPackLock(const std::string& packLock, const std::string& what,
                         const std::string& pack);
// The second name of the old file map, left by a run killed between its
// renames.
std::string OldMapLeft(const std::string& oldMap, const std::string& map = "a.hf",
                       const std::string& pack = "a.pf");
// The lines above when "<map>.lock.old" is there too: both lock files, only
// the file map's, or only the pack file's.
std::string BothLocksAndOldMap(const std::string& mapLock, const std::string& packLock,
                               const std::string& oldMap, const std::string& map = "a.hf",
                               const std::string& pack = "a.pf");
std::string MapLockAndOldMap(const std::string& mapLock, const std::string& oldMap,
                             const std::string& map = "a.hf", const std::string& pack = "a.pf");
std::string PackLockAndOldMap(const std::string& packLock, const std::string& map,
                              const std::string& pack, const std::string& oldMap);
// A file named like one that arkiv keeps beside an archive; `what` names it
// ("the lock file of a.pf").
std::string ArkivName(const std::string& file, const std::string& what);
// A target that renaming cannot replace, found before anything changed.
std::string CannotReplace(const std::string& target, const std::string& obstacle);
// Both renames done, the directory sync failed.
std::string InPlaceNotSynced(const std::string& pack, const std::string& map);
// The refusal of a rewrite in place of a map that does not fit its pack.
std::string DoesNotFit(const std::string& map, const std::string& pack, const std::string& problem);
// The file map was renamed, the pack file's rename failed.
std::string PackRenameFailed(const std::string& map, const std::string& packLock,
                             const std::string& pack);

// The standard-error lines of a command that meets lock files nobody holds
// (`doing` "cannot rewrite" or "cannot read"; `leftover` the one named), and
// of one that meets a lock file that a running rewrite holds.
std::string Leftover(const std::string& doing, const std::string& map, const std::string& pack,
                     const std::string& leftover);
std::string Running(const std::string& doing, const std::string& map, const std::string& pack,
                    const std::string& lock);

}  // namespace locks
