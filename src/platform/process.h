#pragma once

#include <string>
#include <vector>

namespace platform {

// The running program's command line, as UTF-8 texts, with standard output
// set up so that the texts it prints show as the user typed them. main holds
// one for the whole run.
//
// On POSIX the arguments are the ones main received, unchanged. On Windows
// they are read again as Unicode, since main's own arguments are in the
// console's code page, which cannot hold every file name; and the console
// shows UTF-8 output until the object goes (or the process is ended from the
// console), when its earlier code page is put back.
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
};

}  // namespace platform
