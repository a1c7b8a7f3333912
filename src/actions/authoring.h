#pragma once

#include "cli/arguments.h"

// Making archives, and growing and shrinking them: arkiv's own commands
// beside the update, written by the same rebuild pass and the same safe
// pair replacement. Each takes its pair list as updateArchive does, and
// every line goes to standard output in argument order before the pair is
// written.

// `createArchive <filemap.hf> <archive.pf> [<fileID1> <pathFileData1> ...]`:
// writes a new pair holding one entry per pair, in argument order, each with
// the whole content of its file, laid out as compaction lays out a pair (no
// pairs: the empty pair). Prints "Add File with ID %u with content from file
// %s.\n" per pair and then "Created archive %s and file map %s\n". The pair
// is written into lock files and renamed over the destinations only when
// complete. An ID given twice prints "File ID %u is given more than once.\n"
// and raises kueInvalidParam, writing nothing.
int createArchive(const char* fileMapPath, const char* packPath, const cli::PairList& pairs);

// `addFiles <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...`:
// appends one entry per pair after the existing ones and rewrites the pair
// in place as updateArchive does. An ID the map holds prints "File with ID %u
// is already in the file map.\n", an ID given twice "File ID %u is given more
// than once.\n"; either raises kueInvalidParam and changes nothing.
// Otherwise prints the same lines as createArchive, then "Updated archive %s
// and file map %s\n".
int addFiles(const char* fileMapPath, const char* packPath, const cli::PairList& pairs);

// `removeFiles <filemap.hf> <archive.pf> <fileID1> ...`: rewrites the pair in
// place without the entries named by `ids`. When the map holds every ID,
// prints "Remove File with ID %u.\n" for each (an ID given twice is printed
// twice and removed once), then "Updated archive %s and file map %s\n".
// Otherwise prints "File with ID %u is not in the file map.\n" for each ID
// it does not hold, in argument order, raises kueInvalidParam and changes
// nothing.
int removeFiles(const char* fileMapPath, const char* packPath, const cli::PairList& ids);
