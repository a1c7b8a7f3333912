// libFuzzer target: the file map reader and the listings, in memory. Each
// input is the whole content of a file map file. The load must end as a
// plain reading of the bytes says it must (fuzzmodel::ExpectedLoad): with
// the same error kind raised from the reader's own source file, the same
// explanation to print before its report, the detail line that says what was wrong, and the
// same entries in the map, found by ID as by position. A map that loads must
// list as the two listing commands print it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "actions/printFileMap.h"
#include "capture.h"
#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "models.h"
#include "support/sources.h"

namespace {

constexpr const char* kPath = "fuzz.hf";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "arkiv_fuzz_filemap: %s\n", what);
  std::abort();
}

void CheckEntries(const arkFileMap& map, const std::vector<fuzzmodel::Entry>& entries) {
  if (map.GetEntryCount() != static_cast<int>(entries.size())) Fail("another number of entries");
  std::unordered_set<std::uint32_t> ids;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const arkFileMapEntry* entry = map.GetEntryAt(static_cast<int>(i));
    if (entry->GetID() != entries[i].id || entry->GetOffset() != entries[i].offset ||
        entry->GetSize() != entries[i].size) {
      Fail("an entry other than its record");
    }
    if (map.GetEntryWithID(entries[i].id) != entry || !map.HasEntryWithID(entries[i].id)) {
      Fail("an entry not found by its ID");
    }
    ids.insert(entries[i].id);
  }
  // IDs next to those present are mostly absent, and must not be found.
  for (const fuzzmodel::Entry& entry : entries) {
    for (const std::uint32_t near : {entry.id - 1, entry.id + 1, ~entry.id}) {
      if (ids.count(near) == 0 &&
          (map.GetEntryWithID(near) != nullptr || map.HasEntryWithID(near))) {
        Fail("an ID found that no record holds");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const fuzzmodel::Outcome expected = fuzzmodel::ExpectedLoad(bytes, kPath);

  arkFileMap map;
  std::string error;
  std::string printed;
  std::string detail;
  std::string explanation;
  {
    fuzzcapture::Captured capture(stdout);
    try {
      map.ReadFromBytes(kPath, bytes);
    } catch (const kuException& raised) {
      error = raised.GetName();
      detail = raised.GetDetail();
      explanation = raised.GetExplanation();
      if (raised.GetSourceFile() != source::kFileMap) {
        Fail("an error raised outside the file map's source");
      }
    }
    printed = capture.Text();
  }
  if (error != expected.error) Fail(("raised " + error + " instead of " + expected.error).c_str());
  // The map prints nothing itself: what the action frame prints before the
  // report is the error's explanation.
  if (!printed.empty()) Fail("printed while loading");
  if (explanation != expected.printed) Fail("explained the failure otherwise");
  if (!detail.ends_with(expected.detailEnd) || detail.empty() != expected.detailEnd.empty()) {
    Fail(("gave the detail line \"" + detail + "\"").c_str());
  }
  CheckEntries(map, expected.entries);
  if (!error.empty()) return 0;

  fuzzcapture::Captured capture(stdout);
  PrintListing(map, kPath);
  PrintCSVListing(map);
  if (capture.Text() != fuzzmodel::ExpectedListings(expected.entries, kPath))
    Fail("listed the map otherwise");
  return 0;
}
