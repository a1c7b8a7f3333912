#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "platform/file.h"
#include "platform/file_native.h"
#include "platform/replace.h"
#include "platform/share_windows.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// File keeps the handle as an integer; its "no handle" value, -1, is
// INVALID_HANDLE_VALUE.
HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// The longest single transfer; ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE OpenPath(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  const std::wstring widePath = Widen(path);
  return ::CreateFileW(widePath.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

// What a failed read leaves for ReadFailure(): reaching the end is no error.
int ReadErrorOf(DWORD error) { return error == ERROR_HANDLE_EOF ? 0 : static_cast<int>(error); }

std::uint64_t Join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, Join(info.nFileIndexHigh, info.nFileIndexLow)};
}

// Where a path that names no file yet points: the full path it stands for
// from the current directory, with "." and ".." worked out and slashes turned
// into backslashes. A path the call cannot expand stays as it is.
std::wstring Location(const char* path) {
  std::wstring widePath = Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(widePath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return widePath;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` is the room needed
  }
}

// Takes the name `widePath` away from the file it names. Windows keeps a
// deleted name in place until every handle to its file is closed (the pack
// being read may be that file) and lets nothing be created there meanwhile:
// the name is first moved aside to one of its own, which goes when the file
// is closed.
void RemoveName(const std::wstring& widePath, int attempt, const char* path, kuSite where) {
  const std::wstring aside = widePath + L".removed-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(attempt);
  if (!::MoveFileExW(widePath.c_str(), aside.c_str(), 0)) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return;  // gone already
    throw kueWriteFile(where, Failure("cannot remove", path));
  }
  ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only name cannot go
  ::DeleteFileW(aside.c_str());
}

// The final component of `path`, after its last separator.
std::wstring_view FinalName(std::wstring_view path) {
  const std::wstring_view::size_type separator = path.find_last_of(L"\\/:");
  return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

bool SameNameIgnoringCase(std::wstring_view first, std::wstring_view second) {
  return ::CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

// How often OpenOutput tries to put a new file in place of a link before it
// gives up: each try loses only to another process that puts something there
// meanwhile.
constexpr int kOutputTries = 4;

}  // namespace

std::optional<FileIdentity> IdentityOf(const char* path) {
  // No access asked for: only the file's attributes are read. Backup
  // semantics let the call open directories too.
  const HANDLE handle = OpenPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return IdentityFrom(info);
}

FileKind KindOf(const char* path) {
  const HANDLE handle = OpenPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return FileKind::kNone;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  const bool known = disk && ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return FileKind::kOther;  // a device (NUL, CON) or a pipe
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kOther
                                                                 : FileKind::kRegular;
}

bool NamesDescriptor(const char* path) {
  // The console's names, in any directory and any case (\\.\CON too).
  const std::wstring wide = Widen(path);
  const std::wstring_view name = FinalName(wide);
  return SameNameIgnoringCase(name, L"CON") || SameNameIgnoringCase(name, L"CONOUT$") ||
         SameNameIgnoringCase(name, L"CONIN$");
}

std::optional<NameLocation> LocationOf(const char* path) {
  const std::wstring full = Location(path);
  const std::wstring::size_type separator = full.find_last_of(L'\\');
  if (separator == std::wstring::npos) return std::nullopt;
  const std::optional<FileIdentity> identity =
      IdentityOf(Narrow(full.substr(0, separator + 1)).c_str());
  if (!identity) return std::nullopt;
  return NameLocation{*identity, Narrow(full.substr(separator + 1))};
}

bool NameLocation::Is(const FileIdentity& otherDirectory, std::string_view otherName) const {
  return directory == otherDirectory &&
         SameNameIgnoringCase(Widen(name.c_str()), Widen(std::string(otherName).c_str()));
}

bool LeadsToStandardOutput(const char* path) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(output);
  if (type == FILE_TYPE_CHAR) {
    // The console has no identity: a console name and standard output on
    // the console take text to the same window.
    DWORD mode = 0;
    return NamesDescriptor(path) && ::GetConsoleMode(output, &mode) != 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const std::optional<FileIdentity> identity = IdentityOf(path);
  return type == FILE_TYPE_DISK && identity && ::GetFileInformationByHandle(output, &info) != 0 &&
         IdentityFrom(info) == *identity;
}

bool IsDirectory(const char* path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string AbsolutePath(const char* path) {
  const std::wstring wide = Widen(path);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return Narrow(full);
}

std::string ReadStart(const char* path, std::size_t size) {
  const HANDLE handle = OpenPath(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    if (!::ReadFile(handle, bytes.data() + done, chunk, &got, nullptr) || got == 0) break;
    done += got;
  }
  ::CloseHandle(handle);
  bytes.resize(done);
  return bytes;
}

bool SameLocation(const char* first, const char* second) {
  // Windows file names match whatever their letters' case.
  const std::wstring firstLocation = Location(first);
  const std::wstring secondLocation = Location(second);
  return ::CompareStringOrdinal(firstLocation.c_str(), static_cast<int>(firstLocation.size()),
                                secondLocation.c_str(), static_cast<int>(secondLocation.size()),
                                TRUE) == CSTR_EQUAL;
}

void ReleaseHandle(std::intptr_t handle) noexcept { ::CloseHandle(Native(handle)); }

File File::OpenRead(const char* path, kuSite where) {
  std::string name = PathCopy(path, where);
  // Backup semantics open a directory too, as POSIX does: it then fails as
  // a file that cannot be read, not as one that does not exist.
  const HANDLE handle = OpenPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) throw kueFileNotFound(where, Failure("cannot open", path));
  return File(Stored(handle), std::move(name));
}

File File::OpenWrite(const char* path, kuSite where) {
  std::string name = PathCopy(path, where);
  const HANDLE handle = OpenPath(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) throw kueWriteFile(where, Failure("cannot create", path));
  return File(Stored(handle), std::move(name));
}

File::Output File::OpenOutput(const char* path, Links links, kuSite where,
                              RemovedOnInterrupt* unfinished) {
  const std::wstring widePath = Widen(path);
  if (links == Links::kFollow && NamesDescriptor(path)) {
    std::string name = PathCopy(path, where);
    const HANDLE handle = ::CreateFileW(widePath.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw kueWriteFile(where, Failure("cannot write", path));
    return {File(Stored(handle), std::move(name)), true, {}, true};
  }
  for (int attempt = 0; attempt < kOutputTries; ++attempt) {
    std::string name = PathCopy(path, where);
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
      std::optional<RemovedOnInterrupt::Creating> creating;
      if (unfinished != nullptr) creating.emplace();
      handle = ::CreateFileW(widePath.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      // A device (NUL) opens here too, and is never removed.
      if (handle != INVALID_HANDLE_VALUE && unfinished != nullptr &&
          ::GetFileType(handle) == FILE_TYPE_DISK) {
        unfinished->List(name);
      }
    }
    if (handle != INVALID_HANDLE_VALUE) return {File(Stored(handle), std::move(name)), false, {}};
    if (const DWORD error = ::GetLastError();
        error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw kueWriteFile(where, Failure("cannot create", path));
    }
    // With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link is opened itself,
    // never the file it leads to.
    const bool replace = links == Links::kReplace;
    handle = ::CreateFileW(widePath.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                           replace ? OPEN_EXISTING : OPEN_ALWAYS,
                           replace ? FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) continue;  // removed meanwhile
      throw kueWriteFile(where, Failure("cannot create", path));
    }
    File file(Stored(handle), std::move(name));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
      throw kueWriteFile(where, Failure("cannot create", path));
    }
    if (replace &&
        ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1)) {
      file = File();
      RemoveName(widePath, attempt, path, where);
      continue;
    }
    return {std::move(file), true, IdentityFrom(info)};
  }
  throw kueWriteFile(where,
                     Failure("cannot create", path, "something else keeps taking its place"));
}

void File::Truncate(kuSite where) {
  // The handle is at the start of the file: its end is put there. A device
  // or a pipe has no content to drop.
  const HANDLE handle = Native(handle_);
  if (::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
    throw kueWriteFile(where, Failure("cannot truncate", path_));
  }
}

// A handle of the system's, not a C library descriptor: nothing translates
// line ends on the way, whatever mode the C library's stream is in.
namespace {
// Taken before main runs, as the process was started.
bool InputHandleOpen() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  return input != nullptr && input != INVALID_HANDLE_VALUE;
}
const bool standardInputOpenAtStart = InputHandleOpen();
}  // namespace

File File::StandardInput(kuSite where) {
  std::string name = PathCopy("standard input", where);
  if (!standardInputOpenAtStart) {
    throw kueFileNotFound(where, Failure("cannot read", name, "it is closed"));
  }
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE own = nullptr;
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    throw kueFileNotFound(where, Failure("cannot read", name));
  }
  return File(Stored(own), std::move(name));
}

File File::StandardOutput(kuSite where) {
  std::string name = PathCopy("standard output", where);
  const auto output = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stdout)));
  HANDLE own = nullptr;
  if (output == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), output, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    throw kueWriteFile(where, Failure("cannot open", name));
  }
  return File(Stored(own), std::move(name));
}

File File::CreateExclusive(const char* path, unsigned permissions, kuSite where) {
  std::string name = PathCopy(path, where);
  // Windows keeps one permission bit of its own: read-only. The handle
  // returned may write either way; the attribute binds later openers.
  const DWORD attributes =
      (permissions & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  const HANDLE handle = OpenPath(path, GENERIC_WRITE, CREATE_NEW, attributes);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    // CREATE_NEW refuses an existing file with one error and an existing
    // directory with another; whatever the error, anything at the path means
    // "exists".
    if (::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return File();
    throw kueWriteFile(where, Failure("cannot create", path, ErrorText(error)));
  }
  return File(Stored(handle), std::move(name));
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  // A read at a given offset still moves the file pointer of a handle opened
  // for synchronous use; it is put back afterwards, so sequential reads carry
  // on where they were.
  const HANDLE handle = Native(handle_);
  LARGE_INTEGER saved{};
  const bool hasPosition = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &saved, FILE_CURRENT) != 0;
  const std::size_t done = ReadInto(buffer, size, &offset);
  if (hasPosition) ::SetFilePointerEx(handle, saved, nullptr, FILE_BEGIN);
  return done;
}

std::int64_t ReadOnce(std::intptr_t handle, void* buffer, std::size_t size,
                      const std::uint64_t* offset, int& error) {
  OVERLAPPED at{};
  if (offset != nullptr) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  const auto chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
  DWORD got = 0;
  // Reading at or past the end fails with ERROR_HANDLE_EOF: the file ended.
  if (!::ReadFile(Native(handle), buffer, chunk, &got, offset != nullptr ? &at : nullptr)) {
    error = ReadErrorOf(::GetLastError());
    return error == 0 ? 0 : -1;
  }
  return got;
}

void File::Write(const void* buffer, std::size_t size, kuSite where) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    DWORD put = 0;
    const BOOL wrote = ::WriteFile(Native(handle_), bytes, chunk, &put, nullptr);
    if (!wrote || put == 0) {
      writeError_ = wrote ? 0 : static_cast<int>(::GetLastError());
      throw kueWriteFile(where, WriteFailure());
    }
    bytes += put;
    size -= put;
    Wrote(put);
  }
}

// A pipe whose reader has gone, or is going: ERROR_NO_DATA (the pipe is
// being closed), ERROR_BROKEN_PIPE and ERROR_PIPE_NOT_CONNECTED.
bool File::ReaderGone() const {
  return writeError_ == ERROR_NO_DATA || writeError_ == ERROR_BROKEN_PIPE ||
         writeError_ == ERROR_PIPE_NOT_CONNECTED;
}

// Windows has no call that starts writing a range to the device without
// waiting for it: FlushFileBuffers at the end writes everything.
std::optional<std::uint64_t> StartWriteback(std::intptr_t, std::uint64_t) noexcept {
  return std::nullopt;
}

std::uint64_t File::Size() const {
  const HANDLE handle = Native(handle_);
  if (::GetFileType(handle) != FILE_TYPE_DISK) return kUnknownSize;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return kUnknownSize;
  }
  return Join(info.nFileSizeHigh, info.nFileSizeLow);
}

std::uint64_t File::SizeAt(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return kUnknownSize;
  }
  return Join(info.nFileSizeHigh, info.nFileSizeLow);
}

std::uint64_t File::Position() const {
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(Native(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) return 0;
  return static_cast<std::uint64_t>(position.QuadPart);
}

FileIdentity File::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(Native(handle_), &info)) return {};
  return IdentityFrom(info);
}

File File::Duplicate(kuSite where) const {
  std::string name = PathCopy(path_.c_str(), where);
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, Native(handle_), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return File();
  }
  return File(Stored(copy), std::move(name));
}

void File::Sync(kuSite where) {
  if (!::FlushFileBuffers(Native(handle_)))
    throw kueWriteFile(where, Failure("cannot sync", path_));
}

void File::Close(kuSite where) {
  if (!IsOpen()) return;
  if (!::CloseHandle(Native(std::exchange(handle_, kNoHandle)))) {
    throw kueWriteFile(where, WriteFailure());
  }
}

std::int64_t File::ReadSome(void* buffer, std::size_t size) {
  const auto chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
  DWORD got = 0;
  if (::ReadFile(Native(handle_), buffer, chunk, &got, nullptr)) return got;
  // A pipe whose writer has gone, like a file read to its end, has no more
  // data; anything else is a failed read.
  const DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

namespace {

// The byte that the OS lock of a lock file covers. Windows keeps others
// from reading a locked range, so it lies far beyond any data the file can
// hold: readers of a pack that was a lock file are never stopped by it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool LockByte(HANDLE handle, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return ::LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

}  // namespace

File File::CreateLocked(const char* path, unsigned permissions, kuSite where, LockNaming) {
  std::string name = PathCopy(path, where);
  // Named first as "<path>.new": between its creation and its lock, only
  // that name shows it unlocked, never the lock file's own. Made writable,
  // so that the second name can be removed; the read-only attribute comes
  // once the file has its one name.
  const std::string fresh = name + ".new";
  const std::wstring wideFresh = Widen(fresh);
  const std::wstring widePath = Widen(path);
  const HANDLE handle =
      OpenPath(fresh.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    // The second name stays while its creator holds the file open: a lock
    // file that is there is what keeps this run out.
    const int error = LastError();
    if (::GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES) return File();
    throw kueWriteFile(where, Failure("cannot create", path, ErrorText(error)));
  }
  File file(Stored(handle), std::move(name));
  const bool locked = LockByte(handle, LOCKFILE_EXCLUSIVE_LOCK);
  const bool linked = locked && ::CreateHardLinkW(widePath.c_str(), wideFresh.c_str(), nullptr);
  const int error = LastError();
  ::DeleteFileW(wideFresh.c_str());
  if (linked) {
    if ((permissions & 0222) == 0) ::SetFileAttributesW(widePath.c_str(), FILE_ATTRIBUTE_READONLY);
    return file;
  }
  if (locked && ::GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES) return File();
  throw kueWriteFile(where,
                     Failure(locked ? "cannot create" : "cannot lock", path, ErrorText(error)));
}

File::LockState File::TryLock(const char* path, bool exclusive, File& holder) {
  std::string name = PathCopy(path, kuSite::Here());
  const HANDLE handle = OpenPath(path, GENERIC_READ, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return LockState::kAbsent;
    return LockState::kUnknown;
  }
  File file(Stored(handle), std::move(name));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LockState::kUnknown;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return LockState::kNotRegular;
  }
  if (!LockByte(handle, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0)) {
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? LockState::kHeld : LockState::kUnknown;
  }
  holder = std::move(file);
  return LockState::kFree;
}

}  // namespace platform
