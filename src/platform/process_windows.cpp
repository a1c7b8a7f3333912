#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// Standard output's buffer when no console shows it.
constexpr std::size_t kOutputBuffer = std::size_t{64} * 1024;

// The console calls its handlers on a thread of its own, the one registered
// last first; this one is registered at the start of main, so it runs after
// every other (the lock-file cleanup among them). It ends the process as the
// system's own handler does, with STATUS_CONTROL_C_EXIT, whichever Windows
// runs it, so no script takes an interrupted run for a successful one.
BOOL WINAPI EndOnControl(DWORD) { ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); }

// How many bytes at the start of `text` form whole UTF-8 sequences: the rest
// is the beginning of a character whose other bytes are still to come.
std::size_t WholeSequences(const std::string& text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

void WriteToConsole(HANDLE console, const std::string& text) {
  const std::wstring wide = Widen(text);
  const wchar_t* rest = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, rest, static_cast<DWORD>(left), &written, nullptr) ||
        written == 0) {
      return;
    }
    rest += written;
    left -= written;
  }
}

// Reads the program's output from the pipe until it is closed and writes it
// to the console, each character once all of its bytes have come.
void Relay(HANDLE pipe, HANDLE console) {
  std::string pending;
  char block[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, block, sizeof block, &got, nullptr) && got > 0) {
    pending.append(block, got);
    const std::size_t whole = WholeSequences(pending);
    WriteToConsole(console, pending.substr(0, whole));
    pending.erase(0, whole);
  }
  WriteToConsole(console, pending);  // a character cut short shows as U+FFFD
  ::CloseHandle(pipe);
}

}  // namespace

void PrepareProcess() {
  // A standard handle that is missing gets NUL, read-only, under the C
  // library's descriptor as well, so that the library's stream of it refuses
  // writes and no descriptor the library hands out later takes its number.
  // Windows has no file size limit that ends a process.
  constexpr DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    const HANDLE present = ::GetStdHandle(kStreams[fd]);
    if (present != nullptr && present != INVALID_HANDLE_VALUE) continue;
    const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) continue;
    ::SetStdHandle(kStreams[fd], null);
    const int placeholder = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(null), _O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) {
      // _dup2 gives the descriptor a handle of its own; the standard
      // handle stays with the placeholder's, which is kept open for it.
      ::_dup2(placeholder, fd);
    }
  }
}

// Standard output to a console. The console takes UTF-16 text; the C
// library's streams send it bytes, decoded in a code page of their choosing
// and, for some libraries, one byte at a time, which no code page setting
// mends. So standard output is pointed at a pipe instead, and a thread reads
// the program's UTF-8 from it and hands the console each whole character as
// UTF-16, as soon as it arrives.
class ConsoleRelay {
 public:
  // Standard output must be a console. Should the relay not come about,
  // output goes to the console as before.
  ConsoleRelay() {
    const int outputFd = ::_fileno(stdout);
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return;
    const int pipeFd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(writeEnd), _O_WRONLY);
    // The console stays open under a descriptor of its own for the relay.
    consoleFd_ = ::_dup(outputFd);
    if (pipeFd < 0 || consoleFd_ < 0 || ::_dup2(pipeFd, outputFd) != 0) {
      if (pipeFd >= 0) {
        ::_close(pipeFd);
      } else {
        ::CloseHandle(writeEnd);
      }
      if (consoleFd_ >= 0) ::_close(consoleFd_);
      consoleFd_ = -1;
      ::CloseHandle(readEnd);
      return;
    }
    ::_close(pipeFd);                 // standard output holds its own copy of the pipe
    ::_setmode(outputFd, _O_BINARY);  // "\n" alone starts a new console line
    // Unbuffered, as a console's stream is: each line shows when printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(consoleFd_));
    try {
      thread_ = std::thread(Relay, readEnd, console);
    } catch (const std::system_error&) {
      // No relay: the console gets standard output back, as it was.
      ::_dup2(consoleFd_, outputFd);
      ::_close(consoleFd_);
      consoleFd_ = -1;
      ::CloseHandle(readEnd);
    }
  }

  // Passes on the rest and gives standard output its console back.
  ~ConsoleRelay() {
    if (consoleFd_ < 0) return;
    std::fflush(stdout);
    // Closes standard output's end of the pipe: the relay reads to its end.
    ::_dup2(consoleFd_, ::_fileno(stdout));
    thread_.join();
    ::_close(consoleFd_);
  }

  ConsoleRelay(const ConsoleRelay&) = delete;
  ConsoleRelay& operator=(const ConsoleRelay&) = delete;

 private:
  int consoleFd_ = -1;
  std::thread thread_;
};

CommandLine::CommandLine(int argc, char** argv) {
  ::SetConsoleCtrlHandler(EndOnControl, TRUE);
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    texts_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) texts_.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    std::transform(texts_.begin(), texts_.end(), std::back_inserter(arguments_),
                   [](std::string& text) { return text.data(); });
  } else {
    arguments_.assign(argv, argv + argc);  // the code page's version is better than none
  }
  arguments_.push_back(nullptr);

  DWORD mode = 0;
  if (::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stdout))), &mode)) {
    console_ = std::make_unique<ConsoleRelay>();
  } else {
    // Output that no console shows goes out in large blocks, as on POSIX.
    // The C library would leave it unbuffered on a character device such as
    // NUL, one write for every few bytes.
    std::setvbuf(stdout, nullptr, _IOFBF, kOutputBuffer);
  }
}

CommandLine::~CommandLine() = default;

}  // namespace platform
