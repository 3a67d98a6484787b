// The system calls of the store bench, counted by the bench itself: the C library's entry
// points that the store, the lock layer and SQLite's file layer use are defined here, in
// the executable, so that every call from either side (SQLite's shared library included)
// comes here first; each counts one and is made directly with syscall(2). Calls the C
// library makes inside its own functions (stdio, the benchmark library's) are not counted;
// neither side makes those in its timed loops.
#include "bench/store_bench/syscount.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

namespace {
long g_calls = 0;

template <class... A>
long counted(long nr, A... a) {
  g_calls++;
  return ::syscall(nr, a...);
}

long mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}
}  // namespace

long syscalls_counted() { return g_calls; }

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  long mode = mode_arg(flags, ap);
  va_end(ap);
  return static_cast<int>(counted(SYS_openat, AT_FDCWD, path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  long mode = mode_arg(flags, ap);
  va_end(ap);
  return static_cast<int>(counted(SYS_openat, AT_FDCWD, path, flags, mode));
}
int close(int fd) { return static_cast<int>(counted(SYS_close, fd)); }
ssize_t read(int fd, void* buf, size_t n) { return counted(SYS_read, fd, buf, n); }
ssize_t write(int fd, const void* buf, size_t n) { return counted(SYS_write, fd, buf, n); }
ssize_t pread(int fd, void* buf, size_t n, off_t off) { return counted(SYS_pread64, fd, buf, n, off); }
ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return counted(SYS_pread64, fd, buf, n, off); }
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  return counted(SYS_pwrite64, fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  return counted(SYS_pwrite64, fd, buf, n, off);
}
off_t lseek(int fd, off_t off, int whence) { return counted(SYS_lseek, fd, off, whence); }
off_t lseek64(int fd, off_t off, int whence) { return counted(SYS_lseek, fd, off, whence); }
int fstat(int fd, struct stat* st) { return static_cast<int>(counted(SYS_fstat, fd, st)); }
int fstat64(int fd, struct stat64* st) { return static_cast<int>(counted(SYS_fstat, fd, st)); }
int stat(const char* path, struct stat* st) {
  return static_cast<int>(counted(SYS_newfstatat, AT_FDCWD, path, st, 0));
}
int stat64(const char* path, struct stat64* st) {
  return static_cast<int>(counted(SYS_newfstatat, AT_FDCWD, path, st, 0));
}
int lstat(const char* path, struct stat* st) {
  return static_cast<int>(counted(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}
int lstat64(const char* path, struct stat64* st) {
  return static_cast<int>(counted(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  long arg = va_arg(ap, long);
  va_end(ap);
  return static_cast<int>(counted(SYS_fcntl, fd, cmd, arg));
}
int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  long arg = va_arg(ap, long);
  va_end(ap);
  return static_cast<int>(counted(SYS_fcntl, fd, cmd, arg));
}
int flock(int fd, int op) { return static_cast<int>(counted(SYS_flock, fd, op)); }
int fsync(int fd) { return static_cast<int>(counted(SYS_fsync, fd)); }
int fdatasync(int fd) { return static_cast<int>(counted(SYS_fdatasync, fd)); }
int ftruncate(int fd, off_t len) { return static_cast<int>(counted(SYS_ftruncate, fd, len)); }
int ftruncate64(int fd, off_t len) { return static_cast<int>(counted(SYS_ftruncate, fd, len)); }
int unlink(const char* path) { return static_cast<int>(counted(SYS_unlinkat, AT_FDCWD, path, 0)); }
int access(const char* path, int mode) {
  return static_cast<int>(counted(SYS_faccessat, AT_FDCWD, path, mode));
}
pid_t getpid() { return static_cast<pid_t>(counted(SYS_getpid)); }

}  // extern "C"
