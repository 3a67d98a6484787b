// The visit bench's counting shim, loaded into VELGAME with LD_PRELOAD: delays every sync
// by the time the bench sets (VISIT_SYNC_DELAY_US), keeps the longest lock wait, counts the
// calls that force data to disk (fsync, fdatasync, syncfs, sync, sync_file_range, msync) and the
// lock calls (flock, fcntl locks) and the heap allocations (malloc, calloc, realloc,
// through the C library's own entry points) in a small shared file named by VISIT_COUNT_FILE, which
// the bench maps and reads between keys. Each call is passed on to the C library.
//
// Counter file: VISIT_SLOTS unsigned 64-bit counters in host order (see visit_counts.h).
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "bench/visit_bench/visit_counts.h"

namespace {

uint64_t* g_counts = nullptr;
bool g_tried = false;
int g_trace = -1;       // VISIT_ALLOC_TRACE set: each counted allocation's calls on stderr
bool g_in_trace = false;

void counted_alloc() {
  if (!g_counts) return;
  __atomic_fetch_add(&g_counts[VISIT_ALLOC], 1, __ATOMIC_RELAXED);
  if (g_trace < 0) g_trace = std::getenv("VISIT_ALLOC_TRACE") ? 1 : 0;
  if (g_trace == 1 && !g_in_trace) {
    g_in_trace = true;
    void* frames[12];
    const int n = ::backtrace(frames, 12);
    ::write(2, "alloc\n", 6);
    ::backtrace_symbols_fd(frames, n, 2);
    g_in_trace = false;
  }
}

void count(int slot) {
  if (!g_tried) {
    g_tried = true;
    const char* path = std::getenv("VISIT_COUNT_FILE");
    if (path && *path) {
      const int fd = ::open(path, O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        void* p = ::mmap(nullptr, VISIT_COUNT_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p != MAP_FAILED) g_counts = static_cast<uint64_t*>(p);
      }
    }
  }
  if (g_counts) __atomic_fetch_add(&g_counts[slot], 1, __ATOMIC_RELAXED);
}

// The sync's added latency, as the bench set it (before any counted call: none).
void sync_delay() {
  if (!g_counts) return;
  const uint64_t us = __atomic_load_n(&g_counts[VISIT_SYNC_DELAY_US], __ATOMIC_RELAXED);
  if (us == 0) return;
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void raise_max(int slot, uint64_t v) {
  if (!g_counts) return;
  uint64_t seen = __atomic_load_n(&g_counts[slot], __ATOMIC_RELAXED);
  while (v > seen && !__atomic_compare_exchange_n(&g_counts[slot], &seen, v, false,
                                                  __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void add(int slot, uint64_t v) {
  if (g_counts) __atomic_fetch_add(&g_counts[slot], v, __ATOMIC_RELAXED);
}

void note_wait(uint64_t us) { raise_max(VISIT_LOCK_WAIT_MAX_US, us); }

// The flock's holds, and its whole waits: from the first failed try (the line's gate or the
// lock itself) to the lock taken.
uint64_t g_wait_from = 0, g_held_from = 0;
void note_failed_try(uint64_t t) {
  if (g_wait_from == 0) g_wait_from = t;
}
void note_taken() {
  g_held_from = now_us();
  if (g_wait_from == 0) return;
  add(VISIT_FLOCK_WAIT_SUM_US, g_held_from - g_wait_from);
  add(VISIT_FLOCK_WAITS, 1);
  g_wait_from = 0;
}
void note_released() {
  if (g_held_from == 0) return;
  const uint64_t h = now_us() - g_held_from;
  add(VISIT_FLOCK_HOLD_SUM_US, h);
  add(VISIT_FLOCK_HOLDS, 1);
  raise_max(VISIT_FLOCK_HOLD_MAX_US, h);
  g_held_from = 0;
}

// A lock call's wait: a blocking call by its own time; a non-blocking try that failed from
// the first failure on that descriptor to the try that succeeded.
int g_trying_fd = -1;
uint64_t g_trying_since = 0;
template <class CALL>
int timed_lock(int fd, bool blocking, CALL call) {
  const uint64_t t0 = now_us();
  const int r = call();
  const int saved = errno;
  if (blocking) {
    if (r == 0) note_wait(now_us() - t0);
  } else if (r != 0 && (saved == EWOULDBLOCK || saved == EAGAIN || saved == EACCES)) {
    if (g_trying_fd != fd) {
      g_trying_fd = fd;
      g_trying_since = t0;
    }
  } else if (r == 0 && g_trying_fd == fd) {
    note_wait(now_us() - g_trying_since);
    g_trying_fd = -1;
  }
  errno = saved;
  return r;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

// The counter file is mapped at the first counted call that is not an allocation (the
// mapping itself may allocate); allocations before it are not counted.
void* malloc(size_t n) {
  counted_alloc();
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  counted_alloc();
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  counted_alloc();
  return __libc_realloc(p, n);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  count(VISIT_FSYNC);
  sync_delay();
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  count(VISIT_FDATASYNC);
  sync_delay();
  return real(fd);
}

int syncfs(int fd) {
  static auto real = next<int (*)(int)>("syncfs");
  count(VISIT_OTHERSYNC);
  sync_delay();
  return real(fd);
}

void sync() {
  static auto real = next<void (*)()>("sync");
  count(VISIT_OTHERSYNC);
  real();
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  static auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  count(VISIT_OTHERSYNC);
  return real(fd, offset, nbytes, flags);
}

int msync(void* addr, size_t length, int flags) {
  static auto real = next<int (*)(void*, size_t, int)>("msync");
  count(VISIT_OTHERSYNC);
  return real(addr, length, flags);
}

int flock(int fd, int operation) {
  static auto real = next<int (*)(int, int)>("flock");
  if (operation & LOCK_UN) {
    note_released();
    return real(fd, operation);
  }
  count(VISIT_LOCK);
  const uint64_t t0 = now_us();
  const int r = timed_lock(fd, !(operation & LOCK_NB), [&] { return real(fd, operation); });
  if (r != 0) note_failed_try(t0);
  else if (operation & LOCK_EX) note_taken();
  return r;
}

int fcntl(int fd, int cmd, ...) {
  static auto real = next<int (*)(int, int, ...)>("fcntl");
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) {
    const struct flock* l = static_cast<const struct flock*>(arg);
    if (l && l->l_type != F_UNLCK) {
      count(VISIT_LOCK);
      const uint64_t t0 = now_us();
      const int r = timed_lock(fd, cmd == F_SETLKW || cmd == F_OFD_SETLKW,
                               [&] { return real(fd, cmd, arg); });
      if (r != 0) note_failed_try(t0);
      return r;
    }
  }
  return real(fd, cmd, arg);
}

}  // extern "C"
