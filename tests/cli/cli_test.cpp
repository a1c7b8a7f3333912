/*
 * Runs arkiv once for each case of the instantiated tables, in a scratch directory of its own, and
 * compares the exit code, both output streams and the files left behind. The given files double as
 * expected state: their bytes go into a map, paths named in `absent` or `expect` leave it, and
 * what remains must be unchanged. The `prepare` hook comes after the files are laid out, because
 * links may lead to them.
 */
#include <filesystem>
#include <map>

#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace cli {

std::string CaseName(const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; }

TEST_P(CliTest, Run) {
  const CliCase& c = GetParam();
  for (target::Feature feature : c.needs) {
    // A skip returns from the test body, so nothing is created for a case the platform can't
    // stage.
    if (const std::string why = target::Lacks(feature); !why.empty()) GTEST_SKIP() << why;
  }
  fixture::ScratchDir dir;
  std::map<std::string, std::string> unchanged;
  for (const PathAndBytes& file : c.given) {
    if (!file.path.empty() && file.path.back() == '/') {
      std::filesystem::create_directories(dir / file.path);
    } else {
      fixture::WriteFile(dir / file.path, file.bytes);
      // Directories are not recorded, so an empty one that disappears goes unnoticed unless a case
      // names it.
      unchanged[file.path] = file.bytes;
    }
  }
  if (c.prepare) c.prepare(dir.Path());

  const Result result = cli::Run(c.args, dir.Path(),
                                 {.output = c.output, .input = c.input, .inputPath = c.inputPath});

  EXPECT_EQ(result.exitCode, c.exitCode) << "stdout:\n" << result.out << "stderr:\n" << result.err;
  EXPECT_EQ(NormalizeReport(result.out), target::Output(c.out));
  if (c.err) {
    EXPECT_EQ(result.err, target::Output(*c.err));
  } else if (c.exitCode == 0) {
    EXPECT_EQ(result.err, "");
  }
  // Every failure says why on standard error, even one that standard output
  // explains, so that `2>` always does; only a reader that stopped early
  // wanted no words.
  if (c.exitCode != 0 && c.output != Output::kClosedPipe) {
    EXPECT_TRUE(result.err.rfind("arkiv: ", 0) == 0 ||
                result.err.find("\narkiv: ") != std::string::npos)
        << "no line of its own on standard error:\n"
        << result.err;
  }
  for (const std::string& path : c.absent) unchanged.erase(path);  // given, and to be removed
  for (const PathAndBytes& file : c.expect) {
    // An expected file may also be a given one; its new bytes replace the old as the measure.
    unchanged.erase(file.path);
    ASSERT_TRUE(fixture::Exists(dir / file.path)) << file.path << " missing";
    EXPECT_EQ(fixture::ReadFile(dir / file.path), file.bytes) << file.path;
  }
  for (const auto& [path, bytes] : unchanged) {
    ASSERT_TRUE(fixture::Exists(dir / path)) << path << " was removed";
    EXPECT_EQ(fixture::ReadFile(dir / path), bytes) << path << " was changed";
  }
  for (const std::string& path : c.absent) {
    EXPECT_FALSE(fixture::Exists(dir / path)) << path << " should not exist";
  }
}

}  // namespace cli
