#pragma once

#include "cli/arguments.h"

// `updateArchive <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...`:
// gives the entries named by `pairs` the whole content of those files and rewrites the pair, safely
// replacing both files as a whole (ArchiveReplacement). For an ID given twice the first path
// counts; IDs the file map does not hold are ignored, with a line.
int updateArchive(const char* fileMapPath, const char* packPath, const cli::PairList& pairs);
