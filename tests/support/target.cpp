/*
 * Answers what differs between the POSIX and Windows targets, so expectations elsewhere need no
 * platform branches of their own. The answers rest on one cached reading of ARKIV_TARGET, except
 * the check for kernel files, which probes the machine itself. An unknown platform name throws
 * from whichever function asks first.
 */
#include "support/target.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace target {

bool IsWindows() {
  // Read once, at the first call; later changes to the environment have no effect. If the lambda
  // throws, the static stays uninitialised and the next call tries again.
  static const bool windows = [] {
    const char* name = std::getenv("ARKIV_TARGET");
    if (name == nullptr || *name == '\0' || std::strcmp(name, "posix") == 0) return false;
    if (std::strcmp(name, "windows") == 0) return true;
    throw std::invalid_argument(std::string("ARKIV_TARGET must be posix or windows, not ") + name);
  }();
  return windows;
}

char PathSeparator() { return IsWindows() ? '\\' : '/'; }

// Returns a reference to one of its arguments, so a result picked from temporaries must be copied
// within the same full expression, as SystemText does by returning a string.
const std::string& Pick(const std::string& posix, const std::string& windows) {
  return IsWindows() ? windows : posix;
}

std::string Output(const std::string& expected) {
  if (!IsWindows()) return expected;
  std::string text;
  text.reserve(expected.size() + expected.size() / 16);
  for (char c : expected) {
    // "a\nb\n", four characters, becomes six.
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return text;
}

// The low eight bits of 0xC000013A are 0x3A, so Windows gives 58 for every signal; on POSIX,
// SIGINT (2) gives 130.
int InterruptedStatus(int signal) { return IsWindows() ? 0xC000013A & 0xFF : 128 + signal; }

std::string SystemText(SystemError error) {
  switch (error) {
    case SystemError::kNoSuchFile:
      return Pick("No such file or directory", "File not found");
    case SystemError::kNoSuchDirectory:
      return Pick("No such file or directory", "Path not found");
    case SystemError::kNoSpace:
      return Pick("No space left on device", "Disk full");
  }
  return {};
}

std::string Lacks(Feature feature) {
  // Asked before the platform check because the answer depends on the machine running the tests,
  // whichever the target. The first path that cannot be read is the one named.
  if (feature == Feature::kKernelFiles) {
    for (const char* path : {"/proc/version", "/sys/devices/system/cpu/online"}) {
      if (::access(path, R_OK) != 0) return std::string("no ") + path + " to read here";
    }
    return {};
  }
  if (!IsWindows()) return {};
  switch (feature) {
    case Feature::kSymbolicLinks:
      return "arkiv.exe under wine sees a Linux symbolic link as the file it leads to";
    case Feature::kPermissionBits:
      return "Windows files have no POSIX permission bits";
    case Feature::kTerminationSignals:
      return "on Windows only Ctrl-C (SIGINT under wine) reaches arkiv's cleanup";
    case Feature::kDeviceFiles:
      return "arkiv.exe under wine has no /dev/null, /dev/zero or /dev/full";
    case Feature::kReplaceOpenFiles:
      return "Windows does not rename over a file that is open";
    case Feature::kControlCharactersInNames:
      return "Windows file names cannot hold control characters";
    case Feature::kKernelFiles:
      break;
    case Feature::kNoOutputStreams:
      return "under wine, arkiv.exe started without standard output and error is ended part way";
  }
  return {};
}

}  // namespace target
