#include "platform/lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/rterr.h"
#include "store/journal.h"
#include "store/store.h"
#include "store/sysio.h"
#include "store/wal.h"

namespace {

struct lock_state {
  bool on = false;
  std::string path;  // host path of the lock file
  int fd = -1;
  pid_t fd_pid = 0;  // the process that opened fd (a forked child opens its own)
  pid_t pid = 0;     // this process's id as last taken (0: take it again, as after a fork)
  bool atfork = false;  // the fork handler that clears pid is registered
  // The lock file's first page mapped for reading, once the file holds the counter and the
  // holder (16 bytes): the region's read of them is then a read of memory, not a call.
  const uint8_t* map = nullptr;
  int depth = 0;
  bool seen_valid = false;
  uint64_t seen = 0;    // the counter as this process last saw or wrote it
  bool bumped = false;  // the counter was raised in the current outermost region
  bool wrote = false;   // the current outermost region changed a file or a cached page
  bool locked = false;  // the current outermost region holds the lock
  bool journal = false; // regions are journaled (VEL\DATA\VEL.JNL)
  jnl_recovery recovered;  // the last rollback this process made (live: one was made)
  lock_bounds bounds;      // how long to wait for the lock, and to hold it
  bool bounds_read = false;
  bool no_gate = false;    // the file system has no OFD locks: waiters are not in line
  void (*wait_hook)(const lock_wait&) = nullptr;
  pid_t log_owner = 0;  // the process whose exit empties the commit log (0: none yet)
  uint64_t ahead_seen = 0;  // the counter at the last read of the log ahead of a region
  bool ending = false;  // the program is ending: a busy lock is not waited for long
  bool exit_registered = false;
};
lock_state L;

// This process's id, without a system call at every region: taken once, and again in a
// child after a fork (the C library's fork runs the handler that clears it).
pid_t own_pid() {
  if (L.pid == 0) {
    if (!L.atfork) L.atfork = pthread_atfork(nullptr, nullptr, [] { L.pid = 0; }) == 0;
    L.pid = getpid();
    if (!L.atfork) {
      const pid_t pid = L.pid;
      L.pid = 0;  // no handler: asked again every time
      return pid;
    }
  }
  return L.pid;
}

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- the bound on holding: a watchdog thread per process, started at the first lock it
// takes. The region's owner notes when it took the lock (no system call); the watchdog
// looks a few times a second and ends the process when one region has held the lock past
// the bound. The kernel then drops the lock, and the journal undoes the unfinished change
// at the next program that takes it.
struct watchdog_state {
  std::atomic<int64_t> taken_at{0};  // monotonic ms when the lock was taken; 0: not held
  std::atomic<int64_t> hold_ms{0};
  std::atomic<void (*)()> last_words{nullptr};
  pid_t pid = 0;                     // the process whose thread it is (a child has none)
  std::thread* thread = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
};
watchdog_state& W = *new watchdog_state;  // never destroyed: its thread may outlive exit()

void write_stderr(const char* s) {
  (void)sys_write_stream(2, s, std::strlen(s));
}

void watchdog_run() {
  std::unique_lock<std::mutex> g(W.m);
  while (!W.stop) {
    W.cv.wait_for(g, std::chrono::milliseconds(250));
    if (W.stop) break;
    const int64_t at = W.taken_at.load(std::memory_order_relaxed);
    const int64_t hold = W.hold_ms.load(std::memory_order_relaxed);
    if (at == 0 || hold <= 0 || now_ms() - at < hold) continue;
    char line[200];
    std::snprintf(line, sizeof line,
                  "Process %ld held the database lock for more than %lld s: ending it; the "
                  "change it had not finished is rolled back by the next program\n",
                  static_cast<long>(getpid()), static_cast<long long>(hold / 1000));
    write_stderr(line);
    if (void (*f)() = W.last_words.load()) f();
    _exit(rt_exit_code());
  }
}

void watchdog_start() {
  if (W.pid == own_pid()) return;
  // A forked child: the parent's thread is not here (its object is left as it is), and the
  // parent's thread may have held the mutex at the fork.
  W.thread = nullptr;
  new (&W.m) std::mutex;
  new (&W.cv) std::condition_variable;
  W.stop = false;
  W.pid = own_pid();
  W.thread = new std::thread(watchdog_run);
}

void watchdog_stop() {
  if (W.pid != own_pid() || W.thread == nullptr) return;
  {
    std::lock_guard<std::mutex> g(W.m);
    W.stop = true;
  }
  W.cv.notify_all();
  W.thread->join();
  delete W.thread;
  W.thread = nullptr;
  W.pid = 0;
}

// A bound from the environment in whole seconds (min..max); unset keeps the default, and
// a value that is not one is named on standard error and the default kept.
void bound_from_env(const char* name, long& ms, long min, long max) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return;
  char* end = nullptr;
  errno = 0;
  const long s = std::strtol(v, &end, 10);
  if (errno != 0 || end == v || *end != 0 || s < min || s > max) {
    char line[200];
    std::snprintf(line, sizeof line, "%s=%.40s is not a whole number of seconds from %ld to %ld: %ld used\n",
                  name, v, min, max, ms / 1000);
    write_stderr(line);
    return;
  }
  ms = s * 1000;
}

void read_bounds() {
  if (L.bounds_read) return;
  L.bounds = lock_bounds{};
  bound_from_env("VEL_LOCK_NOTICE", L.bounds.notice_ms, 0, 86400);
  bound_from_env("VEL_LOCK_WAIT", L.bounds.wait_ms, 1, 86400);
  bound_from_env("VEL_LOCK_HOLD", L.bounds.hold_ms, 1, 86400);
  L.bounds_read = true;
}

void unmap_lock_file() {
  if (L.map) sys_unmap(L.map, 16);
  L.map = nullptr;
}

// Maps the lock file's first 16 bytes once the file has them (it never shrinks).
void map_lock_file() {
  struct stat st;
  if (sys_fstat(L.fd, &st) != 0 || st.st_size < 16) return;
  L.map = static_cast<const uint8_t*>(sys_map_for_reading(L.fd, 16));
}

// Opens the lock file. False when its directory does not exist: then no database file
// exists or can be made there either, and the open procedures stop with their own message
// naming the file they could not create.
bool ensure_fd() {
  if (L.fd >= 0 && L.fd_pid == own_pid()) return true;
  unmap_lock_file();
  if (L.fd >= 0) sys_close(L.fd);  // inherited: its flock would be shared with the parent
  L.fd = sys_open(L.path.c_str(), O_RDWR | O_CLOEXEC);
  if (L.fd < 0 && errno == ENOENT) {
    // Made durable, its name included, before any region relies on it.
    L.fd = sys_open(L.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (L.fd >= 0 && sys_sync_dir_of(L.path.c_str()) != 0)
      run_time_error_errno(errno, L.path, RT_DISK_WRITE_ERROR);
  }
  L.seen_valid = false;
  if (L.fd < 0) {
    if (errno == ENOENT) return false;
    run_time_error_errno(errno, L.path, RT_ACCESS_DENIED);
  }
  L.fd_pid = own_pid();
  return true;
}

uint64_t get64(const uint8_t* b) {
  uint64_t c = 0;
  for (int i = 7; i >= 0; i--) c = (c << 8) | b[i];
  return c;
}

// The counter and the holder's pid in one read; a short file reads as zeros.
// With the lock held nobody else writes them, so the mapped bytes are the file's.
uint64_t read_counter(uint64_t* holder = nullptr) {
  uint8_t b[16] = {};
  if (!L.map) map_lock_file();
  if (L.map) {
    std::memcpy(b, L.map, sizeof b);
    if (holder) *holder = get64(b + 8);
    return get64(b);
  }
  if (sys_pread(L.fd, b, sizeof b, 0) < 0) run_time_error_errno(errno, L.path, RT_DISK_READ_ERROR);
  if (holder) *holder = get64(b + 8);
  return get64(b);
}

// The pid of the process that holds the lock (or held it last): read without the lock,
// for a waiter's message. 0 when none is known.
long read_holder() {
  uint8_t b[8] = {};
  return sys_pread(L.fd, b, sizeof b, 8) == 8 ? static_cast<long>(get64(b)) : 0;
}

// Notes this process as the holder, unless the file names it already (a program that takes
// the lock again and again writes it once). The pid is for the sysop's eyes only: a write
// that fails changes nothing else.
void write_holder(uint64_t stored) {
  const uint64_t me = static_cast<uint64_t>(own_pid());
  if (stored == me) return;
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(me >> (8 * i));
  (void)sys_pwrite(L.fd, b, 8, 8);
}

void write_counter(uint64_t c) {
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(c >> (8 * i));
  ssize_t n = sys_pwrite(L.fd, b, 8, 0);
  if (n != 8) run_time_error_errno(n < 0 ? errno : ENOSPC, L.path, RT_DISK_WRITE_ERROR);
}

bool try_lock() {
  for (;;) {
    if (flock(L.fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) run_time_error_errno(errno, L.path, RT_ACCESS_DENIED);
  }
}

void call_wait_hook(lock_wait_event e, long holder, int64_t waited) {
  lock_wait w{e, holder, static_cast<long>(waited), L.bounds.wait_ms};
  if (L.wait_hook) L.wait_hook(w);
  if (e == lock_wait_event::NOTICE && !L.wait_hook) {
    write_stderr((lock_wait_text(w) + "\n").c_str());
  } else if (e == lock_wait_event::GIVE_UP) {
    // The hook did not end the program: the run-time error line, the program's exit code.
    L.depth = 0;  // nothing was locked: no region is open
    run_time_error(RT_ACCESS_DENIED, L.path, lock_wait_text(w));
  }
}

// ---- the line of waiters
// flock keeps no order among its waiters, and a waiter sleeps between two tries: a program
// that takes the lock region after region (the turn of every game) took it back before a
// sleeping waiter looked again, and a waiter that had slept longer lost to a newer one. So
// the waiters stand in line. The first in line holds the gate, an OFD lock (the kernel's,
// dropped when its process ends) on one byte far past the lock file's 16: no byte is there
// and the file does not grow. Only the head tries the lock; the others try for the gate.
// A process that comes for the lock while the gate is held joins the line rather than take
// the lock from under the head, and so does the holder that has just let it go, so each
// waiter gets the lock before the holder's next region. The gate is the line's order only:
// the lock is the flock, as the sysop's flock(1) sees it.
constexpr off_t GATE_AT = off_t(1) << 30;

struct flock gate_lock(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = GATE_AT;
  l.l_len = 1;
  return l;
}

// A file system without OFD locks (EINVAL) has no line: its waiters all try the lock.
void gate_unsupported(int err) {
  if (err != EINVAL) run_time_error_errno(err, L.path, RT_ACCESS_DENIED);
  L.no_gate = true;
}

// True when another process holds the gate: someone is waiting for the lock already.
bool gate_taken() {
  if (L.no_gate) return false;
  struct flock l = gate_lock(F_WRLCK);
  if (fcntl(L.fd, F_OFD_GETLK, &l) != 0) {
    gate_unsupported(errno);
    return false;
  }
  return l.l_type != F_UNLCK;
}

// Takes the gate when it is free: this process heads the line. True too without a line.
bool gate_try() {
  if (L.no_gate) return true;
  struct flock l = gate_lock(F_WRLCK);
  for (;;) {
    if (fcntl(L.fd, F_OFD_SETLK, &l) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) {
      gate_unsupported(errno);
      return true;
    }
  }
}

// The gate let go once its holder has the lock, or leaves the wait another way (the hook
// ending the wait by an exception included).
struct gate_held {
  bool held = false;
  void release() {
    if (held && !L.no_gate) {
      struct flock l = gate_lock(F_UNLCK);
      (void)fcntl(L.fd, F_OFD_SETLK, &l);
    }
    held = false;
  }
  ~gate_held() { release(); }
};

// Whether a line may be waiting: the lock file's byte 16, read from its mapping, is 1 from
// when a waiter heads the line until a program that takes the lock finds the gate free. While
// it is 0 the lock is tried at once, with no call to look at the gate (an uncontended region
// makes two lock calls, as before the line).
constexpr off_t LINE_AT = 16;
bool line_may_wait() {
  if (L.no_gate) return false;
  if (!L.map) map_lock_file();
  return !L.map || L.map[LINE_AT] != 0;
}
void set_line_hint(uint8_t v) { (void)sys_pwrite(L.fd, &v, 1, LINE_AT); }

// Another process holds the lock (or a line waits for it): wait for it with a bound. The
// head tries the lock after a sleep that doubles from 50 us to SHORT_RETRY_MAX_US, so it
// follows a holder of a region's usual length within a fraction of a millisecond; the
// others try for the gate as often (a try is a cheap call). A wait past SHORT_WAIT_MS is
// for a long holder (a slow disk's syncs, a backup's flock(1)): from then on the sleep
// grows to RETRY_MAX_US, and a waiting door costs a hundred calls a second. A head that
// does not take a free lock (a process stopped while it waited) holds the line up for
// GATE_PATIENCE_MS at the most: from then on the others try the lock as well. A kernel
// wait could not be bounded without a signal of the lock layer's own. About every tenth of
// a second the program's hook looks at its own limits (a caller's time, a hang-up).
constexpr long SHORT_RETRY_MAX_US = 100;  // the longest sleep between two tries, at first
constexpr long SHORT_WAIT_MS = 100;
constexpr long RETRY_MAX_US = 10000;      // the longest sleep between two tries
constexpr long GATE_PATIENCE_MS = 1000;

void wait_for_lock() {
  read_bounds();
  const int64_t start = now_ms();
  int64_t next_tick = start + 100;
  bool noticed = false;
  long sleep_us = 50;
  gate_held gate;
  for (;;) {
    if (!gate.held) gate.held = gate_try();
    if (gate.held && L.map && L.map[LINE_AT] == 0) set_line_hint(1);  // (again, if a taker cleared it)
    if ((gate.held || now_ms() - start >= GATE_PATIENCE_MS) && try_lock()) break;
    timespec d{0, sleep_us * 1000};
    nanosleep(&d, nullptr);
    const int64_t now = now_ms();
    sleep_us = std::min(sleep_us * 2, now - start < SHORT_WAIT_MS ? SHORT_RETRY_MAX_US : RETRY_MAX_US);
    if (now < next_tick) continue;
    next_tick = now + 100;
    long holder = read_holder();
    // A holder that is not one of the programs (flock(1), a backup) names nobody: the file
    // still names the last program that held the lock, gone or not.
    if (holder > 0 && ::kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH) holder = 0;
    const int64_t waited = now - start;
    if (waited >= L.bounds.wait_ms) {
      gate.release();  // the hook may end the program without leaving this function
      call_wait_hook(lock_wait_event::GIVE_UP, holder, waited);
    }
    if (!noticed && waited >= L.bounds.notice_ms) {
      noticed = true;
      call_wait_hook(lock_wait_event::NOTICE, holder, waited);
    } else {
      call_wait_hook(lock_wait_event::TICK, holder, waited);
    }
  }
  if (noticed) call_wait_hook(lock_wait_event::DONE, 0, now_ms() - start);
}

// At a program's end a busy lock is tried for a short while only: what the end was to do is
// left for the next program (it empties the commit log), never waited for past the exit.
bool try_lock_briefly() {
  for (int i = 0; i < 2000; i++) {
    timespec d{0, 1000 * 1000};
    nanosleep(&d, nullptr);
    if (try_lock()) return true;
  }
  return false;
}

bool take_lock() {
  if (!ensure_fd()) return false;
  bool barred = false, clear_hint = false;
  if (line_may_wait()) {
    barred = gate_taken();
    clear_hint = !barred && L.map;  // the line is empty: say so once the lock is ours
  }
  if (barred || !try_lock()) {
    clear_hint = false;
    if (L.ending) {
      if (!try_lock_briefly()) return false;
    } else {
      wait_for_lock();
    }
  }
  if (clear_hint) set_line_hint(0);
  read_bounds();
  watchdog_start();
  W.hold_ms.store(L.bounds.hold_ms, std::memory_order_relaxed);
  W.taken_at.store(now_ms(), std::memory_order_relaxed);
  return true;
}

void drop_lock() {
  W.taken_at.store(0, std::memory_order_relaxed);
  flock(L.fd, LOCK_UN);
}

// Raises the change counter once per region, before the region's first write to any file.
void bump() {
  if (L.bumped) return;
  L.seen++;
  write_counter(L.seen);
  L.bumped = true;
}

void region_enter() {
  if (L.depth++ > 0 || !L.on) return;
  L.bumped = false;
  L.wrote = false;
  L.locked = take_lock();
  if (!L.locked) return;
  uint64_t holder = 0;
  uint64_t c = read_counter(&holder);
  write_holder(holder);
  if (!L.seen_valid || c != L.seen) {
    L.seen = c;
    L.seen_valid = true;
    // Another process wrote since: it may have died in the middle of a region.
    if (L.journal) {
      jnl_recovery r = jnl_recover();
      if (r.live) {
        L.recovered = r;
        bump();  // the others re-read what was restored
        L.bumped = false;
      }
      // The commits another door appended to the log since; a program that does not
      // commit there writes them into the files at once (its reads then need no log).
      wal_catch_up();
      if (!wal_committing() && wal_holds_commits()) {
        wal_checkpoint(bump);
        L.bumped = false;
      }
    }
    store_refresh_all();
  }
  if (L.journal) jnl_begin(bump);
}

void region_leave() {
  if (L.depth == 0) return;  // unbalanced end: nothing to end
  if (--L.depth > 0 || !L.on) return;
  if (L.wrote) store_writeback_all();
  if (L.journal) jnl_commit();
  // A region committed to the log is done once the log is synced, after the lock is given
  // back, so that the next program's region runs meanwhile.
  const bool logged = L.journal && wal_unsynced();
  if (L.locked && !logged) sys_mark_region_end();
  L.bumped = false;
  L.wrote = false;
  if (L.locked) drop_lock();
  if (logged) {
    wal_sync();
    if (L.locked) sys_mark_region_end();
  }
  L.locked = false;
}

// Whether this program commits to the log and is outside every region: then it can empty
// the log in a region of its own (empty_log).
bool may_empty_log() { return L.on && L.journal && wal_committing() && L.depth == 0; }
void empty_log() {
  region_enter();
  if (L.locked) wal_checkpoint(bump);
  region_leave();
}

// At the committing program's end: the log's commits written into the files, so that
// whatever reads the files next finds them there.
void empty_log_at_exit() {
  if (getpid() != L.log_owner || !may_empty_log()) return;
  L.log_owner = 0;  // once, even if what follows ends the program
  L.ending = true;
  empty_log();
  L.ending = false;
}

// With the journal the counter is raised when the region's writes are made (nothing reaches
// a file before); without it, before the first write.
void before_write() {
  if (!L.on || L.depth == 0 || !L.locked) return;
  L.wrote = true;
  if (!L.journal) bump();
}

const store_hooks HOOKS = {region_enter, region_leave, before_write};

}  // namespace

int DV_AWARE_ON() { return 0x0200; }
void DV_BEGIN_CRITICAL() { region_enter(); }
void DV_END_CRITICAL() { region_leave(); }

void lock_layer_on(const char* gamefilepath) {
  lock_layer_off();
  std::string root = gamefilepath;
  if (!root.empty() && root.back() != '/' && root.back() != '\\') root += '/';
  L.path = rt_host_path(root + "VEL\\DATA\\VEL.LCK");
  L.on = true;
  L.seen_valid = false;
  L.bounds_read = false;
  const char* off = std::getenv("VEL_NO_JOURNAL");
  L.journal = !(off && *off && std::strcmp(off, "0") != 0);
  if (L.journal) {
    jnl_configure(rt_host_path(root + "VEL\\DATA\\VEL.JNL").c_str());
    wal_configure(rt_host_path(root + "VEL\\DATA\\VEL.WAL").c_str());
  }
  store_set_hooks(&HOOKS);
}

void lock_commit_to_log() {
  if (!L.on || !L.journal) return;
  const char* off = std::getenv("VEL_NO_COMMIT_LOG");
  if (off && *off && std::strcmp(off, "0") != 0) return;
  wal_set_committing(true);
  if (!L.exit_registered) L.exit_registered = std::atexit(empty_log_at_exit) == 0;
  L.log_owner = getpid();
}

bool lock_read_ahead() {
  if (!L.on || !L.journal || L.depth > 0 || !wal_committing() || L.fd < 0 || L.fd_pid != own_pid())
    return false;
  if (!L.map) map_lock_file();
  if (!L.map) return false;
  const uint64_t c = get64(L.map);  // without the lock: a torn read only reads ahead or not
  if (c == L.ahead_seen || (L.seen_valid && c == L.seen)) return false;
  L.ahead_seen = c;
  wal_read_ahead();
  return true;
}

void lock_layer_off() {
  if (may_empty_log()) empty_log();
  if (L.on) store_set_hooks(nullptr);
  if (L.journal) {
    jnl_configure(nullptr);
    wal_configure(nullptr);
  }
  L.journal = false;
  L.recovered = jnl_recovery{};
  L.on = false;
  unmap_lock_file();
  if (L.fd >= 0) sys_close(L.fd);
  L.fd = -1;
  L.depth = 0;
  L.bumped = false;
  L.locked = false;
  L.seen_valid = false;
  W.taken_at.store(0, std::memory_order_relaxed);
  watchdog_stop();
}

bool lock_layer_is_on() { return L.on; }

void dv_end_all() {
  if (L.depth > 0 && L.journal && jnl_active()) {
    // The region is given up: none of it takes effect.
    jnl_abandon();
    L.wrote = false;
    L.seen_valid = false;  // cached headers and pages hold what was given up
  }
  while (L.depth > 0) region_leave();
}

bool lock_journal_is_on() { return L.on && L.journal; }

std::string lock_recovery_line() {
  if (!L.recovered.live) return "";
  char line[160];
  if (L.recovered.done)
    std::snprintf(line, sizeof line,
                  "Journal: the last change had reached the files whole; kept, nothing to roll back");
  else if (L.recovered.segments == 0)
    std::snprintf(line, sizeof line,
                  "Journal: an unfinished change never reached the files (torn journal); "
                  "nothing to roll back");
  else
    std::snprintf(line, sizeof line,
                  "Journal: rolled back an unfinished change (%ld before-images restored%s)",
                  L.recovered.images, L.recovered.torn ? ", a torn tail ignored" : "");
  L.recovered = jnl_recovery{};
  return line;
}

int dv_depth() { return L.depth; }

void lock_set_wait_hook(void (*hook)(const lock_wait&)) { L.wait_hook = hook; }

void lock_set_last_words(void (*f)()) { W.last_words.store(f); }

lock_bounds lock_current_bounds() {
  read_bounds();
  return L.bounds;
}

std::string lock_wait_text(const lock_wait& w) {
  char line[200];
  const std::string who = w.holder > 0 ? "process " + std::to_string(w.holder) : "another process";
  if (w.event == lock_wait_event::GIVE_UP)
    std::snprintf(line, sizeof line, "gave up waiting for the database lock after %ld s (held by %s)",
                  w.waited_ms / 1000, who.c_str());
  else
    std::snprintf(line, sizeof line, "waiting for the database lock (held by %s)", who.c_str());
  return line;
}

uint64_t lock_read_counter() {
  if (!take_lock()) return 0;
  uint64_t c = read_counter();
  drop_lock();
  return c;
}
