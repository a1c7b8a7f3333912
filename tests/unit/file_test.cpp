// Which paths name the same file.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace {

using fixture::ScratchDir;

TEST(SameFile, ByIdentityOrByLocation) {
  ScratchDir dir;
  fixture::WriteFile(dir / "a", "a");
  fixture::WriteFile(dir / "b", "b");
  // Paths such as "sub/../a" need this directory: the system resolves each component in turn, so
  // ".." after a missing "sub" would not lead back here.
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  // The link text is relative, so it is resolved from the directory holding the link, not from the
  // test's working directory.
  std::filesystem::create_symlink("a", dir / "soft");
  // Links whose destination does not exist yet: "dangling" -> "t",
  // "chain" -> "dangling", "up" -> "../<dir>/t" by another way.
  std::filesystem::create_symlink("t", dir / "dangling");
  std::filesystem::create_symlink("dangling", dir / "chain");
  std::filesystem::create_symlink(dir / "sub/../t", dir / "up");
  struct Case {
    std::string first, second;
    bool same;
  };
  // "new", "t" and "u" are never created, so those pairs have no identity to compare and only the
  // location can decide; for "no/x" even the parent directory is absent.
  const std::vector<Case> cases = {
      {"a", "a", true},          {"a", "b", false},        {"a", "hard", true},
      {"soft", "a", true},       {"sub/../a", "a", true},  {"new", "sub/../new", true},
      {"new", "sub/new", false}, {"a", "new", false},      {"no/x", "no/x", true},
      {"dangling", "t", true},   {"chain", "t", true},     {"up", "dangling", true},
      {"dangling", "u", false},  {"dangling", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SameFile((dir / c.first).c_str(), (dir / c.second).c_str()), c.same)
        << c.first << " / " << c.second;
  }
}

}  // namespace
