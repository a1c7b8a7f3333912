#include <windows.h>

#include <algorithm>
#include <array>
#include <new>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "platform/replace.h"
#include "platform/replace_native.h"
#include "platform/share_windows.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// Lock files to remove when the console asks the process to end: Ctrl-C,
// Ctrl-Break, its window closed. (Log-off and shutdown do not reach console
// handlers of a process that has user32 loaded, as arkiv has for its command
// line; lock files left then are found by the next run.) The console calls
// the handler on a thread of its own, so the list is guarded by a lock. The
// handler takes it and never gives it back: once it has removed the lock
// files, no rename can follow before the process ends. The lock is a
// critical section, which the thread that holds it may take again: a
// DeferInterrupts holds it around steps that take it themselves.
constexpr int kCleanupSlots = 8;
std::array<std::wstring, kCleanupSlots> cleanupSlots;  // an empty path is a free slot

CRITICAL_SECTION& CleanupLock() {
  struct Section {
    Section() { ::InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
  };
  static Section lock;
  return lock.section;
}

// Removes a lock file this process created. A read-only one (made for a
// read-only target) must lose the attribute before it can go. One that
// cannot be removed is emptied instead, so that it holds no pack that anyone
// could take for the new one of a run interrupted between its renames.
void RemoveLockFile(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                    TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

// SetInterruptNote()'s line, guarded by the cleanup lock.
std::array<char, 2 * MAX_PATH + 512> interruptNote;
DWORD interruptNoteLength = 0;

BOOL WINAPI RemoveLocksOnControl(DWORD) {
  ::EnterCriticalSection(&CleanupLock());
  // A lock file still open for writing goes once the process's handle is
  // closed: every handle is opened with kShareAll, which lets it be deleted.
  // Newest first: a pair's pack file lock goes before its file map's, so an
  // end in the middle never leaves the pack file's alone, which would say
  // that the file map had been replaced.
  for (int i = kCleanupSlots - 1; i >= 0; --i) {
    const std::wstring& path = cleanupSlots[static_cast<std::size_t>(i)];
    if (!path.empty()) RemoveLockFile(path);
  }
  if (interruptNoteLength > 0) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), interruptNote.data(), interruptNoteLength,
                &written, nullptr);
  }
  return FALSE;  // a handler called after this one ends the process
}

// Registered after the command line's handler, which ends the process, so
// this one runs first.
void InstallHandlerOnce() {
  static const bool installed = [] {
    CleanupLock();  // made before the handler can ask for it
    return ::SetConsoleCtrlHandler(RemoveLocksOnControl, TRUE) != 0;
  }();
  (void)installed;
}

// Holds the cleanup list for its lifetime, so the list and the file system
// never disagree when the console handler runs.
class CleanupGuard {
 public:
  CleanupGuard() { ::EnterCriticalSection(&CleanupLock()); }
  ~CleanupGuard() { ::LeaveCriticalSection(&CleanupLock()); }
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;
};

int Arm(std::wstring&& path) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    std::wstring& slot = cleanupSlots[static_cast<std::size_t>(i)];
    if (slot.empty()) {
      slot = std::move(path);
      return i;
    }
  }
  return -1;
}

}  // namespace

// The file a path leads to: a symbolic link is followed to its destination,
// any other path stays as the user gave it.
std::string ResolveLink(const char* path) {
  const std::wstring widePath = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  const HANDLE handle = ::CreateFileW(widePath.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleW(handle, resolved.data(),
                                         static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
    if (length < resolved.size()) break;
    resolved.resize(length);  // too small: `length` is the room needed
  }
  ::CloseHandle(handle);
  if (length == 0) return path;
  resolved.resize(length);
  // The answer comes as "\\?\C:\dir\file" or "\\?\UNC\server\share\file".
  std::wstring_view name = resolved;
  if (name.starts_with(L"\\\\?\\UNC\\")) {
    return "\\\\" + Narrow(name.substr(8));
  }
  if (name.starts_with(L"\\\\?\\")) name.remove_prefix(4);
  return Narrow(name);
}

void DisarmCleanup(int index) {
  if (index >= 0) cleanupSlots[static_cast<std::size_t>(index)].clear();
}

// The console's handler waits for the cleanup list's lock, which an
// uncontended critical section takes without a call to the system.
RemovedOnInterrupt::Creating::Creating() {
  InstallHandlerOnce();
  ::EnterCriticalSection(&CleanupLock());
}

RemovedOnInterrupt::Creating::~Creating() { ::LeaveCriticalSection(&CleanupLock()); }

void RemovedOnInterrupt::List(const std::string& path) {
  InstallHandlerOnce();
  std::wstring widePath = Widen(path);
  CleanupGuard guard;
  DisarmCleanup(slot_);
  slot_ = Arm(std::move(widePath));
}

void RemovedOnInterrupt::Unlist() {
  CleanupGuard guard;
  DisarmCleanup(slot_);
  slot_ = -1;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  // One rename that replaces the target in a single step; write-through:
  // the call returns only once the rename is on the disk.
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Widen(path).c_str()) != 0; }

ReplacementFile::~ReplacementFile() {
  DropOld();
  Discard();
}

void ReplacementFile::Discard() {
  if (!created_) return;
  CleanupGuard guard;
  output_ = File();
  if (slot_ >= 0) {
    RemoveLockFile(cleanupSlots[static_cast<std::size_t>(slot_)]);
    DisarmCleanup(slot_);
  } else {
    RemoveLockFile(Widen(lock_));
  }
  held_ = File();  // only once the name is gone, so nobody finds it unheld
  created_ = false;
}

void ReplacementFile::CheckWritable(kuSite where) const {
  // DELETE as well: a program that holds the target open without letting
  // others delete it keeps it from being replaced.
  const HANDLE handle = ::CreateFileW(Widen(target_).c_str(), GENERIC_WRITE | DELETE, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A target that does not exist, in a directory that may not either:
    // creating its lock file tells.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw kueWriteFile(where, Failure("cannot write", target_, ErrorText(static_cast<int>(error))));
  }
  ::CloseHandle(handle);
}

// Windows has no sticky directories, and a file cannot be mounted over;
// what keeps a file from being replaced (another program holding it open)
// CheckWritable() has asked already.
const char* ReplacementFile::RenameObstacle() const { return nullptr; }

bool ReplacementFile::KeepOld() {
  const std::wstring target = Widen(target_);
  if (::CreateHardLinkW(Widen(OldPath()).c_str(), target.c_str(), nullptr)) {
    old_ = Old::kLinked;
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  old_ = ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES ? Old::kAbsent
                                                                         : Old::kUnavailable;
  return true;
}

void ReplacementFile::DropOld() {
  // Also called from the destructor, where running out of memory for the
  // wide name must not end the process: the second name then stays, and the
  // next run's line about it says to remove it.
  try {
    if (old_ == Old::kLinked) RemoveLockFile(Widen(OldPath()));
  } catch (const std::bad_alloc&) {
  }
  old_ = Old::kNone;
}

bool ReplacementFile::Create(kuSite where) {
  InstallHandlerOnce();
  unsigned permissions = 0666;
  const DWORD attributes = ::GetFileAttributesW(Widen(target_).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    permissions = 0444;
  }
  // Converted before the lock file exists, so arming it cannot fail later.
  std::wstring wideLock = Widen(lock_);

  CleanupGuard guard;
  File file = File::CreateLocked(lock_.c_str(), permissions, where);
  if (!file.IsOpen()) return false;
  created_ = true;
  slot_ = Arm(std::move(wideLock));
  output_ = std::move(file);
  // A failure from here on removes the lock file before the caller looks at
  // what is left: the name it was made under stays while a handle to it is
  // open (under wine, and where Windows deletes an open file only once it
  // is closed), and would pass for the leftover of an interrupted run.
  try {
    held_ = output_.Duplicate(where);
    if (!held_.IsOpen()) throw kueWriteFile(where, Failure("cannot keep the lock of", lock_));
    output_.WriteBehind();        // Finish() syncs it
    output_.SyncBeforeSharing();  // recovery tells a lock file by its start
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      KeepSecurityDescriptor(target_, output_.NativeHandle(), where);
    }
  } catch (...) {
    Discard();
    throw;
  }
  return true;
}

// Holding the cleanup list keeps the console handler waiting, and with it
// the end of the process, which the command line's handler brings about
// only after this one.
void SetInterruptNote(const std::string& text) noexcept {
  CleanupGuard guard;
  interruptNoteLength = 0;
  if (text.empty()) return;
  constexpr std::string_view kPrefix = "arkiv: ";
  // Standard error on Windows ends its lines as the console does.
  constexpr std::string_view kEnd = "\r\n";
  const std::size_t length =
      std::min(text.size(), interruptNote.size() - kPrefix.size() - kEnd.size());
  char* at = interruptNote.data();
  at = std::copy(kPrefix.begin(), kPrefix.end(), at);
  at = std::copy(text.data(), text.data() + length, at);
  at = std::copy(kEnd.begin(), kEnd.end(), at);
  interruptNoteLength = static_cast<DWORD>(at - interruptNote.data());
}

DeferInterrupts::DeferInterrupts() {
  InstallHandlerOnce();
  ::EnterCriticalSection(&CleanupLock());
}

DeferInterrupts::~DeferInterrupts() { ::LeaveCriticalSection(&CleanupLock()); }

// MoveFileExW with MOVEFILE_WRITE_THROUGH has already made each rename
// durable when Commit() returns: the file system's journal holds it. There
// is nothing left to flush for the directory, which Windows offers no
// ordinary call for.
void SyncDirectoryOf(const std::string&, kuSite) {}

}  // namespace platform
