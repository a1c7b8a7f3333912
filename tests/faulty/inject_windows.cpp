// The security descriptor calls of arkiv's Windows platform layer, made to
// fail on demand.
//
// This file is linked only into the Windows build's `arkiv_faulty.exe`, a
// test build of the program. arkiv's objects reach a system function
// through its import slot, `__imp_<name>`, which the import library would
// fill; this file defines the slots of the calls below itself, so the
// linker takes them from here and every call arrives at a function of this
// file, which hands it on to the system's own. The shipped program has no
// hook at all.
//
// ARKIV_FAULT="<kind>:<k>[:<error>]" makes the k-th call of that kind
// (counted from 1) fail with the given Windows error code (default 5,
// ERROR_ACCESS_DENIED), and every other one succeed; several, separated by
// commas, fail several calls. The kinds:
//   attrread  GetNamedSecurityInfoW, which reads a target's descriptor
//   attr      SetKernelObjectSecurity, which gives a lock file its parts
#include <windows.h>

#include <aclapi.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum Kind { kAttrRead, kAttr, kKinds };
constexpr std::array<std::string_view, kKinds> kNames = {"attrread", "attr"};

struct Fault {
  Kind kind;
  unsigned long call;
  DWORD error;
};
constexpr std::size_t kMaxFaults = 8;

struct Plan {
  std::array<Fault, kMaxFaults> faults{};
  std::size_t count = 0;
  std::array<unsigned long, kKinds> calls{};
};

Plan& ThePlan() {
  static Plan plan = [] {
    Plan parsed;
    const char* text = std::getenv("ARKIV_FAULT");
    while (text != nullptr && *text != '\0' && parsed.count < kMaxFaults) {
      const char* colon = std::strchr(text, ':');
      if (colon == nullptr) break;
      const std::string_view name(text, static_cast<std::size_t>(colon - text));
      char* end = nullptr;
      const unsigned long call = std::strtoul(colon + 1, &end, 10);
      DWORD error = ERROR_ACCESS_DENIED;
      if (*end == ':') error = static_cast<DWORD>(std::strtoul(end + 1, &end, 10));
      for (int kind = 0; kind < kKinds; ++kind) {
        if (kNames[static_cast<std::size_t>(kind)] == name) {
          parsed.faults[parsed.count++] = {static_cast<Kind>(kind), call, error};
        }
      }
      text = *end == ',' ? end + 1 : end;
    }
    return parsed;
  }();
  return plan;
}

// The error this call of `kind` is to fail with, or ERROR_SUCCESS.
DWORD Injected(Kind kind) {
  Plan& plan = ThePlan();
  const unsigned long call = ++plan.calls[kind];
  for (std::size_t i = 0; i < plan.count; ++i) {
    if (plan.faults[i].kind == kind && plan.faults[i].call == call) return plan.faults[i].error;
  }
  return ERROR_SUCCESS;
}

template <typename Function>
Function* Real(const char* name) {
  HMODULE module = ::GetModuleHandleW(L"advapi32.dll");
  if (module == nullptr) module = ::LoadLibraryW(L"advapi32.dll");
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

DWORD WINAPI FaultyGetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type,
                                         SECURITY_INFORMATION parts, PSID* owner, PSID* group,
                                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (const DWORD error = Injected(kAttrRead); error != ERROR_SUCCESS) return error;
  static auto* const real = Real<decltype(::GetNamedSecurityInfoW)>("GetNamedSecurityInfoW");
  return real(name, type, parts, owner, group, dacl, sacl, descriptor);
}

BOOL WINAPI FaultySetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION parts,
                                          PSECURITY_DESCRIPTOR descriptor) {
  if (const DWORD error = Injected(kAttr); error != ERROR_SUCCESS) {
    ::SetLastError(error);
    return FALSE;
  }
  static auto* const real = Real<decltype(::SetKernelObjectSecurity)>("SetKernelObjectSecurity");
  return real(handle, parts, descriptor);
}

}  // namespace

// The import slots that arkiv's calls read, under the names the linker
// gives them.
extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier)
decltype(&::GetNamedSecurityInfoW) __imp_GetNamedSecurityInfoW = FaultyGetNamedSecurityInfoW;
// NOLINTNEXTLINE(bugprone-reserved-identifier)
decltype(&::SetKernelObjectSecurity) __imp_SetKernelObjectSecurity = FaultySetKernelObjectSecurity;
}
