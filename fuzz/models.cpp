/*
 * Works out from raw bytes or text the result a file map load, a map comparison, an ID, a file
 * list or a patch must give. The functions keep no state between calls and report bad input in the
 * value they return. Entries from ExpectedLoad have the type ExpectedListings prints, and the two
 * maps from DecodeMaps suit both MapFileBytes and ExpectedChanges. ExpectedPatch drives one
 * PatchCursor through the body with Frames and Source as helpers, so the order of its reads is the
 * layout itself and cannot be changed freely.
 */
#include "models.h"

#include <algorithm>
#include <limits>

#include "archive/contentHash.h"
#include "filemap/layout.h"

namespace fuzzmodel {

namespace {

// Least significant byte first: 10 00 00 00 in hex gives 16. There is no bounds check, so the
// caller must make sure that at + 4 does not pass the end.
std::uint32_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

std::string Signed(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The IDs of `records` sorted, each with its size: a table to look IDs up
// in with few allocations.
std::vector<Record> ByID(std::vector<Record> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.id < b.id; });
  return records;
}

// Needs `byID` sorted by ID, as ByID returns it. The pointer leads into that vector and lasts only
// as long as its elements stay in place.
const Record* Find(const std::vector<Record>& byID, std::uint32_t id) {
  const auto found =
      std::lower_bound(byID.begin(), byID.end(), id,
                       [](const Record& record, std::uint32_t key) { return record.id < key; });
  return found != byID.end() && found->id == id ? &*found : nullptr;
}

}  // namespace

Outcome ExpectedLoad(std::span<const std::uint8_t> bytes, const std::string& path) {
  Outcome outcome;
  const std::string shortRead =
      " of " + path + ": the file holds " + std::to_string(bytes.size()) + " bytes";
  // The size is tested before the magic number, so a file under 8 bytes is a failed read whatever
  // it holds.
  if (bytes.size() < 8) {
    outcome.error = "ReadFileFailed";
    outcome.detailEnd = shortRead;
    return outcome;
  }
  if (Word(bytes, 0) != 16) {
    outcome.error = "InvalidFileFormat";
    outcome.printed = path + " is not a valid file map (magic number is " + Signed(Word(bytes, 0)) +
                      " instead of 16).\n";
    return outcome;
  }
  const std::uint32_t count = Word(bytes, 4);
  std::vector<std::uint32_t> seen;  // sorted
  // The count is not trusted for any allocation: a huge one just ends at the first record the file
  // lacks, with the entries before it kept in the outcome.
  for (std::uint32_t k = 0; k < count; ++k) {
    // With a count of 2 in a 40-byte file, record 0 at 8 has 32 bytes left and passes; record 1 at
    // 32 has only 8 and is a short read.
    const std::size_t at = 8 + std::size_t{24} * k;
    if (at > bytes.size() || bytes.size() - at < 24) {
      outcome.error = "ReadFileFailed";
      outcome.detailEnd = shortRead;
      return outcome;
    }
    const std::uint32_t first = Word(bytes, at);
    const std::uint32_t last = Word(bytes, at + 20);
    if (first != 1 || last != 0) {
      outcome.error = "InvalidFileFormat";
      // When both values are wrong, only the first is reported.
      outcome.printed = path + " is not a valid file map (entry " + std::to_string(k) + ": " +
                        (first != 1 ? "first value is " + Signed(first) + " instead of 1"
                                    : "last value is " + Signed(last) + " instead of 0") +
                        ").\n";
      return outcome;
    }
    const std::uint32_t id = Word(bytes, at + 12);
    // One search serves twice: it finds a repeated ID, and otherwise the place where inserting the
    // new one keeps `seen` sorted.
    const auto place = std::lower_bound(seen.begin(), seen.end(), id);
    if (place != seen.end() && *place == id) {
      outcome.error = "InvalidParam";
      outcome.detailEnd = "cannot load " + path + ": entry " + std::to_string(k) + " repeats ID " +
                          std::to_string(id);
      return outcome;
    }
    seen.insert(place, id);
    // Entry takes ID, offset, size, which is not the order of the words in the record. The word at
    // 8 is neither checked nor kept.
    outcome.entries.push_back({id, Word(bytes, at + 16), Word(bytes, at + 4)});
  }
  return outcome;
}

std::string ExpectedListings(const std::vector<Entry>& entries, const std::string& path) {
  // With no entries, this heading and the CSV column line still appear. Numbers are printed
  // unsigned here, unlike the values in the messages of ExpectedLoad.
  std::string text = "File Map " + path + ": " + std::to_string(entries.size()) + " entries\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += "- Entry " + std::to_string(i) + ": id=" + std::to_string(entries[i].id) +
            ", offset=" + std::to_string(entries[i].offset) +
            ", size=" + std::to_string(entries[i].size) + "\n";
  }
  text += "Entry,ID,Offset,Size\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += std::to_string(i) + "," + std::to_string(entries[i].id) + "," +
            std::to_string(entries[i].offset) + "," + std::to_string(entries[i].size) + "\n";
  }
  return text;
}

Maps DecodeMaps(std::span<const std::uint8_t> bytes) {
  std::vector<Record> records[2];
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    // Bits 16 to 23 of the ID stay zero. The hex bytes 07 02 01 80 give the second map a record of
    // size 3 with ID 0x80000102.
    const std::uint32_t id =
        bytes[at + 1] | std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]} << 24;
    records[bytes[at] & 1].push_back({id, std::uint32_t{bytes[at]} >> 1});
  }
  Maps maps;
  for (int map = 0; map < 2; ++map) {
    // The first record of each ID, in input order: sort the positions by ID
    // (stably, so the first comes first), keep each run's first.
    std::vector<std::size_t> order(records[map].size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return records[map][a].id < records[map][b].id;
    });
    std::vector<bool> kept(order.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
      // `kept` is indexed by input position, not by sorted position. For IDs 5, 3, 5 the order is
      // 1, 0, 2, so positions 1 and 0 are kept and 2 is dropped; the next loop then gives 5, 3.
      kept[order[i]] = i == 0 || records[map][order[i]].id != records[map][order[i - 1]].id;
    }
    std::vector<Record>& out = map == 0 ? maps.first : maps.second;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (kept[i]) out.push_back(records[map][i]);
    }
  }
  return maps;
}

// Repeated IDs are written as they come, so the records must have distinct IDs, as those from
// DecodeMaps do, for ExpectedLoad's rule on repeats to hold.
std::vector<unsigned char> MapFileBytes(const std::vector<Record>& records) {
  std::vector<unsigned char> bytes(layout::kMapHeaderSize +
                                   records.size() * layout::kMapRecordSize);
  layout::EncodeMapHeader(bytes.data(),
                          {layout::kMagic, static_cast<std::uint32_t>(records.size())});
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto offset = static_cast<std::uint32_t>(i);
    layout::EncodeMapRecord(bytes.data() + layout::kMapHeaderSize + i * layout::kMapRecordSize,
                            {layout::kFirstValue, records[i].size, records[i].size, records[i].id,
                             offset, layout::kLastValue});
  }
  return bytes;
}

std::vector<Change> ExpectedChanges(const Maps& maps) {
  // The sorted copies serve only for lookups; the loops walk the maps themselves, because the
  // changes must come in map order. First map 5 (size 10), 3 (size 7) against second 3 (size 8), 9
  // (size 1) gives removed 5, changed 3 with size 8, added 9.
  const std::vector<Record> first = ByID(maps.first);
  const std::vector<Record> second = ByID(maps.second);
  std::vector<Change> changes;
  for (const Record& record : maps.first) {
    const Record* other = Find(second, record.id);
    if (other == nullptr) {
      changes.push_back({Kind::kRemoved, record.id, record.size, false});
    } else if (other->size != record.size) {
      changes.push_back({Kind::kChanged, record.id, other->size, true});
    }
  }
  for (const Record& record : maps.second) {
    if (Find(first, record.id) == nullptr) {
      changes.push_back({Kind::kAdded, record.id, record.size, true});
    }
  }
  return changes;
}

IDReading ExpectedID(const char* text) {
  const char* at = text;
  while (IsSpace(*at)) ++at;
  const bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  // The magnitude, held at the largest one the sign allows.
  const std::uint64_t limit =
      std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  const char* digits = at;
  for (; IsDigit(*at); ++at) {
    const auto digit = static_cast<std::uint64_t>(*at - '0');
    // The division tests whether the next step would pass the limit without overflowing. For a
    // positive text, 922337203685477580 followed by 7 gives exactly the limit, while 8 is held
    // there. Once at the limit the test holds for every further digit, so the value stays.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  // Two's complement: the low 32 bits of -m are those of 2^64 - m.
  const std::uint64_t value = negative ? 0 - magnitude : magnitude;
  // The cast keeps the low 32 bits: 4294967297 reads as 1, "-1" as 4294967295. A value held at the
  // positive limit gives 4294967295, one held at the negative limit 0.
  IDReading reading{static_cast<std::uint32_t>(value), {}};
  const bool whole = at > digits && *at == '\0';
  // "-0" passes without a warning, but any other negative number gets one, even though its ID is
  // still returned.
  const bool inRange = negative ? magnitude == 0 : magnitude <= 0xFFFFFFFF;
  if (!whole || !inRange) {
    reading.warning =
        "arkiv: ID text \"" + std::string(text) + "\" read as " + std::to_string(reading.id) + "\n";
  }
  return reading;
}

ListOutcome ExpectedList(std::string_view text, bool pairs) {
  ListOutcome outcome;
  // Positions in the items count from the start of the text, so they include a skipped byte order
  // mark.
  std::size_t at = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (std::size_t number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t next = end + 1;
    // `next` is already set, so trimming does not move the following line. The test against `at`
    // keeps an empty line from looking at the byte before it.
    if (end > at && text[end - 1] == '\r') --end;
    const std::string_view line = text.substr(at, end - at);
    const std::size_t lineAt = at;
    at = next;

    bool blank = true;
    for (const char c : line) blank = blank && (c == ' ' || c == '\t');
    // An empty line counts as blank, which keeps line[0] in bounds. A '#' after leading blanks
    // starts no comment, and such a line fails as an item.
    if (blank || line[0] == '#') continue;

    // The ID: "-1", or digits worth at most 4294967295 (leading zeros
    // allowed), then a blank or the line's end.
    std::size_t i = 0;
    std::uint64_t value = 0;
    bool inRange = true;
    // No other negative number is taken: "-12" stops after "-1" at a digit, so `endsThere` refuses
    // it.
    if (line.substr(0, 2) == "-1") {
      i = 2;
    } else {
      while (i < line.size() && IsDigit(line[i])) {
        value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
        inRange = inRange && value <= 0xFFFFFFFFu;
        // Holding the value just past the range keeps a long run of digits from wrapping round;
        // `inRange` stays false from here on.
        if (!inRange) value = 0x100000000u;
        ++i;
      }
    }
    const bool endsThere = i == line.size() || line[i] == ' ' || line[i] == '\t';
    bool good = i > 0 && inRange && endsThere && line.find('\0') == std::string_view::npos;
    ListItem item{lineAt, i, 0, 0};
    if (good && pairs) {
      // The size test comes first so that line[i] exists. Only one separator is taken: "7  a" has
      // the path " a", of length 2. If the test fails, the length below may wrap, but the item is
      // dropped.
      good = line.size() >= i + 2 && (line[i] == ' ' || line[i] == '\t');
      item.pathAt = lineAt + i + 1;
      item.pathLength = line.size() - i - 1;
    } else if (good) {
      for (std::size_t k = i; k < line.size(); ++k)
        good = good && (line[k] == ' ' || line[k] == '\t');
    }
    if (!good) {
      // Skipped lines count too, and the items before the bad line stay in the outcome.
      outcome.badLine = number;
      return outcome;
    }
    outcome.items.push_back(item);
  }
  return outcome;
}

// --- Patches.

namespace {

// Reads the bytes of a patch's body front to back; any read past its end
// or against a rule makes the reading invalid.
class PatchCursor {
 public:
  explicit PatchCursor(std::span<const std::uint8_t> body) : body_(body) {}
  // Nothing sets this back to true, so callers may read several fields and test once, provided
  // they use no value before that.
  bool ok = true;
  std::uint64_t Byte() {
    if (at_ >= body_.size()) {
      ok = false;
      return 0;
    }
    return body_[at_++];
  }
  void Skip(std::uint64_t count) {
    // Comparing with what is left, instead of adding to `at_`, cannot overflow, and it keeps `at_`
    // within the body, which Left relies on.
    if (count > body_.size() - at_) {
      ok = false;
      at_ = body_.size();
      return;
    }
    at_ += count;
  }
  // Seven bits per byte, lowest group first, with the high bit set when more follow: AC 02 in hex
  // gives 2 * 128 + 44 = 300.
  std::uint64_t Varint() {
    std::vector<std::uint64_t> groups;
    while (ok) {
      const std::uint64_t byte = Byte();
      groups.push_back(byte & 0x7f);
      if ((byte & 0x80) == 0) break;
    }
    // A last group of zero is padding, so 80 00 is refused while a lone 00 is a good zero. Testing
    // `ok` first matters because `groups` is empty if the cursor had already failed.
    if (!ok || groups.size() > 10 || (groups.size() > 1 && groups.back() == 0)) {
      ok = false;
      return 0;
    }
    // Nine groups fill 63 bits, so the tenth may add only one.
    if (groups.size() == 10 && groups.back() > 1) {
      ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = groups.size(); i-- > 0;) value = value << 7 | groups[i];
    return value;
  }
  std::uint64_t Left() const { return body_.size() - at_; }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t at_ = 0;
};

// zstd's documented bound for a frame of `size` bytes.
std::uint64_t Bound(std::uint64_t size) {
  const std::uint64_t small = 128 << 10;
  return size + (size >> 8) + (size < small ? (small - size) >> 11 : 0);
}

// Each frame is a varint size and that many bytes, whose content is not looked at. A length of 33
// MiB needs two frames, the second bounded as for 1 MiB; a length of 0 needs none. A huge length
// ends with the body, as each pass consumes bytes or clears `ok`.
void Frames(PatchCursor& cursor, std::uint64_t length) {
  const std::uint64_t segment = std::uint64_t{32} << 20;
  for (std::uint64_t done = 0; cursor.ok && done < length; done += segment) {
    const std::uint64_t size = cursor.Varint();
    if (size == 0 || size > Bound(std::min(segment, length - done))) cursor.ok = false;
    cursor.Skip(size);
  }
}

void Source(PatchCursor& cursor, PatchOp& op) {
  op.sourceKind = static_cast<int>(cursor.Byte());
  if (op.sourceKind > 1) cursor.ok = false;
  op.sourceFirst = cursor.Varint();
  op.sourceLength = cursor.Varint();
  if (op.sourceKind == 0 && op.sourceFirst > 0xFFFFFFFFu) cursor.ok = false;
  // The end of a range must fit in 64 bits. A length of 0 passes here and is refused by
  // ExpectedPatch.
  if (op.sourceKind == 1 && op.sourceLength > UINT64_MAX - op.sourceFirst) cursor.ok = false;
  cursor.Skip(16);
}

}  // namespace

PatchReading ExpectedPatch(std::span<const std::uint8_t> bytes) {
  PatchReading reading;
  const std::uint8_t magic[] = {'A', 'K', 'P', 'T'};
  // 21 is 4 bytes of magic, 1 of version and 16 of digest; the subtractions below depend on this
  // test.
  if (bytes.size() < 21 || !std::equal(magic, magic + 4, bytes.begin()) || bytes[4] != 2) {
    return reading;
  }
  // The digest's 32 hex digits are its 16 bytes, most significant first.
  const std::string hex = ContentHash::Of(bytes.data(), bytes.size() - 16).Hex();
  for (std::size_t i = 0; i < 16; ++i) {
    if (std::stoul(hex.substr(2 * i, 2), nullptr, 16) != bytes[bytes.size() - 16 + i]) {
      return reading;
    }
  }
  PatchCursor cursor(bytes.subspan(5, bytes.size() - 21));
  // The value is not used, but it must still be a well-formed varint.
  cursor.Varint();
  cursor.Skip(16);
  const std::uint64_t coding = cursor.Byte();
  if (coding > 1) return reading;
  if (coding == 1) {
    const std::uint64_t mapSize = cursor.Varint();
    cursor.Skip(16);
    Frames(cursor, mapSize);
  }
  const std::uint64_t packSize = cursor.Varint();
  // The reference: old ranges, none empty, 64 MiB at most in all.
  const std::uint64_t parts = cursor.Varint();
  std::uint64_t referenced = 0;
  for (std::uint64_t i = 0; cursor.ok && i < parts; ++i) {
    const std::uint64_t from = cursor.Varint();
    const std::uint64_t length = cursor.Varint();
    // `referenced` is at most 64 MiB whenever this runs, since passing it ends the loop, so the
    // subtraction cannot wrap.
    if (length == 0 || length > UINT64_MAX - from ||
        length > (std::uint64_t{64} << 20) - referenced) {
      cursor.ok = false;
    }
    referenced += length;
    cursor.Skip(16);
  }
  const std::uint64_t streamLength = cursor.Varint();
  if (streamLength > packSize) cursor.ok = false;
  std::uint64_t done = 0;
  std::uint64_t streamDone = 0;
  while (cursor.ok && done < packSize) {
    PatchOp op;
    op.kind = static_cast<int>(cursor.Byte());
    if (op.kind == 1) {
      Source(cursor, op);
      op.length = op.sourceLength;
    } else if (op.kind == 2) {
      op.length = cursor.Varint();
      // Data operations draw on the stream in turn. With a pack of 10 and a stream of 4, a copy of
      // 6 and data of 4 bring both totals out exactly.
      if (op.length > streamLength - streamDone) cursor.ok = false;
      streamDone += op.length;
    } else if (op.kind == 3) {
      op.length = cursor.Varint();
      op.fill = static_cast<int>(cursor.Byte());
    } else {
      cursor.ok = false;
    }
    if (!cursor.ok || op.length == 0 || op.length > packSize - done) return reading;
    done += op.length;
    reading.ops.push_back(op);
  }
  // An empty pack has no operations, so its stream must be empty too.
  if (streamDone != streamLength) cursor.ok = false;
  Frames(cursor, streamLength);
  cursor.Skip(16);
  reading.valid = cursor.ok && cursor.Left() == 0;
  if (!reading.valid) reading.ops.clear();
  return reading;
}

}  // namespace fuzzmodel
