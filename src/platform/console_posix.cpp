/*
 * Queries standard error's descriptor afresh on each call, keeping no state.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace platform {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StandardErrorColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  // This may be 0 too, where the terminal has no size set.
  return size.ws_col;
}

}  // namespace platform
