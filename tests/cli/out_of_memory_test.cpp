// Memory running out while a file map loads, in a real process.
#include <gtest/gtest.h>

#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace {

using fixture::MapBytes;
using fixture::Rec;

fixture::Bytes ManyEntries(std::uint32_t count) {
  std::vector<fixture::Record> records;
  for (std::uint32_t i = 0; i < count; ++i) records.push_back(Rec(i, 276 + 10 * i, 10));
  return MapBytes(records);
}

bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// With too little memory for its entries, loading reports OutOfMemory from
// the file map and exits 1 instead of aborting.
TEST(OutOfMemory, WhileLoadingIsReported) {
  if (BuiltWithAddressSanitizer()) {
    GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
  }
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "small.hf", ManyEntries(10));
  fixture::WriteFile(dir / "big.hf", ManyEntries(2000000));
  // Room for the program and a small map, far from enough for 2,000,000 entries.
  const cli::RunOptions limited = {.prefix = {"prlimit", "--as=24000000", "--"}};

  const cli::Result small = cli::Run({"filemapCSV", "small.hf"}, dir.Path(), limited);
  EXPECT_EQ(small.exitCode, 0) << small.err;

  const cli::Result big = cli::Run({"filemapCSV", "big.hf"}, dir.Path(), limited);
  EXPECT_EQ(big.exitCode, 1) << big.err;
  // Only the report: no listing line comes before a map is loaded.
  EXPECT_EQ(cli::NormalizeReport(big.out.substr(0, 400)), cli::OutOfMemory(source::kFileMap));
}

}  // namespace
