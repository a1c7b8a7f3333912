// Writes the fuzz target's seed corpus into the directory given as the only
// argument: valid pairs, every kind of damaged map, empty and huge counts,
// offsets and sizes at the top of the 32-bit range, memory running out. scripts/fuzz.sh checks
// that fuzz/corpus/ is exactly what this program writes.
#include <cstdint>
#include <cstdio>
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
  const char* name;
  std::string input;
};

Record With(Record record, std::uint32_t Record::*field, std::uint32_t value) {
  record.*field = value;
  return record;
}

std::vector<Seed> Seeds() {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : Seeds())
    fixture::WriteFile(std::string(argv[1]) + "/" + seed.name, seed.input);
  return 0;
}
