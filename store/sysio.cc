#include "store/sysio.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

long g_crash_after = -1;  // -1: not read yet; 0: off
long g_calls = 0;   // since the count was last set
long g_total = 0;
long g_syncs = 0;

// Counts one call that changed the disk; the N-th ends the process.
void counted() {
  int saved = errno;
  g_total++;
  if (g_crash_after < 0) {
    const char* s = std::getenv("VEL_CRASH_AFTER_WRITES");
    char* end = nullptr;
    long n = s ? std::strtol(s, &end, 10) : 0;
    g_crash_after = (s && end != s && *end == 0 && n > 0) ? n : 0;
  }
  if (g_crash_after > 0 && ++g_calls == g_crash_after) {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  errno = saved;
}

// Writes all n bytes through one write call (p, bytes left, bytes done so far), again
// after EINTR or a short write; each call counts. A failure after some bytes returns
// their count, a write of nothing ends with ENOSPC.
template <class WRITE>
ssize_t write_all(const void* buf, size_t n, WRITE write_some) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write_some(p + done, n - done, done);
    if (w < 0 && errno == EINTR) continue;
    counted();
    if (w < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (w == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

// One sync, again after EINTR; each counts as a sync and as a call that changed the disk.
int sync_with(int (*sync)(int), int fd) {
  int r;
  while ((r = sync(fd)) != 0 && errno == EINTR) {
  }
  g_syncs++;
  counted();
  return r;
}

}  // namespace

long sys_calls_made() { return g_total; }
long sys_syncs_made() { return g_syncs; }

void sys_crash_after(long n) {
  g_crash_after = n > 0 ? n : 0;
  g_calls = 0;
}

ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return write_all(buf, n, [&](const char* p, size_t left, size_t done) {
    return ::pwrite(fd, p, left, offset + static_cast<off_t>(done));
  });
}

ssize_t sys_write(int fd, const void* buf, size_t n) {
  return write_all(buf, n,
                   [&](const char* p, size_t left, size_t) { return ::write(fd, p, left); });
}

int sys_fdatasync(int fd) { return sync_with(::fdatasync, fd); }

int sys_fsync(int fd) { return sync_with(::fsync, fd); }

int sys_rename(const char* from, const char* to) {
  int r = ::rename(from, to);
  counted();
  return r;
}

int sys_unlink(const char* path) {
  int r = ::unlink(path);
  counted();
  return r;
}

int sys_ftruncate(int fd, off_t length) {
  int r;
  while ((r = ::ftruncate(fd, length)) != 0 && errno == EINTR) {
  }
  counted();
  return r;
}
