#pragma once

#include <cstdint>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// Ranges of at most this size are only read into the writer's buffer: they
// reach the target file with the writer's next flush, so CopyData writes
// nothing of them itself (when the buffer has room), and many small entries
// cost one read each.
constexpr std::uint64_t kBufferedCopyLimit = std::uint64_t{64} * 1024;

// Appends `size` bytes of `source`, starting at `offset`, to what `target`
// has written so far. Memory stays bounded whatever the size: small ranges
// go through the writer's buffer, large ones by the platform's fastest way
// (copy.cpp says which, and what was measured). Where the target's file
// system shares blocks between files and the range lies at the same place
// within a block as the target's position, the range's whole blocks are
// shared instead of copied (at the writer's next flush), its ragged ends
// copied; the bytes are the same either way.
//
// When `size` is File::kUnknownSize (a source whose length shows only by
// reading it, such as a pipe or a device), everything from the source's
// current position to its end is appended instead, and `offset` is not used.
//
// Returns the number of bytes appended. Raises kueReadFile when the source
// ends (or fails) before `size` bytes, or a read of a source of unknown
// length fails, and kueWriteFile when the target cannot take them. Either
// way the target may hold part of the range.
std::uint64_t CopyData(File& source, std::uint64_t offset, std::uint64_t size,
                       BufferedWriter& target, kuSite where = kuSite::Here());

}  // namespace platform
