// The order in which an update and a compaction meet their failures, when
// several are there at once: the file map is loaded and the update's lines
// are printed first, the source pack is opened next, a replacement is read
// in the rebuild, and only where the pair would be opened for writing does
// the update find that it may not write it. A compaction opens its
// destinations before it rebuilds. Lock files are taken before anything is
// read all the same; every case leaves the files as they were and no stray
// file. Cases about permissions run as the user nobody when the tests run as
// root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sources.h"

namespace {

using fixture::BuildPair;

const fixture::Pair kPair = BuildPair({{1, "first"}, {3, "third"}});
const std::string kReplace = "Replace File with ID 3 with content from file r.txt.\n";

struct Case {
  std::string name;
  std::map<std::string, std::string> given;  // a trailing '/' makes a directory
  std::map<std::string, unsigned> modes;     // permission bits set after laying out
  std::vector<std::string> args;
  std::string out;
};

std::vector<Case> Cases() {
  const std::map<std::string, std::string> archive = {
      {"a.hf", kPair.map}, {"a.pf", kPair.pack}, {"r.txt", "R"}};
  auto without = [&](const std::string& name) {
    std::map<std::string, std::string> files = archive;
    files.erase(name);
    return files;
  };
  const std::map<std::string, std::string> inReadOnly = {
      {"ro/", ""}, {"ro/a.hf", kPair.map}, {"ro/a.pf", kPair.pack}, {"r.txt", "R"}};
  const std::vector<std::string> update = {"updateArchive", "a.hf", "a.pf", "3", "r.txt"};
  const std::vector<std::string> updateInReadOnly = {"updateArchive", "ro/a.hf", "ro/a.pf", "3",
                                                     "r.txt"};

  return {
      {.name = "map_missing",
       .given = without("a.hf"),
       .args = update,
       .out = cli::FileNotFound(source::kFileMap)},
      {.name = "map_in_a_missing_directory",
       .given = archive,
       .args = {"updateArchive", "no/a.hf", "a.pf", "3", "r.txt"},
       .out = cli::FileNotFound(source::kFileMap)},
      {.name = "map_unreadable",
       .given = archive,
       .modes = {{"a.hf", 0200}},
       .args = update,
       .out = cli::FileNotFound(source::kFileMap)},
      {.name = "pack_missing",
       .given = without("a.pf"),
       .args = update,
       .out = kReplace + cli::FileNotFound(source::kUpdate)},
      {.name = "pack_neither_readable_nor_writable",
       .given = archive,
       .modes = {{"a.pf", 0}},
       .args = update,
       .out = kReplace + cli::FileNotFound(source::kUpdate)},
      {.name = "replacement_missing_and_map_unwritable",
       .given = without("r.txt"),
       .modes = {{"a.hf", 0444}},
       .args = update,
       .out = kReplace + cli::FileNotFound(source::kUpdate)},
      {.name = "replacement_unreadable_and_pack_unwritable",
       .given = archive,
       .modes = {{"r.txt", 0}, {"a.pf", 0444}},
       .args = update,
       .out = kReplace + cli::FileNotFound(source::kUpdate)},
      {.name = "map_unwritable",
       .given = archive,
       .modes = {{"a.hf", 0444}},
       .args = update,
       .out = kReplace + cli::WriteFileFailed(source::kUpdate)},
      {.name = "pack_unwritable",
       .given = archive,
       .modes = {{"a.pf", 0444}},
       .args = update,
       .out = kReplace + cli::WriteFileFailed(source::kUpdate)},
      // No lock file can be made there: reported after the lines and the
      // opening of the pack, as the pair's writing would be.
      {.name = "directory_unwritable",
       .given = inReadOnly,
       .modes = {{"ro", 0555}},
       .args = updateInReadOnly,
       .out = kReplace + cli::WriteFileFailed(source::kUpdate)},
      {.name = "directory_unwritable_and_pack_missing",
       .given = {{"ro/", ""}, {"ro/a.hf", kPair.map}, {"r.txt", "R"}},
       .modes = {{"ro", 0555}},
       .args = updateInReadOnly,
       .out = kReplace + cli::FileNotFound(source::kUpdate)},

      {.name = "compaction_source_pack_missing_and_destination_unwritable",
       .given = {{"a.hf", kPair.map}, {"b.hf", "old"}},
       .modes = {{"b.hf", 0444}},
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"},
       .out = cli::FileNotFound(source::kCompact)},
      {.name = "compaction_destination_map_unwritable",
       .given = {{"a.hf", kPair.map}, {"a.pf", kPair.pack}, {"b.hf", "old"}},
       .modes = {{"b.hf", 0444}},
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"},
       .out = cli::WriteFileFailed(source::kCompact)},
      {.name = "compaction_destination_pack_unwritable",
       .given = {{"a.hf", kPair.map}, {"a.pf", kPair.pack}, {"b.pf", "old"}},
       .modes = {{"b.pf", 0444}},
       .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "b.pf"},
       .out = cli::WriteFileFailed(source::kCompact)},
      {.name = "compaction_source_map_missing_into_a_missing_directory",
       .given = {{"a.pf", kPair.pack}},
       .args = {"compactArchive", "a.hf", "a.pf", "no/b.hf", "no/b.pf"},
       .out = cli::FileNotFound(source::kFileMap)},
  };
}

// Every name below `dir`, directories with a trailing '/'.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    std::string name = std::filesystem::relative(item.path(), dir).string();
    if (item.is_directory()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FailureOrder : public ::testing::TestWithParam<Case> {};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(FailureOrder, ReportsTheFirstFailureAndChangesNothing) {
  const Case& c = GetParam();
  fixture::ScratchDir dir;
  // Open to nobody, who runs the permission cases.
  ::chmod(dir.Path().c_str(), 0777);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : c.given) {
    if (name.back() == '/') {
      std::filesystem::create_directory(dir / name);
      ::chmod((dir / name).c_str(), 0777);
    } else {
      fixture::WriteFile(dir / name, bytes);
      ::chmod((dir / name).c_str(), 0666);
    }
    names.push_back(name);
  }
  for (const auto& [name, mode] : c.modes) ::chmod((dir / name).c_str(), mode);
  std::sort(names.begin(), names.end());

  cli::RunOptions options;
  if (!c.modes.empty() && safety::IsRoot()) options.prefix = safety::AsNobody();
  const cli::Result result = cli::Run(c.args, dir.Path(), options);

  // Readable again, and removable, whoever runs the tests.
  for (const auto& [name, mode] : c.modes) ::chmod((dir / name).c_str(), 0777);
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_EQ(cli::NormalizeReport(result.out), c.out);
  EXPECT_EQ(Tree(dir.Path()), names) << "a file appeared or went";
  for (const auto& [name, bytes] : c.given) {
    if (name.back() != '/') {
      EXPECT_EQ(fixture::ReadFile(dir / name), bytes) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Safety, FailureOrder, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
