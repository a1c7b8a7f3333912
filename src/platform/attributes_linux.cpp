// Extended attributes, the access control list among them, carried from a
// file to the new file that replaces it.
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/replace_native.h"

namespace platform {
namespace {

// The attributes in which file systems keep an access control list. Without
// them the new file would fall back to its permission bits, which may let in
// whom the list kept out (an owning group the list gives no access).
bool IsAccessList(std::string_view name) {
  return name == "system.posix_acl_access" || name == "system.posix_acl_default" ||
         name == "system.nfs4_acl" || name == "system.richacl";
}

// Fills `into` by `call(buffer, size)`, which answers as listxattr and
// getxattr do: asked with size 0 for the size, then for the bytes, again if
// they grew in between. The system bounds both (64 KiB). False when a call
// fails, with errno set.
template <typename Call>
bool Fetch(std::vector<char>& into, const Call& call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return false;
    into.resize(static_cast<std::size_t>(size));
    const ssize_t got = call(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Gives `fd` the attribute `name` of `target`, with `value` and `present`
// as room for the values. Returns 0 when it has it (or the target lost it
// meanwhile), otherwise the error that kept it from being copied.
int CopyAttribute(const std::string& target, int fd, const std::string& name,
                  std::vector<char>& value, std::vector<char>& present) {
  if (!Fetch(value, [&](char* buffer, std::size_t size) {
        return ::getxattr(target.c_str(), name.c_str(), buffer, size);
      })) {
    return errno == ENODATA ? 0 : errno;
  }
  // A value the new file has already (a label the system gives every new
  // file, say) needs no call that only root may make.
  const bool same = Fetch(present,
                          [&](char* buffer, std::size_t size) {
                            return ::fgetxattr(fd, name.c_str(), buffer, size);
                          }) &&
                    present == value;
  if (same || ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) return 0;
  return errno;
}

}  // namespace

void KeepExtendedAttributes(const std::string& target, int fd, kuSite where) {
  std::vector<char> names;
  if (!Fetch(names, [&](char* buffer, std::size_t size) {
        return ::listxattr(target.c_str(), buffer, size);
      })) {
    if (errno == ENOTSUP || errno == ENOSYS) return;  // a file system without them
    throw kueWriteFile(where, Failure("cannot read the extended attributes of", target));
  }
  std::vector<char> value;
  std::vector<char> present;
  std::string lost;
  int lostError = 0;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    const int error = CopyAttribute(target, fd, name, value, present);
    if (error == 0) continue;
    // A list that cannot be kept could widen access: the rewrite stops
    // here, the lock file goes and the target stays as it is. Any other
    // attribute (a security label only root may set, say) is only a label:
    // the rewrite goes on without it, and says so.
    if (IsAccessList(name)) {
      throw kueWriteFile(
          where, Failure("cannot keep the access control list of", target, ErrorText(error)));
    }
    if (lostError == 0) lostError = error;
    lost += (lost.empty() ? "" : ", ") + name;
  }
  if (lostError == 0) return;
  const bool several = lost.find(',') != std::string::npos;
  std::fprintf(
      stderr, "arkiv: %s; the new %s goes without %s\n",
      Failure(Joined({"cannot keep the extended attribute", several ? "s " : " ", lost, " of"}),
              target, ErrorText(lostError))
          .c_str(),
      target.c_str(), several ? "them" : "it");
}

}  // namespace platform
