#include "support/cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/fixture.h"

extern char** environ;

namespace cli {

std::string Binary() {
  const char* fromEnv = std::getenv("ARKIV_BINARY");
  return fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : ARKIV_BINARY;
}

std::vector<std::string> Launcher() {
  const char* fromEnv = std::getenv("ARKIV_LAUNCHER");
  std::istringstream words(fromEnv != nullptr ? fromEnv : ARKIV_LAUNCHER);
  std::vector<std::string> launcher;
  for (std::string word; words >> word;) launcher.push_back(word);
  return launcher;
}

Result Run(const std::vector<std::string>& args, const std::string& workDir) {
  fixture::ScratchDir capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";

  std::vector<std::string> words = Launcher();
  words.push_back(Binary());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + words.front());

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  Result result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = fixture::ReadFile(outPath);
  result.err = fixture::ReadFile(errPath);
  return result;
}

std::string Report(const std::string& name, const std::string& description,
                   const std::string& sourceFile) {
  return "[EXCEPTION OCCURED]\n  Exception:   " + name + "\n  Description: " + description +
         "\n  Infos:       \n  Source File: " + sourceFile + "\n  Source Line: N\n";
}

std::string NormalizeReport(const std::string& output) {
  static const std::regex line("(  Source Line: )[0-9]+(\r?\n)");
  return std::regex_replace(output, line, "$1N$2");
}

std::string FileNotFound(const std::string& f) {
  return Report("FileNotFound", "File does not exist", f);
}
std::string ReadFileFailed(const std::string& f) {
  return Report("ReadFileFailed", "Can not read from file", f);
}
std::string WriteFileFailed(const std::string& f) {
  return Report("WriteFileFailed", "Can not write to file", f);
}
std::string OutOfMemory(const std::string& f) {
  return Report("OutOfMemory", "There is not enough Memory left", f);
}
std::string InvalidParam(const std::string& f) {
  return Report("InvalidParam", "Invalid Parameter specified", f);
}
std::string InvalidFileFormat(const std::string& f) {
  return Report("InvalidFileFormat", "Invalid File Format", f);
}

}  // namespace cli
