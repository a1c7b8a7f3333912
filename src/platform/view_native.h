#pragma once

// What each platform's own view code (view_*.cpp) provides to view.cpp. For
// the platform layer's use only.

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace platform {

// A handle through which windows of `file` (of `size` bytes) are mapped,
// and its release; the granularity that a window's start must be a multiple
// of; mapping `length` bytes at `offset` read-only (null when that cannot be
// done), and unmapping them again.
std::intptr_t OpenMapping(const File& file, std::uint64_t size);
void CloseMapping(std::intptr_t mapping);
std::uint64_t MappingGranularity();
const unsigned char* MapRange(std::intptr_t mapping, std::uint64_t offset, std::size_t length);
void UnmapRange(const unsigned char* start, std::size_t length);
// Copies `length` mapped bytes from `from` to `into`; false when they can no
// longer be read because the file was shortened after it was mapped (the
// mapping then no longer shows the file: unmap it).
bool CopyMapped(const unsigned char* from, std::size_t length, unsigned char* into) noexcept;

}  // namespace platform
