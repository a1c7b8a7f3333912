#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class ConsoleRelay;

// Readies the process before anything else runs, and before any file is
// opened. A standard stream (input, output, error) that is closed at start
// gets the null device, opened read-only, in its place: no file the program
// opens can then take its number (on POSIX, the lowest free descriptor) and
// receive the text meant for the stream, and writing to it still fails, as
// writing to the closed stream did. A write past the process's file size
// limit fails as a write error, reported and cleaned up like a full disk,
// instead of ending the process by a signal.
void PrepareProcess();

// The running program's command line, as UTF-8 texts, with standard output
// set up so that the texts it prints show as the user typed them. main holds
// one for the whole run and flushes standard output before it goes.
//
// On POSIX the arguments are the ones main received, unchanged, and output
// bytes go out as they are. On Windows the arguments are read again as
// Unicode, since main's own are in a code page that cannot hold every file
// name; output to a console is passed on to it as Unicode text, output to a
// file or a pipe keeps its UTF-8 bytes. A console's Ctrl-C, Ctrl-Break or
// close ends the process with STATUS_CONTROL_C_EXIT.
class CommandLine {
 public:
  CommandLine(int argc, char** argv);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // argc and argv as main knows them: Arguments()[Count()] is null.
  int Count() const { return static_cast<int>(arguments_.size()) - 1; }
  char** Arguments() { return arguments_.data(); }

 private:
  std::vector<std::string> texts_;  // the arguments' storage where they were converted
  std::vector<char*> arguments_;
  std::unique_ptr<ConsoleRelay> console_;
};

}  // namespace platform
