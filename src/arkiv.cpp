// arkiv: lists, extracts, diffs, compacts, updates and authors two-file archives.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actionFrame.h"
#include "actions/authoring.h"
#include "actions/catFile.h"
#include "actions/compact.h"
#include "actions/diffing.h"
#include "actions/extractFile.h"
#include "actions/hashFiles.h"
#include "actions/mountArchive.h"
#include "actions/patching.h"
#include "actions/printFileMap.h"
#include "actions/recoverArchive.h"
#include "actions/update.h"
#include "actions/verifyArchive.h"
#include "cli/arguments.h"
#include "cli/listFile.h"
#include "cli/usage.h"
#include "platform/failure.h"
#include "platform/output.h"
#include "platform/process.h"

namespace {

int printVersion() {
  std::printf("arkiv %s\n", ARKIV_VERSION);
  return 0;
}

using cli::Arity;

// Whose command a row is. The eight specified commands keep their lenient
// reading of IDs and, when their arguments are wrong, exit with 0 after the
// usage text, as scripts written for them expect; arkiv's own commands,
// every row that does not say otherwise, read IDs strictly (before anything
// is read or written) and exit with 1.
enum class Origin { kOwn, kSpecified };

// Where a command's text lines go: standard output, or standard error for a
// command whose standard output carries data (catFile).
enum class Text { kStandardOutput, kStandardError };

// One command: its name, the arguments it takes, its paragraph of the usage
// text, and what it runs. A row without a name is a paragraph of the usage
// text alone; a row without usage text is another name of the row that
// follows it.
struct Command {
  std::string_view name;
  Arity arity;
  const char* usage;
  // Runs with the arguments after the command's name and, for a command
  // that takes a list, that list, read from them or from the list file they
  // name.
  int (*run)(char** args, const cli::PairList* items);
  Origin origin = Origin::kOwn;
  Text text = Text::kStandardOutput;
};

int printHelp();

constexpr Origin kSpecified = Origin::kSpecified;
constexpr Arity::Rest kPairs = Arity::Rest::kPairs;
constexpr Arity::Rest kIDs = Arity::Rest::kIDs;
constexpr Arity kAnything = {0, Arity::Rest::kIgnored};

constexpr const char* kUsageHead = "arkiv.exe <action> <params>\n\n";

// In the order of the usage text.
const Command kCommands[] = {
    {"filemap",
     {1},
     "arkiv.exe filemap <filename.hf>\n",
     [](char** args, const cli::PairList*) { return printFileMap(args[0]); },
     kSpecified},
    {"filemapCSV",
     {1},
     "arkiv.exe filemapCSV <filename.hf>\n"
     "   print file map (normal or as CSV)\n\n",
     [](char** args, const cli::PairList*) { return printFileMapCSV(args[0]); },
     kSpecified},
    {"extractFile",
     {4},
     "arkiv.exe extractFile <filename.hf> <filename.pf> <fileID> <destFile>\n"
     "   extracts a file from the archives into a destination file\n\n",
     [](char** args, const cli::PairList*) {
       return extractFile(args[0], args[1], cli::ParseFileID(args[2]).Use(), args[3]);
     },
     kSpecified},
    {"extractAllFiles",
     {3},
     "arkiv.exe extractAllFiles <filename.hf> <filename.pf> <destDir>\n"
     "   extracts all files from the archives into files file_<ID>.dat in destDir\n\n",
     [](char** args, const cli::PairList*) { return extractAllFiles(args[0], args[1], args[2]); },
     kSpecified},
    {"diffFileMap",
     {2},
     "arkiv.exe diffFileMap <filemap1.hf> <filemap2.hf>\n"
     "   show differences between two filemaps\n\n",
     [](char** args, const cli::PairList*) { return diffFileMap(args[0], args[1]); },
     kSpecified},
    {"extractDiff",
     {4},
     "arkiv.exe extractDiff <filemap1.hf> <filemap2.hf> <filemap2.pf> <destDir>\n"
     "   extract differences between two filemaps into files <change>_<ID>.dat in\n"
     "   destDir with change being 'changed', 'added' or 'removed'\n\n",
     [](char** args, const cli::PairList*) {
       return extractDiff(args[0], args[1], args[2], args[3]);
     },
     kSpecified},
    {"compactArchive",
     {4},
     "arkiv.exe compactArchive <filemap.hf> <archive.pf> <destFilemap.hf> <destArchive.pf>\n"
     "   create copy of pack files by copying file data but removing unneeded padding\n\n",
     [](char** args, const cli::PairList*) {
       return compactArchive(args[0], args[1], args[2], args[3]);
     },
     kSpecified},
    {"updateArchive",
     {4, kPairs},
     "arkiv.exe updateArchive <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...\n"
     "   update files inside pack files. can update more than one file inside a pack file in\n"
     "   one go by specificing more than on pair of fileID/pathFileData.\n\n",
     [](char** args, const cli::PairList* items) {
       return updateArchive(args[0], args[1], *items);
     },
     kSpecified},
    {"verifyArchive",
     {2},
     "arkiv.exe verifyArchive <filename.hf> <filename.pf>\n"
     "   check that a file map belongs to its pack file, without reading the entries' data\n\n",
     [](char** args, const cli::PairList*) { return verifyArchive(args[0], args[1]); }},
    {"catFile",
     {3},
     "arkiv.exe catFile <filename.hf> <filename.pf> <fileID>\n"
     "   writes the data of one file from the archives to standard output\n\n",
     [](char** args, const cli::PairList*) {
       return catFile(args[0], args[1], cli::ParseFileID(args[2], cli::Reading::kStrict).Use());
     },
     Origin::kOwn,
     Text::kStandardError},
    {"diffArchive",
     {4, Arity::Rest::kOptionalLast},
     "arkiv.exe diffArchive <filemap1.hf> <archive1.pf> <filemap2.hf> <archive2.pf> [<destDir>]\n"
     "   show differences between two archives, comparing the files' data too, or\n"
     "   extract them into destDir as extractDiff does\n\n",
     [](char** args, const cli::PairList*) {
       return diffArchive(args[0], args[1], args[2], args[3], args[4]);
     }},
    {"hashFiles",
     {2},
     "arkiv.exe hashFiles <filename.hf> <filename.pf>\n"
     "   print the XXH3-128 hash of the data of each file in the archives as CSV\n\n",
     [](char** args, const cli::PairList*) { return hashFiles(args[0], args[1]); }},
    {"createArchive",
     {2, kPairs},
     "arkiv.exe createArchive <filemap.hf> <archive.pf> [<fileID1> <pathFileData1> ...]\n"
     "   create a new archive holding the given files (an empty one without pairs)\n\n",
     [](char** args, const cli::PairList* items) {
       return createArchive(args[0], args[1], *items);
     }},
    {"addFiles",
     {4, kPairs},
     "arkiv.exe addFiles <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...\n"
     "   add files with new IDs to an archive, after the files it holds\n\n",
     [](char** args, const cli::PairList* items) { return addFiles(args[0], args[1], *items); }},
    {"removeFiles",
     {3, kIDs},
     "arkiv.exe removeFiles <filemap.hf> <archive.pf> <fileID1> ...\n"
     "   remove the files with the given IDs from an archive\n\n",
     [](char** args, const cli::PairList* items) { return removeFiles(args[0], args[1], *items); }},
    {"makePatch",
     {5},
     "arkiv.exe makePatch <old.hf> <old.pf> <new.hf> <new.pf> <patchFile>\n"
     "   write a patch that turns the old archive into the new one, byte for byte\n\n",
     [](char** args, const cli::PairList*) {
       return makePatch(args[0], args[1], args[2], args[3], args[4]);
     }},
    {"applyPatch",
     {3, Arity::Rest::kOptionalPair},
     "arkiv.exe applyPatch <filemap.hf> <archive.pf> <patchFile> [<destFilemap.hf> "
     "<destArchive.pf>]\n"
     "   apply a patch to an archive in place, or write the patched archive to dest\n\n",
     [](char** args, const cli::PairList*) {
       // In place, or into the destination pair when one is given.
       if (args[3] == nullptr) return applyPatch(args[0], args[1], args[2]);
       return applyPatch(args[0], args[1], args[2], args[3], args[4]);
     }},
    {"recoverArchive",
     {2},
     "arkiv.exe recoverArchive <filemap.hf> <archive.pf>\n"
     "   finish or undo a rewrite of an archive that was interrupted, from what it left\n\n",
     [](char** args, const cli::PairList*) { return recoverArchive(args[0], args[1]); }},
    {"",
     {0},
     "arkiv.exe <action> <filemap.hf> <archive.pf> @<listFile>\n"
     "   createArchive, addFiles, removeFiles and updateArchive can read their pairs\n"
     "   from listFile instead, one \"<fileID> <pathFileData>\" per line (removeFiles:\n"
     "   one \"<fileID>\" per line); blank lines and lines starting with # are skipped\n\n",
     nullptr},
    {"mountArchive",
     {3},
     "arkiv.exe mountArchive <filemap.hf> <archive.pf> <mountDir>\n"
     "   show the archive as a read-only directory of files file_<ID>.dat at mountDir,\n"
     "   following new versions (Linux; unmount with fusermount3 -u <mountDir>)\n\n",
     [](char** args, const cli::PairList*) { return mountArchive(args[0], args[1], args[2]); }},
    {"--version", kAnything,
     "arkiv.exe --version\n"
     "   print the version of arkiv\n\n",
     [](char**, const cli::PairList*) { return printVersion(); }},
    {"-h", kAnything, "", [](char**, const cli::PairList*) { return printHelp(); }},
    {"help", kAnything, "", [](char**, const cli::PairList*) { return printHelp(); }},
    {"--help", kAnything,
     "arkiv.exe --help\n"
     "   print this text (so do -h and help)\n",
     [](char**, const cli::PairList*) { return printHelp(); }},
};

void printSyntax() {
  std::fputs(kUsageHead, stdout);
  for (const Command& command : kCommands) std::fputs(command.usage, stdout);
}

int printHelp() {
  printSyntax();
  return 0;
}

// A command line that the usage text answers: the usage text, and a line
// on standard error that says what was wrong and what was expected. The
// specified commands (and names that are no command) still succeed.
int WrongCommandLine(const Command* command, std::string_view name, int count) {
  printSyntax();
  if (command == nullptr) {
    std::vector<std::string_view> names;
    for (const Command& row : kCommands) {
      if (row.run != nullptr) names.push_back(row.name);
    }
    const std::string_view nearest = cli::NearestName(name, names);
    const std::string suggestion =
        nearest.empty() ? "" : " (did you mean " + std::string(nearest) + "?)";
    std::fprintf(stderr, "arkiv: unknown command %s%s\n", platform::QuotedText(name).c_str(),
                 suggestion.c_str());
    return 0;
  }
  std::fprintf(stderr, "arkiv: %s\n",
               cli::WrongArguments(command->name, command->arity, command->usage, count).c_str());
  return command->origin == Origin::kSpecified ? 0 : 1;
}

// Refuses, before anything is read or written, the IDs that arkiv's own
// commands do not take (cli::StrictFileID): the ID arguments (those the
// usage line names <fileID>) and the items of the list. Gives the exit
// status of the refusal, or nothing when every ID is good.
std::optional<int> RefuseLenientIDs(const Command& command, int count, char** args,
                                    const cli::PairList* items) {
  if (command.origin == Origin::kSpecified) return std::nullopt;
  std::optional<cli::FileID> refused;
  const auto check = [&](const cli::FileID& id) {
    if (!refused && !cli::StrictFileID(id.Text())) refused = id;
  };
  const std::vector<std::string> names = cli::ArgumentNames(command.usage);
  if (items == nullptr) {
    // Only those given: an optional last argument may be left out.
    for (std::size_t i = 0; i < names.size() && i < static_cast<std::size_t>(count); ++i) {
      if (names[i].rfind("<fileID", 0) == 0) check(cli::ParseFileID(args[i]));
    }
  }
  if (items != nullptr) {
    for (const cli::Pair& pair : items->Items()) check(pair.id);
  }
  if (!refused) return std::nullopt;
  if (command.text == Text::kStandardError) {
    std::fflush(stdout);
    platform::SendTextToStandardError();
  }
  return RunAction([&] {
    cli::RequireStrictFileID(*refused);
    return 0;
  });
}

// Runs `command` with the list file named by args[2], "@<path>": the list
// is read in an action frame of its own, so a list that cannot be read is
// reported before the command starts.
int RunWithListFile(const Command& command, char** args) {
  std::optional<cli::PairList> items;
  const int failed = RunAction([&] {
    items.emplace(listFile::Read(args[2] + 1, command.arity.ListShape()));
    return 0;
  });
  if (failed != 0) return failed;
  return command.run(args, &*items);
}

// Runs the command named by argv[1] when it got the arguments it needs;
// anything else prints the usage text, with a line on standard error when
// a command was named.
int dispatch(int argc, char** argv) {
  if (argc < 2) {
    printSyntax();
    return 0;
  }
  const std::string_view name = argv[1];
  const int count = argc - 2;
  char** args = argv + 2;
  for (const Command& command : kCommands) {
    if (command.run == nullptr || command.name != name) continue;
    if (command.arity.TakesListFile(count, args)) return RunWithListFile(command, args);
    if (!command.arity.Accepts(count)) return WrongCommandLine(&command, name, count);
    if (command.arity.rest == Arity::Rest::kNone ||
        command.arity.rest == Arity::Rest::kOptionalLast ||
        command.arity.rest == Arity::Rest::kOptionalPair ||
        command.arity.rest == Arity::Rest::kIgnored) {
      if (const std::optional<int> refused = RefuseLenientIDs(command, count, args, nullptr)) {
        return *refused;
      }
      return command.run(args, nullptr);
    }
    const cli::PairList items(
        count - 2, args + 2, command.arity.ListShape(),
        command.origin == Origin::kSpecified ? cli::Reading::kLenient : cli::Reading::kStrict);
    if (const std::optional<int> refused = RefuseLenientIDs(command, count, args, &items)) {
      return *refused;
    }
    return command.run(args, &items);
  }
  return WrongCommandLine(nullptr, name, count);
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareProcess();
  platform::ReportClosedPipes();
  platform::CommandLine commandLine(argc, argv);
  const int status = dispatch(commandLine.Count(), commandLine.Arguments());
  // Everything the command printed must have reached standard output; a
  // listing cut short by a full disk or a closed pipe is a failure. A reader
  // that closed the pipe early (`arkiv filemap big.hf | head`) wanted no
  // more, and is told nothing, as other tools do.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    if (!platform::IsClosedPipe(error)) {
      std::fprintf(stderr, "arkiv: cannot write to standard output: %s\n",
                   platform::OutputErrorText(error));
    }
    return 1;
  }
  return status;
}
