#include <windows.h>

#include <memory>

#include "platform/failure.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// FormatMessageW allocates the text it writes; LocalFree gives it back.
struct LocalFreer {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

}  // namespace

int LastError() { return static_cast<int>(::GetLastError()); }

std::string ErrorText(int error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> message(buffer);
  if (length == 0 || !message) return "system error " + std::to_string(error);
  // System messages are sentences ending in ".\r\n"; the line they go into
  // ends without them.
  std::wstring_view text(message.get(), length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.remove_suffix(1);
  }
  return Narrow(text);
}

}  // namespace platform
