#pragma once

#include <cstdint>

// `catFile <file.hf> <file.pf> <fileID>`: the bytes of the entry with
// `fileID`, and nothing else, on standard output, so that they can be piped.
// Everything else the command prints (the not-found line, validation
// messages, the error report) goes to standard error. The entry's range is
// checked against the pack before the first byte is written: an entry that
// reaches past the end writes nothing and fails as a short read. Returns 1,
// saying so, when the map has no such entry, as extractFile does.
int catFile(const char* fileMapPath, const char* packPath, std::uint32_t fileID);
