#pragma once

// `diffFileMap <map1.hf> <map2.hf>`: the entries removed, changed (in size)
// and added from map 1 to map 2, as comma-separated lines.
int diffFileMap(const char* fileMap1Path, const char* fileMap2Path);

// `extractDiff <map1.hf> <map2.hf> <map2.pf> <destDir>`: one file per change
// inside `destDir`: `changed_<ID>.dat` and `added_<ID>.dat` with the entry's
// data from map 2's pack, `removed_<ID>.dat` empty.
int extractDiff(const char* fileMap1Path, const char* fileMap2Path, const char* packPath,
                const char* destDir);

// `diffArchive <map1.hf> <pack1.pf> <map2.hf> <pack2.pf> [<destDir>]`: the
// changes from the first archive to the second, an entry both hold being
// changed when its size or any byte of its data differs. Without
// `destDir` (null) they are listed as diffFileMap lists them; with one,
// written as extractDiff writes them, from the second pack.
int diffArchive(const char* fileMap1Path, const char* pack1Path, const char* fileMap2Path,
                const char* pack2Path, const char* destDir);
