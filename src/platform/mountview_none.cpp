// A system, or a build, without FUSE: the command exists, and says that it
// cannot mount. ARKIV_SYSTEM_NAME is the system's name, given by the build.
#include "platform/mountview.h"

namespace platform {

std::string MountUnavailable() {
  return "mounting an archive is not available on " ARKIV_SYSTEM_NAME
         " (it needs FUSE, which arkiv uses on Linux); extract the entries with extractAllFiles "
         "instead";
}

// Nothing is known here; MountUnavailable() refuses before anything would
// be served.
std::optional<FileState> StateOf(const char*) { return std::nullopt; }
std::optional<FileState> StateOf(const File&) { return std::nullopt; }
MountedAt WhatIsMountedAt(const char*) { return MountedAt::kNothing; }

// Never made: MountUnavailable() refuses first.
class MountServer {};

Mount::Mount(const std::string&, const std::shared_ptr<const ViewVersion>&, kuSite where) {
  throw kueInvalidParam(where, MountUnavailable());
}
Mount::~Mount() = default;
void Mount::Detach() {}
void Mount::Serve(const std::function<std::shared_ptr<const ViewVersion>()>&,
                  std::chrono::milliseconds) {}
void Mount::Log(std::string_view) {}

}  // namespace platform
