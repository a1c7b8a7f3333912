// Failures outside any action: standard output that cannot be written, and
// memory running out while a file map loads.
#include <gtest/gtest.h>

#include "support/cli.h"
#include "support/fixture.h"

namespace {

using fixture::MapBytes;
using fixture::Rec;

fixture::Bytes ManyEntries(std::uint32_t count) {
  std::vector<fixture::Record> records;
  for (std::uint32_t i = 0; i < count; ++i) records.push_back(Rec(i, 276 + 10 * i, 10));
  return MapBytes(records);
}

// A listing that does not reach standard output is a failure, whether the
// output fails while the listing runs or only when it is flushed at the end.
TEST(StandardOutput, FullDeviceFailsTheCommand) {
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "big.hf", ManyEntries(20000));
  fixture::WriteFile(dir / "small.hf", ManyEntries(1));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"filemapCSV", "big.hf"}, {"filemap", "big.hf"},
        {"filemap", "small.hf"}, {}}) {
    const cli::Result result = cli::Run(args, dir.Path(), {.stdoutPath = "/dev/full"});
    EXPECT_EQ(result.exitCode, 1) << (args.empty() ? "usage" : args[0] + " " + args[1]);
    EXPECT_NE(result.err.find("cannot write to standard output"), std::string::npos) << result.err;
  }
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
  fixture::WriteFile(dir / "big.hf", ManyEntries(700000));
  const cli::Result result =
      cli::Run({"filemapCSV", "big.hf"}, dir.Path(), {.prefix = {"prlimit", "--as=60000000", "--"}});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(cli::NormalizeReport(result.out), cli::OutOfMemory("src/filemap/arkFileMap.cpp"));
}

}  // namespace
