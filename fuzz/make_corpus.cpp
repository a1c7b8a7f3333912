// Writes the seed corpora of the fuzz targets into the directory given as
// the only argument, one subdirectory per target. commands/: valid pairs,
// every kind of damaged map, empty and huge counts, offsets and sizes at the
// top of the 32-bit range, memory running out. filemap/: every distinct file
// map of those. diff/: pairs of maps in the diff target's record code.
// fileid/: the texts the ID conversion must read. listfile/: list files of
// both shapes, sound and not. patch/: patches of every operation, and ones
// that break a rule of the layout. scripts/fuzz.sh checks that fuzz/corpus/ is
// exactly what this program writes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "input.h"
#include "support/fixture.h"

namespace {

using fixture::BuildPair;
using fixture::MapBytes;
using fixture::Rec;
using fixture::Record;

struct Seed {
  std::string name;
  std::string input;
};

Record With(Record record, std::uint32_t Record::*field, std::uint32_t value) {
  record.*field = value;
  return record;
}

std::vector<Seed> CommandSeeds() {
  const fixture::Pair one = BuildPair({{7, "hello"}});
  const fixture::Pair three = BuildPair({{1, "first"}, {42, ""}, {1000, "the last entry"}});
  // Against `three`: 42 and 1000 removed, 1 changed in size, 9 added.
  const fixture::Pair other = BuildPair({{9, "x"}, {1, "first!"}});
  const std::string pack = one.pack;
  const Record good = Rec(7, 276, 5);
  const Record next = Rec(8, 276, 2);
  using fuzzinput::EncodeSettings;
  using fuzzinput::Join;
  using fuzzinput::kNoLimit;
  return {
      {"pair_one_entry", Join(one.map, one.pack, BuildPair({{7, "hello!"}, {8, "new"}}).map)},
      {"pair_three_entries", Join(three.map, three.pack, other.map)},
      {"pair_same_map_twice", Join(three.map, three.pack, three.map)},
      {"map_alone", Join(one.map)},
      // No second map: nothing to compare with, no replacement for the update.
      {"map_and_pack_only", Join(three.map, three.pack)},
      {"empty_input", ""},
      {"empty_maps", Join(MapBytes({}), pack.substr(0, 8), MapBytes({}))},
      {"header_cut_short", Join(MapBytes({}).substr(0, 7), pack, one.map)},
      {"magic_wrong", Join(MapBytes({good}, 17), pack, one.map)},
      {"count_beyond_records", Join(MapBytes({good, next}, 16, 3), pack, one.map)},
      {"count_huge", Join(MapBytes({good}, 16, 0xFFFFFFFF), pack, MapBytes({}, 16, 0x7FFFFFFF))},
      {"record_cut_short", Join(MapBytes({good, next}).substr(0, 8 + 24 + 23), pack, one.map)},
      {"first_value_wrong", Join(MapBytes({good, With(next, &Record::first, 2)}), pack, one.map)},
      {"last_value_wrong", Join(MapBytes({good, With(next, &Record::last, 5)}), pack, one.map)},
      {"repeated_id", Join(MapBytes({good, next, Rec(7, 277, 1)}), pack, one.map)},
      {"second_size_and_trailing_bytes",
       Join(MapBytes({With(good, &Record::secondSize, 99)}, 16, std::nullopt, "junk"), pack,
            one.map)},
      {"offsets_near_4gib",
       Join(MapBytes({Rec(1, 0xFFFFFFFF, 1), Rec(2, 0xFFFFFFF0, 0x20), Rec(3, 0x80000000, 5),
                      Rec(4, 0xFFFFFFFF, 0), Rec(0xFFFFFFFF, 276, 5)}),
            pack, one.map)},
      {"size_huge",
       Join(MapBytes({Rec(7, 276, 0xFFFFFFFF), Rec(8, 0, 0x7FFFFFFF)}), pack, one.map)},
      {"entry_past_pack_end", Join(one.map, pack.substr(0, 278), one.map)},
      {"entries_overlap", Join(MapBytes({Rec(1, 276, 5), Rec(2, 274, 7), Rec(3, 0, 281)}), pack,
                               MapBytes({Rec(2, 0, 7)}))},
      {"second_map_invalid", Join(one.map, one.pack, MapBytes({good}, 0xFFFFFFFF))},
      {"second_map_repeats_id", Join(one.map, one.pack, MapBytes({good, good}))},
      // A map without entries and no pack: only the actions that read
      // entries' data can do without it.
      {"empty_map_alone", Join(MapBytes({}))},
      // The first ID gets the second map's bytes in the update, ID 0 the
      // pack's; the extreme IDs name the longest entry files.
      {"update_first_and_zero",
       Join(BuildPair({{3, "three"}, {0, "zero"}, {0xFFFFFFFF, "last"}}).map,
            BuildPair({{3, "three"}, {0, "zero"}, {0xFFFFFFFF, "last"}}).pack, one.map)},
      // A zero-size entry needs no data wherever it points, even past the pack.
      {"empty_entries_anywhere",
       Join(MapBytes({Rec(1, 0xFFFFFFFF, 0), Rec(2, 281, 0), Rec(3, 276, 5)}), pack, one.map)},
      // Memory that runs out before the first allocation, and later on.
      {"memory_none", Join(three.map, three.pack, other.map, EncodeSettings(0))},
      {"memory_for_two", Join(three.map, three.pack, other.map, EncodeSettings(2))},
      {"memory_for_five", Join(three.map, three.pack, other.map, EncodeSettings(5))},
      {"memory_for_twelve", Join(three.map, three.pack, other.map, EncodeSettings(12))},
      {"memory_for_forty", Join(three.map, three.pack, other.map, EncodeSettings(40))},
      // Entries larger than an input, in a pack extended by 256 KiB of zeros.
      {"entries_beyond_input_size",
       Join(MapBytes({Rec(1, 276, 200000), Rec(2, 0, 262144 + 281), Rec(3, 100000, 170000)}), pack,
            one.map, EncodeSettings(kNoLimit, 4))},
      // Sound entries larger than an input: the kernel copies, aligned with
      // the destination and not.
      {"large_entries",
       Join(MapBytes({Rec(1, 276, 200000), Rec(2, 0, 262144 + 281), Rec(3, 4097, 70000)}), pack,
            MapBytes({Rec(2, 0, 1)}), EncodeSettings(kNoLimit, 4))},
      {"entries_beyond_input_size_memory_for_three",
       Join(MapBytes({Rec(1, 276, 200000), Rec(2, 0, 262144 + 281)}), pack, one.map,
            EncodeSettings(3, 4))},
  };
}

// The maps of the command seeds, each once.
std::vector<Seed> FileMapSeeds(const std::vector<Seed>& commands) {
  std::vector<Seed> seeds;
  std::set<std::string> seen;
  for (const Seed& seed : commands) {
    const fuzzinput::FilesAndSettings files = fuzzinput::Split(seed.input);
    if (seen.insert(std::string(files.map)).second) {
      seeds.push_back({seed.name, std::string(files.map)});
    }
    if (files.secondMap && seen.insert(std::string(*files.secondMap)).second) {
      seeds.push_back({seed.name + "_second", std::string(*files.secondMap)});
    }
  }
  return seeds;
}

// One record of the diff target's code: the map (0 or 1), the entry's size
// (below 128) and its ID.
std::string DiffRecord(int map, std::uint32_t size, std::uint32_t id) {
  return {static_cast<char>(size << 1 | static_cast<std::uint32_t>(map)), static_cast<char>(id),
          static_cast<char>(id >> 8), static_cast<char>(id >> 24)};
}

std::vector<Seed> DiffSeeds() {
  std::string same;
  std::string shifted;  // more entries than the walk looks ahead, half shared
  for (std::uint32_t i = 0; i < 40; ++i) {
    same += DiffRecord(0, i % 5, i * 7) + DiffRecord(1, i % 5, i * 7);
    shifted += DiffRecord(0, 3, i) + DiffRecord(1, i < 30 ? 3 : 4, i + 20);
  }
  return {
      {"empty", ""},
      {"same_maps", same},
      {"shifted_maps", shifted},
      // 1 removed, 2 changed, 3 unchanged, 4 added; 0xFF0000FF at the top of the range.
      {"each_kind", DiffRecord(0, 1, 1) + DiffRecord(0, 2, 2) + DiffRecord(1, 5, 2) +
                        DiffRecord(0, 3, 3) + DiffRecord(1, 3, 3) + DiffRecord(1, 4, 4) +
                        DiffRecord(1, 0, 0xFF0000FF)},
      {"first_map_only", DiffRecord(0, 1, 1) + DiffRecord(0, 0, 0)},
      {"second_map_only", DiffRecord(1, 1, 1) + DiffRecord(1, 0, 0)},
      // A repeated ID within a map is dropped; a trailing partial record too.
      {"repeated_ids", DiffRecord(0, 1, 9) + DiffRecord(0, 2, 9) + DiffRecord(1, 2, 9) + "ab"},
  };
}

std::vector<Seed> FileIDSeeds() {
  return {
      {"plain", "42"},
      {"minus_one", "-1"},
      {"two_to_32", "4294967296"},
      {"two_to_32_plus_one", "4294967297"},
      {"digits_then_letters", "12abc"},
      {"letters", "abc"},
      {"empty", ""},
      {"space_and_sign", " \t\n\v\f\r+7"},
      {"sign_alone", "-"},
      {"two_signs", "+-5"},
      {"int64_max", "9223372036854775807"},
      {"past_int64_max", "9223372036854775808"},
      {"int64_min", "-9223372036854775808"},
      {"past_int64_min", "-9223372036854775809"},
      {"many_digits", "000000000000000000000000000000042"},
      {"zero_byte", std::string("7\0"
                                "8",
                                3)},
  };
}

std::vector<Seed> ListFileSeeds() {
  return {
      {"pairs", "1 a.dat\n2 b.dat\n"},
      {"ids", "1\n-2\n+3  \t\n"},
      {"byte_order_mark_and_crlf",
       "\xEF\xBB\xBF"
       "7 seven.dat\r\n8 eight.dat\r\n"},
      {"comments_and_blank_lines", "# the list\n\n \t\n4\tpath with spaces \n#5 x\n"},
      {"no_final_line_end", "9 last"},
      {"bad_line", "1 a\nx b\n2 c\n"},
      {"zero_byte", std::string("1 a\n2 b\0c\n", 10)},
      {"separator_without_path", "1 \n"},
      {"sign_alone", "- a\n"},
  };
}

void WriteSeeds(const std::filesystem::path& dir, const std::vector<Seed>& seeds) {
  std::filesystem::create_directories(dir);
  for (const Seed& seed : seeds) fixture::WriteFile((dir / seed.name).string(), seed.input);
}

}  // namespace

// A patch's number as its layout writes it: 7 bits a byte, low bits first.
std::string Varint(std::uint64_t value) {
  std::string bytes;
  while (value >= 0x80) {
    bytes += static_cast<char>(value | 0x80);
    value >>= 7;
  }
  return bytes + static_cast<char>(value);
}

// Patches without their own hash, which the patch target appends: one of
// each shape of map section and operation, and ones that break a rule.
std::vector<Seed> PatchSeeds() {
  const std::string hash(16, 'h');
  const std::string lead = std::string("AKPT") + '\x02' + Varint(104) + hash;
  const auto range = [&](std::uint64_t from, std::uint64_t length) {
    return '\x01' + Varint(from) + Varint(length) + hash;
  };
  const auto entry = [&](std::uint32_t id, std::uint64_t length) {
    return '\x00' + Varint(id) + Varint(length) + hash;
  };
  const std::string frame = Varint(5) + "frame";
  // No reference, and an empty stream.
  const std::string none = Varint(0) + Varint(0);
  return {
      {"equal_pairs", lead + '\x00' + Varint(1297) + none + '\x01' + range(0, 1297) + hash},
      {"every_operation", lead + '\x01' + Varint(128) + hash + frame + Varint(600) + Varint(2) +
                              Varint(300) + Varint(40) + hash + Varint(9) + Varint(90) + hash +
                              Varint(468) + '\x01' + entry(7, 100) + '\x02' + Varint(200) + '\x03' +
                              Varint(32) + ' ' + '\x02' + Varint(268) + frame + hash},
      {"empty_pack", lead + '\x00' + Varint(0) + none + hash},
      {"operations_too_long", lead + '\x00' + Varint(10) + none + '\x03' + Varint(11) + ' ' + hash},
      {"number_not_shortest", lead + '\x00' + "\x8a\x00" + none + '\x03' + Varint(10) + ' ' + hash},
      {"bytes_after_the_end",
       lead + '\x00' + Varint(1) + none + '\x03' + Varint(1) + ' ' + hash + "x"},
      {"stream_not_taken", lead + '\x00' + Varint(10) + Varint(0) + Varint(5) + '\x03' +
                               Varint(10) + ' ' + frame + hash},
      {"reference_too_large", lead + '\x00' + Varint(10) + Varint(1) + Varint(0) +
                                  Varint((std::uint64_t{64} << 20) + 1) + hash + Varint(0) +
                                  '\x03' + Varint(10) + ' ' + hash},
      {"unknown_version", std::string("AKPT") + '\x03' + Varint(104) + hash},
      {"no_patch", "a map, not a patch"},
  };
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::vector<Seed> commands = CommandSeeds();
  WriteSeeds(dir / "commands", commands);
  WriteSeeds(dir / "filemap", FileMapSeeds(commands));
  WriteSeeds(dir / "diff", DiffSeeds());
  WriteSeeds(dir / "fileid", FileIDSeeds());
  WriteSeeds(dir / "listfile", ListFileSeeds());
  WriteSeeds(dir / "patch", PatchSeeds());
  return 0;
}
