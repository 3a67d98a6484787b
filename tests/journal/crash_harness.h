// Crash sweeps: a program is run on a copy of a fixture and killed right after its N-th
// write or sync (VEL_CRASH_AFTER_WRITES=N), for every N until a run gets through whole; then
// another program takes the lock (and rolls back what it finds), and the files must equal
// those of one of the reference states, byte for byte.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// The files under VEL of a root, by name relative to VEL/DATA: every file but the lock
// file and the journal; the turn log without its two heading lines (the run's date and
// time), the web standings without the minute they were written.
using snapshot = std::map<std::string, std::string>;
snapshot take_snapshot(const std::string& root);
// "" when equal, else the first difference in words.
std::string snapshot_diff(const snapshot& want, const snapshot& got);

// A fresh scratch directory (ends in "/"), and a copy of a root's tree into another.
std::string scratch_dir(const char* tag);
void copy_tree(const std::string& from, const std::string& to);
void remove_tree(const std::string& dir);

// A program of the build (VEL_BIN_DIR) run in cwd with extra environment entries
// ("NAME=value"), standard input from /dev/null, standard output into out (standard error
// too when asked, else to /dev/null).
struct program_run {
  bool killed = false;  // ended by SIGKILL
  int code = -1;        // its exit code when it exited
  std::string out;
};
program_run run_built(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env,
                      bool with_stderr = false);

// True when the journal of root has a live header.
bool journal_live(const std::string& root);

// One sweep: for N = 1, 2, ... copies fixture, runs act (program and args; the root is
// appended as "/Z<root>") with VEL_CRASH_AFTER_WRITES=N and the extra environment, then
// the checker (VELUTIL --check) with the same environment, and matches the result against
// refs. Runs in parallel; stops after the first N at which act was not killed.
struct sweep_point {
  int n = 0;
  bool killed = false;
  int match = -1;         // the reference it equals, -1 none
  std::string diff;       // against the nearest reference when none matched
  bool journal_was_live = false;
  bool check_said_so = false;  // the checker's output has its journal line
  int check_code = -1;
  std::string check_out;
  // With lagging files (below): one the crash left showing a state ahead of the one the
  // checker then found (a bulletin of a change that was rolled back), "" when none.
  std::string shown_ahead;
};
// Files that may lag one reference behind the rest (a turn's bulletins, replaced after the
// turn itself has taken effect): such a file matches reference k when it equals its version
// in k or in k - 1.
using lagging = std::function<bool(const std::string& name)>;
std::vector<sweep_point> crash_sweep(const std::string& fixture, const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env,
                                     const std::vector<snapshot>& refs,
                                     const lagging& may_lag = nullptr);

// The calls that change the disk a whole run of program makes on a copy of fixture (found
// with the crash count: the run is killed at every N up to it).
int calls_of_run(const std::string& fixture, const std::string& program,
                 const std::vector<std::string>& args, const std::vector<std::string>& env);

// Fault sweeps: as the crash sweep, but the program is not killed: its N-th call that
// changes the disk fails (VEL_FAIL_WRITES=N:WHAT, a failure that lasts), for every N of a
// whole run (every stride-th with stride > 1, the last always) and every WHAT of whats;
// then, the fault lifted, the checker runs and the files are matched against refs, all but
// the store's report of the failure (KEYSTORE.ERR).
struct fault_point {
  int n = 0;
  std::string what;
  program_run run;        // the faulted run, its standard error with its output
  int check_code = -1;
  std::string check_out;
  int match = -1;         // the reference it equals, -1 none
  std::string diff;
  // The checker found what it finds in the reference matched (the sweeps' fixtures are
  // no whole installations: the checker names what they lack).
  bool check_as_ref = false;
  bool reported = false;  // KEYSTORE.ERR was made (it is left out of the match)
  std::string report;     // what it holds
};
std::vector<fault_point> fault_sweep(const std::string& fixture, const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env,
                                     const std::vector<snapshot>& refs,
                                     const std::vector<std::string>& whats, int stride = 1,
                                     const lagging& may_lag = nullptr,
                                     const char* var = "VEL_FAIL_WRITES", int calls = 0,
                                     const lagging& ignored = nullptr);
// (ignored: files left out of the match.)
// The same over reads (VEL_FAIL_READS): the reads of a whole run are those at which a
// lasting read error stops it (every read error stops velturn).
int reads_of_run(const std::string& fixture, const std::string& program,
                 const std::vector<std::string>& args, const std::vector<std::string>& env);

// The reference states of the sweeps: the fixture after a velturn run that turned games
// 1..k, for k = 0..games (seed 7); the fixture before and after journal_actor's change.
std::vector<snapshot> turn_references(const std::string& fixture, int games);
std::vector<snapshot> actor_references(const std::string& fixture,
                                       const std::vector<std::string>& what);
