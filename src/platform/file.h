#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kuException.h"

namespace platform {

class RemovedOnInterrupt;

// Which file a path or an open file is: equal identities are the same file,
// whatever path, link or handle led to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file that `path` leads to (links followed), or nothing
// when the path names no file.
std::optional<FileIdentity> IdentityOf(const char* path);

// Whether two paths lead to the same file: by identity when both exist, and
// by where they point when neither does (so "b.hf" and "./b.hf" match
// before either is created). A path that exists and one that does not never
// match.
bool SameFile(const char* first, const char* second);

// What a path leads to, links followed: nothing (or nothing that can be
// looked at), a regular file, or anything else: a directory, a device, a
// FIFO.
enum class FileKind { kNone, kRegular, kOther };
FileKind KindOf(const char* path);

// Whether `path` leads to a directory (links followed).
bool IsDirectory(const char* path);

// Whether `path` names a descriptor that this process holds already, by a
// name the system gives it: /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N (also through links), on Windows the console (CON,
// CONOUT$). Opening such a name anew would start at the file's beginning,
// not where the descriptor is.
bool NamesDescriptor(const char* path);

// Where a file lies: the identity of its directory and its final name.
struct NameLocation {
  FileIdentity directory;
  std::string name;
  // Whether `name` inside the directory with identity `directory` is this
  // place, names compared as the platform compares them (on Windows
  // whatever their letters' case).
  bool Is(const FileIdentity& directory, std::string_view name) const;
};
// Where `path` lies once the symbolic links in its last component are
// followed; nothing when its directory cannot be looked at.
std::optional<NameLocation> LocationOf(const char* path);

// `path` made absolute against the current directory, without following
// links, so that it still names the same file after the process has left
// that directory. A path that is absolute already, or one that cannot be
// made so, comes back as it is.
std::string AbsolutePath(const char* path);

// The first `size` bytes of the file at `path`: fewer when it is shorter,
// none when it cannot be opened or read. Never raises.
std::string ReadStart(const char* path, std::size_t size);

// An open file in binary mode, owned: the destructor closes it without
// checking. A file that was written must be closed with Close(), which
// reports a failure to store the data as a write error.
//
// Operations that raise take a kuSite defaulted to the caller's statement, so
// error reports name the action that asked. Opening for reading raises
// kueFileNotFound; opening or creating for writing, writing, syncing and
// closing raise kueWriteFile. Reads return how many bytes arrived; the
// caller decides what a short read means, and ReadFailure() words it. Every
// error raised carries a detail line naming the path the file was opened by
// and the system's reason.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static File OpenRead(const char* path, kuSite where = kuSite::Here());
  // Creates the file, or truncates it when it exists.
  static File OpenWrite(const char* path, kuSite where = kuSite::Here());
  // How OpenOutput treats what already exists at its path.
  enum class Links {
    // A name the user gave: written wherever its links lead.
    kFollow,
    // A name arkiv made inside a directory: a symbolic link there, a file
    // with other names too (hard links), or anything that is not a regular
    // file (a FIFO, a device, a socket: never opened) is removed and a new
    // file created in its place, so nothing a link leads to, and no reader
    // of a FIFO, is ever handed the data.
    kReplace,
  };
  struct Output;
  // Opens `path` to be written from its start: a new file when nothing is
  // there (one request to the directory), otherwise what is there, under
  // `links`. An existing file is not truncated yet, so that the caller can
  // first look at which file it is; Truncate() then drops its content.
  // With kFollow, a name of a descriptor that the process holds
  // (NamesDescriptor) gets a second handle to that descriptor, which writes
  // where it stands (appending, if it appends) and is never truncated.
  // A new file is listed on `unfinished`, when one is given, in the same
  // step that creates it, so that an interrupt never finds it unlisted.
  // Raises kueWriteFile.
  static Output OpenOutput(const char* path, Links links, kuSite where = kuSite::Here(),
                           RemovedOnInterrupt* unfinished = nullptr);
  // Drops the content of a regular file; a device or a pipe has none.
  void Truncate(kuSite where = kuSite::Here());

  // Creates the file; fails when anything exists at `path`. `permissions`
  // are the permission bits the new file gets (before the process's mask).
  // Returns an unopened File when the path already exists, and raises
  // kueWriteFile for any other failure.
  static File CreateExclusive(const char* path, unsigned permissions,
                              kuSite where = kuSite::Here());
  // Creates a lock file as CreateExclusive does, holding an OS lock on it
  // from before any other process can see it at `path`: the file is made
  // as "<path>.new", locked, and only then linked to `path`, which fails
  // when anything is there; it is never renamed there, which would replace
  // another run's lock file. The lock lasts while this File or a Duplicate()
  // of it is open, so a lock file that nobody holds was left by a run that
  // has ended. kOwnName creates it at `path` and locks it then, for a
  // directory where the second name could not be removed again (POSIX
  // only; Windows always takes the second name).
  enum class LockNaming { kSecondName, kOwnName };
  static File CreateLocked(const char* path, unsigned permissions, kuSite where = kuSite::Here(),
                           LockNaming naming = LockNaming::kSecondName);

  // What is at a lock file's path, as TryLock() finds it: nothing; something
  // that is no regular file (a directory, a link, a FIFO); a regular file
  // whose lock nobody holds (now held by the caller); one that a running
  // process holds; or a file that could not be opened or locked.
  enum class LockState { kAbsent, kNotRegular, kFree, kHeld, kUnknown };
  // Opens the regular file at `path` for reading, never through a link and
  // never waiting for a FIFO's writer, and takes its OS lock without
  // waiting: shared, to look (lookers never keep each other out), or
  // exclusive, to act on it. With kFree, `holder` holds the lock until it is
  // closed. Never raises but for the path's copy (kueOutOfMemory).
  static LockState TryLock(const char* path, bool exclusive, File& holder);
  // The process's standard output, for bytes to be written as they are
  // (never translated, also on Windows), through a handle of its own:
  // closing it leaves the standard output stream open. The C library's
  // stream must have been flushed first. Raises kueWriteFile when standard
  // output is not open.
  static File StandardOutput(kuSite where = kuSite::Here());
  // Standard input, to read to its end, under the name "standard input".
  // One that was closed when the program started raises kueFileNotFound:
  // it is not an empty input, and whatever descriptor or handle took its
  // place since is no input of the user's.
  static File StandardInput(kuSite where = kuSite::Here());

  bool IsOpen() const { return handle_ != kNoHandle; }
  // The path the file was opened by, as the caller gave it.
  const std::string& Path() const { return path_; }

  // Sequential read from the current position: fills `size` bytes unless the
  // file ends or a read fails first. Returns the bytes read.
  std::size_t Read(void* buffer, std::size_t size);
  // Appends everything from the current position to the end of the file to
  // `text`. Returns false when a read fails (such as on a directory), which
  // ReadFailure() then words; `text` holds what arrived before.
  bool ReadToEnd(std::string& text);
  // One read of at most `size` bytes at the current position, for data of
  // unknown length: returns the bytes read, 0 at the end of the data, and -1
  // when the read fails (the system's error left for LastError()).
  std::int64_t ReadSome(void* buffer, std::size_t size);
  // Read at an absolute position, leaving the current position alone.
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  // Whether the last Read or ReadAt ended early because a read failed, not
  // because the data ended.
  bool LastReadFailed() const { return readError_ != 0; }
  // The detail line for `size` bytes at `offset` that could not all be
  // read: the system's reason when the last read failed, otherwise how long
  // the file is, or, when its size says the range is there, where the last
  // read found its data ending.
  std::string ReadFailure(std::uint64_t offset, std::uint64_t size) const;
  // The detail line of a failed write or close, with the system's reason
  // for the last failed call: "cannot write <path>: ...", and for standard
  // output "cannot write to standard output: ...", as main words it.
  std::string WriteFailure() const;
  // Writes all `size` bytes at the current position.
  void Write(const void* buffer, std::size_t size, kuSite where = kuSite::Here());
  // Whether the last write that failed met a pipe whose reader has gone,
  // one that wanted only the start of the data (as `head` does).
  bool ReaderGone() const;

  // Length of a regular file; kUnknownSize for anything else (a device, a
  // pipe), whose end is found only by reading.
  static constexpr std::uint64_t kUnknownSize = UINT64_MAX;
  std::uint64_t Size() const;
  // The length of the regular file at `path`, found without opening it (a
  // FIFO would wait for a writer); kUnknownSize for anything else, and when
  // there is nothing at `path`.
  static std::uint64_t SizeAt(const char* path);
  std::uint64_t Position() const;
  FileIdentity Identity() const;

  // Forces written data to the storage device.
  void Sync(kuSite where = kuSite::Here());
  // For a file that will be synced once it is complete: from now on its data
  // is handed to the storage device while it is written, a few MiB at a
  // time, so the device works while the rest is copied and Sync() waits
  // only for the last part. Never fails; where the platform cannot start
  // writing early, Sync() does it all.
  void WriteBehind() { writeBehind_.on = true; }
  // For a file whose start must survive a power cut before anything shared
  // into it does (a lock file, which recovery tells by its first bytes):
  // the first time blocks are shared into it, what was written before is
  // synced first (BufferedWriter). Once only.
  void SyncBeforeSharing() { syncBeforeSharing_ = true; }
  // Whether that sync is still due; answers true once.
  bool TakeSyncBeforeSharing() noexcept { return std::exchange(syncBeforeSharing_, false); }
  // For the platform layer's writes: `size` more bytes went into the file at
  // its position.
  void Wrote(std::size_t size) noexcept;
  // Closes the file, reporting a failure as kueWriteFile.
  void Close(kuSite where = kuSite::Here());

  // A second handle to the same open file, which stays usable after this one
  // is closed; an unopened File when the system refuses one.
  File Duplicate(kuSite where = kuSite::Here()) const;

  // The operating system's handle, for the platform layer's own use.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  File(std::intptr_t handle, std::string&& path) noexcept
      : handle_(handle), path_(std::move(path)) {}
  // A copy of `path` for a file about to be opened, taken first so that
  // nothing is left open when there is no room for it (kueOutOfMemory).
  static std::string PathCopy(const char* path, kuSite where);
  // The loop of Read and ReadAt: at `*offset` when it is given, else at the
  // current position.
  std::size_t ReadInto(void* buffer, std::size_t size, const std::uint64_t* offset);
  std::intptr_t handle_ = kNoHandle;
  std::string path_;
  int readError_ = 0;  // what the last read failed with (LastError()); 0 when it ended or succeeded
  // Where the data ended, when the last read at an absolute position met its
  // end before it had all it asked for; kUnknownSize otherwise.
  std::uint64_t dataEnd_ = kUnknownSize;
  int writeError_ = 0;  // what the last failed write failed with (LastError())
  struct WriteBehindState {
    bool on = false;
    std::uint64_t unstarted = 0;    // bytes written since writing to the device was last started
    std::uint64_t startedUpTo = 0;  // where that last start ended
  };
  WriteBehindState writeBehind_;
  bool syncBeforeSharing_ = false;
};

struct File::Output {
  File file;
  bool existed;  // false when OpenOutput created the file
  // Which file was opened, when it existed (learnt on the way, so a caller
  // comparing it with another file asks the system no more).
  FileIdentity identity;
  // A descriptor the process held already: written where it stands, never
  // truncated, removed or renamed over.
  bool held = false;
};

// Whether `path` leads to the file that standard output leads to (by
// identity, or on Windows both to the console), so that text printed there
// would land among the data written to `path`.
bool LeadsToStandardOutput(const char* path);

// The detail line for `size` bytes at `offset` of `path` that could not all
// be read because the content ends first: it holds `length` bytes
// (File::kUnknownSize: it is not a regular file). File::ReadFailure words a
// short read without a system error so; readers of content held elsewhere
// use it directly.
std::string ShortReadFailure(std::string_view path, std::uint64_t offset, std::uint64_t size,
                             std::uint64_t length) noexcept;

}  // namespace platform
