#pragma once

// What each platform's own copy code (copy_*.cpp) provides to copy.cpp. For
// the platform layer's use only.

#include <cstdint>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// For CopyData, on large ranges that are not shared: appends what the
// platform's own way moves of `size` bytes of `source`, starting at
// `offset`, to `target` at its current position. Returns the bytes it left
// for CopyData's plain loop: all of them where this pair of files does not
// take part. Raises kueReadFile when the source ends before the range does,
// and kueWriteFile when the target cannot take the data.
std::uint64_t CopyRange(File& source, std::uint64_t offset, std::uint64_t size, File& target,
                        kuSite where);

// For block sharing: the unit in which the file system of `target` shares
// blocks between files, or 0 where the platform shares none.
std::uint64_t ShareUnit(File& target);

// For block sharing: makes `size` bytes of `source` from `offset` the next
// part of `target`, at its current position, by sharing their blocks; the
// position then lies past them. The offset, the size and the position are
// multiples of ShareUnit(target). Says whether the blocks are shared, and if
// not, whether the target refuses any sharing or only sharing with this
// source.
enum class Sharing { kShared, kRefusedForThisSource, kRefused };
Sharing ShareBlocks(File& source, std::uint64_t offset, std::uint64_t size, File& target);

}  // namespace platform
