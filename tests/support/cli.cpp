/*
 * Starts a program as a child process and gathers its exit code and output for a test. The
 * constructor assembles the command line, queues the redirections as spawn actions and starts the
 * child. Output lands in files of a private scratch directory, or in a string that a reader thread
 * fills from a pipe. Wait then turns the exit status and that output into a Result, while the
 * destructor ends a run that was not waited for. The report functions build the expected error
 * text that normalized output is compared with.
 */
#include "support/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fixture.h"

extern char** environ;

namespace cli {

// A variable that is set but empty counts as unset here, unlike in Launcher.
std::string Binary() {
  const char* fromEnv = std::getenv("ARKIV_BINARY");
  return fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : ARKIV_BINARY;
}

std::vector<std::string> Launcher() {
  const char* fromEnv = std::getenv("ARKIV_LAUNCHER");
  // A variable that is set but empty still wins over the build's value and yields no launcher
  // words. The text is split at whitespace only, so quotes do not hold a word together.
  std::istringstream words(fromEnv != nullptr ? fromEnv : ARKIV_LAUNCHER);
  std::vector<std::string> launcher;
  for (std::string word; words >> word;) launcher.push_back(word);
  return launcher;
}

// `dir` has to stay the first member: the two paths are built from it. The thread must be joined
// before this is destroyed, because destroying a joinable std::thread ends the process.
struct Running::Capture {
  fixture::ScratchDir dir;
  std::string outPath = dir / "stdout";
  std::string errPath = dir / "stderr";
  Output output = Output::kCaptured;
  // For Output::kPipe: what the reader of the pipe got, once it is joined.
  std::string piped;
  std::thread reader;
};

Running::Running(const std::vector<std::string>& args, const std::string& workDir,
                 const RunOptions& options)
    : capture_(std::make_unique<Capture>()) {
  capture_->output = options.output;
  std::vector<std::string> words = options.prefix;
  // The final order is prefix, launcher, program, arguments. A native `binary` drops both the
  // launcher and `build`.
  if (options.binary.empty()) {
    for (const std::string& word : Launcher()) words.push_back(word);
    words.push_back(options.build.empty() ? Binary() : options.build);
  } else {
    words.push_back(options.binary);
  }
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string inputPath = workDir + "/" + options.inputPath;
  switch (options.input) {
    case Input::kNull:
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      break;
    case Input::kFile:
      posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
      break;
    case Input::kClosed:
      posix_spawn_file_actions_addclose(&actions, 0);
      break;
  }
  int pipeEnds[2] = {-1, -1};
  switch (options.output) {
    case Output::kCaptured:
      posix_spawn_file_actions_addopen(&actions, 1, capture_->outPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Output::kFullDevice:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Output::kClosedPipe:
      if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
      ::close(pipeEnds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
      break;
    case Output::kAppendedLog:
      // The file is filled first and opened without O_TRUNC, so the captured text starts with
      // kLogLine unless the child destroys it.
      fixture::WriteFile(capture_->outPath, kLogLine);
      posix_spawn_file_actions_addopen(&actions, 1, capture_->outPath.c_str(), O_WRONLY | O_APPEND,
                                       0);
      break;
    case Output::kPipe: {
      if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
      const int readEnd = pipeEnds[0];
      // The pipe is drained while the child runs. A pipe holds a limited amount, so a child with
      // more output would block in write and Wait would never see it end.
      capture_->reader = std::thread([this, readEnd] {
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(readEnd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
          if (got > 0) capture_->piped.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(readEnd);
      });
      break;
    }
  }
  posix_spawn_file_actions_addopen(&actions, 2, capture_->errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Closing comes after the opens and so overrides them. The capture files have been created by
  // then, so reading them back gives empty text instead of an error.
  for (int descriptor : options.closed) posix_spawn_file_actions_addclose(&actions, descriptor);
  // The change of directory is queued last because inputPath already starts with workDir; a
  // relative workDir would otherwise be applied twice.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // A signal ignored by the parent stays ignored across exec, so SIGPIPE has to be reset
  // explicitly.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before any join: the reader sees end of file only
  // once no writer is left.
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  if (failed != 0) {
    if (capture_->reader.joinable()) capture_->reader.join();
    throw std::runtime_error("cannot start " + words.front());
  }
  pid_ = pid;
}

// The kill comes before the wait so that the wait can end. After Wait, pid_ is -1 and only the
// rest of the cleanup runs.
Running::~Running() {
  if (pid_ >= 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (capture_->reader.joinable()) capture_->reader.join();
}

// Call this once at most: it leaves pid_ at -1, which waitpid would take to mean any child.
Result Running::Wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
  }
  pid_ = -1;
  Result result;
  // A child ended by SIGTERM (15) gives 143, the same value as a child that exits with 143 itself.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (capture_->output == Output::kCaptured || capture_->output == Output::kAppendedLog) {
    result.out = fixture::ReadFile(capture_->outPath);
  }
  if (capture_->output == Output::kPipe) {
    // Joining first makes sure that the text is complete and that the thread no longer touches it.
    capture_->reader.join();
    result.out = std::move(capture_->piped);
  }
  result.err = fixture::ReadFile(capture_->errPath);
  return result;
}

Result Run(const std::vector<std::string>& args, const std::string& workDir,
           const RunOptions& options) {
  return Running(args, workDir, options).Wait();
}

std::string Report(const std::string& name, const std::string& description,
                   const std::string& sourceFile) {
  return "[EXCEPTION OCCURED]\n  Exception:   " + name + "\n  Description: " + description +
         "\n  Infos:       \n  Source File: " + sourceFile + "\n  Source Line: N\n";
}

std::string NormalizeReport(const std::string& output) {
  // The line end is captured and put back, so "  Source Line: 42\r\n" becomes "  Source Line:
  // N\r\n" with its carriage return kept.
  static const std::regex line("(  Source Line: )[0-9]+(\r?\n)");
  return std::regex_replace(output, line, "$1N$2");
}

// Here and in the functions below, `f` is the source file that raises the error, not the file the
// operation failed on.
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
