// libFuzzer target: the classification of the changes between two file
// maps, in memory. Each 4 bytes of an input make one record of one of the
// two maps (fuzzmodel::DecodeMaps), so nearly every input is a pair of maps
// that load and share IDs; both are written out as file map bytes and loaded
// by the reader, as the diff commands load them. The changes must be exactly
// those a plain comparison by ID and size finds (fuzzmodel::ExpectedChanges),
// in order, each handed over with the entry of the right map.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "actions/changes.h"
#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "models.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "arkiv_fuzz_diff: %s\n", what);
  std::abort();
}

void Load(arkFileMap& map, const std::vector<fuzzmodel::Record>& records, const char* path) {
  const std::vector<unsigned char> bytes = fuzzmodel::MapFileBytes(records);
  try {
    map.ReadFromBytes(path, bytes);
  } catch (const kuException&) {
    Fail("a sound map did not load");
  }
}

fuzzmodel::Kind KindOf(diffing::Change change) {
  switch (change) {
    case diffing::Change::kRemoved:
      return fuzzmodel::Kind::kRemoved;
    case diffing::Change::kChanged:
      return fuzzmodel::Kind::kChanged;
    case diffing::Change::kAdded:
      break;
  }
  return fuzzmodel::Kind::kAdded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzmodel::Maps maps = fuzzmodel::DecodeMaps({data, size});
  arkFileMap first;
  arkFileMap second;
  Load(first, maps.first, "first.hf");
  Load(second, maps.second, "second.hf");

  std::vector<fuzzmodel::Change> changes;
  diffing::ForEachChange(first, second, [&](diffing::Change change, const arkFileMapEntry& entry) {
    const bool fromSecond = second.GetEntryWithID(entry.GetID()) == &entry;
    if (!fromSecond && first.GetEntryWithID(entry.GetID()) != &entry) {
      Fail("handed over an entry of neither map");
    }
    changes.push_back({KindOf(change), entry.GetID(), entry.GetSize(), fromSecond});
  });
  if (changes != fuzzmodel::ExpectedChanges(maps)) Fail("classified the changes otherwise");
  return 0;
}
