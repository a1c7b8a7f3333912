#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.h"

namespace platform {

void PrepareProcess() {
  // In order, so that each open takes the lowest free number: the one
  // being filled.
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder < 0) {
      // No null device (a bare chroot): the read end of a pipe whose write
      // end is closed refuses writes the same way.
      int ends[2];
      if (::pipe(ends) != 0) std::_Exit(1);  // nothing can be run safely
      ::close(ends[1]);
      placeholder = ends[0];
    }
    if (placeholder != stream) {
      if (::dup2(placeholder, stream) < 0) std::_Exit(1);
      ::close(placeholder);
    }
  }
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

// File names are bytes here, and a terminal shows the bytes it gets: there
// is nothing to relay.
class ConsoleRelay {};

CommandLine::CommandLine(int argc, char** argv) : arguments_(argv, argv + argc) {
  arguments_.push_back(nullptr);
}

CommandLine::~CommandLine() = default;

}  // namespace platform
