// Critical regions between processes, and the coherence of each process's cached view of
// the shared files.
//
// The programs bracket shared-file work with DV_BEGIN_CRITICAL / DV_END_CRITICAL. On Linux
// a region is an exclusive flock on the lock file VEL/DATA/VEL.LCK below the root path;
// regions nest, and only the outermost pair locks and unlocks.
//
// Lock file: 8 bytes at offset 0, the change counter (unsigned, little-endian); created
// with mode 0660 by whichever process first needs it, its directory synced at once.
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

// The change counter as stored in the lock file (tests and diagnostics). Must be called
// outside a region; takes the lock briefly.
uint64_t lock_read_counter();
