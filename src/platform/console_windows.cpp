/*
 * Answers both questions through console calls that fail when standard error's handle is not a
 * console.
 */
#include <windows.h>

#include "platform/console.h"

namespace platform {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Both edges are inclusive, so columns 0 to 79 give 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform
