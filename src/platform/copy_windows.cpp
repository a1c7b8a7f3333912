#include "platform/native.h"

namespace platform {

// Windows has no call that copies a range from one open file to another
// inside the kernel (CopyFileEx copies whole files by name), so every byte
// takes CopyData's ordinary path through its buffer.
std::uint64_t KernelCopy(File&, std::uint64_t, std::uint64_t size, File&, kuSite) { return size; }

}  // namespace platform
