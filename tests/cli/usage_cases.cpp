// Command lines that the usage text answers: the usage text on standard
// output, and on standard error a line that says what was wrong and what was
// expected. The specified commands still exit with 0 there, arkiv's own
// with 1; --help, -h and help ask for the text and get it quietly. No case
// touches a file, even when its arguments name an existing archive.
#include "cli/cli_case.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace cli {
namespace {

// Expected whole on standard output by every row except the two that print the version, so a
// change to the program's text has to be repeated here to the byte. The adjacent literals form one
// string, and the comment between them does not interrupt it. Line ends come only from "\n": the
// applyPatch synopsis takes two literals but is one line of output.
const std::string kUsage =
    "arkiv.exe <action> <params>\n"
    "\n"
    "arkiv.exe filemap <filename.hf>\n"
    "arkiv.exe filemapCSV <filename.hf>\n"
    "   print file map (normal or as CSV)\n"
    "\n"
    "arkiv.exe extractFile <filename.hf> <filename.pf> <fileID> <destFile>\n"
    "   extracts a file from the archives into a destination file\n"
    "\n"
    "arkiv.exe extractAllFiles <filename.hf> <filename.pf> <destDir>\n"
    "   extracts all files from the archives into files file_<ID>.dat in destDir\n"
    "\n"
    "arkiv.exe diffFileMap <filemap1.hf> <filemap2.hf>\n"
    "   show differences between two filemaps\n"
    "\n"
    "arkiv.exe extractDiff <filemap1.hf> <filemap2.hf> <filemap2.pf> <destDir>\n"
    "   extract differences between two filemaps into files <change>_<ID>.dat in\n"
    "   destDir with change being 'changed', 'added' or 'removed'\n"
    "\n"
    "arkiv.exe compactArchive <filemap.hf> <archive.pf> <destFilemap.hf> <destArchive.pf>\n"
    "   create copy of pack files by copying file data but removing unneeded padding\n"
    "\n"
    "arkiv.exe updateArchive <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...\n"
    "   update files inside pack files. can update more than one file inside a pack file in\n"
    "   one go by specificing more than on pair of fileID/pathFileData.\n"
    // arkiv's own commands, in the same style
    "\n"
    "arkiv.exe verifyArchive <filename.hf> <filename.pf>\n"
    "   check that a file map belongs to its pack file, without reading the entries' data\n"
    "\n"
    "arkiv.exe catFile <filename.hf> <filename.pf> <fileID>\n"
    "   writes the data of one file from the archives to standard output\n"
    "\n"
    "arkiv.exe diffArchive <filemap1.hf> <archive1.pf> <filemap2.hf> <archive2.pf> [<destDir>]\n"
    "   show differences between two archives, comparing the files' data too, or\n"
    "   extract them into destDir as extractDiff does\n"
    "\n"
    "arkiv.exe hashFiles <filename.hf> <filename.pf>\n"
    "   print the XXH3-128 hash of the data of each file in the archives as CSV\n"
    "\n"
    "arkiv.exe createArchive <filemap.hf> <archive.pf> [<fileID1> <pathFileData1> ...]\n"
    "   create a new archive holding the given files (an empty one without pairs)\n"
    "\n"
    "arkiv.exe addFiles <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...\n"
    "   add files with new IDs to an archive, after the files it holds\n"
    "\n"
    "arkiv.exe removeFiles <filemap.hf> <archive.pf> <fileID1> ...\n"
    "   remove the files with the given IDs from an archive\n"
    "\n"
    "arkiv.exe makePatch <old.hf> <old.pf> <new.hf> <new.pf> <patchFile>\n"
    "   write a patch that turns the old archive into the new one, byte for byte\n"
    "\n"
    "arkiv.exe applyPatch <filemap.hf> <archive.pf> <patchFile> [<destFilemap.hf> "
    "<destArchive.pf>]\n"
    "   apply a patch to an archive in place, or write the patched archive to dest\n"
    "\n"
    "arkiv.exe recoverArchive <filemap.hf> <archive.pf>\n"
    "   finish or undo a rewrite of an archive that was interrupted, from what it left\n"
    "\n"
    "arkiv.exe <action> <filemap.hf> <archive.pf> @<listFile>\n"
    "   createArchive, addFiles, removeFiles and updateArchive can read their pairs\n"
    "   from listFile instead, one \"<fileID> <pathFileData>\" per line (removeFiles:\n"
    "   one \"<fileID>\" per line); blank lines and lines starting with # are skipped\n"
    "\n"
    "arkiv.exe mountArchive <filemap.hf> <archive.pf> <mountDir>\n"
    "   show the archive as a read-only directory of files file_<ID>.dat at mountDir,\n"
    "   following new versions (Linux; unmount with fusermount3 -u <mountDir>)\n"
    "\n"
    "arkiv.exe --version\n"
    "   print the version of arkiv\n"
    "\n"
    "arkiv.exe --help\n"
    "   print this text (so do -h and help)\n";

// Joins two kinds of rows into one list. Requests for the text or the version, and a call without
// arguments, are written out in full and leave the status and standard error at CliCase's
// defaults. Mistakes are kept in the shorter `Wrong` form and expanded at the end, since they
// differ only in name, arguments, status and message.
std::vector<CliCase> UsageCases() {
  // A real archive with an entry of ID 7, the ID that several rows name. A command that went ahead
  // in spite of its wrong argument count would find something to read or change, and the row would
  // fail instead of passing because the files do not exist.
  const fixture::Pair pair = fixture::BuildPair({{7, "hello"}});
  // Rows that are given these files list none of them as changed, so both must still hold the same
  // bytes afterwards.
  const std::vector<PathAndBytes> archive = {{"a.hf", pair.map}, {"a.pf", pair.pack}};
  // The rows fill this by position, so the order of the members matters: name, arguments, status,
  // message.
  struct Wrong {
    std::string name;
    // Starts with the command, which the messages do not count: {"filemap", "a.hf", "a.pf"} is
    // reported as 2 arguments. For commands that take pairs, what follows the two archive names
    // must be even in number. After a.hf and a.pf, "7", "x.txt", "9" makes three, so the last ID
    // has no path. "@list.txt", "x.txt", "9" is also three and gets the same message, as a list
    // file is not recognized there among other arguments.
    std::vector<std::string> args;
    // 0 for an unknown command too, not just for a specified command with wrong arguments. A
    // script therefore cannot tell these mistakes from success by the status, only by standard
    // error.
    int exitCode;
    // The message without the "arkiv: " in front and the line break at the end, both of which the
    // loop below adds.
    std::string err;
  };
  // Shared by the messages of updateArchive, createArchive and addFiles. removeFiles has its own
  // wording, since it takes IDs without paths. Being a std::string, it also lets the literals
  // around it be joined with +.
  const std::string pairs = "<fileID> <pathFileData> pairs";
  // The first rows fix when a name is suggested. One wrong, extra or lost character is near
  // enough, as in "extractfile", "filemap2", "extractAlFiles" and "-version"; "file", three
  // letters short of "filemap", gets no suggestion although it is a prefix. A line break in the
  // name is shown as \n inside $'...', which keeps the message on one line. Where two counts are
  // allowed, the rows take counts next to them: 3 and 6 for diffArchive's 4 or 5, and 4 for
  // applyPatch's 3 or 5. createArchive has no row without pairs, because that makes an empty
  // archive.
  const std::vector<Wrong> wrong = {
      // Not a command: the nearest name, when one is near.
      {"unknown_command", {"list", "a.hf"}, 0, "unknown command \"list\""},
      {"command_in_other_case",
       {"extractfile", "a.hf"},
       0,
       "unknown command \"extractfile\" (did you mean extractFile?)"},
      {"command_with_extra_characters",
       {"filemap2", "a.hf"},
       0,
       "unknown command \"filemap2\" (did you mean filemap?)"},
      {"command_with_a_typo",
       {"extractAlFiles", "a.hf"},
       0,
       "unknown command \"extractAlFiles\" (did you mean extractAllFiles?)"},
      {"command_prefix", {"file", "a.hf"}, 0, "unknown command \"file\""},
      {"empty_command", {""}, 0, "unknown command \"\""},
      {"command_with_a_line_break",
       {"filemap\n"},
       0,
       "unknown command $'filemap\\n' (did you mean filemap?)"},
      {"version_in_other_case",
       {"--Version"},
       0,
       "unknown command \"--Version\" (did you mean --version?)"},
      {"version_with_one_dash",
       {"-version"},
       0,
       "unknown command \"-version\" (did you mean --version?)"},
      // A specified command with the wrong number of arguments: exit 0.
      {"filemap_with_0_arguments",
       {"filemap"},
       0,
       "filemap takes 1 argument, <filename.hf>; got 0 arguments"},
      {"filemap_with_2_arguments",
       {"filemap", "a.hf", "a.pf"},
       0,
       "filemap takes 1 argument, <filename.hf>; got 2 arguments"},
      {"filemapCSV_with_2_arguments",
       {"filemapCSV", "a.hf", "a.pf"},
       0,
       "filemapCSV takes 1 argument, <filename.hf>; got 2 arguments"},
      {"extractFile_with_3_arguments",
       {"extractFile", "a.hf", "a.pf", "7"},
       0,
       "extractFile takes 4 arguments, <filename.hf> <filename.pf> <fileID> <destFile>; got 3 "
       "arguments"},
      {"extractAllFiles_with_4_arguments",
       {"extractAllFiles", "a.hf", "a.pf", "out", "x"},
       0,
       "extractAllFiles takes 3 arguments, <filename.hf> <filename.pf> <destDir>; got 4 "
       "arguments"},
      {"diffFileMap_with_1_argument",
       {"diffFileMap", "a.hf"},
       0,
       "diffFileMap takes 2 arguments, <filemap1.hf> <filemap2.hf>; got 1 argument"},
      {"extractDiff_with_5_arguments",
       {"extractDiff", "a.hf", "a.hf", "a.pf", "out", "x"},
       0,
       "extractDiff takes 4 arguments, <filemap1.hf> <filemap2.hf> <filemap2.pf> <destDir>; "
       "got 5 arguments"},
      {"compactArchive_with_3_arguments",
       {"compactArchive", "a.hf", "a.pf", "b.hf"},
       0,
       "compactArchive takes 4 arguments, <filemap.hf> <archive.pf> <destFilemap.hf> "
       "<destArchive.pf>; got 3 arguments"},
      {"updateArchive_with_1_argument",
       {"updateArchive", "a.hf"},
       0,
       "updateArchive takes <filemap.hf> <archive.pf>, then " + pairs +
           " or @<listFile>; got 1 argument"},
      {"updateArchive_without_pairs",
       {"updateArchive", "a.hf", "a.pf"},
       0,
       "updateArchive takes at least one <fileID> <pathFileData> pair after <filemap.hf> "
       "<archive.pf>, or @<listFile>"},
      {"updateArchive_with_the_last_path_forgotten",
       {"updateArchive", "a.hf", "a.pf", "7", "x.txt", "9"},
       0,
       "updateArchive takes " + pairs + "; the last ID has no path"},
      {"updateArchive_with_an_id_after_a_list",
       {"updateArchive", "a.hf", "a.pf", "@list.txt", "x.txt", "9"},
       0,
       "updateArchive takes " + pairs + "; the last ID has no path"},
      // arkiv's own commands: exit 1.
      {"verifyArchive_with_1_argument",
       {"verifyArchive", "a.hf"},
       1,
       "verifyArchive takes 2 arguments, <filename.hf> <filename.pf>; got 1 argument"},
      {"catFile_with_4_arguments",
       {"catFile", "a.hf", "a.pf", "7", "x"},
       1,
       "catFile takes 3 arguments, <filename.hf> <filename.pf> <fileID>; got 4 arguments"},
      {"diffArchive_with_3_arguments",
       {"diffArchive", "a.hf", "a.pf", "a.hf"},
       1,
       "diffArchive takes 4 or 5 arguments, <filemap1.hf> <archive1.pf> <filemap2.hf> "
       "<archive2.pf> [<destDir>]; got 3 arguments"},
      {"diffArchive_with_6_arguments",
       {"diffArchive", "a.hf", "a.pf", "a.hf", "a.pf", "o", "x"},
       1,
       "diffArchive takes 4 or 5 arguments, <filemap1.hf> <archive1.pf> <filemap2.hf> "
       "<archive2.pf> [<destDir>]; got 6 arguments"},
      {"hashFiles_with_1_argument",
       {"hashFiles", "a.hf"},
       1,
       "hashFiles takes 2 arguments, <filename.hf> <filename.pf>; got 1 argument"},
      {"createArchive_with_0_arguments",
       {"createArchive"},
       1,
       "createArchive takes <filemap.hf> <archive.pf>, then " + pairs +
           " or @<listFile>; got 0 arguments"},
      {"createArchive_with_the_last_path_forgotten",
       {"createArchive", "a.hf", "a.pf", "7"},
       1,
       "createArchive takes " + pairs + "; the last ID has no path"},
      {"addFiles_without_pairs",
       {"addFiles", "a.hf", "a.pf"},
       1,
       "addFiles takes at least one <fileID> <pathFileData> pair after <filemap.hf> "
       "<archive.pf>, or @<listFile>"},
      {"addFiles_with_the_last_path_forgotten",
       {"addFiles", "q.hf", "q.pf", "5", "five.txt", "6"},
       1,
       "addFiles takes " + pairs + "; the last ID has no path"},
      {"removeFiles_with_1_argument",
       {"removeFiles", "a.hf"},
       1,
       "removeFiles takes <filemap.hf> <archive.pf>, then <fileID> IDs or @<listFile>; got 1 "
       "argument"},
      {"removeFiles_without_ids",
       {"removeFiles", "a.hf", "a.pf"},
       1,
       "removeFiles takes at least one <fileID> after <filemap.hf> <archive.pf>, or @<listFile>"},
      {"mountArchive_with_2_arguments",
       {"mountArchive", "a.hf", "a.pf"},
       1,
       "mountArchive takes 3 arguments, <filemap.hf> <archive.pf> <mountDir>; got 2 arguments"},
      {"makePatch_with_4_arguments",
       {"makePatch", "a.hf", "a.pf", "a.hf", "a.pf"},
       1,
       "makePatch takes 5 arguments, <old.hf> <old.pf> <new.hf> <new.pf> <patchFile>; got 4 "
       "arguments"},
      {"applyPatch_with_4_arguments",
       {"applyPatch", "a.hf", "a.pf", "p", "b.hf"},
       1,
       "applyPatch takes 3 or 5 arguments, <filemap.hf> <archive.pf> <patchFile> "
       "[<destFilemap.hf> <destArchive.pf>]; got 4 arguments"},
  };
  // ARKIV_VERSION has to be a macro that expands to a string literal, since it is joined to its
  // neighbours at compile time; the expected line then follows the version of the build. The first
  // argument alone decides: "help" before "--version" prints the usage text and no version.
  std::vector<CliCase> cases = {
      {.name = "no_arguments", .args = {}, .out = kUsage},
      {.name = "help", .args = {"--help"}, .out = kUsage},
      {.name = "help_with_one_dash", .args = {"-h"}, .out = kUsage},
      {.name = "help_as_a_word", .args = {"help"}, .out = kUsage},
      {.name = "version", .args = {"--version"}, .out = "arkiv " ARKIV_VERSION "\n"},
      // Whatever follows a request for the text or the version is ignored,
      // as other tools ignore it: a command, an archive, another request.
      {.name = "help_before_a_command",
       .given = archive,
       .args = {"--help", "filemap", "a.hf"},
       .out = kUsage},
      {.name = "help_with_one_dash_before_an_archive",
       .given = archive,
       .args = {"-h", "a.hf"},
       .out = kUsage},
      {.name = "help_as_a_word_before_a_request", .args = {"help", "--version"}, .out = kUsage},
      {.name = "version_before_an_archive",
       .given = archive,
       .args = {"--version", "a.hf", "a.pf"},
       .out = "arkiv " ARKIV_VERSION "\n"},
  };
  // Each mistake runs beside the archive, even where its arguments name other files. The addFiles
  // row with q.hf and q.pf, which do not exist, shows that the arguments are counted before the
  // archive is opened: the complaint is about the last ID, not about a file.
  for (const Wrong& w : wrong) {
    // Every mistake gets the full usage text as well as its message. For {"filemap"} standard
    // error must be exactly "arkiv: filemap takes 1 argument, <filename.hf>; got 0 arguments" and
    // a line break.
    cases.push_back({.name = w.name,
                     .given = archive,
                     .args = w.args,
                     .exitCode = w.exitCode,
                     .out = kUsage,
                     .err = "arkiv: " + w.err + "\n"});
  }
  return cases;
}

}  // namespace

// The written-out rows and the expanded ones share one set of test names, and GoogleTest refuses
// duplicates within an instantiation, so a new `Wrong` name must not repeat one such as "help" or
// "version".
INSTANTIATE_TEST_SUITE_P(Usage, CliTest, ::testing::ValuesIn(UsageCases()), CaseName);

}  // namespace cli
