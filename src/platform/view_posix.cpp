#include <sys/mman.h>
#include <unistd.h>

#include "platform/native.h"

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

}  // namespace platform
