#pragma once

// The independent models the in-memory fuzz targets check the code under
// test against: plain readings of the rules, written without the code's
// shortcuts. They are compiled without coverage feedback (fuzz/CMakeLists.txt),
// so that the fuzzer is steered by the code under test alone, and a model's
// sorting and tables cost no tracing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzmodel {

// --- Loading a file map, and its listings.

struct Entry {
  std::uint32_t id, offset, size;
};

// How a load of `bytes`, named `path`, must end: the error kind's name (""
// for none), the line printed before it, how the error's detail line ends
// (a short read's names the offset and size the reader asked for, which are
// its own to choose), and the entries added until then.
struct Outcome {
  std::string error;
  std::string printed;
  std::string detailEnd;
  std::vector<Entry> entries;
};
// The file map's rules read straight off the bytes: an 8-byte header whose
// first word is 16, then as many 24-byte records as its second word says,
// each with first word 1 and last word 0 and an ID not seen before.
Outcome ExpectedLoad(std::span<const std::uint8_t> bytes, const std::string& path);

// What `filemap` and then `filemapCSV` print for the entries of `path`.
std::string ExpectedListings(const std::vector<Entry>& entries, const std::string& path);

// --- The changes between two maps.

enum class Kind { kRemoved, kChanged, kAdded };

struct Record {
  std::uint32_t id, size;
};
struct Maps {
  std::vector<Record> first, second;
};
// The diff target's input code. Each 4 bytes make one record: byte 0 holds
// the map (bit 0) and the entry's size (bits 1 to 7); bytes 1 to 3 the ID's
// low two bytes and its high byte, so IDs repeat often but reach the whole
// range. A record whose ID its map already holds is left out; so are bytes
// after the last whole record.
Maps DecodeMaps(std::span<const std::uint8_t> bytes);
// The bytes of a sound file map of `records`, with offsets 0, 1, 2 ...
std::vector<unsigned char> MapFileBytes(const std::vector<Record>& records);

// A change, with the entry handed over: its size, and whether it is the
// second map's.
struct Change {
  Kind kind;
  std::uint32_t id, size;
  bool fromSecond;
  bool operator==(const Change&) const = default;
};
// The first map's IDs missing from the second, and those whose size differs
// there, in the first map's order; then the second map's IDs missing from
// the first, in its order.
std::vector<Change> ExpectedChanges(const Maps& maps);

// --- The file ID of a text.

// The ID of a text: white space skipped, one optional sign, decimal digits
// up to the first other character, the value held at the signed 64-bit
// limits once it passes them; the low 32 bits of that. And the line on
// standard error that says what the text was read as, unless it is wholly
// such a number from 0 to 4294967295.
struct IDReading {
  std::uint32_t id;
  std::string warning;
};
IDReading ExpectedID(const char* text);

// --- Lists of files.

// One item of a list: where its ID text and its path stand in the text
// (a path of length 0 for a list of IDs).
struct ListItem {
  std::size_t idAt, idLength, pathAt, pathLength;
  bool operator==(const ListItem&) const = default;
};
struct ListOutcome {
  std::vector<ListItem> items;
  std::size_t badLine = 0;  // 1-based; 0 when every line is good
  bool operator==(const ListOutcome&) const = default;
};
// A list file read line by line as its format says: an optional UTF-8 byte
// order mark first; lines end at "\n", less one "\r" before it; blank lines
// and lines starting with '#' are skipped; an item is a sign and digits,
// then for pairs one space or tab and a path of at least one character, for
// IDs only spaces and tabs; a line with a zero byte is no item. The items up
// to the first line that is none.
ListOutcome ExpectedList(std::string_view text, bool pairs);

// --- Patches.

// One operation of a patch as its layout spells it.
struct PatchOp {
  int kind = 0;  // 1 copy, 2 data, 3 fill
  std::uint64_t length = 0;
  int sourceKind = -1;            // 0 entry, 1 range, -1 none
  std::uint64_t sourceFirst = 0;  // the entry's ID or the range's start
  std::uint64_t sourceLength = 0;
  int fill = -1;
  bool operator==(const PatchOp&) const = default;
};
struct PatchReading {
  bool valid = false;
  std::vector<PatchOp> ops;
};
// The patch layout's rules read straight off the bytes: "AKPT", version 2,
// the XXH3-128 of all before it in the last 16 bytes; then varints in
// their shortest form, a map section, the new pack's size, a reference of
// non-empty ranges of at most 64 MiB in all, a stream no longer than the
// new pack, operations whose lengths (never 0) add up to the pack's size
// exactly and whose data takes the stream exactly, the stream's frames of
// 32 MiB segments no larger than zstd's bound for their segment, the new
// pack's hash, and nothing after it.
PatchReading ExpectedPatch(std::span<const std::uint8_t> bytes);

}  // namespace fuzzmodel
