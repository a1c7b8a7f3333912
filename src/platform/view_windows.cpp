#include <windows.h>

#include <cstring>

#include "platform/view_native.h"

namespace platform {

// A file mapping object over the whole file; views of it are the windows.
// An empty file cannot be mapped, and needs no view.
std::intptr_t OpenMapping(const File& file, std::uint64_t size) {
  if (!file.IsOpen() || size == 0) return 0;
  const HANDLE mapping = ::CreateFileMappingW(reinterpret_cast<HANDLE>(file.NativeHandle()),
                                              nullptr, PAGE_READONLY, 0, 0, nullptr);
  return reinterpret_cast<std::intptr_t>(mapping);
}

void CloseMapping(std::intptr_t mapping) {
  if (mapping != 0) ::CloseHandle(reinterpret_cast<HANDLE>(mapping));
}

std::uint64_t MappingGranularity() {
  static const std::uint64_t granularity = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::uint64_t>(info.dwAllocationGranularity);
  }();
  return granularity;
}

const unsigned char* MapRange(std::intptr_t mapping, std::uint64_t offset, std::size_t length) {
  if (mapping == 0 || length == 0) return nullptr;
  void* start =
      ::MapViewOfFile(reinterpret_cast<HANDLE>(mapping), FILE_MAP_READ,
                      static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset), length);
  return static_cast<const unsigned char*>(start);
}

void UnmapRange(const unsigned char* start, std::size_t length) {
  (void)length;
  ::UnmapViewOfFile(start);
}

// Windows refuses to shorten a file while a view of it is mapped, so mapped
// bytes never vanish.
bool CopyMapped(const unsigned char* from, std::size_t length, unsigned char* into) noexcept {
  std::memcpy(into, from, length);
  return true;
}

}  // namespace platform
