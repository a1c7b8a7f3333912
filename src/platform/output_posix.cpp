#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstring>

#include "platform/output.h"

namespace platform {

void ReportClosedPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

bool IsClosedPipe(int error) { return error == EPIPE; }

const char* OutputErrorText(int error) { return std::strerror(error); }

namespace {
// Where standard output led before it was turned; -1 while it is not.
int turnedOutput = -1;
}  // namespace

int OriginalStandardOutput() { return turnedOutput >= 0 ? turnedOutput : STDOUT_FILENO; }

void SendTextToStandardError() {
  std::fflush(stdout);
  if (turnedOutput < 0) turnedOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  // Without a standard error, text has nowhere to go but must not reach the
  // data: writing it then fails, and the run says so in its exit status.
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) ::close(STDOUT_FILENO);
  // Unbuffered, as standard error is, so that the lines stand in the order
  // they were printed among those written to standard error directly.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace platform
