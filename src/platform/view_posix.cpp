#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/view_native.h"

namespace platform {

// The file's own descriptor serves as the mapping.
std::intptr_t OpenMapping(const File& file, std::uint64_t) { return file.NativeHandle(); }

void CloseMapping(std::intptr_t) {}

std::uint64_t MappingGranularity() {
  static const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return pageSize;
}

const unsigned char* MapRange(std::intptr_t mapping, std::uint64_t offset, std::size_t length) {
  if (mapping < 0 || length == 0) return nullptr;
  void* start = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(mapping),
                       static_cast<off_t>(offset));
  return start == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(start);
}

void UnmapRange(const unsigned char* start, std::size_t length) {
  ::munmap(const_cast<unsigned char*>(start), length);
}

namespace {

// The mapped bytes being copied, for the handler, and whether the copy met
// a page that lies past the end of a file shortened since it was mapped.
const unsigned char* volatile copyFrom = nullptr;
volatile std::size_t copyLength = 0;
volatile sig_atomic_t copyFailed = 0;

// A page of the copy that the file no longer holds gets a page of zeros in
// its place, so the copy runs to its end and then reports the failure. That
// costs nothing on the common path, where a jump buffer set for every copy
// made checking a million lead blocks 7 % slower.
void OnBusError(int, siginfo_t* info, void*) {
  const auto* address = static_cast<const unsigned char*>(info->si_addr);
  const unsigned char* from = copyFrom;
  if (from != nullptr && address >= from && address < from + copyLength) {
    const auto page = static_cast<std::uintptr_t>(MappingGranularity());
    void* start =
        const_cast<unsigned char*>(address - reinterpret_cast<std::uintptr_t>(address) % page);
    // An anonymous mapping has no file: its descriptor is -1.
    // cppcheck-suppress invalidFunctionArg
    if (::mmap(start, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      copyFailed = 1;
      return;
    }
  }
  // Any other bus error is what it always was: the access runs again, and
  // the default action ends the process.
  ::signal(SIGBUS, SIG_DFL);
}

bool CatchBusErrors() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  return installed;
}

}  // namespace

bool CopyMapped(const unsigned char* from, std::size_t length, unsigned char* into) noexcept {
  if (!CatchBusErrors()) return false;  // the caller reads the bytes instead
  copyFailed = 0;
  copyLength = length;
  copyFrom = from;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(into, from, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copyFrom = nullptr;
  return copyFailed == 0;
}

}  // namespace platform
