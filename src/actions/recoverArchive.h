#pragma once

// `recoverArchive <filemap.hf> <archive.pf>`: settles what an interrupted
// rewrite of the pair left beside it, so that the pair is the old one or the
// new one again and no leftover stays.
//
// The leftovers are "<map>.lock", "<map>.lock.new", "<map>.lock.old",
// "<pack>.lock", "<pack>.lock.new", "<pack>.partial" and
// "<pack>.partial.new". Each is locked first: one that a running process
// holds means a rewrite (or an extraction) is going on, and nothing is
// touched (kueWriteFile). So is
// nothing when a leftover is not arkiv's: no regular file, a non-empty file
// that is neither a file map nor a pack file, or the map or the pack itself
// under another name (kueWriteFile).
//
// Then what would stand in place afterwards is checked before anything is
// changed: the file map must be a map with no bytes after its records; a
// "<pack>.lock" renamed in must be a complete pack file that the map fits
// (every entry with data inside it behind its lead block and within 4 GiB,
// as before a rewrite in place; nothing after the last); a "<map>.lock.old" put
// back must be such a map that the pack file fits; a pair that is kept must
// fit. Otherwise a line says what does not fit and kueInvalidFileFormat is
// raised, with nothing changed.
//
// Roll forward: the file map already replaced and "<pack>.lock" holding its
// complete pack file: the pack file is renamed in. Roll back otherwise: the
// lock files go and the old pair stays, "<map>.lock.old" put back where the
// file map was already replaced. A roll back keeps only a whole old pair
// (or none at all, where a rewrite into new files was interrupted): where
// nothing was replaced yet but the old pair is half a pair or does not fit,
// both lock files holding a whole new pair are renamed in instead, the file
// map's first; where neither pair is whole, nothing is changed
// (kueInvalidFileFormat). Rolling back removes the pack file's lock file
// before the file map's, so that no step of it leaves a state that reads as
// a rewrite between its renames. Every other leftover is removed. One line
// per file renamed, removed or kept; one line when there is nothing to
// recover. The changes are synced, with their directories, before the lines
// that report them. Returns 0 on success, 1 after the report.
int recoverArchive(const char* fileMapPath, const char* packPath);
