#pragma once

// The lines that the commands writing a pair print: one per pair or ID, in
// argument order, and the summary at the end; written with "\n" line ends.

#include <string>

namespace lines {

// "Created archive <pack> and file map <map>" (compaction, createArchive)
// and "Updated archive <pack> and file map <map>" (the rewrites in place).
std::string Created(const std::string& pack, const std::string& map);
std::string Updated(const std::string& pack, const std::string& map);

// The update's line for a pair whose ID the map holds, and its line for an
// ID it does not hold.
std::string Replace(const std::string& id, const std::string& path);
std::string Ignored(const std::string& id);

// createArchive's and addFiles' line per pair, removeFiles' per ID found,
// and the lines that refuse an ID (removeFiles' for an ID not found:
// NotInTheMap).
std::string Add(const std::string& id, const std::string& path);
std::string Remove(const std::string& id);
std::string GivenTwice(const std::string& id);
std::string AlreadyInTheMap(const std::string& id);
std::string NotInTheMap(const std::string& id);

// The refusal of a pair whose file map and pack file are one file.
std::string OneFile(const std::string& map, const std::string& pack);

}  // namespace lines
