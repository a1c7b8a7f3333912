// Setups in which the second rename of a rewrite could not succeed after
// the first: a sticky directory where the run may replace one file of the
// pair but not the other, and a file of the pair bind-mounted from
// elsewhere. The run finds out before it renames anything and fails with
// the pair unchanged. Needs root (to mount, and to run as another user).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace {

using fixture::BuildPair;

const std::string kUpdate = "src/actions/update.cpp";
const std::string kCompact = "src/actions/compact.cpp";

const fixture::Pair kPair = BuildPair({{1, "first"}, {3, "third"}});
const std::string kReplace = "Replace File with ID 3 with content from file r.txt.\n";

std::string CannotReplace(const std::string& path, const std::string& why) {
  return path + " cannot be replaced: " + why + ". Nothing was changed.\n";
}
const std::string kSticky =
    "it belongs to another user, in a directory where only a file's owner may replace it";
const std::string kMountPoint = "it is a mount point";

struct Case {
  std::string name;
  enum { kSticky, kMounted } setup;
  std::string blocked;  // the file of the pair that cannot be replaced
  std::vector<std::string> args;
  std::string out;
};

std::vector<Case> Cases() {
  const std::vector<std::string> update = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"};
  const std::vector<std::string> inPlace = {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"};
  return {
      {"sticky_pack", Case::kSticky, "a.pf", update,
       kReplace + CannotReplace("a.pf", kSticky) + cli::WriteFileFailed(kUpdate)},
      {"sticky_map", Case::kSticky, "a.hf", update,
       kReplace + CannotReplace("a.hf", kSticky) + cli::WriteFileFailed(kUpdate)},
      {"sticky_pack_compacted_in_place", Case::kSticky, "a.pf", inPlace,
       CannotReplace("a.pf", kSticky) + cli::WriteFileFailed(kCompact)},
      {"mounted_pack", Case::kMounted, "a.pf", update,
       kReplace + CannotReplace("a.pf", kMountPoint) + cli::WriteFileFailed(kUpdate)},
      {"mounted_map", Case::kMounted, "a.hf", update,
       kReplace + CannotReplace("a.hf", kMountPoint) + cli::WriteFileFailed(kUpdate)},
      {"mounted_pack_compacted_in_place", Case::kMounted, "a.pf", inPlace,
       CannotReplace("a.pf", kMountPoint) + cli::WriteFileFailed(kCompact)},
  };
}

class SecondRename : public ::testing::TestWithParam<Case> {};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(SecondRename, IsKnownImpossibleBeforeTheFirst) {
  const Case& c = GetParam();
  if (!safety::IsRoot()) GTEST_SKIP() << "mounting and running as another user need root";
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "a.hf", kPair.map);
  fixture::WriteFile(dir / "a.pf", kPair.pack);
  fixture::WriteFile(dir / "r.txt", "R");
  cli::RunOptions options;
  bool mounted = false;
  if (c.setup == Case::kSticky) {
    // nobody owns the directory's other files and may replace them, but
    // not the blocked file, which root owns.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    for (const std::string name : {"a.hf", "a.pf", "r.txt"}) {
      ASSERT_EQ(::chmod((dir / name).c_str(), 0666), 0);
      if (name != c.blocked) {
        ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
      }
    }
    options.prefix = safety::AsNobody();
  } else {
    // The same bytes under another name, mounted over the blocked file.
    std::filesystem::copy_file(dir / c.blocked, dir / "other");
    if (::mount((dir / "other").c_str(), (dir / c.blocked).c_str(), nullptr, MS_BIND, nullptr) !=
        0) {
      GTEST_SKIP() << "cannot bind-mount a file here";
    }
    mounted = true;
  }
  const cli::Result result = cli::Run(c.args, dir.Path(), options);
  // Through the mount, then beneath it: the pair as it was.
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), kPair.map);
  EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), kPair.pack);
  if (mounted) ::umount((dir / c.blocked).c_str());
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), kPair.map);
  EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), kPair.pack);

  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_EQ(cli::NormalizeReport(result.out), c.out);
  std::vector<std::string> names = {"a.hf", "a.pf", "r.txt"};
  if (mounted) names.push_back("other");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(safety::NamesIn(dir.Path()), names) << "a file appeared or went";
}

INSTANTIATE_TEST_SUITE_P(Safety, SecondRename, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
