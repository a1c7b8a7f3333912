// The system calls of arkiv's platform layer, made to fail on demand.
//
// This file is linked only into `arkiv_faulty`, a test build of the program:
// the linker redirects every call that arkiv's own objects make to these
// functions (`--wrap=<name>`: a call to `write` reaches `__wrap_write`, and
// `__real_write` is the C library's), so the shipped program has no hook at
// all. Calls that the C library makes on its own behalf (printf's writes to
// standard output) are not redirected.
//
// ARKIV_FAULT="<kind>:<k>[:<errno>]" makes the k-th operation of that kind
// (counted from 1) fail with the given error number, and every other one
// succeed; several, separated by commas, fail several calls. The kinds:
//   open     open, openat
//   read     read, pread
//   write    write, pwrite, and the kernel copies (copy_file_range, splice,
//            sendfile), which write the destination; a buffered writer's
//            flush is a write at this level
//   sync     fsync, fdatasync of anything but a directory
//   dirsync  fsync of a directory
//   writeback  sync_file_range, which starts writing data to the device early
//   close    close
//   rename   rename, renameat, renameat2
//   link     link, linkat
//   attr     fchmod, fchown, fsetxattr
// The errno defaults to ENOSPC for write and EIO otherwise. An errno of 0
// makes a read or a write come up short instead: it moves half of what was
// asked (a one-byte call passes whole). A failed close still closes the
// descriptor, as the system does.
//
// ARKIV_RECORD=<path> records every call that changes a file (record.h);
// unlink, ftruncate and FICLONERANGE are wrapped for it, never failed.
//
// ARKIV_RAISE="<kind>:<k>:<signal>" raises the signal just before the k-th
// operation of that kind (counted as ARKIV_FAULT counts), as if it had
// arrived then: a signal that arkiv holds back meanwhile takes effect when
// it lets it.
//
// ARKIV_EMULATE_CLONE=1 makes FICLONERANGE succeed on any file system, by
// copying the range, so that the crash-state tests see the calls of a run
// that shares blocks where their scratch directory shares none.
//
// ARKIV_FAULT_COUNTS=<path> writes, when the run ends normally, one line
// "<kind> <count>" per kind, so a test knows how many operations a clean run
// makes and where to inject.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "faulty/real.h"
#include "faulty/record.h"

namespace {

enum Kind {
  kOpen,
  kRead,
  kWrite,
  kSync,
  kDirSync,
  kWriteback,
  kClose,
  kRename,
  kLink,
  kAttr,
  kKinds
};
constexpr std::array<const char*, kKinds> kKindNames = {
    "open", "read", "write", "sync", "dirsync", "writeback", "close", "rename", "link", "attr"};

// One call to fail: the `target`-th of its kind, with `error`.
struct Fault {
  int kind = -1;
  long target = 0;
  int error = 0;
};

struct Plan {
  static constexpr std::size_t kMaxFaults = 8;
  std::array<Fault, kMaxFaults> faults{};
  std::size_t faultCount = 0;
  Fault raise{};  // ARKIV_RAISE, its error the signal
  std::array<long, kKinds> counts{};
  const char* countsPath = nullptr;
};

void WriteCounts();

// Reads one "<kind>:<k>[:<errno>]" from `text`; returns where it ended.
const char* ParseFault(const char* text, Fault& fault) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return text + std::strlen(text);
  const std::string_view name(text, static_cast<std::size_t>(colon - text));
  for (int kind = 0; kind < kKinds; ++kind) {
    if (name == kKindNames[static_cast<std::size_t>(kind)]) fault.kind = kind;
  }
  char* end = nullptr;
  fault.target = std::strtol(colon + 1, &end, 10);
  fault.error = fault.kind == kWrite ? ENOSPC : EIO;
  if (*end == ':') fault.error = static_cast<int>(std::strtol(end + 1, &end, 10));
  return end;
}

Plan& ThePlan() {
  static Plan plan = [] {
    Plan parsed;
    parsed.countsPath = std::getenv("ARKIV_FAULT_COUNTS");
    if (parsed.countsPath != nullptr) std::atexit(WriteCounts);
    const char* text = std::getenv("ARKIV_FAULT");
    while (text != nullptr && *text != '\0' && parsed.faultCount < Plan::kMaxFaults) {
      text = ParseFault(text, parsed.faults[parsed.faultCount++]);
      if (*text == ',') ++text;
    }
    if (const char* raise = std::getenv("ARKIV_RAISE")) ParseFault(raise, parsed.raise);
    return parsed;
  }();
  return plan;
}

void WriteCounts() {
  const Plan& plan = ThePlan();
  std::FILE* file = std::fopen(plan.countsPath, "w");
  if (file == nullptr) return;
  for (int kind = 0; kind < kKinds; ++kind) {
    std::fprintf(file, "%s %ld\n", kKindNames[static_cast<std::size_t>(kind)],
                 plan.counts[static_cast<std::size_t>(kind)]);
  }
  std::fclose(file);
}

// Counts one operation of `kind`; the fault planned for it, if any.
const Fault* Count(Kind kind) {
  Plan& plan = ThePlan();
  const long number = ++plan.counts[static_cast<std::size_t>(kind)];
  if (plan.raise.kind == kind && plan.raise.target == number) ::raise(plan.raise.error);
  for (std::size_t i = 0; i < plan.faultCount; ++i) {
    const Fault& fault = plan.faults[i];
    if (fault.kind == kind && fault.target == number) return &fault;
  }
  return nullptr;
}

// Counts one operation of `kind`; true when it is to fail, with errno set.
bool Fails(Kind kind) {
  const Fault* fault = Count(kind);
  if (fault == nullptr || fault->error == 0) return false;
  errno = fault->error;
  return true;
}

// Counts one read or write of `size` bytes: -1 when it is to fail, with
// errno set; otherwise how many bytes it may move.
ssize_t Allowed(Kind kind, size_t size) {
  const Fault* fault = Count(kind);
  if (fault == nullptr) return static_cast<ssize_t>(size);
  if (fault->error != 0) {
    errno = fault->error;
    return -1;
  }
  return static_cast<ssize_t>(size > 1 ? size / 2 : size);
}

bool IsDirectory(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether a create finds a file in its way, as open itself would (through
// a link); asked only while recording.
bool ExistedBefore(int dir, const char* path, int flags) {
  struct stat info {};
  return faulty::Recording() && (flags & O_CREAT) != 0 && ::fstatat(dir, path, &info, 0) == 0;
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// A rename or a link that may fail on demand, recorded when it succeeds.
template <typename Call>
int Renaming(const char* call, int fromDir, const char* from, int toDir, const char* to,
             Call real) {
  if (Fails(kRename)) return -1;
  const faulty::Name source = faulty::NameBefore(fromDir, from);
  const faulty::Name target = faulty::NameBefore(toDir, to);
  if (real() != 0) return -1;
  faulty::RecordRename(call, source, target);
  return 0;
}

template <typename Call>
int Linking(const char* call, int fromDir, const char* from, int toDir, const char* to, Call real) {
  if (Fails(kLink)) return -1;
  const faulty::Name source = faulty::NameBefore(fromDir, from);
  const faulty::Name target = faulty::NameBefore(toDir, to);
  if (real() != 0) return -1;
  faulty::RecordLink(call, source, target);
  return 0;
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (Fails(kOpen)) return -1;
  const bool existed = ExistedBefore(AT_FDCWD, path, flags);
  const int fd = __real_open(path, flags, mode);
  faulty::RecordOpen("open", fd, flags, existed);
  return fd;
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (Fails(kOpen)) return -1;
  const bool existed = ExistedBefore(dir, path, flags);
  const int fd = __real_openat(dir, path, flags, mode);
  faulty::RecordOpen("openat", fd, flags, existed);
  return fd;
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  const ssize_t allowed = Allowed(kRead, size);
  return allowed < 0 ? -1 : __real_read(fd, buffer, static_cast<size_t>(allowed));
}

ssize_t __wrap_pread(int fd, void* buffer, size_t size, off_t offset) {
  const ssize_t allowed = Allowed(kRead, size);
  return allowed < 0 ? -1 : __real_pread(fd, buffer, static_cast<size_t>(allowed), offset);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
  const ssize_t allowed = Allowed(kWrite, size);
  if (allowed < 0) return -1;
  const off_t at = faulty::PositionOf(fd);
  const ssize_t wrote = __real_write(fd, buffer, static_cast<size_t>(allowed));
  faulty::RecordData("write", fd, at, buffer, wrote);
  return wrote;
}

ssize_t __wrap_pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  const ssize_t allowed = Allowed(kWrite, size);
  if (allowed < 0) return -1;
  const ssize_t wrote = __real_pwrite(fd, buffer, static_cast<size_t>(allowed), offset);
  faulty::RecordData("pwrite", fd, offset, buffer, wrote);
  return wrote;
}

ssize_t __wrap_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size,
                               unsigned flags) {
  if (Fails(kWrite)) return -1;
  const off_t at = outOffset != nullptr ? *outOffset : faulty::PositionOf(out);
  const ssize_t copied = __real_copy_file_range(in, inOffset, out, outOffset, size, flags);
  faulty::RecordData("copy_file_range", out, at, nullptr, copied);
  return copied;
}

ssize_t __wrap_splice(int in, off_t* inOffset, int out, off_t* outOffset, size_t size,
                      unsigned flags) {
  if (Fails(kWrite)) return -1;
  const off_t at = outOffset != nullptr ? *outOffset : faulty::PositionOf(out);
  const ssize_t moved = __real_splice(in, inOffset, out, outOffset, size, flags);
  faulty::RecordData("splice", out, at, nullptr, moved);
  return moved;
}

ssize_t __wrap_sendfile(int out, int in, off_t* offset, size_t size) {
  if (Fails(kWrite)) return -1;
  const off_t at = faulty::PositionOf(out);
  const ssize_t sent = __real_sendfile(out, in, offset, size);
  faulty::RecordData("sendfile", out, at, nullptr, sent);
  return sent;
}

int __wrap_fsync(int fd) {
  if (Fails(IsDirectory(fd) ? kDirSync : kSync) || __real_fsync(fd) != 0) return -1;
  faulty::RecordSync("fsync", fd);
  return 0;
}

int __wrap_fdatasync(int fd) {
  if (Fails(IsDirectory(fd) ? kDirSync : kSync) || __real_fdatasync(fd) != 0) return -1;
  faulty::RecordSync("fdatasync", fd);
  return 0;
}

int __wrap_sync_file_range(int fd, off_t offset, off_t size, unsigned flags) {
  if (Fails(kWriteback) || __real_sync_file_range(fd, offset, size, flags) != 0) return -1;
  faulty::RecordWriteback("sync_file_range", fd);
  return 0;
}

int __wrap_ftruncate(int fd, off_t size) {
  if (__real_ftruncate(fd, size) != 0) return -1;
  faulty::RecordTruncate("ftruncate", fd, size);
  return 0;
}

namespace {

// FICLONERANGE's effect, the range copied; its refusal of a range that
// does not start on a block boundary of both files, as the file systems
// that share blocks refuse it.
int EmulateClone(int fd, const file_clone_range* range) {
  constexpr std::uint64_t kBlock = 4096;
  if (range->src_offset % kBlock != 0 || range->dest_offset % kBlock != 0) {
    errno = EINVAL;
    return -1;
  }
  char buffer[1 << 16];
  std::uint64_t done = 0;
  while (done < range->src_length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, range->src_length - done));
    const ssize_t got = __real_pread(static_cast<int>(range->src_fd), buffer, want,
                                     static_cast<off_t>(range->src_offset + done));
    if (got <= 0 || __real_pwrite(fd, buffer, static_cast<std::size_t>(got),
                                  static_cast<off_t>(range->dest_offset + done)) != got) {
      errno = EIO;
      return -1;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return 0;
}

}  // namespace

// Every ioctl arkiv makes takes one pointer, or nothing.
int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const int result = request == FICLONERANGE && std::getenv("ARKIV_EMULATE_CLONE") != nullptr
                         ? EmulateClone(fd, static_cast<const file_clone_range*>(argument))
                         : __real_ioctl(fd, request, argument);
  if (result == 0 && request == FICLONERANGE) {
    const auto* range = static_cast<const file_clone_range*>(argument);
    faulty::RecordData("ioctl", fd, static_cast<off_t>(range->dest_offset), nullptr,
                       static_cast<ssize_t>(range->src_length));
  }
  return result;
}

int __wrap_close(int fd) {
  const Fault* fault = Count(kClose);
  const int result = __real_close(fd);
  if (fault != nullptr && fault->error != 0) {
    errno = fault->error;
    return -1;
  }
  return result;
}

int __wrap_rename(const char* from, const char* to) {
  return Renaming("rename", AT_FDCWD, from, AT_FDCWD, to, [&] { return __real_rename(from, to); });
}

int __wrap_renameat(int fromDir, const char* from, int toDir, const char* to) {
  return Renaming("renameat", fromDir, from, toDir, to,
                  [&] { return __real_renameat(fromDir, from, toDir, to); });
}

int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return Renaming("renameat2", fromDir, from, toDir, to,
                  [&] { return __real_renameat2(fromDir, from, toDir, to, flags); });
}

int __wrap_link(const char* from, const char* to) {
  return Linking("link", AT_FDCWD, from, AT_FDCWD, to, [&] { return __real_link(from, to); });
}

int __wrap_linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return Linking("linkat", fromDir, from, toDir, to,
                 [&] { return __real_linkat(fromDir, from, toDir, to, flags); });
}

int __wrap_unlink(const char* path) {
  const faulty::Name name = faulty::NameBefore(AT_FDCWD, path);
  if (__real_unlink(path) != 0) return -1;
  faulty::RecordUnlink("unlink", name);
  return 0;
}

int __wrap_unlinkat(int dir, const char* path, int flags) {
  const faulty::Name name = faulty::NameBefore(dir, path);
  if (__real_unlinkat(dir, path, flags) != 0) return -1;
  faulty::RecordUnlink("unlinkat", name);
  return 0;
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (Fails(kAttr) || __real_fchmod(fd, mode) != 0) return -1;
  faulty::RecordAttr("fchmod", fd);
  return 0;
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  if (Fails(kAttr) || __real_fchown(fd, owner, group) != 0) return -1;
  faulty::RecordAttr("fchown", fd);
  return 0;
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (Fails(kAttr) || __real_fsetxattr(fd, name, value, size, flags) != 0) return -1;
  faulty::RecordAttr("fsetxattr", fd);
  return 0;
}

}  // extern "C"
