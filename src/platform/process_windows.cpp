#include <windows.h>

#include <shellapi.h>

#include "platform/process.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// The console's output code page before the run, when the run changed it.
volatile UINT codePageToRestore = 0;

// The console calls its handlers on a thread of its own, the one registered
// last first; this one is registered at the start of main, so it runs after
// every other (the lock-file cleanup among them). It puts the code page back
// and ends the process as the system's own handler would, with
// STATUS_CONTROL_C_EXIT, so no script takes an interrupted run for a
// successful one.
BOOL WINAPI EndOnControl(DWORD) {
  if (codePageToRestore != 0) ::SetConsoleOutputCP(codePageToRestore);
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

CommandLine::CommandLine(int argc, char** argv) {
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    texts_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) texts_.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    for (std::string& text : texts_) arguments_.push_back(text.data());
  } else {
    arguments_.assign(argv, argv + argc);  // the code page's version is better than none
  }
  arguments_.push_back(nullptr);

  // Output goes out as UTF-8; a console has to be told so. Without a console
  // (output to a file or a pipe) the bytes are kept as they are.
  ::SetConsoleCtrlHandler(EndOnControl, TRUE);
  const UINT previous = ::GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    codePageToRestore = previous;
  }
}

CommandLine::~CommandLine() {
  if (codePageToRestore != 0) ::SetConsoleOutputCP(codePageToRestore);
  codePageToRestore = 0;
}

}  // namespace platform
