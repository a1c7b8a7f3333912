/*
 * Spells out the expected messages about lock files, leftovers and refused rewrites of an archive
 * pair. The wording follows the order of a rewrite, which renames the file map before the pack
 * file: while the map's lock exists nothing has changed, and the pack's lock alone means the
 * rewrite is half done. Most leftover messages share their advice through RunRecover and add their
 * own ending. Arguments are inserted as given, so they must match the names the command prints.
 */
#include "support/locks.h"

namespace locks {

namespace {

// The advice that ends every line about leftovers.
std::string RunRecover(const std::string& map, const std::string& pack) {
  // The text stops after a comma and a space, so the caller has to finish the sentence, as in
  // "which settles it.\n".
  return "If no other run is going on, run \"arkiv recoverArchive " + map + " " + pack + "\", ";
}

}  // namespace

std::string BothLocks(const std::string& mapLock, const std::string& packLock,
                      const std::string& map, const std::string& pack) {
  return "Lock files " + mapLock + " and " + packLock +
         " exist: another run is rewriting this archive, or one was interrupted before it changed "
         "anything. " +
         RunRecover(map, pack) + "which settles them.\n";
}

std::string MapLockOnly(const std::string& mapLock, const std::string& map,
                        const std::string& pack) {
  return "Lock file " + mapLock +
         " exists: another run is rewriting this archive, or one was interrupted before it changed "
         "anything. " +
         RunRecover(map, pack) + "which settles it.\n";
}

// This is the one state where recovery goes forward: the map is already new, so the ending names
// the rename that is still due instead of "settles".
std::string PackLockOnly(const std::string& packLock, const std::string& map,
                         const std::string& pack) {
  return "Lock file " + packLock +
         " exists: another run is rewriting this archive, or one was interrupted after it had "
         "replaced the file map " +
         map + " but not yet the pack file " + pack + ". " + RunRecover(map, pack) +
         "which finishes that run by renaming " + packLock + " to " + pack + ".\n";
}

// `what` follows "but " and precedes a colon, so it has to be a clause without a final period,
// such as "it is empty". RunRecover is left out because finishing the rename would not help here.
std::string NotAPackLock(const std::string& packLock, const std::string& what,
                         const std::string& pack) {
  return "Lock file " + packLock + " exists, but " + what +
         ": it is not the new pack file that a run interrupted between its two renames leaves, "
         "and renaming it to " +
         pack +
         " would finish nothing. Another run may be writing it; if not, move it out of "
         "the way.\n";
}

std::string OldMapLeft(const std::string& oldMap, const std::string& map, const std::string& pack) {
  return oldMap +
         " exists: a run that rewrote this archive was interrupted while it renamed its files, "
         "and left the file map from before it there. " +
         RunRecover(map, pack) + "which settles it.\n";
}

// The advice is written out here instead of taken from RunRecover: it depends on the pack file
// becoming replaceable, not on other runs having ended.
std::string PackRenameFailed(const std::string& map, const std::string& packLock,
                             const std::string& pack) {
  return "The file map " + map + " was replaced, but renaming " + packLock + " to " + pack +
         " failed. Once the pack file can be replaced, run \"arkiv recoverArchive " + map + " " +
         pack + "\", which finishes the update by renaming " + packLock + " to " + pack + ".\n";
}

// Unlike in PackLockAndOldMap, the map's lock is still there, so the text says that nothing was
// changed although renaming had begun.
std::string BothLocksAndOldMap(const std::string& mapLock, const std::string& packLock,
                               const std::string& oldMap, const std::string& map,
                               const std::string& pack) {
  return "Lock files " + mapLock + " and " + packLock + " exist, and so does " + oldMap +
         ", the file map from before a rewrite: another run is renaming the files of this "
         "archive, or one was interrupted while it did, before it changed anything. " +
         RunRecover(map, pack) + "which settles all three.\n";
}

std::string MapLockAndOldMap(const std::string& mapLock, const std::string& oldMap,
                             const std::string& map, const std::string& pack) {
  return "Lock file " + mapLock + " exists, and so does " + oldMap +
         ", the file map from before a rewrite: another run is renaming the files of this "
         "archive, or one was interrupted while it did, before it changed anything. " +
         RunRecover(map, pack) + "which settles both.\n";
}

// `oldMap` is the last argument here but comes before `map` in the two functions above. The ending
// extends that of PackLockOnly with the removal of the old map.
std::string PackLockAndOldMap(const std::string& packLock, const std::string& map,
                              const std::string& pack, const std::string& oldMap) {
  return "Lock file " + packLock +
         " exists: another run is rewriting this archive, or one was interrupted after it had "
         "replaced the file map " +
         map + " but not yet the pack file " + pack + ". " + RunRecover(map, pack) +
         "which finishes that run by renaming " + packLock + " to " + pack + " and removes " +
         oldMap + ", the file map from before it.\n";
}

std::string ArkivName(const std::string& file, const std::string& what) {
  return file + " is named like " + what +
         ": arkiv makes, renames and removes that file on its own, so no archive file, "
         "destination or data file may have its name.\n";
}

// The function adds the period after `obstacle`, so the argument must not bring its own. The same
// holds for `problem` in DoesNotFit.
std::string CannotReplace(const std::string& target, const std::string& obstacle) {
  return target + " cannot be replaced: " + obstacle + ". Nothing was changed.\n";
}

std::string InPlaceNotSynced(const std::string& pack, const std::string& map) {
  return "The new archive " + pack + " and file map " + map +
         " are in place, but their directory could not be synced: the change may not survive a "
         "power loss.\n";
}

std::string DoesNotFit(const std::string& map, const std::string& pack,
                       const std::string& problem) {
  return "File map " + map + " does not fit pack file " + pack + ": " + problem +
         ". Rewriting them could lose data, so nothing was changed. verifyArchive shows every "
         "problem; compactArchive into other files rewrites the pair without this check.\n";
}

// This makes two lines, each with its own "arkiv: " prefix. With "cannot read", "a.hf", "a.pf" and
// "a.hf.lock", the first starts "arkiv: cannot read a.hf and a.pf: a.hf.lock is left over".
std::string Leftover(const std::string& doing, const std::string& map, const std::string& pack,
                     const std::string& leftover) {
  return "arkiv: " + doing + " " + map + " and " + pack + ": " + leftover +
         " is left over from an interrupted rewrite, which no run holds any more\n"
         "arkiv: run \"arkiv recoverArchive " +
         map + " " + pack + "\" to finish or undo the interrupted rewrite\n";
}

// There is a single line and no recovery advice, because the lock belongs to a run that is still
// working.
std::string Running(const std::string& doing, const std::string& map, const std::string& pack,
                    const std::string& lock) {
  return "arkiv: " + doing + " " + map + " and " + pack +
         ": another run is rewriting them now and holds " + lock + "\n";
}

}  // namespace locks
