// The copy parts for POSIX systems without a way of their own: CopyData's
// plain loop moves every range, and no blocks are shared.
#include <cstdint>

#include "platform/copy_native.h"

namespace platform {

std::uint64_t CopyRange(File&, std::uint64_t, std::uint64_t size, File&, kuSite) { return size; }

std::uint64_t ShareUnit(File&) { return 0; }

Sharing ShareBlocks(File&, std::uint64_t, std::uint64_t, File&) { return Sharing::kRefused; }

}  // namespace platform
