#pragma once

// The recorder of the test build `arkiv_faulty`. With ARKIV_RECORD=<path>,
// every call of a clean run that changes a file, a name or what is durable
// is appended to <path> as one line, after the call succeeded, with what a
// replay needs to redo it:
//
//   <call> create <file> <path>            a file created by open/openat
//   <call> truncate <file> <size>          O_TRUNC on an existing file, ftruncate
//   <call> data <file> <offset> <hex>      write, pwrite, and the copies into a
//                                          regular file (copy_file_range,
//                                          splice, sendfile, FICLONERANGE),
//                                          whose bytes are read back from it
//   <call> sync <file>                     fsync, fdatasync of a file
//   <call> dirsync <path>                  fsync, fdatasync of a directory
//   <call> writeback <file>                sync_file_range (promises nothing)
//   <call> attr <file>                     fchmod, fchown, fsetxattr
//   <call> rename <from> <to> <file>       rename, renameat, renameat2
//   <call> link <from> <to> <file>         link, linkat
//   <call> unlink <path> <file>            unlink, unlinkat
//   stdout line <hex>                      one line that reached standard output
//
// <call> is the wrapped function's name. <file> is "<device>:<inode>" of the
// file concerned; paths are absolute, their directory resolved through any
// link, so a replay sees which directory each name lives in. Standard output
// is line-buffered while recording, so a line reaches it when it is printed.
// Calls that touch neither a regular file nor a directory (a pipe, a
// terminal) are not recorded.

#include <sys/types.h>

#include <string>

namespace faulty {

bool Recording();

// What a call about to change a name needs from before it: the absolute path
// of `path` (relative to `dir`, or to the working directory for AT_FDCWD),
// and the file that it names now ("" when nothing is there).
struct Name {
  std::string path;
  std::string file;
};
Name NameBefore(int dir, const char* path);

// Open: `existed` is whether `path` named a file before the call.
void RecordOpen(const char* call, int fd, int flags, bool existed);
// Where `fd` is, for a write that moves its position; -1 when it is no
// regular file or nothing is recorded.
off_t PositionOf(int fd);
// `size` bytes written at `offset` of `fd`, from `data` or, when that is
// null, read back from the file.
void RecordData(const char* call, int fd, off_t offset, const void* data, ssize_t size);
void RecordTruncate(const char* call, int fd, off_t size);
void RecordSync(const char* call, int fd);
void RecordWriteback(const char* call, int fd);
void RecordAttr(const char* call, int fd);
void RecordRename(const char* call, const Name& from, const Name& to);
void RecordLink(const char* call, const Name& from, const Name& to);
void RecordUnlink(const char* call, const Name& name);

}  // namespace faulty
