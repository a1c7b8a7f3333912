#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/output.h"

namespace platform {

// Windows has no broken-pipe signal: the write itself fails.
void ReportClosedPipes() {}

// The C library turns the errors of a write into a pipe whose reader has
// gone, ERROR_NO_DATA (the pipe is being closed) and ERROR_PIPE_NOT_CONNECTED,
// into EINVAL, which would call a closed pipe an invalid argument. The
// system's own error of that write is still in _doserrno.
bool IsClosedPipe(int error) {
  const auto system = static_cast<DWORD>(_doserrno);
  return error == EPIPE ||
         (error == EINVAL && (system == ERROR_NO_DATA || system == ERROR_PIPE_NOT_CONNECTED));
}

const char* OutputErrorText(int error) {
  return std::strerror(IsClosedPipe(error) ? EPIPE : error);
}

// Descriptor 1 takes standard error's place, text mode included, so lines
// still end in "\r\n"; the system's standard output handle follows it.
void SendTextToStandardError() {
  std::fflush(stdout);
  ::_dup2(::_fileno(stderr), ::_fileno(stdout));
  // Unbuffered, as standard error is, so that the lines stand in the order
  // they were printed among those written to standard error directly.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace platform
