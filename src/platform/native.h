#pragma once

// What each platform's own files (*_posix.cpp, *_windows.cpp) provide to the
// code the platforms share. For the platform layer's use only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// For CopyData (copy.cpp): appends what the kernel will copy of `size` bytes
// of `source`, starting at `offset`, to `target` at its current position,
// without the data passing through user space. Returns the bytes it left for
// the ordinary path: all of them where the platform has no such copy, or
// where the kernel refuses for this pair of files. Raises kueReadFile when
// the source ends before the range does, and kueWriteFile when the target
// has no room.
std::uint64_t KernelCopy(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                         kuSite where);

// For CopyData (copy.cpp), on sources of unknown length: one read of at most
// `size` bytes at the current position. Returns the bytes read, 0 at the end
// of the data, and -1 when the read fails.
std::int64_t ReadSome(File& source, void* buffer, std::size_t size);

// For SameFile and ReplacementFile (POSIX): the path that `path` leads to
// once every symbolic link in its last component is followed, whether or
// not the file at the end exists. A path that is no link comes back as it is.
std::string FollowLinks(const char* path);

// For ParseFileID (text.cpp): the platform's own signed 64-bit decimal
// conversion of `text`, whatever it makes of text out of range.
std::int64_t ConvertDecimal(const char* text);

// For PathInDirectory (text.cpp): the separator put between a directory
// text and a file name, and the one last character that counts as already
// ending in one.
extern const char kPathSeparator;

}  // namespace platform
