#pragma once

#include <cstdint>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// Appends `size` bytes of `source`, starting at `offset`, to what `target`
// has written so far. Memory stays bounded whatever the size: small ranges
// go through the writer's buffer, large ones are copied by the kernel where
// it can, and otherwise in chunks of at most BufferedWriter::kCapacity.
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
