// Readers of an archive pair caught between a rewrite's two renames: the
// file map is already the new one, "<pack>.lock" holds the new pack and the
// pack file is the old. Every command that reads entry data refuses it with
// the line a rewrite prints for that leftover, and writes nothing (the
// readers after trying again for about a second). With both
// lock files, or only the file map's, the pair is still the old one, whole,
// and is read.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/locks.h"
#include "support/sources.h"

namespace cli {
namespace {

std::vector<CliCase> PairReadCases() {
  const fixture::Pair older = fixture::BuildPair({{7, "hello"}, {9, "world"}});
  const fixture::Pair newer = fixture::BuildPair({{7, "a longer hello"}, {9, "new"}});
  // The new file map with the old pack file: entry 7 of the new map would
  // read "hello" plus bytes of the lead block before entry 9.
  const std::vector<PathAndBytes> between = {
      {"a.hf", newer.map}, {"a.pf", older.pack}, {"a.pf.lock", newer.pack}, {"out/", ""}};
  const std::string leftover = locks::PackLockOnly("a.pf.lock", "a.hf", "a.pf");
  struct Reader {
    const char* name;
    std::vector<std::string> args;
    std::string source;
    std::vector<std::string> outputs;  // what a run that read the pair would write
  };
  const std::vector<Reader> readers = {
      {"extractFile",
       {"extractFile", "a.hf", "a.pf", "7", "out/7.dat"},
       source::kExtract,
       {"out/7.dat"}},
      {"extractFile_id_not_found",
       {"extractFile", "a.hf", "a.pf", "8", "out/8.dat"},
       source::kExtract,
       {"out/8.dat"}},
      {"extractAllFiles",
       {"extractAllFiles", "a.hf", "a.pf", "out"},
       source::kExtract,
       {"out/file_7.dat", "out/file_9.dat"}},
      {"extractDiff",
       {"extractDiff", "empty.hf", "a.hf", "a.pf", "out"},
       source::kDiffing,
       {"out/added_7.dat", "out/added_9.dat"}},
      {"compactArchive",
       {"compactArchive", "a.hf", "a.pf", "out/b.hf", "out/b.pf"},
       source::kCompact,
       {"out/b.hf", "out/b.pf"}},
  };
  std::vector<CliCase> cases;
  for (const Reader& reader : readers) {
    std::vector<PathAndBytes> given = between;
    given.push_back({"empty.hf", fixture::MapBytes({})});
    cases.push_back({.name = std::string(reader.name) + "_between_renames",
                     .given = given,
                     .args = reader.args,
                     .exitCode = 1,
                     .out = leftover + ReadFileFailed(reader.source),
                     .absent = reader.outputs,
                     .err = locks::Leftover("cannot read", "a.hf", "a.pf", "a.pf.lock")});
  }
  // Lock files of a rewrite that has not renamed anything yet.
  const std::vector<std::pair<std::string, std::vector<std::string>>> lockSets = {
      {"both_lock_files", {"a.hf.lock", "a.pf.lock"}}, {"the_map_lock_file", {"a.hf.lock"}}};
  for (const auto& [lockName, locks] : lockSets) {
    std::vector<PathAndBytes> given = {{"a.hf", older.map}, {"a.pf", older.pack}, {"out/", ""}};
    for (const std::string& lock : locks) given.push_back({lock, "partly written"});
    cases.push_back(
        {.name = "extractAllFiles_reads_the_old_pair_beside_" + lockName,
         .given = given,
         .args = {"extractAllFiles", "a.hf", "a.pf", "out"},
         .out = "File extracted ( ID=7 Size=5 File=" + PrintedPath("out", "file_7.dat") +
                " )\nFile extracted ( ID=9 Size=5 File=" + PrintedPath("out", "file_9.dat") +
                " )\n",
         .expect = {{"out/file_7.dat", "hello"}, {"out/file_9.dat", "world"}}});
  }
  // A compaction over its own pack file holds "a.pf.lock" itself, without
  // one beside the source file map: its source is read as it is.
  cases.push_back({.name = "compactArchive_over_its_own_pack_reads_its_pair",
                   .given = {{"a.hf", older.map}, {"a.pf", older.pack}},
                   .args = {"compactArchive", "a.hf", "a.pf", "b.hf", "a.pf"},
                   .out = "Created archive a.pf and file map b.hf\n",
                   .expect = {{"b.hf", older.map}, {"a.pf", older.pack}},
                   .absent = {"a.pf.lock", "b.hf.lock"}});
  // An update takes its own lock files before it reads: it meets the pack
  // file's and says so as a writer.
  std::vector<PathAndBytes> forUpdate = between;
  forUpdate.push_back({"r.txt", "replacement"});
  cases.push_back({.name = "updateArchive_between_renames",
                   .given = forUpdate,
                   .args = {"updateArchive", "a.hf", "a.pf", "7", "r.txt"},
                   .exitCode = 1,
                   .out = leftover + WriteFileFailed(source::kUpdate),
                   .absent = {"a.hf.lock"},
                   .err = locks::Leftover("cannot rewrite", "a.hf", "a.pf", "a.pf.lock")});
  return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(PairRead, CliTest, ::testing::ValuesIn(PairReadCases()), CaseName);

}  // namespace cli
