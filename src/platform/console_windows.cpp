/*
 * Detects a console by whether GetConsoleMode succeeds, as it fails for files and pipes.
 */
#include <windows.h>

#include "platform/console.h"

namespace platform {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace platform
