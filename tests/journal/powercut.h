// Power cuts: the file-system calls of a run are recorded (VEL_POWERCUT_LOG, store/sysio.h),
// then replayed into the states a POSIX file system may leave when the power goes at any
// point of the run, and each state is checked.
//
// The model of the disk: a file's writes and truncations since its last sync may each be
// lost, and a write across several 512-byte sectors may reach the disk in part (sectors
// torn off its front or its back); a name made, renamed or removed in a directory since the
// directory's last sync may be lost; a sync of one file orders nothing for another; syncfs
// makes everything durable. At every call of the run the states built are: everything
// pending lost; everything kept; each file's pending writes alone; everything but one
// pending call and one pending call alone (samples); every torn multi-sector write (a
// sample); the data without the names and the names without the data. Distinct states are checked (a bounded sample, all
// of them with VEL_POWERCUT_FULL=1): VELUTIL --check must pass (it rolls back a live
// journal), and the files must then equal the state after some number of whole regions
// (each end of an outermost critical region is a boundary), never fewer than the regions
// finished before the power went.
//
// Log record (all integers little-endian), one per call:
//   0 u32 size of the record; 4 u8 call; 5 u32 pid; 9 u64 inode; 17 u64 offset or length;
//   25 u32 n1; 29 u32 n2; 33 n1 bytes of the first path, n2 of the second, the data.
//   Calls: W write (inode, offset, data), T truncation (inode, length), S sync of a file,
//   D sync of a directory (its path), C creation of a file (path, inode), M mkdir (path,
//   inode), R rename (from, to), U unlink (path), F syncfs, E end of a region.
#pragma once

#include <string>
#include <vector>

#include "tests/journal/crash_harness.h"

struct powercut_counts {
  long calls = 0;           // recorded calls of the run
  long regions = 0;         // region ends among them
  long states = 0;          // distinct crash states built
  long checked = 0;         // of them, checked
  long torn = 0;            // after recovery equal to no boundary state
  long check_failed = 0;    // VELUTIL --check did not pass
  long undone = 0;          // equal to a boundary before a region that had finished
  long most_undone = 0;     // the most finished regions undone in one state
  std::vector<std::string> examples;  // a few failures in words
};

// The files and directories under a root by host path: inode, and the bytes of a file.
struct powercut_node {
  unsigned long long ino = 0;
  bool dir = false;
  std::string bytes;
};
struct powercut_run {
  std::string root;  // host path, ends in "/"
  std::vector<std::pair<std::string, powercut_node>> before;  // the tree before the run
  std::string log;
  long setup_calls = 0;  // calls of the setup step (its end included)
};

// Records the runs: each step is a program and its arguments (the root takes the place of
// an argument "%R", else it is put first as "/Z<root>"), run in turn on root with the
// power-cut log on. A program's exit is a boundary too: all it did is done. setup: the
// first step makes the installation, and the power goes only after it has ended.
struct powercut_step {
  std::string program;
  std::vector<std::string> args;
};
powercut_run powercut_record(const std::string& root, const std::vector<powercut_step>& steps,
                             const std::vector<std::string>& env, bool setup = false);

// Rebuilds the crash states of the run, checks a sample of at most limit distinct states
// (0 or VEL_POWERCUT_FULL=1: all of them) and counts. env: for the checker.
powercut_counts powercut_sweep(const powercut_run& run, long limit,
                               const std::vector<std::string>& env);

// One line of counts for the test's output.
std::string powercut_line(const std::string& scenario, const powercut_counts& c);
