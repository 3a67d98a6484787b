#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/rterr.h"
#include "store/journal.h"
#include "store/store.h"
#include "store/sysio.h"

namespace {

struct lock_state {
  bool on = false;
  std::string path;  // host path of the lock file
  int fd = -1;
  pid_t fd_pid = 0;  // the process that opened fd (a forked child opens its own)
  int depth = 0;
  bool seen_valid = false;
  uint64_t seen = 0;    // the counter as this process last saw or wrote it
  bool bumped = false;  // the counter was raised in the current outermost region
  bool wrote = false;   // the current outermost region changed a file or a cached page
  bool locked = false;  // the current outermost region holds the lock
  bool journal = false; // regions are journaled (VEL\DATA\VEL.JNL)
  jnl_recovery recovered;  // the last rollback this process made (live: one was made)
};
lock_state L;

// Opens the lock file. False when its directory does not exist: then no database file
// exists or can be made there either, and the open procedures stop with their own message
// naming the file they could not create.
bool ensure_fd() {
  if (L.fd >= 0 && L.fd_pid == getpid()) return true;
  if (L.fd >= 0) close(L.fd);  // inherited: its flock would be shared with the parent
  L.fd = open(L.path.c_str(), O_RDWR | O_CLOEXEC);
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
  L.fd_pid = getpid();
  return true;
}

uint64_t read_counter() {
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  ssize_t n;
  do {
    n = pread(L.fd, b, 8, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) run_time_error_errno(errno, L.path, RT_DISK_READ_ERROR);
  uint64_t c = 0;
  for (int i = 7; i >= 0; i--) c = (c << 8) | b[i];  // a short file reads as zeros
  return c;
}

void write_counter(uint64_t c) {
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(c >> (8 * i));
  ssize_t n = sys_pwrite(L.fd, b, 8, 0);
  if (n != 8) run_time_error_errno(n < 0 ? errno : ENOSPC, L.path, RT_DISK_WRITE_ERROR);
}

bool take_lock() {
  if (!ensure_fd()) return false;
  while (flock(L.fd, LOCK_EX) != 0) {
    if (errno != EINTR) run_time_error_errno(errno, L.path, RT_ACCESS_DENIED);
  }
  return true;
}

void drop_lock() { flock(L.fd, LOCK_UN); }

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
  uint64_t c = read_counter();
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
  if (L.locked) sys_mark_region_end();
  L.bumped = false;
  L.wrote = false;
  if (L.locked) drop_lock();
  L.locked = false;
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
  const char* off = std::getenv("VEL_NO_JOURNAL");
  L.journal = !(off && *off && std::strcmp(off, "0") != 0);
  if (L.journal) jnl_configure(rt_host_path(root + "VEL\\DATA\\VEL.JNL").c_str());
  store_set_hooks(&HOOKS);
}

void lock_layer_off() {
  if (L.on) store_set_hooks(nullptr);
  if (L.journal) jnl_configure(nullptr);
  L.journal = false;
  L.recovered = jnl_recovery{};
  L.on = false;
  if (L.fd >= 0) close(L.fd);
  L.fd = -1;
  L.depth = 0;
  L.bumped = false;
  L.locked = false;
  L.seen_valid = false;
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
  if (L.recovered.segments == 0)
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

uint64_t lock_read_counter() {
  if (!take_lock()) return 0;
  uint64_t c = read_counter();
  drop_lock();
  return c;
}
