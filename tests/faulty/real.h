#pragma once

// The C library's own functions behind the test build's wrappers
// (`--wrap=<name>` makes `__real_<name>` the original). The recorder calls
// these, so that its own reads and writes are neither counted, failed nor
// recorded.

#include <sys/types.h>

extern "C" {

int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t __real_write(int fd, const void* buffer, size_t size);
ssize_t __real_pwrite(int fd, const void* buffer, size_t size, off_t offset);
ssize_t __real_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size,
                               unsigned flags);
ssize_t __real_splice(int in, off_t* inOffset, int out, off_t* outOffset, size_t size,
                      unsigned flags);
ssize_t __real_sendfile(int out, int in, off_t* offset, size_t size);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_sync_file_range(int fd, off_t offset, off_t size, unsigned flags);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat(int fromDir, const char* from, int toDir, const char* to);
int __real_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int __real_link(const char* from, const char* to);
int __real_linkat(int fromDir, const char* from, int toDir, const char* to, int flags);
int __real_unlink(const char* path);
int __real_unlinkat(int dir, const char* path, int flags);
int __real_ftruncate(int fd, off_t size);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);

}  // extern "C"
