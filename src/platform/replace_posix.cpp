#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/failure.h"
#include "platform/file_native.h"
#include "platform/replace.h"
#include "platform/replace_native.h"

namespace platform {
namespace {

// Lock files to remove if the process is interrupted. The handler may only
// use async-signal-safe calls, so the paths live in fixed arrays.
constexpr int kCleanupSlots = 8;
struct CleanupSlot {
  volatile sig_atomic_t armed;
  char path[PATH_MAX];
};
std::array<CleanupSlot, kCleanupSlots> cleanupSlots{};

// A lock file that cannot be removed (its directory is append-only) is
// emptied instead: then it holds no pack that anyone could take for the new
// one of a run interrupted between its renames. Async-signal-safe.
void RemoveOrEmpty(const char* path) {
  if (::unlink(path) == 0 || errno == ENOENT) return;
  const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// SetInterruptNote()'s line, ready to be written as it is.
char interruptNote[2 * PATH_MAX];
volatile sig_atomic_t interruptNoteLength = 0;

// While a file is created and listed (RemovedOnInterrupt::Creating), an
// interrupt is only noted, and acted on once the file is listed.
volatile sig_atomic_t creating = 0;
volatile sig_atomic_t heldBack = 0;

// Newest first: a pair's pack file lock goes before its file map's, so a
// kill in the middle never leaves the pack file's alone, which would say
// that the file map had been replaced.
void RemoveLocksAndDie(int signal) {
  if (creating) {
    heldBack = signal;
    return;
  }
  for (int i = kCleanupSlots - 1; i >= 0; --i) {
    const CleanupSlot& slot = cleanupSlots[static_cast<std::size_t>(i)];
    if (slot.armed) RemoveOrEmpty(slot.path);
  }
  if (interruptNoteLength > 0) {
    const ssize_t ignored =
        ::write(STDERR_FILENO, interruptNote, static_cast<std::size_t>(interruptNoteLength));
    static_cast<void>(ignored);  // nothing more can be said
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The signals that end the process through the cleanup.
constexpr std::array<int, 4> kInterrupts = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that was ignored when the process started stays ignored: under
// nohup, or in a script's background job, the caller asked that a hang-up
// or a Ctrl-C not end the run.
void InstallHandlersOnce() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = RemoveLocksAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : kInterrupts) {
      struct sigaction before {};
      if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// Nesting depth of DeferInterrupts and the signal mask to restore when the
// outermost one ends. The program is single-threaded.
int deferDepth = 0;
sigset_t maskBeforeDefer;

int Arm(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    CleanupSlot& slot = cleanupSlots[static_cast<std::size_t>(i)];
    if (!slot.armed) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.armed = 1;
      return i;
    }
  }
  return -1;
}

// Gives the lock file the target's owner, group and exact permission bits
// (unaffected by the process's mask). Where the owner or group cannot be
// kept (only root may give a file away), the set-user-ID and set-group-ID
// bits are dropped rather than handed to the new owner; the group alone is
// still kept where it can be (a member of the group may give it its own
// file), so that the group's other members keep their access. The owner is
// set first: changing it clears those bits.
void KeepOwnerAndMode(int fd, const std::string& path, const struct stat& target, kuSite where) {
  mode_t mode = target.st_mode & 07777;
  struct stat created {};
  if (::fstat(fd, &created) != 0) throw kueWriteFile(where, Failure("cannot set up", path));
  if ((created.st_uid != target.st_uid || created.st_gid != target.st_gid) &&
      ::fchown(fd, target.st_uid, target.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // One who is not a member of the group either leaves the file in the
    // process's own group: nothing more can be kept.
    const bool groupKept =
        created.st_gid == target.st_gid || ::fchown(fd, static_cast<uid_t>(-1), target.st_gid) == 0;
    static_cast<void>(groupKept);
  }
  if (::fchmod(fd, mode) != 0) {
    throw kueWriteFile(where, Failure("cannot set the permissions of", path));
  }
}

// The directory that holds `path`, as a path of its own.
std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

// The file a path leads to: a symbolic link is followed to its destination
// (one that does not exist yet included, so that it is created through the
// link), any other path stays as the user gave it.
std::string ResolveLink(const char* path) {
  struct stat info {};
  if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
    // Into a buffer of our own, so a string that cannot be had leaks nothing.
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) return resolved;
    return FollowLinks(path);
  }
  return path;
}

void DisarmCleanup(int index) {
  if (index >= 0) cleanupSlots[static_cast<std::size_t>(index)].armed = 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

RemovedOnInterrupt::Creating::Creating() {
  InstallHandlersOnce();
  creating = 1;
}

RemovedOnInterrupt::Creating::~Creating() {
  creating = 0;
  if (const int signal = heldBack) {
    heldBack = 0;
    RemoveLocksAndDie(signal);
  }
}

void RemovedOnInterrupt::List(const std::string& path) {
  InstallHandlersOnce();
  Unlist();
  slot_ = Arm(path);
}

void RemovedOnInterrupt::Unlist() {
  DisarmCleanup(slot_);
  slot_ = -1;
}

DeferInterrupts::DeferInterrupts() {
  if (deferDepth++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterrupts) sigaddset(&set, signal);
  ::sigprocmask(SIG_BLOCK, &set, &maskBeforeDefer);
}

DeferInterrupts::~DeferInterrupts() {
  if (--deferDepth > 0) return;
  ::sigprocmask(SIG_SETMASK, &maskBeforeDefer, nullptr);
}

void SetInterruptNote(const std::string& text) noexcept {
  DeferInterrupts deferred;
  interruptNoteLength = 0;
  if (text.empty()) return;
  constexpr std::string_view kPrefix = "arkiv: ";
  const std::size_t length = std::min(text.size(), sizeof interruptNote - kPrefix.size() - 1);
  char* at = std::copy(kPrefix.begin(), kPrefix.end(), interruptNote);
  at = std::copy(text.data(), text.data() + length, at);
  *at++ = '\n';
  interruptNoteLength = static_cast<sig_atomic_t>(at - interruptNote);
}

ReplacementFile::~ReplacementFile() {
  DropOld();
  Discard();
}

void ReplacementFile::Discard() {
  if (!created_) return;
  DeferInterrupts deferred;
  output_ = File();
  RemoveOrEmpty(lock_.c_str());
  held_ = File();  // only once the name is gone, so nobody finds it unheld
  DisarmCleanup(slot_);
  created_ = false;
}

void ReplacementFile::CheckWritable(kuSite where) const {
  const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw kueWriteFile(where, Failure("cannot write", target_));
  }
  ::close(fd);
}

const char* ReplacementFile::RenameObstacle() const {
  struct stat target {};
  if (::stat(target_.c_str(), &target) != 0) return nullptr;  // the rename creates it
  struct stat directory {};
  if (::stat(DirectoryOf(target_).c_str(), &directory) != 0) return nullptr;
  // A file mounted over, even from the same file system, cannot be renamed
  // over; one from another file system shows by its device.
  if (target.st_dev != directory.st_dev || IsMountRoot(target_)) return "it is a mount point";
  struct stat lock {};
  if (::stat(lock_.c_str(), &lock) == 0 && lock.st_dev != target.st_dev) {
    return "its lock file lies on another file system";
  }
  // Files can be created in an append-only directory, lock files included,
  // but none can be renamed over or removed: found before the first rename,
  // which would otherwise replace the map and then fail on the pack.
  if (IsAppendOnlyDirectory(DirectoryOf(target_))) {
    return "its directory is append-only or immutable, so files there can be added but not "
           "replaced";
  }
  const uid_t user = ::geteuid();
  if ((directory.st_mode & S_ISVTX) != 0 && user != 0 && user != target.st_uid &&
      user != directory.st_uid) {
    return "it belongs to another user, in a directory where only a file's owner may replace it";
  }
  return nullptr;
}

bool ReplacementFile::KeepOld() {
  const std::string& old = OldPath();
  if (::link(target_.c_str(), old.c_str()) == 0) {
    old_ = Old::kLinked;
  } else if (errno == EEXIST) {
    return false;
  } else if (errno == ENOENT && ::access(target_.c_str(), F_OK) != 0) {
    old_ = Old::kAbsent;
  } else {
    old_ = Old::kUnavailable;  // a file system without hard links, say
  }
  return true;
}

void ReplacementFile::DropOld() {
  if (old_ == Old::kLinked) ::unlink(OldPath().c_str());
  old_ = Old::kNone;
}

bool ReplacementFile::Create(kuSite where) {
  InstallHandlersOnce();
  struct stat info {};
  const bool targetExists = ::stat(target_.c_str(), &info) == 0;

  DeferInterrupts deferred;
  // A new target gets the bits any new file gets (0666 less the process's
  // mask); an existing one keeps its own.
  // In an append-only directory the second name that a lock file has while
  // it is made would stay beside it; such a run stops before its renames.
  const File::LockNaming naming = IsAppendOnlyDirectory(DirectoryOf(lock_))
                                      ? File::LockNaming::kOwnName
                                      : File::LockNaming::kSecondName;
  File file = File::CreateLocked(lock_.c_str(), targetExists ? 0600 : 0666, where, naming);
  if (!file.IsOpen()) return false;
  created_ = true;
  slot_ = Arm(lock_);
  output_ = std::move(file);
  held_ = output_.Duplicate(where);
  if (!held_.IsOpen()) throw kueWriteFile(where, Failure("cannot keep the lock of", lock_));
  output_.WriteBehind();        // Finish() syncs it
  output_.SyncBeforeSharing();  // recovery tells a lock file by its start
  if (targetExists) {
    const int fd = static_cast<int>(output_.NativeHandle());
    KeepOwnerAndMode(fd, lock_, info, where);
    KeepExtendedAttributes(target_, fd, where);
  }
  return true;
}

void SyncDirectoryOf(const std::string& path, kuSite where) {
  const std::string directory = DirectoryOf(path);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw kueWriteFile(where, Failure("cannot open the directory", directory));
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) {
    throw kueWriteFile(where, Failure("cannot sync the directory", directory, ErrorText(error)));
  }
}

}  // namespace platform
