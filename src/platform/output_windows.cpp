#include <windows.h>

#include <cerrno>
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

}  // namespace platform
