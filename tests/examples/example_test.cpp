// The bundled example archives are what the fixture writer makes of these
// entries: demo, and demo-new, a later version of it (entry 1 removed, entry
// 7 changed, entry 2000 added) for the diff commands. Run with
// ARKIV_WRITE_EXAMPLE=1 to write them anew.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixture.h"

namespace {

const std::string kPoem =
    "Entry 7 holds a short poem.\nRoses sit in pack files,\nmaps say where they are.\n";

const std::vector<fixture::Entry> kExampleEntries = {
    {1, "Hello from arkiv: this is entry 1 of the example archive.\n"},
    {7, kPoem},
    {42, "The answer lives in entry 42.\n"},
    {1000, "The last entry: its ID need not follow the others.\n"},
};

const std::vector<fixture::Entry> kNewExampleEntries = {
    {7, kPoem + "A second verse came later.\n"},
    {42, "The answer lives in entry 42.\n"},
    {1000, "The last entry: its ID need not follow the others.\n"},
    {2000, "Entry 2000 is new in this version.\n"},
};

TEST(ExampleArchive, IsMadeByTheFixtureWriter) {
  const std::string dir = std::string(ARKIV_SOURCE_DIR) + "/examples/";
  const bool write = [] {
    const char* value = std::getenv("ARKIV_WRITE_EXAMPLE");
    return value != nullptr && *value == '1';
  }();
  for (const auto& [name, entries] :
       {std::pair{"demo", kExampleEntries}, std::pair{"demo-new", kNewExampleEntries}}) {
    const fixture::Pair pair = fixture::BuildPair(entries);
    const std::string base = dir + name;
    if (write) {
      fixture::WriteFile(base + ".hf", pair.map);
      fixture::WriteFile(base + ".pf", pair.pack);
    }
    EXPECT_EQ(fixture::ReadFile(base + ".hf"), pair.map) << name;
    EXPECT_EQ(fixture::ReadFile(base + ".pf"), pair.pack) << name;
  }
}

}  // namespace
