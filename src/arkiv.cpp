// arkiv: lists, extracts, diffs, compacts, updates and authors two-file archives.
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "actions/authoring.h"
#include "actions/catFile.h"
#include "actions/compact.h"
#include "actions/diffing.h"
#include "actions/extractFile.h"
#include "actions/listFile.h"
#include "actions/printFileMap.h"
#include "actions/update.h"
#include "actions/verifyArchive.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

void printSyntax() {
  std::puts("arkiv.exe <action> <params>");
  std::putchar('\n');
  std::puts("arkiv.exe filemap <filename.hf>");
  std::puts("arkiv.exe filemapCSV <filename.hf>");
  std::puts("   print file map (normal or as CSV)");
  std::putchar('\n');
  std::puts("arkiv.exe extractFile <filename.hf> <filename.pf> <fileID> <destFile>");
  std::puts("   extracts a file from the archives into a destination file");
  std::putchar('\n');
  std::puts("arkiv.exe extractAllFiles <filename.hf> <filename.pf> <destDir>");
  std::puts("   extracts all files from the archives into files file_<ID>.dat in destDir");
  std::putchar('\n');
  std::puts("arkiv.exe diffFileMap <filemap1.hf> <filemap2.hf>");
  std::puts("   show differences between two filemaps");
  std::putchar('\n');
  std::puts("arkiv.exe extractDiff <filemap1.hf> <filemap2.hf> <filemap2.pf> <destDir>");
  std::puts("   extract differences between two filemaps into files <change>_<ID>.dat in");
  std::puts("   destDir with change being 'changed', 'added' or 'removed'");
  std::putchar('\n');
  std::puts("arkiv.exe compactArchive <filemap.hf> <archive.pf> <destFilemap.hf> <destArchive.pf>");
  std::puts("   create copy of pack files by copying file data but removing unneeded padding");
  std::putchar('\n');
  std::puts("arkiv.exe updateArchive <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...");
  std::puts(
      "   update files inside pack files. can update more than one file inside a pack file in");
  std::puts("   one go by specificing more than on pair of fileID/pathFileData.");
  std::putchar('\n');
  std::puts("arkiv.exe verifyArchive <filename.hf> <filename.pf>");
  std::puts("   check that a file map belongs to its pack file, without reading the entries' data");
  std::putchar('\n');
  std::puts("arkiv.exe catFile <filename.hf> <filename.pf> <fileID>");
  std::puts("   writes the data of one file from the archives to standard output");
  std::putchar('\n');
  std::puts("arkiv.exe createArchive <filemap.hf> <archive.pf> [<fileID1> <pathFileData1> ...]");
  std::puts("   create a new archive holding the given files (an empty one without pairs)");
  std::putchar('\n');
  std::puts("arkiv.exe addFiles <filemap.hf> <archive.pf> <fileID1> <pathFileData1> ...");
  std::puts("   add files with new IDs to an archive, after the files it holds");
  std::putchar('\n');
  std::puts("arkiv.exe removeFiles <filemap.hf> <archive.pf> <fileID1> ...");
  std::puts("   remove the files with the given IDs from an archive");
  std::putchar('\n');
  std::puts("arkiv.exe <action> <filemap.hf> <archive.pf> @<listFile>");
  std::puts("   createArchive, addFiles, removeFiles and updateArchive can read their pairs");
  std::puts("   from listFile instead, one \"<fileID> <pathFileData>\" per line (removeFiles:");
  std::puts("   one \"<fileID>\" per line); blank lines and lines starting with # are skipped");
  std::putchar('\n');
  std::puts("arkiv.exe --version");
  std::puts("   print the version of arkiv");
}

int printVersion() {
  std::printf("arkiv %s\n", ARKIV_VERSION);
  return 0;
}

// The commands that take a pair list (or a list of IDs) after the two
// archive paths.
using PairAction = int (*)(const char* fileMapPath, const char* packPath, int count, char** texts);

// Runs `action` on the list file named by args[2], "@<path>".
int WithListFile(PairAction action, char** args, listFile::Shape shape) {
  return listFile::RunWithListFile(args[2] + 1, shape, [&](int count, char** texts) {
    return action(args[0], args[1], count, texts);
  });
}

// Runs the command named by argv[1] when it got exactly the arguments it
// needs; anything else prints the usage text and succeeds.
int dispatch(int argc, char** argv) {
  if (argc < 2) {
    printSyntax();
    return 0;
  }
  const std::string_view command = argv[1];
  const int count = argc - 2;
  char** args = argv + 2;

  if (command == "filemap") {
    if (count == 1) return printFileMap(args[0]);
  } else if (command == "filemapCSV") {
    if (count == 1) return printFileMapCSV(args[0]);
  } else if (command == "extractFile") {
    if (count == 4) return extractFile(args[0], args[1], platform::ParseFileID(args[2]), args[3]);
  } else if (command == "extractAllFiles") {
    if (count == 3) return extractAllFiles(args[0], args[1], args[2]);
  } else if (command == "diffFileMap") {
    if (count == 2) return diffFileMap(args[0], args[1]);
  } else if (command == "extractDiff") {
    if (count == 4) return extractDiff(args[0], args[1], args[2], args[3]);
  } else if (command == "compactArchive") {
    if (count == 4) return compactArchive(args[0], args[1], args[2], args[3]);
  } else if (command == "updateArchive") {
    if (count == 3 && listFile::IsListArgument(args[2])) {
      return WithListFile(updateArchive, args, listFile::Shape::kPairs);
    }
    if (count >= 4 && count % 2 == 0) return updateArchive(args[0], args[1], count - 2, args + 2);
  } else if (command == "verifyArchive") {
    if (count == 2) return verifyArchive(args[0], args[1]);
  } else if (command == "catFile") {
    if (count == 3) return catFile(args[0], args[1], platform::ParseFileID(args[2]));
  } else if (command == "createArchive") {
    if (count == 3 && listFile::IsListArgument(args[2])) {
      return WithListFile(createArchive, args, listFile::Shape::kPairs);
    }
    if (count >= 2 && count % 2 == 0) return createArchive(args[0], args[1], count - 2, args + 2);
  } else if (command == "addFiles") {
    if (count == 3 && listFile::IsListArgument(args[2])) {
      return WithListFile(addFiles, args, listFile::Shape::kPairs);
    }
    if (count >= 4 && count % 2 == 0) return addFiles(args[0], args[1], count - 2, args + 2);
  } else if (command == "removeFiles") {
    if (count == 3 && listFile::IsListArgument(args[2])) {
      return WithListFile(removeFiles, args, listFile::Shape::kIDs);
    }
    if (count >= 3) return removeFiles(args[0], args[1], count - 2, args + 2);
  } else if (command == "--version") {
    if (count == 0) return printVersion();
  }
  printSyntax();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
