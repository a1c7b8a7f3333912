// The rebuild pass.
#include <gtest/gtest.h>

#include "archive/rebuild.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "support/fixture.h"
#include "support/raised.h"

namespace {

using fixture::ScratchDir;

using support::RaisedWithDetail;

// The pass with a data step that writes nothing and claims `claimed` bytes.
std::string RebuildClaiming(const ScratchDir& dir, std::uint64_t claimed) {
  arkFileMap source;
  source.AddEntry(7, 276, 1);
  platform::File map = platform::File::OpenWrite((dir / "b.hf").c_str());
  platform::File pack = platform::File::OpenWrite((dir / "b.pf").c_str());
  return RaisedWithDetail([&] {
    RebuildArchive(source, map, pack,
                   [&](const arkFileMapEntry&, platform::BufferedWriter&) { return claimed; });
  });
}

TEST(RebuildArchive, SizesMustFitTheirField) {
  ScratchDir dir;
  EXPECT_EQ(RebuildClaiming(dir, UINT64_C(1) << 32),
            "WriteFileFailed: cannot write " + (dir / "b.pf") +
                ": the size of entry 7, 4294967296, does not fit the file map's 32 bits");
  // Nothing of the record, wrapped or not, reached the map.
  EXPECT_EQ(fixture::ReadFile(dir / "b.hf").size(), 0u);

  EXPECT_EQ(RebuildClaiming(dir, UINT32_MAX), "nothing");
  EXPECT_EQ(fixture::ReadFile(dir / "b.hf"), fixture::MapBytes({fixture::Rec(7, 276, UINT32_MAX)}));
}

TEST(RebuildArchive, ReportsTheCallersSite) {
  ScratchDir dir;
  arkFileMap source;
  source.AddEntry(7, 276, 5);
  fixture::WriteFile(dir / "a.pf", "short");
  platform::File sourcePack = platform::File::OpenRead((dir / "a.pf").c_str());
  platform::File map = platform::File::OpenWrite((dir / "b.hf").c_str());
  platform::File pack = platform::File::OpenWrite((dir / "b.pf").c_str());
  const kuSite site{"caller.cpp", 42};
  try {
    RebuildArchive(
        source, map, pack,
        [&](const arkFileMapEntry& entry, platform::BufferedWriter& writer) {
          return CopyEntryData(sourcePack, entry, writer, site);
        },
        {}, site);
    FAIL() << "a range past the end of the pack was copied";
  } catch (const kuException& error) {
    EXPECT_STREQ(error.GetName(), "ReadFileFailed");
    EXPECT_STREQ(error.GetSourceFile(), "caller.cpp");
    EXPECT_EQ(error.GetSourceLine(), 42);
  }
}

}  // namespace
