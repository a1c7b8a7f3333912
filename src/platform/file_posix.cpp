#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "platform/file.h"
#include "platform/file_native.h"
#include "platform/output.h"
#include "platform/replace.h"

namespace platform {
namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Where a path that names no file yet points: symbolic links followed, even
// dangling ones, then its directory resolved and its last component added.
// A directory that does not resolve leaves the path as it is.
std::string Location(const char* path) {
  std::string text = FollowLinks(path);
  const std::string::size_type slash = text.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : text.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  // Resolved into a buffer of our own: nothing to free if building the
  // result runs out of memory.
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) == nullptr) return text;
  return std::string(resolved) + "/" + name;
}

// Takes the name `path` away from whatever it names; one already gone is
// no failure.
void RemoveName(const char* path, kuSite where) {
  if (::unlink(path) != 0 && errno != ENOENT) {
    throw kueWriteFile(where, Failure("cannot remove", path));
  }
}

// Whether `path` itself (a link not followed) is something other than a
// regular file or a directory: a FIFO, a device, a socket.
bool NotRegularNorDirectory(const char* path) {
  struct stat info {};
  return ::lstat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) &&
         !S_ISLNK(info.st_mode);
}

// Whether `directory`, resolved, is the system's directory of this
// process's own descriptors: /proc/<pid>/fd (where /proc/self/fd, /dev/fd
// and /dev/stdout lead on Linux), or a /dev/fd of its own elsewhere.
bool IsOwnDescriptorDirectory(const std::string& directory) {
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) == nullptr) return false;
  const std::string pid = std::to_string(::getpid());
  const std::string_view found = resolved;
  return found == "/proc/" + pid + "/fd" || found == "/proc/" + pid + "/task/" + pid + "/fd" ||
         found == "/dev/fd";
}

// The descriptor that `path` names in that directory, links in its last
// component followed until one is reached (but not the descriptor's own
// entry, which leads to whatever file it has open); -1 for any other path.
int DescriptorNamed(const char* path) {
  std::string text(path);
  for (int hop = 0; hop < 40; ++hop) {
    const std::string::size_type slash = text.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(text)
                                      : std::string_view(text).substr(slash + 1);
    const bool number = !name.empty() && name.size() <= 9 &&
                        name.find_first_not_of("0123456789") == std::string_view::npos;
    if (number && IsOwnDescriptorDirectory(
                      slash == std::string::npos ? std::string(".") : text.substr(0, slash + 1))) {
      return std::atoi(std::string(name).c_str());
    }
    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return -1;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(text.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return -1;
    const std::string next(target, static_cast<std::size_t>(length));
    if (next.front() == '/' || slash == std::string::npos) {
      text = next;
    } else {
      text.resize(slash + 1);
      text += next;
    }
  }
  return -1;
}

FileIdentity IdentityFrom(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// How often OpenOutput tries to put a new file in place of a link before it
// gives up: each try loses only to another process that puts something there
// meanwhile.
constexpr int kOutputTries = 4;

}  // namespace

std::string FollowLinks(const char* path) {
  std::string text(path);
  // As many links as the system itself follows before it gives up.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(text.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) break;
    const std::string next(target, static_cast<std::size_t>(length));
    const std::string::size_type slash = text.rfind('/');
    if (next.front() == '/' || slash == std::string::npos) {
      text = next;
    } else {
      text.resize(slash + 1);
      text += next;
    }
  }
  return text;
}

std::optional<FileIdentity> IdentityOf(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

FileKind KindOf(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return FileKind::kNone;
  return S_ISREG(info.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

bool IsDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool NamesDescriptor(const char* path) { return DescriptorNamed(path) >= 0; }

std::optional<NameLocation> LocationOf(const char* path) {
  std::string text = FollowLinks(path);
  const std::string::size_type slash = text.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : text.substr(0, slash + 1);
  const std::optional<FileIdentity> identity = IdentityOf(directory.c_str());
  if (!identity) return std::nullopt;
  if (slash != std::string::npos) text.erase(0, slash + 1);
  return NameLocation{*identity, std::move(text)};
}

bool NameLocation::Is(const FileIdentity& otherDirectory, std::string_view otherName) const {
  return directory == otherDirectory && name == otherName;
}

bool LeadsToStandardOutput(const char* path) {
  struct stat output {};
  struct stat info {};
  return ::fstat(OriginalStandardOutput(), &output) == 0 && ::stat(path, &info) == 0 &&
         IdentityFrom(output) == IdentityFrom(info);
}

std::string AbsolutePath(const char* path) {
  if (path[0] == '/') return path;
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return path;
  return std::string(directory) + "/" + path;
}

std::string ReadStart(const char* path, std::size_t size) {
  // Without waiting: a FIFO with no writer must not hold the run up.
  const int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return {};
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes.data() + done, size - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

bool SameLocation(const char* first, const char* second) {
  return Location(first) == Location(second);
}

void ReleaseHandle(std::intptr_t handle) noexcept { ::close(Fd(handle)); }

File File::OpenRead(const char* path, kuSite where) {
  std::string name = PathCopy(path, where);
  const int fd = OpenRetrying(path, O_RDONLY, 0);
  if (fd < 0) throw kueFileNotFound(where, Failure("cannot open", path));
  return File(fd, std::move(name));
}

File File::OpenWrite(const char* path, kuSite where) {
  std::string name = PathCopy(path, where);
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) throw kueWriteFile(where, Failure("cannot create", path));
  return File(fd, std::move(name));
}

File::Output File::OpenOutput(const char* path, Links links, kuSite where,
                              RemovedOnInterrupt* unfinished) {
  if (links == Links::kFollow) {
    if (int held = DescriptorNamed(path); held >= 0) {
      std::string name = PathCopy(path, where);
      if (held == STDOUT_FILENO) held = OriginalStandardOutput();
      const int fd = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) throw kueWriteFile(where, Failure("cannot write", path));
      File file(fd, std::move(name));
      struct stat info {};
      if (::fstat(fd, &info) != 0) throw kueWriteFile(where, Failure("cannot write", path));
      return {std::move(file), true, IdentityFrom(info), true};
    }
  }
  for (int attempt = 0; attempt < kOutputTries; ++attempt) {
    std::string name = PathCopy(path, where);
    int fd = -1;
    {
      std::optional<RemovedOnInterrupt::Creating> creating;
      if (unfinished != nullptr) creating.emplace();
      fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0 && unfinished != nullptr) unfinished->List(name);
    }
    if (fd >= 0) return {File(fd, std::move(name)), false, {}};
    if (errno != EEXIST) throw kueWriteFile(where, Failure("cannot create", path));
    const bool replace = links == Links::kReplace;
    // A FIFO, a device or a socket at a name arkiv made is never opened:
    // opening a FIFO waits for a reader, and writing would hand the data to
    // whoever reads it, or to the device. It goes, as a link does. (A
    // directory stays, and fails to open below.)
    if (replace && NotRegularNorDirectory(path)) {
      RemoveName(path, where);
      continue;
    }
    // O_NOFOLLOW refuses a symbolic link in the last place of the path with
    // ELOOP, so it is never opened, and never written through, here; and
    // O_NONBLOCK makes a FIFO put there since the look above fail at once
    // (ENXIO) when nothing reads it, rather than wait.
    fd =
        OpenRetrying(path, replace ? O_WRONLY | O_NOFOLLOW | O_NONBLOCK : O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      if ((errno != ELOOP && errno != ENXIO) || !replace) {
        throw kueWriteFile(where, Failure("cannot create", path));
      }
      RemoveName(path, where);
      continue;
    }
    File file(fd, std::move(name));
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw kueWriteFile(where, Failure("cannot create", path));
    if (replace && !S_ISDIR(info.st_mode) && (info.st_nlink > 1 || !S_ISREG(info.st_mode))) {
      file = File();
      RemoveName(path, where);
      continue;
    }
    if (replace && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      throw kueWriteFile(where, Failure("cannot create", path));
    }
    return {std::move(file), true, IdentityFrom(info)};
  }
  throw kueWriteFile(where,
                     Failure("cannot create", path, "something else keeps taking its place"));
}

void File::Truncate(kuSite where) {
  // A device or a pipe refuses with EINVAL: it has no content to drop.
  if (::ftruncate(Fd(handle_), 0) != 0 && errno != EINVAL) {
    throw kueWriteFile(where, Failure("cannot truncate", path_));
  }
}

File File::CreateExclusive(const char* path, unsigned permissions, kuSite where) {
  std::string name = PathCopy(path, where);
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(permissions));
  if (fd < 0) {
    if (errno == EEXIST) return File();
    throw kueWriteFile(where, Failure("cannot create", path));
  }
  return File(fd, std::move(name));
}

namespace {
// Taken before main runs: once the program has begun, a closed descriptor 0
// may have been handed to the next file opened.
const bool standardInputOpenAtStart = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
}  // namespace

File File::StandardInput(kuSite where) {
  std::string name = PathCopy("standard input", where);
  if (!standardInputOpenAtStart) {
    throw kueFileNotFound(where, Failure("cannot read", name, "it is closed"));
  }
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw kueFileNotFound(where, Failure("cannot read", name));
  return File(fd, std::move(name));
}

File File::StandardOutput(kuSite where) {
  std::string name = PathCopy("standard output", where);
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw kueWriteFile(where, Failure("cannot open", name));
  return File(fd, std::move(name));
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  return ReadInto(buffer, size, &offset);
}

std::int64_t ReadOnce(std::intptr_t handle, void* buffer, std::size_t size,
                      const std::uint64_t* offset, int& error) {
  for (;;) {
    const ssize_t got = offset != nullptr
                            ? ::pread(Fd(handle), buffer, size, static_cast<off_t>(*offset))
                            : ::read(Fd(handle), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

void File::Write(const void* buffer, std::size_t size, kuSite where) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t put = ::write(Fd(handle_), bytes, size);
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
      Wrote(static_cast<std::size_t>(put));
    } else if (put == 0 || errno != EINTR) {
      writeError_ = put == 0 ? 0 : errno;
      throw kueWriteFile(where, WriteFailure());
    }
  }
}

bool File::ReaderGone() const { return writeError_ == EPIPE; }

std::uint64_t File::Size() const {
  struct stat info {};
  if (::fstat(Fd(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return kUnknownSize;
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t File::SizeAt(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return kUnknownSize;
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t File::Position() const {
  const off_t position = ::lseek(Fd(handle_), 0, SEEK_CUR);
  return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

FileIdentity File::Identity() const {
  struct stat info {};
  if (::fstat(Fd(handle_), &info) != 0) return {};
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

File File::Duplicate(kuSite where) const {
  std::string name = PathCopy(path_.c_str(), where);
  const int fd = ::fcntl(Fd(handle_), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? File() : File(fd, std::move(name));
}

void File::Sync(kuSite where) {
  if (::fsync(Fd(handle_)) != 0) throw kueWriteFile(where, Failure("cannot sync", path_));
}

void File::Close(kuSite where) {
  if (!IsOpen()) return;
  const int fd = Fd(std::exchange(handle_, kNoHandle));
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) throw kueWriteFile(where, WriteFailure());
}

std::int64_t File::ReadSome(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(Fd(handle_), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

File File::CreateLocked(const char* path, unsigned permissions, kuSite where, LockNaming naming) {
  std::string name = PathCopy(path, where);
  const auto mode = static_cast<mode_t>(permissions);
  if (naming == LockNaming::kOwnName) {
    File file = CreateExclusive(path, permissions, where);
    if (file.IsOpen() && ::flock(static_cast<int>(file.NativeHandle()), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::unlink(path);
      throw kueWriteFile(where, Failure("cannot lock", path, ErrorText(error)));
    }
    return file;
  }
  // Named first as "<path>.new": between its creation and its lock, only
  // that name shows it unlocked, never the lock file's own. (An unnamed
  // file linked in through /proc would need no second name, but only on
  // Linux, and tools that follow a run's files by name cannot see it; the
  // same route serves every system.)
  const std::string fresh = name + ".new";
  int fd = -1;
  // Another run holds the second name only for the few steps until its
  // lock file has its name: a second name that stays is a leftover.
  for (int attempt = 0; attempt < 50; ++attempt) {
    fd = OpenRetrying(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0 || errno != EEXIST) break;
    if (::access(path, F_OK) == 0) return File();  // the lock file itself keeps this run out
    const struct timespec pause { 0, 2'000'000 };
    ::nanosleep(&pause, nullptr);
  }
  if (fd < 0) {
    const int error = errno;
    if (::access(path, F_OK) == 0) return File();
    throw kueWriteFile(where, Failure("cannot create", path, ErrorText(error)));
  }
  File file(fd, std::move(name));
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool linked = locked && ::link(fresh.c_str(), path) == 0;
  const int error = errno;
  ::unlink(fresh.c_str());
  if (linked) return file;
  if (locked && error == EEXIST) return File();
  throw kueWriteFile(where,
                     Failure(locked ? "cannot create" : "cannot lock", path, ErrorText(error)));
}

File::LockState File::TryLock(const char* path, bool exclusive, File& holder) {
  std::string name = PathCopy(path, kuSite::Here());
  const int fd = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == ENOENT) return LockState::kAbsent;
    return errno == ELOOP ? LockState::kNotRegular : LockState::kUnknown;
  }
  File file(fd, std::move(name));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return LockState::kUnknown;
  if (!S_ISREG(info.st_mode)) return LockState::kNotRegular;
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? LockState::kHeld : LockState::kUnknown;
  }
  holder = std::move(file);
  return LockState::kFree;
}

}  // namespace platform
