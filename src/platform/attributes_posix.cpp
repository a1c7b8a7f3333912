// Extended attributes on POSIX systems that offer no call for them: the new
// file has the permission bits, owner and group that Create gives it, and
// nothing more is carried over.
#include "platform/replace_native.h"

namespace platform {

void KeepExtendedAttributes(const std::string&, int, kuSite) {}

}  // namespace platform
