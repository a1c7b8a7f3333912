// The file map on large and hostile maps: counts that the content cannot
// hold, repeats at the far end, extreme IDs, IDs crowded into few patterns,
// and removals that reshape the index's probe runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "support/alloc_failure.h"
#include "support/fixture.h"

namespace {

using fixture::Record;

// What a load of `bytes` raised ("nothing" when it loaded), and the detail.
struct Outcome {
  std::string kind = "nothing";
  std::string detail;
};

Outcome Load(arkFileMap& map, const fixture::Bytes& bytes,
             arkFileMap::Use use = arkFileMap::Use::kLookUp) {
  Outcome outcome;
  try {
    map.ReadFromBytes("big.hf",
                      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                      use);
  } catch (const kuException& error) {
    outcome.kind = error.GetName();
    outcome.detail = error.GetDetail();
  }
  return outcome;
}

// The first `kept` records are the map's entries, in order, each found by
// its ID at its position (unless the map has no look-ups).
void ExpectEntries(const arkFileMap& map, const std::vector<Record>& records, std::size_t kept,
                   bool lookUps = true) {
  ASSERT_EQ(map.GetEntryCount(), static_cast<int>(kept));
  for (std::size_t i = 0; i < kept; ++i) {
    const arkFileMapEntry* entry = map.GetEntryAt(static_cast<int>(i));
    ASSERT_EQ(entry->GetID(), records[i].id) << "entry " << i;
    ASSERT_EQ(entry->GetOffset(), records[i].offset) << "entry " << i;
    ASSERT_EQ(entry->GetSize(), records[i].size) << "entry " << i;
    if (!lookUps) continue;
    ASSERT_EQ(map.GetEntryWithID(records[i].id), entry) << "entry " << i;
    ASSERT_EQ(map.GetPositionOfID(records[i].id), static_cast<int>(i)) << "entry " << i;
  }
}

std::vector<Record> Records(std::size_t count,
                            const std::function<std::uint32_t(std::uint32_t)>& id) {
  std::vector<Record> records;
  for (std::uint32_t i = 0; i < count; ++i) records.push_back(fixture::Rec(id(i), 276 + i, i % 7));
  return records;
}

TEST(arkFileMapScale, LargeAndHostileMaps) {
  constexpr std::uint32_t kMany = 50000;
  constexpr std::uint32_t kLarge = 600000;
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::optional<std::uint32_t> count;  // the header's, when not the records'
    const char* kind;
    std::size_t kept;
    const char* detail;  // part of the error's detail, or null
  };
  auto repeated = [](std::vector<Record> records, std::size_t at, std::size_t of) {
    records[at].id = records[of].id;
    return records;
  };
  const std::vector<Record> spread =
      Records(kMany, [](std::uint32_t i) { return i * 2654435761u; });
  const Case cases[] = {
      {"the largest count, two records", Records(2, [](std::uint32_t i) { return i; }), UINT32_MAX,
       "ReadFileFailed", 2, nullptr},
      {"the format's limit claimed, no records", {}, 16000000u, "ReadFileFailed", 0, nullptr},
      {"the last record repeats the first", repeated(spread, kMany - 1, 0), std::nullopt,
       "InvalidParam", kMany - 1, "entry 49999 repeats ID 0"},
      {"the last record repeats the one before", repeated(spread, kMany - 1, kMany - 2),
       std::nullopt, "InvalidParam", kMany - 1, "entry 49999 repeats ID"},
      {"maximal IDs, offsets and sizes",
       [] {
         std::vector<Record> records;
         for (std::uint32_t i = 0; i < 1000; ++i)
           records.push_back(fixture::Rec(UINT32_MAX - i, UINT32_MAX, UINT32_MAX - i));
         return records;
       }(),
       std::nullopt, "nothing", 1000, nullptr},
      {"IDs that share their low 16 bits", Records(kMany, [](std::uint32_t i) { return i << 16; }),
       std::nullopt, "nothing", kMany, nullptr},
      {"IDs that differ only in the top byte",
       Records(256, [](std::uint32_t i) { return i << 24; }), std::nullopt, "nothing", 256,
       nullptr},
      {"sequential IDs", Records(kMany, [](std::uint32_t i) { return i; }), std::nullopt, "nothing",
       kMany, nullptr},
      {"IDs descending from the largest",
       Records(kMany, [](std::uint32_t i) { return UINT32_MAX - i; }), std::nullopt, "nothing",
       kMany, nullptr},
      // Loads index their entries in batches of 2^19, each in the index's
      // order, so a repeat can be met in a later batch, or before the entry
      // it repeats.
      {"a repeat in the second batch of the first",
       repeated(Records(kLarge, [](std::uint32_t i) { return i * 2654435761u; }), kLarge - 1, 3),
       std::nullopt, "InvalidParam", kLarge - 1, "entry 599999 repeats ID"},
      {"a repeat within the second batch",
       repeated(Records(kLarge, [](std::uint32_t i) { return i * 40503u; }), 560000, 550000),
       std::nullopt, "InvalidParam", 560000, "entry 560000 repeats ID"},
      {"two batches of sequential IDs", Records(kLarge, [](std::uint32_t i) { return i; }),
       std::nullopt, "nothing", kLarge, nullptr},
      {"a record after the first batch out of shape",
       [&] {
         std::vector<Record> records = Records(kLarge, [](std::uint32_t i) { return i << 3; });
         records[530000].first = 2;
         records[kLarge - 1].id = records[529999].id;
         return records;
       }(),
       std::nullopt, "InvalidFileFormat", 530000, nullptr},
      {"a repeat before a record out of shape",
       [&] {
         std::vector<Record> records = Records(kLarge, [](std::uint32_t i) { return i << 3; });
         records[530000].last = 9;
         records[529000].id = records[10].id;
         return records;
       }(),
       std::nullopt, "InvalidParam", 529000, "entry 529000 repeats ID 80"},
  };
  for (const Case& c : cases) {
    for (const arkFileMap::Use use : {arkFileMap::Use::kLookUp, arkFileMap::Use::kWalkOnly}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << (use == arkFileMap::Use::kLookUp ? "" : ", walk only"));
      const fixture::Bytes bytes = fixture::MapBytes(c.records, 16, c.count);
      arkFileMap map;
      Outcome outcome;
      std::size_t largest = 0;
      {
        fixture::AllocationWatch watch;
        outcome = Load(map, bytes, use);
        largest = watch.Largest();
      }
      EXPECT_EQ(outcome.kind, c.kind);
      if (c.detail != nullptr) {
        EXPECT_NE(outcome.detail.find(c.detail), std::string::npos) << outcome.detail;
      }
      // A map loaded whole to be walked refuses look-ups; one whose load
      // failed keeps what it loaded, found by ID as ever.
      const bool lookUps = use == arkFileMap::Use::kLookUp || outcome.kind != "nothing";
      ExpectEntries(map, c.records, c.kept, lookUps);
      if (!lookUps) {
        EXPECT_THROW(map.GetEntryWithID(c.records[0].id), kueInvalidParam);
        EXPECT_THROW(map.AddEntry(c.records[0].id ^ 1, 0, 0), kueInvalidParam);
        map.RemoveAllEntries();
        map.AddEntry(5, 6, 7);
        EXPECT_EQ(map.GetEntryWithID(5)->GetSize(), 7u);
        continue;
      }
      // Nothing is allocated by the header's word: the largest allocation is
      // the read buffer of 4096 records or the index of the records that the
      // content holds, 16 bytes each.
      EXPECT_LE(largest, std::max<std::size_t>(4096 * 24, 16 * c.records.size())) << largest;
      EXPECT_EQ(map.GetEntryWithID(c.records.empty() ? 7 : c.records[0].id + 1) != nullptr,
                std::any_of(c.records.begin(), c.records.begin() + static_cast<long>(c.kept),
                            [&](const Record& r) {
                              return !c.records.empty() && r.id == c.records[0].id + 1;
                            }));
    }
  }
}

// A map cut at each record boundary near its end, or inside a record, is a
// short read that keeps every whole record before the cut.
TEST(arkFileMapScale, TruncatedNearTheEnd) {
  constexpr std::size_t kCount = 20000;
  const std::vector<Record> records = Records(kCount, [](std::uint32_t i) { return i * 7919u; });
  const fixture::Bytes whole = fixture::MapBytes(records);
  for (std::size_t kept = kCount - 4; kept < kCount; ++kept) {
    for (std::size_t into : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{23}}) {
      SCOPED_TRACE(testing::Message() << kept << " records and " << into << " bytes");
      const std::size_t length = 8 + 24 * kept + into;
      const fixture::Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
      arkFileMap map;
      EXPECT_EQ(Load(map, cut).kind, "ReadFileFailed");
      ExpectEntries(map, records, kept);
    }
  }
}

// Removing entries one by one, in a scattered order, from a map whose IDs
// crowd a few probe runs, keeps every other entry in its place and found by
// its ID, and an entry handed over stays that very object.
TEST(arkFileMapScale, RemovalsKeepEveryOtherEntryReachable) {
  arkFileMap map;
  std::vector<arkFileMapEntry*> model;
  constexpr std::uint32_t kCount = 3000;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    if (i % 5 == 0) {
      auto* entry = new arkFileMapEntry(i << 20, i, i);
      map.AddEntry(entry);
      ASSERT_EQ(map.GetEntryAt(static_cast<int>(i)), entry);
    } else {
      map.AddEntry(i << 20, i, i);
    }
    model.push_back(map.GetEntryAt(static_cast<int>(i)));
  }
  std::uint32_t state = 12345;
  for (int step = 0; !model.empty(); ++step) {
    state = state * 1103515245u + 12345u;
    const std::size_t at = (state >> 8) % model.size();
    const std::uint32_t id = model[at]->GetID();
    map.RemoveEntry(model[at]);
    model.erase(model.begin() + static_cast<long>(at));
    ASSERT_FALSE(map.HasEntryWithID(id)) << "step " << step;
    if (step % 97 == 0 || model.size() < 40) {
      ASSERT_EQ(map.GetEntryCount(), static_cast<int>(model.size()));
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(map.GetEntryAt(static_cast<int>(i)), model[i]) << "step " << step;
        ASSERT_EQ(map.GetEntryWithID(model[i]->GetID()), model[i]) << "step " << step;
      }
    }
  }
  map.AddEntry(5, 6, 7);
  EXPECT_EQ(map.GetEntryWithID(5)->GetSize(), 7u);
}

}  // namespace
