// The recorder of the test build (record.h): the events of a clean run, for
// the crash-state tests to replay.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "faulty/real.h"
#include "faulty/record.h"

namespace faulty {
namespace {

// An unset variable and a log that cannot be opened both give -1, which Recording() takes as
// recording being off. O_TRUNC empties the log at each process's first use; O_CLOEXEC keeps the
// descriptor out of programs that are executed later.
int OpenLog() {
  const char* path = std::getenv("ARKIV_RECORD");
  if (path == nullptr) return -1;
  return __real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

// The static opens the log once, on the first call, and holds the descriptor for the rest of the
// process. Opening again would truncate what is already recorded.
int LogFd() {
  static const int fd = OpenLog();
  return fd;
}

// Short writes are continued until the whole line is out. A failed write drops the rest without
// telling the caller, so recording never changes the result of the call it describes.
void Emit(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = __real_write(LogFd(), text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

// Two lowercase digits a byte, high half first: "a\n" becomes "610a". No bytes become "-", so that
// the field is never empty in a line split at spaces.
std::string Hex(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  text.reserve(size * 2 + 1);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return size == 0 ? "-" : text;
}

// Device and inode stay the same through a rename and across hard links, so events under different
// names can be matched to one file.
std::string FileOf(const struct stat& info) {
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// What `fd` is: 'f' a regular file, 'd' a directory, 0 anything else.
char KindOf(int fd, std::string* file) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 0;
  // Filled in whenever fstat succeeds, even if the kind turns out to be 0; callers must check the
  // kind first.
  if (file != nullptr) *file = FileOf(info);
  if (S_ISREG(info.st_mode)) return 'f';
  return S_ISDIR(info.st_mode) ? 'd' : 0;
}

std::string PathOfFd(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  return length < 0 ? "?" : std::string(path, static_cast<std::size_t>(length));
}

// Standard output through a line-buffered stream of its own, which records
// every complete line it passes on.
ssize_t WriteStandardOutput(void* pending, const char* data, size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = __real_write(STDOUT_FILENO, data + done, size - done);
    if (wrote < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(wrote);
  }
  // An unfinished line waits here for the next call: "ab" and then "c\nd" record "abc\n" and leave
  // "d" pending.
  auto& line = *static_cast<std::string*>(pending);
  for (std::size_t i = 0; i < size; ++i) {
    line += data[i];
    if (data[i] != '\n') continue;
    Emit("stdout line " + Hex(line.data(), line.size()));
    line.clear();
  }
  return static_cast<ssize_t>(size);
}

// As a constructor this runs before main, so what main prints through stdout already passes the
// recorder. `pending` is static because the stream keeps its address after this function returns.
__attribute__((constructor)) void RecordStandardOutput() {
  if (!Recording()) return;
  static std::string pending;
  cookie_io_functions_t functions{};
  functions.write = WriteStandardOutput;
  FILE* stream = ::fopencookie(&pending, "w", functions);
  if (stream == nullptr) return;
  std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  stdout = stream;
}

}  // namespace

// The first call opens the log, through LogFd.
bool Recording() { return LogFd() >= 0; }

Name NameBefore(int dir, const char* path) {
  Name name;
  if (!Recording()) return name;
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    const std::string base = dir != AT_FDCWD                        ? PathOfFd(dir)
                             : ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd)
                                                                    : std::string(".");
    full = base + "/" + full;
  }
  // Only the directory is resolved, since rename and unlink act on a final link itself. In /w,
  // with d a link to /e, "d/a" becomes "/w/d/a" and then "/e/a".
  const std::string::size_type slash = full.rfind('/');
  std::string directory = full.substr(0, slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) != nullptr) directory = resolved;
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  name.path = directory + "/" + full.substr(slash + 1);
  struct stat info {};
  // lstat, for the same reason, identifies a link and not its target.
  if (::lstat(name.path.c_str(), &info) == 0) name.file = FileOf(info);
  return name;
}

void RecordOpen(const char* call, int fd, int flags, bool existed) {
  if (!Recording() || fd < 0) return;
  std::string file;
  if (KindOf(fd, &file) != 'f') return;
  // O_CREAT alone does not prove creation, hence `existed`. A new file opened with O_TRUNC too
  // gets only the create event, being empty already.
  if (!existed && (flags & O_CREAT) != 0) {
    Emit(std::string(call) + " create " + file + " " + PathOfFd(fd));
  } else if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) {
    Emit(std::string(call) + " truncate " + file + " 0");
  }
}

// Must be asked before the write moves the position. RecordData ignores the -1 given here.
off_t PositionOf(int fd) {
  if (!Recording() || KindOf(fd, nullptr) != 'f') return -1;
  return ::lseek(fd, 0, SEEK_CUR);
}

void RecordData(const char* call, int fd, off_t offset, const void* data, ssize_t size) {
  std::string file;
  if (!Recording() || size <= 0 || offset < 0 || KindOf(fd, &file) != 'f') return;
  std::string bytes;
  if (data == nullptr) {
    // The descriptor may be open for writing only: read through another.
    const int reader = __real_open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
    if (reader < 0) return;
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = __real_pread(reader, bytes.data(), bytes.size(), offset);
    __real_close(reader);
    // A short or failed read-back shrinks the record to the bytes obtained.
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    data = bytes.data();
    size = static_cast<ssize_t>(bytes.size());
  }
  Emit(std::string(call) + " data " + file + " " + std::to_string(offset) + " " +
       Hex(data, static_cast<std::size_t>(size)));
}

void RecordTruncate(const char* call, int fd, off_t size) {
  std::string file;
  if (!Recording() || KindOf(fd, &file) != 'f') return;
  Emit(std::string(call) + " truncate " + file + " " + std::to_string(size));
}

void RecordSync(const char* call, int fd) {
  std::string file;
  if (!Recording()) return;
  // A directory is recorded by path because its sync concerns the names in it.
  const char kind = KindOf(fd, &file);
  if (kind == 'f') Emit(std::string(call) + " sync " + file);
  if (kind == 'd') Emit(std::string(call) + " dirsync " + PathOfFd(fd));
}

void RecordWriteback(const char* call, int fd) {
  std::string file;
  if (Recording() && KindOf(fd, &file) == 'f') Emit(std::string(call) + " writeback " + file);
}

void RecordAttr(const char* call, int fd) {
  std::string file;
  if (Recording() && KindOf(fd, &file) == 'f') Emit(std::string(call) + " attr " + file);
}

// `from.file` was looked up before the call; afterwards `to.path` names that file.
void RecordRename(const char* call, const Name& from, const Name& to) {
  if (Recording())
    Emit(std::string(call) + " rename " + from.path + " " + to.path + " " + from.file);
}

void RecordLink(const char* call, const Name& from, const Name& to) {
  if (Recording()) Emit(std::string(call) + " link " + from.path + " " + to.path + " " + from.file);
}

void RecordUnlink(const char* call, const Name& name) {
  if (Recording()) Emit(std::string(call) + " unlink " + name.path + " " + name.file);
}

}  // namespace faulty
