#include <signal.h>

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

}  // namespace platform
