#pragma once

// Windows only: how the platform layer holds the handles it opens.

#include <windows.h>

namespace platform {

// The share mode of every handle. Others may read, write, rename and delete
// a file that arkiv holds open, as on POSIX: a pack file being read does not
// keep its own replacement out, and a lock file still open is removed once
// its handle closes.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle held within one function (a second handle on an open file, an
// event), closed when it goes. Files that outlive a call are Files.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (IsOpen()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool IsOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace platform
