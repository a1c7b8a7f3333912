#pragma once

class arkFileMap;

// `filemap <file.hf>`: a headed, readable list of the entries.
int printFileMap(const char* fileMapPath);
// `filemapCSV <file.hf>`: the entries as comma-separated values.
int printFileMapCSV(const char* fileMapPath);

// The listings the two commands print on standard output for a loaded map,
// the first naming it by `fileMapPath`. A full block of lines is handed on
// at once; everything is handed on before they return.
void PrintListing(const arkFileMap& fileMap, const char* fileMapPath);
void PrintCSVListing(const arkFileMap& fileMap);
