#pragma once

// `verifyArchive <file.hf> <file.pf>`: whether the file map belongs to the
// pack file, read from the pack's size and its lead blocks alone, never from
// entry data.
//
// Loads the map as every command does, then prints one line per problem, in
// entry order: an entry whose data reaches past the end of the pack; an
// entry with data that does not sit directly behind a lead block of 268
// spaces (which every writer of the format puts there, so a map of another
// pack shows); an entry whose data overlaps that of an entry earlier in the
// pack. Entries of size 0 hold no data and have no problems. Then one
// summary line: the entries, their data bytes, the pack's bytes outside
// every entry, and whether the pack is byte for byte what compactArchive
// writes for this map, or by how much compaction would change its size.
//
// Returns 0 when there were no problems. Otherwise the InvalidFileFormat
// report follows the summary and the result is 1. A pack that is not a
// regular file has no size to check against: that is said, and refused as
// an InvalidParam.
//
// The lead blocks are looked at in pack order through a view of the pack
// (platform::FileView), a window at a time, or read one at a time where the
// system maps nothing; besides the map, memory holds one small record per
// entry with data, for the walk in pack order.
int verifyArchive(const char* fileMapPath, const char* packPath);
