#pragma once

// What each platform's own file code (file_*.cpp, writeback_*.cpp) provides
// to file.cpp, and (FollowLinks) to the layers above it on POSIX. For the
// platform layer's use only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// For File::Wrote: starts writing the file's data from `from` to its
// current position to the storage device, without waiting for it. Returns
// that position, or nothing when the platform or this file cannot start
// writing early.
std::optional<std::uint64_t> StartWriteback(std::intptr_t handle, std::uint64_t from) noexcept;

// For File: closes a handle the platform opened, unchecked.
void ReleaseHandle(std::intptr_t handle) noexcept;

// For File::Read and File::ReadAt: one read of at most `size` bytes into
// `buffer`, at `*offset` when it is given (on POSIX leaving the position
// alone) or else at the current position. Returns the bytes read, 0 at the
// end of the file, and -1 when the read fails, having stored the system's
// error in `error`. An interrupted read is retried.
std::int64_t ReadOnce(std::intptr_t handle, void* buffer, std::size_t size,
                      const std::uint64_t* offset, int& error);

// For SameFile: whether two paths that name no file yet point at the same
// place: the same directory and name, compared as the platform's file names
// are (on Windows whatever their letters' case).
bool SameLocation(const char* first, const char* second);

// For SameFile and ReplacementFile (POSIX): the path that `path` leads to
// once every symbolic link in its last component is followed, whether or
// not the file at the end exists. A path that is no link comes back as it is.
std::string FollowLinks(const char* path);

}  // namespace platform
