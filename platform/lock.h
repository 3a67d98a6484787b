// Critical regions between processes, and the coherence of each process's cached view of
// the shared files.
//
// The programs bracket shared-file work with DV_BEGIN_CRITICAL / DV_END_CRITICAL. On Linux
// a region is an exclusive flock on the lock file VEL/DATA/VEL.LCK below the root path;
// regions nest, and only the outermost pair locks and unlocks.
//
// Lock file: 8 bytes at offset 0, the change counter (unsigned, little-endian); 8 bytes
// at offset 8, the pid of the process that holds the lock or held it last (unsigned,
// little-endian; written by a process when it takes the lock and the file names another);
// created with mode 0660 by whichever process first needs it, its directory synced at once.
//
// Bounds (lock_bounds; whole seconds from the environment, read when the layer is switched
// on):
//   VEL_LOCK_NOTICE (default 3): a process that has waited this long for the lock says so,
//     naming the holder: "waiting for the database lock (held by process N)" (the program's
//     wait hook; without one, on standard error);
//   VEL_LOCK_WAIT (default 90): after this long it gives up: the hook's GIVE_UP, and when
//     the hook returns, the run-time error line "Runtime error 5: .../VEL.LCK: gave up
//     waiting for the database lock after N s (held by process P)" and the program's
//     failure exit code;
//   VEL_LOCK_HOLD (default 60): a process whose region has held the lock this long ends
//     itself (a line on standard error, the last-words hook, the program's failure exit code
//     of platform/rterr.h: 0 for the door, 1 for a batch program): a program stuck
//     inside a region (a hung disk, a fault) must not stop the others; the journal undoes
//     its unfinished change at the next program that takes the lock. A stopped process
//     (SIGSTOP, a paused machine) cannot end itself while stopped: the waiters give up, and
//     it ends as soon as it runs again. The hold bound is below the wait bound, so that the
//     others wait out a stuck holder rather than give up.
// While waiting, the wait hook is called about ten times a second (TICK), so a program
// keeps its own limits (a caller's time and inactivity, a hang-up) running.
// Waiters stand in line: the first holds the gate, an OFD lock on byte 2^30 of the lock file
// (past its end), marks the line in the file's byte 16 (while it is 0 nobody looks at the
// gate), and alone tries the lock; a process that
// comes while the gate is held, the holder that has just let the lock go included, joins
// the line. So a program that takes the lock region after region (the turn of every game)
// lets every waiter in before its next region. A head stopped while it waits holds the line
// up for a second at the most.
//
// Coherence (switched on by lock_layer_on): the layer installs the store's hooks, so every
// store operation outside a region runs as one short region of its own, and
//   - entering the outermost region takes the lock and, when the counter differs from the
//     one this process saw last, rolls back a live journal left by a process that died in
//     the middle of a region (store/journal.h) and calls store_refresh_all() (headers
//     re-read, cached pages dropped, replaced files reopened);
//   - the region is journaled: nothing it writes reaches a file before its end;
//   - leaving the outermost region after a write calls store_writeback_all() (dirty pages
//     and headers, into the region) and commits the region: the counter is raised by one
//     before the first write to any file (so a process killed halfway still tells the
//     others to re-read), the journal written and synced, the writes made, each changed
//     file synced once, the journal emptied (and synced); then it unlocks.
// Without the journal (VEL_NO_JOURNAL) writes go through at once, the counter is raised
// before the first of them and nothing is synced at the end.
// With the layer off the regions only count their nesting.
//
// Failure: a lock file that cannot be opened, locked, read or written ends the program
// with the run-time error line (platform/rterr.h). A missing database directory is no
// such failure: there is nothing there to guard, the region goes on without the lock, and
// the open procedure that follows stops with its message naming the file.
// A region must not span a fork(); the process that forks must be outside every region.
#pragma once

#include <cstdint>
#include <string>

// Presence check of the multitasker: always present here. Returns a version number
// (the programs do not use it).
int DV_AWARE_ON();
void DV_BEGIN_CRITICAL();
void DV_END_CRITICAL();

// Switches the layer on for the data under gamefilepath (the root path; the lock file is
// gamefilepath + "VEL\DATA\VEL.LCK", resolved ignoring case). Must be called outside any
// region. The three programs call it at start-up.
void lock_layer_on(const char* gamefilepath);
// Switches it off again (tests): removes the store hooks and closes the lock file.
void lock_layer_off();
bool lock_layer_is_on();
// This program (the door) commits its regions of writes in place to the commit log
// (store/wal.h): the log's sync is made after the lock is given back. Its commits reach
// the files when the log is emptied, at the latest when the program ends (exit()).
// VEL_NO_COMMIT_LOG=1: off.
void lock_commit_to_log();
// Outside every region (a door waiting for its caller's key): when the change counter has
// moved since this process last looked, the other doors' commits are taken up from the log
// ahead of the next region (wal_read_ahead), which then holds the lock only for what was
// appended since. True when it moved.
bool lock_read_ahead();

// Ends every open region (ABORT: a failure inside a region must not leave the others
// frozen). With the journal, the unfinished region is given up: none of it takes effect.
void dv_end_all();
// Current nesting depth, 0 outside every region.
int dv_depth();

// RAII bracket: DV_BEGIN_CRITICAL on construction, DV_END_CRITICAL on destruction.
struct critical_region {
  critical_region() { DV_BEGIN_CRITICAL(); }
  ~critical_region() { DV_END_CRITICAL(); }
  critical_region(const critical_region&) = delete;
  critical_region& operator=(const critical_region&) = delete;
};

// The journal (store/journal.h) is on with the layer unless the environment variable
// VEL_NO_JOURNAL is set to anything but "" or "0" (tests that show what a crash does
// without it).
bool lock_journal_is_on();
// One line for the console and the log when this process rolled back a journal left by
// another process since the last call; "" when it did not.
std::string lock_recovery_line();

// ---- waiting for the lock and holding it
struct lock_bounds {
  long notice_ms = 3000;
  long wait_ms = 90000;
  long hold_ms = 60000;
};
// The bounds in force (the environment read at the first need after lock_layer_on).
lock_bounds lock_current_bounds();

enum class lock_wait_event {
  TICK,     // still waiting
  NOTICE,   // waited VEL_LOCK_NOTICE: say so
  GIVE_UP,  // waited VEL_LOCK_WAIT: end the program (returning gives the run-time error)
  DONE,     // the lock was taken after a NOTICE
};
struct lock_wait {
  lock_wait_event event;
  long holder;     // pid the lock file names as the holder, 0 when none
  long waited_ms;  // since the wait began
  long wait_ms;    // the bound
};
// The program's hook while it waits (nullptr: the notice on standard error). It may end
// the program (a door ends its visit); it must not take the lock.
void lock_set_wait_hook(void (*hook)(const lock_wait&));
// The line of a NOTICE ("waiting for the database lock (held by process N)") or a GIVE_UP
// ("gave up waiting for the database lock after N s (held by process P)").
std::string lock_wait_text(const lock_wait& w);
// Run by the hold bound's watchdog (from its own thread) just before the process ends: only
// async-signal-safe work (the door gives the terminal back).
void lock_set_last_words(void (*f)());

// The change counter as stored in the lock file (tests and diagnostics). Must be called
// outside a region; takes the lock briefly.
uint64_t lock_read_counter();
