#pragma once

// The platform the arkiv binary under test was built for, and everything in
// the command-line expectations that this platform decides. Cases state what
// holds everywhere; what differs between platforms is answered here and
// nowhere else.
//
// The environment variable ARKIV_TARGET names the platform: "windows" when
// the binary is arkiv.exe run through a launcher (scripts/test.sh runs the
// command-line suites so under wine); unset or "posix" for the native build.
// The test program itself always runs natively.

#include <string>

namespace target {

bool IsWindows();

// The separator that names inside a directory get from arkiv: '\\' on
// Windows, '/' on POSIX. Only this character counts as already ending a
// directory text.
char PathSeparator();

// `posix` or `windows`, whichever holds for the target; for expectations
// spelled out per platform (such as the table of output names).
const std::string& Pick(const std::string& posix, const std::string& windows);

// What arkiv writes to standard output or standard error for the text
// `expected`, written with "\n" line ends. On Windows both are text streams,
// which end every line with "\r\n".
std::string Output(const std::string& expected);

// The exit status of a run that `signal` ended through arkiv's cleanup: 128
// plus the signal on POSIX, as a shell shows it. On Windows arkiv.exe ends
// with STATUS_CONTROL_C_EXIT (0xC000013A) whatever the console event, and
// the launcher passes on its low eight bits.
int InterruptedStatus(int signal);

// Errors whose system text ends the standard error line of a failure.
enum class SystemError { kNoSuchFile, kNoSuchDirectory, kNoSpace };

// The operating system's text for `error`, as arkiv prints it: strerror's
// on POSIX; on Windows the system message without its full stop, in the
// words of wine, under which the Windows leg runs (Windows itself says "The
// system cannot find the file specified" where wine says "File not found").
std::string SystemText(SystemError error);

// What some cases need of the platform, and of the way its binary runs here.
enum class Feature {
  // arkiv sees the test's symbolic links as links: a target that is a link is
  // replaced through it. Not for arkiv.exe under wine, to which a Linux
  // symbolic link looks like the file it leads to (file identity still
  // matches, hard links too).
  kSymbolicLinks,
  // Files carry POSIX permission bits that arkiv copies from a target it
  // replaces. Windows has only a read-only attribute.
  kPermissionBits,
  // SIGTERM and SIGHUP end arkiv through its cleanup. SIGINT does on every
  // platform: under wine it arrives as the console's Ctrl-C. Windows has no
  // other signals; wine ends the process on them without cleanup.
  kTerminationSignals,
  // arkiv opens the devices /dev/null, /dev/zero and /dev/full, and the
  // names of its own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N),
  // by those names. Under wine they are not files at all.
  kDeviceFiles,
  // A file that arkiv holds open can be replaced by renaming another over
  // it. Windows refuses as long as any handle to the file is open.
  kReplaceOpenFiles,
  // File names may hold control characters such as a line break or a tab.
  // Windows refuses them in names, with a reason of its own.
  kControlCharactersInNames,
  // The Linux kernel's own files /proc/version (size 0) and
  // /sys/devices/system/cpu/online (size 4096), whose content is neither,
  // are there to be read.
  kKernelFiles,
  // arkiv starts with standard output and standard error both closed and
  // runs to its end. Under wine the loader then ends arkiv.exe part way,
  // with status 0 and its lock files left, whichever build it is.
  kNoOutputStreams,
};

// Empty when the target has `feature`; otherwise why a case that needs it
// does not apply.
std::string Lacks(Feature feature);

}  // namespace target
