#pragma once

// What each platform's own files (*_posix.cpp, *_windows.cpp) provide to the
// code the platforms share. For the platform layer's use only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// For CopyData (copy.cpp), on large ranges that are not shared: appends
// what the platform's own way moves of `size` bytes of `source`, starting at
// `offset`, to `target` at its current position. Returns the bytes it left
// for CopyData's plain loop: all of them where this pair of files does not
// take part. Raises kueReadFile when the source ends before the range does,
// and kueWriteFile when the target cannot take the data.
std::uint64_t CopyRange(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                        kuSite where);

// For block sharing (copy.cpp): the unit in which the file system of
// `target` shares blocks between files, or 0 where the platform shares none.
std::uint64_t ShareUnit(File& target);

// For block sharing (copy.cpp): makes `size` bytes of `source` from
// `offset` the next part of `target`, at its current position, by sharing
// their blocks; the position then lies past them. The offset, the size and
// the position are multiples of ShareUnit(target). Says whether the blocks
// are shared, and if not, whether the target refuses any sharing or only
// sharing with this source.
enum class Sharing { kShared, kRefusedForThisSource, kRefused };
Sharing ShareBlocks(File& source, std::uint64_t offset, std::uint64_t size, File& target);

// The block-sharing part of CopyData (copy.cpp), which keeps its state in
// the BufferedWriter.
class SharedCopy {
 public:
  // Appends the range to `target`, sharing its whole blocks where the range
  // lies at the same place within a block as the target's position. Returns
  // false, having appended nothing, when the range is not to be shared.
  static bool Append(BufferedWriter& target, File& source, std::uint64_t offset, std::uint64_t size,
                     kuSite where);
  // Shares the writer's run of blocks into its file, or copies the run where
  // the file system refuses; for BufferedWriter::Flush.
  static void FlushRun(BufferedWriter& target, kuSite where);
};

// For CopyData (copy.cpp), on sources of unknown length: one read of at most
// `size` bytes at the current position. Returns the bytes read, 0 at the end
// of the data, and -1 when the read fails.
std::int64_t ReadSome(File& source, void* buffer, std::size_t size);

// For File::Wrote (file.cpp): starts writing the file's data from `from` to
// its current position to the storage device, without waiting for it.
// Returns that position, or nothing when the platform or this file cannot
// start writing early.
std::optional<std::uint64_t> StartWriteback(std::intptr_t handle, std::uint64_t from) noexcept;

// For File (file.cpp): closes a handle the platform opened, unchecked.
void ReleaseHandle(std::intptr_t handle) noexcept;

// For File::Read and File::ReadAt (file.cpp): one read of at most `size`
// bytes into `buffer`, at `*offset` when it is given (on POSIX leaving the
// position alone) or else at the current position. Returns the bytes read,
// 0 at the end of the file, and -1 when the read fails, having stored the
// system's error in `error`. An interrupted read is retried.
std::int64_t ReadOnce(std::intptr_t handle, void* buffer, std::size_t size,
                      const std::uint64_t* offset, int& error);

// For SameFile (file.cpp): whether two paths that name no file yet point at
// the same place: the same directory and name, compared as the platform's
// file names are (on Windows whatever their letters' case).
bool SameLocation(const char* first, const char* second);

// For ReplacementFile (replace.cpp): the file a target path leads to, a
// symbolic link followed to its destination (on POSIX one that does not
// exist yet included, so that it is created through the link), any other
// path as the user gave it; renaming `from` over `to` in one step, as
// Commit() does (false when the system refuses, its error left for
// LastError()); and taking the lock file in cleanup slot `slot` (-1: none)
// off the list of those removed when the process is interrupted.
std::string ResolveLink(const char* path);
bool RenameReplacing(const std::string& from, const std::string& to);
void DisarmCleanup(int slot);

// For SameFile and ReplacementFile (POSIX): the path that `path` leads to
// once every symbolic link in its last component is followed, whether or
// not the file at the end exists. A path that is no link comes back as it is.
std::string FollowLinks(const char* path);

// For ParseFileID (text.cpp): the platform's own signed 64-bit decimal
// conversion of `text`, whatever it makes of text out of range.
std::int64_t ConvertDecimal(const char* text);

// For FileView (view.cpp): a handle through which windows of `file` (of
// `size` bytes) are mapped, and its release; the granularity that a
// window's start must be a multiple of; mapping `length` bytes at `offset`
// read-only (null when that cannot be done), and unmapping them again.
std::intptr_t OpenMapping(const File& file, std::uint64_t size);
void CloseMapping(std::intptr_t mapping);
std::uint64_t MappingGranularity();
const unsigned char* MapRange(std::intptr_t mapping, std::uint64_t offset, std::size_t length);
void UnmapRange(const unsigned char* start, std::size_t length);
// For FileView (view.cpp): copies `length` mapped bytes from `from` to
// `into`; false when they can no longer be read because the file was
// shortened after it was mapped (the mapping then no longer shows the file:
// unmap it).
bool CopyMapped(const unsigned char* from, std::size_t length, unsigned char* into) noexcept;

// For PathInDirectory (text.cpp): the separator put between a directory
// text and a file name, and the one last character that counts as already
// ending in one.
extern const char kPathSeparator;

}  // namespace platform
