#pragma once

#include <cstdint>

// `extractFile <file.hf> <file.pf> <fileID> <destFile>`: the data of the
// entry with `fileID` into `destPath`. Returns 1, printing why, when the map
// has no such entry.
int extractFile(const char* fileMapPath, const char* packPath, std::uint32_t fileID,
                const char* destPath);

// The answer of extractFile and catFile when the map has no entry with
// `fileID`: the not-found line (on standard output, or where the caller sent
// its text), its `arkiv:` line on standard error, and the status 1.
int EntryNotFound(std::uint32_t fileID, const char* fileMapPath);

// `extractAllFiles <file.hf> <file.pf> <destDir>`: every entry, in file-map
// order, into `file_<ID>.dat` inside `destDir`.
int extractAllFiles(const char* fileMapPath, const char* packPath, const char* destDir);
