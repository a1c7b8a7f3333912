// The security descriptor of a file (its owner, group and access control
// list) carried to the new file that replaces it. A lock file gets the list
// that the directory hands every new file, and keeps it when it is renamed
// over the target, so a list set on the target itself would be lost.
#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/failure.h"
#include "platform/replace_native.h"
#include "platform/share_windows.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// The parts kept. The audit list needs a privilege that ordinary processes
// lack even to read it, and stays as the directory gives it.
constexpr SECURITY_INFORMATION kParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A file's owner, group and access control list, pointers into the one
// block the system allocated for them.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (block_ != nullptr) ::LocalFree(block_);
  }

  // Each answers ERROR_SUCCESS, or the error that kept the descriptor of
  // the file at `path` (or open as `file`) from being read.
  DWORD Read(const std::wstring& path) {
    return Parsed(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, kParts, &owner_, &group_,
                                          &list_, nullptr, &block_));
  }
  DWORD Read(HANDLE file) {
    return Parsed(::GetSecurityInfo(file, SE_FILE_OBJECT, kParts, &owner_, &group_, &list_, nullptr,
                                    &block_));
  }

  // Which of the parts differ from `other`'s; whether a list inherits from
  // the directory is part of it.
  SECURITY_INFORMATION Differences(const Descriptor& other) const {
    SECURITY_INFORMATION parts = 0;
    if (!SameSid(owner_, other.owner_)) parts |= OWNER_SECURITY_INFORMATION;
    if (!SameSid(group_, other.group_)) parts |= GROUP_SECURITY_INFORMATION;
    if (protected_ != other.protected_ || !SameList(list_, other.list_)) {
      parts |= DACL_SECURITY_INFORMATION;
    }
    return parts;
  }

  // Gives `file` the `parts` of this descriptor as they are, inherited
  // entries and protection included: for a file beside the target, which
  // inherits from the same directory, that is what the system would work
  // out. (SetSecurityInfo would work it out anew; under wine it also sets
  // permission bits that no list asked for.)
  DWORD ApplyTo(HANDLE file, SECURITY_INFORMATION parts) const {
    return ::SetKernelObjectSecurity(file, parts, block_) ? ERROR_SUCCESS : ::GetLastError();
  }

 private:
  DWORD Parsed(DWORD error) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (error == ERROR_SUCCESS && ::GetSecurityDescriptorControl(block_, &control, &revision)) {
      protected_ = (control & SE_DACL_PROTECTED) != 0;
    }
    return error;
  }
  static bool SameSid(PSID a, PSID b) {
    return a == nullptr || b == nullptr ? a == b : ::EqualSid(a, b) != 0;
  }
  // Entry by entry, in order: the order of an access control list decides.
  static bool SameList(const ACL* a, const ACL* b) {
    if (a == nullptr || b == nullptr) return a == b;  // no list: everyone may do anything
    return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
  }

  PSECURITY_DESCRIPTOR block_ = nullptr;
  PSID owner_ = nullptr;
  PSID group_ = nullptr;
  PACL list_ = nullptr;
  bool protected_ = false;
};

// A file system that keeps no security descriptors (FAT) answers so.
bool HasNone(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// A second handle on the open file `file`, which may change its descriptor;
// with the right to name its owner where the directory's list grants it.
HANDLE DescriptorHandle(HANDLE file) {
  constexpr DWORD kAccess = READ_CONTROL | WRITE_DAC;
  const HANDLE handle = ::ReOpenFile(file, kAccess | WRITE_OWNER, kShareAll, 0);
  return handle != INVALID_HANDLE_VALUE ? handle : ::ReOpenFile(file, kAccess, kShareAll, 0);
}

[[noreturn]] void Refuse(const char* doing, const std::string& target, DWORD error, kuSite where) {
  throw kueWriteFile(where, Failure(doing, target, ErrorText(static_cast<int>(error))));
}

}  // namespace

void KeepSecurityDescriptor(const std::string& target, std::intptr_t lock, kuSite where) {
  Descriptor wanted;
  DWORD error = wanted.Read(Widen(target));
  // A target gone meanwhile has nothing to keep: the rename creates it.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || HasNone(error)) return;
  if (error != ERROR_SUCCESS)
    Refuse("cannot read the access control list of", target, error, where);

  const Handle file(DescriptorHandle(reinterpret_cast<HANDLE>(lock)));
  if (!file.IsOpen())
    Refuse("cannot keep the access control list of", target, ::GetLastError(), where);
  Descriptor present;
  error = present.Read(file.Get());
  if (HasNone(error)) return;
  if (error != ERROR_SUCCESS)
    Refuse("cannot keep the access control list of", target, error, where);

  // Only what differs is set: a target with the list that every new file
  // there gets, which is most, costs no call that could fail.
  SECURITY_INFORMATION parts = wanted.Differences(present);
  if (parts == 0) return;
  error = wanted.ApplyTo(file.Get(), parts);
  // Naming another owner takes the privilege to restore files, and a group
  // may be refused as well: the new file then belongs to the process, as on
  // POSIX, and keeps the list without them.
  for (SECURITY_INFORMATION part : {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION}) {
    if (error == ERROR_SUCCESS || (parts & part) == 0) continue;
    parts &= ~part;
    error = parts == 0 ? ERROR_SUCCESS : wanted.ApplyTo(file.Get(), parts);
  }
  // A list that could not be kept may have kept out whom the directory's
  // list lets in: the rewrite stops here, the lock file goes and the target
  // stays as it is.
  if (error != ERROR_SUCCESS)
    Refuse("cannot keep the access control list of", target, error, where);
}

}  // namespace platform
