// The bundled example archive is what the fixture writer makes of these
// entries. Run with ARKIV_WRITE_EXAMPLE=1 to write it anew.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixture.h"

namespace {

const std::vector<fixture::Entry> kExampleEntries = {
    {1, "Hello from arkiv: this is entry 1 of the example archive.\n"},
    {7, "Entry 7 holds a short poem.\nRoses sit in pack files,\nmaps say where they are.\n"},
    {42, "The answer lives in entry 42.\n"},
    {1000, "The last entry: its ID need not follow the others.\n"},
};

TEST(ExampleArchive, IsMadeByTheFixtureWriter) {
  const std::string dir = std::string(ARKIV_SOURCE_DIR) + "/examples/";
  const fixture::Pair pair = fixture::BuildPair(kExampleEntries);
  if (const char* write = std::getenv("ARKIV_WRITE_EXAMPLE"); write != nullptr && *write == '1') {
    fixture::WriteFile(dir + "demo.hf", pair.map);
    fixture::WriteFile(dir + "demo.pf", pair.pack);
  }
  EXPECT_EQ(fixture::ReadFile(dir + "demo.hf"), pair.map);
  EXPECT_EQ(fixture::ReadFile(dir + "demo.pf"), pair.pack);
}

}  // namespace
