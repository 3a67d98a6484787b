// The journal inside one process and its forked children: what a commit writes and syncs,
// a torn journal, rollback of grown, created and removed files, and a region given up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "platform/lock.h"
#include "store/journal.h"
#include "store/store.h"
#include "store/sysio.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

constexpr int RS = 20;  // record size of the test file

struct scratch {
  std::string root;  // ends in "/"
  scratch() {
    std::string t = std::string(scratch_base()) + "/veljnl_unit_XXXXXX";
    root = std::string(mkdtemp(t.data())) + "/";
    fs::create_directories(root + "VEL/DATA");
  }
  ~scratch() {
    lock_layer_off();
    store_reset();
    fs::remove_all(root);
  }
  std::string data(const char* n) const { return root + "VEL/DATA/" + n; }
  // This scratch's installation made a copy of other's.
  void copy_of(const scratch& other) const {
    fs::copy(other.root + "VEL", root + "VEL",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

std::string bytes_of(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const std::string& p, const std::string& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
}

void rec(uint8_t* r, int v) {
  std::memset(r, 0, RS);
  for (int i = 4; i < RS; i++) r[i] = static_cast<uint8_t>(v + i);
}

// A data file of n records (values 1..n) made without the layer.
void make_data(const scratch& s, int n) {
  store_reset();
  DATAFILE f;
  MAKEFILE(f, s.data("T.dat").c_str(), RS);
  uint8_t r[RS];
  for (int i = 1; i <= n; i++) {
    rec(r, i);
    int32_t no = 0;
    ADDREC(f, no, r);
  }
  CLOSEFILE(f);
  store_reset();
}

// T.dat of four records in s, then the store fresh with the layer on s, as a program
// starts on it.
void start_on_four_records(const scratch& s) {
  make_data(s, 4);
  store_reset();
  lock_layer_on(s.root.c_str());
}

// The change every test makes: records 1 and 3 rewritten, one record added.
void change(DATAFILE& f) {
  uint8_t r[RS];
  rec(r, 50);
  PUTREC(f, 1, r);
  rec(r, 70);
  PUTREC(f, 3, r);
  int32_t no = 0;
  ADDREC(f, no, r);
}

// Runs body in a child killed after its k-th write or sync; true when it was killed.
bool crash_child(const scratch& s, long k, void (*body)(const scratch&)) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    store_reset();
    sys_crash_after(k);
    lock_layer_on(s.root.c_str());
    body(s);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
}

void region_change(const scratch& s) {
  DATAFILE f;
  OPENFILE(f, s.data("T.dat").c_str(), RS);
  {
    critical_region r;
    change(f);
    FLUSHFILE(f);
  }
  CLOSEFILE(f);
}

// True when the journal's header says a region is live (not emptied).
bool journal_live(const scratch& s) {
  return bytes_of(s.data("VEL.JNL")).compare(0, 8, "VELJNL01") == 0;
}
// True when the journal's header is the emptied one (all zeros).
bool journal_emptied(const scratch& s) {
  return bytes_of(s.data("VEL.JNL")).compare(0, 8, std::string(8, '\0')) == 0;
}

std::string recover_in(const scratch& s) {
  store_reset();
  lock_layer_on(s.root.c_str());
  { critical_region r; }
  std::string line = lock_recovery_line();
  lock_layer_off();
  store_reset();
  return line;
}

// What state reads of a copy of s after body was killed at each of its writes and syncs in
// turn and the next region recovered, the last one from the run that was not killed.
std::vector<std::string> states_after_crashes(const scratch& s, void (*body)(const scratch&),
                                              std::string (*state)(const scratch&)) {
  std::vector<std::string> states;
  for (long k = 1;; k++) {
    scratch c;
    c.copy_of(s);
    bool killed = crash_child(c, k, body);
    recover_in(c);
    states.push_back(state(c));
    if (!killed) break;
    if (k >= 100) {
      ADD_FAILURE() << "still killed after call " << k;
      break;
    }
  }
  return states;
}

TEST(Journal, ACommitSyncsEachChangedFileOnceAndAQuietRegionWritesNothing) {
  scratch s;
  start_on_four_records(s);
  DATAFILE f;
  OPENFILE(f, s.data("T.dat").c_str(), RS);
  uint8_t r[RS];
  long calls = sys_calls_made();
  {
    critical_region reg;  // reads and a record written back unchanged, flushed twice
    GETREC(f, 2, r);
    PUTREC(f, 2, r);
    FLUSHFILE(f);
    FLUSHFILE(f);
  }
  EXPECT_EQ(sys_calls_made(), calls) << "a region that changed nothing wrote or synced";
  EXPECT_FALSE(fs::exists(s.data("VEL.JNL")));

  long syncs = sys_syncs_made();
  calls = sys_calls_made();
  {
    critical_region reg;
    change(f);
    FLUSHFILE(f);
    FLUSHFILE(f);
  }
  // The journal once and the data file once, the journal's directory when the journal was
  // made (this region's); the emptied header is not synced. Calls: the change counter, the
  // directory's sync, the journal's write and sync, three records (the header did not
  // change: no free chain), the data file's sync, the zeroed journal header.
  EXPECT_EQ(sys_syncs_made() - syncs, 3);
  EXPECT_EQ(sys_calls_made() - calls, 1 + 1 + 2 + 3 + 1 + 1);
  GETREC(f, 3, r);
  EXPECT_EQ(r[4], 70 + 4);
  EXPECT_EQ(FILELEN(f), 6);

  // One record inside one sector, the file's length kept: no journal; the emptying left
  // pending is synced first, then the record's file. The next one: nothing pending, one sync.
  // (A region rewriting record 2 with value v; the syncs and calls it made.)
  const auto rewrite_2 = [&](int v) {
    const long syncs_before = sys_syncs_made(), calls_before = sys_calls_made();
    {
      critical_region reg;
      rec(r, v);
      PUTREC(f, 2, r);
      FLUSHFILE(f);
    }
    return std::make_pair(sys_syncs_made() - syncs_before, sys_calls_made() - calls_before);
  };
  const auto [first_syncs, first_calls] = rewrite_2(90);
  EXPECT_EQ(first_syncs, 2);
  EXPECT_EQ(first_calls, 1 + 2 + 1 + 1)
      << "counter, journal's sync and its mark cleared, record, sync";
  EXPECT_EQ(rewrite_2(91).first, 1);
  CLOSEFILE(f);
}

TEST(Journal, ReadsInsideARegionSeeItsOwnWrites) {
  scratch s;
  start_on_four_records(s);
  DATAFILE f, g;  // two handles of one file
  OPENFILE(f, s.data("T.dat").c_str(), RS);
  OPENFILE(g, s.data("T.dat").c_str(), RS);
  uint8_t r[RS];
  {
    critical_region reg;
    change(f);
    GETREC(g, 3, r);
    EXPECT_EQ(r[4], 70 + 4);
    GETREC(f, 5, r);
    EXPECT_EQ(r[4], 70 + 4) << "the added record";
    EXPECT_EQ(bytes_of(s.data("T.dat")).size(), 5u * RS) << "a write reached the file early";
  }
  EXPECT_EQ(bytes_of(s.data("T.dat")).size(), 6u * RS);
  CLOSEFILE(g);
  CLOSEFILE(f);
}

TEST(Journal, ACrashAtEveryWriteOfACommitLeavesBeforeOrAfter) {
  scratch s;
  make_data(s, 4);
  const std::string before = bytes_of(s.data("T.dat"));
  const std::vector<std::string> states = states_after_crashes(
      s, region_change, [](const scratch& c) { return bytes_of(c.data("T.dat")); });
  const std::string after = states.back();
  ASSERT_NE(after, before);
  for (size_t k = 0; k < states.size(); k++)
    EXPECT_TRUE(states[k] == before || states[k] == after) << "crash after call " << k + 1;
  EXPECT_EQ(states.front(), before);
}

// The crash points of region_change that leave its journal live and T.dat changed: the
// first (its writes begun) and the last (all made and synced, the journal not yet emptied).
std::pair<long, long> live_points(const scratch& s, const std::string& before) {
  long first = 0, last = 0;
  for (long k = 1; k < 100; k++) {
    scratch c;
    c.copy_of(s);
    if (!crash_child(c, k, region_change)) break;
    if (journal_live(c) && bytes_of(c.data("T.dat")) != before) {
      if (first == 0) first = k;
      last = k;
    }
  }
  return {first, last};
}

// s made with four records and region_change killed in it at its first (or last) live
// point; before and after: T.dat before the region and as the crash left it. False when
// there is no such point, the child was not killed there or the journal is not live.
bool crashed_live(const scratch& s, bool at_last, std::string& before, std::string& after) {
  make_data(s, 4);
  before = bytes_of(s.data("T.dat"));
  const auto [first, last] = live_points(s, before);
  const long k = at_last ? last : first;
  if (k == 0 || !crash_child(s, k, region_change)) return false;
  after = bytes_of(s.data("T.dat"));
  return journal_live(s);
}

// A journal cut short, or with a bad checksum, restores nothing; whole, it restores all.
TEST(Journal, ATornJournalIsNeverHalfApplied) {
  scratch s;
  // A crash point after the region's first write to the file: journal live, writes begun.
  std::string before, after;
  ASSERT_TRUE(crashed_live(s, false, before, after));
  const std::string jnl = bytes_of(s.data("VEL.JNL"));
  ASSERT_NE(after, before);

  struct Case {
    std::string what;
    std::string journal;
    bool applied;
  };
  std::vector<Case> cases;
  for (size_t cut = 32; cut < jnl.size(); cut += 7)
    cases.push_back({"cut to " + std::to_string(cut), jnl.substr(0, cut), false});
  cases.push_back({"cut by one byte", jnl.substr(0, jnl.size() - 1), false});
  std::string flipped = jnl;
  flipped[40] ^= 1;  // inside the first record
  cases.push_back({"first record damaged", flipped, false});
  flipped = jnl;
  flipped[jnl.size() - 2] ^= 1;  // the END record's checksum
  cases.push_back({"end record damaged", flipped, false});
  cases.push_back({"whole", jnl, true});
  for (const Case& c : cases) {
    scratch t;
    t.copy_of(s);
    write_bytes(t.data("VEL.JNL"), c.journal);
    std::string line = recover_in(t);
    EXPECT_EQ(bytes_of(t.data("T.dat")), c.applied ? before : after) << c.what;
    EXPECT_NE(line.find(c.applied ? "rolled back" : "torn"), std::string::npos) << c.what << ": " << line;
    EXPECT_TRUE(journal_emptied(t)) << c.what << ": the journal was not emptied";
  }
}

// The emptied header of a region's only segment is not synced: a power cut may bring the
// journal back after every write of the region reached the disk. Recovery then finds each
// changed place holding what the journal says it was to hold and keeps the region; one
// place short of it (the region's writes not all on disk) rolls the region back whole.
TEST(Journal, AFinishedRegionWhoseJournalCameBackStaysDone) {
  scratch s;
  std::string before, after;
  ASSERT_TRUE(crashed_live(s, true, before, after));
  ASSERT_EQ(after.size(), 6u * RS) << "the region's writes were not all made";

  std::string old3 = after;  // record 3 as it was: one place short of the region's end
  old3.replace(3 * RS, RS, before.substr(3 * RS, RS));
  std::string damaged = after;  // a place the region never wrote, changed since
  damaged[4 * RS + 6] ^= 1;
  struct Case {
    std::string what, data, expect, line;
  } cases[] = {
      {"every write on disk", after, after, "kept"},
      {"record 3 not written", old3, before, "rolled back"},
      {"the added record lost", after.substr(0, 5 * RS), before, "rolled back"},
      {"a place outside the region changed", damaged, damaged, "kept"},
  };
  for (const Case& c : cases) {
    scratch t;
    t.copy_of(s);
    write_bytes(t.data("T.dat"), c.data);
    std::string line = recover_in(t);
    EXPECT_EQ(bytes_of(t.data("T.dat")), c.expect) << c.what;
    EXPECT_NE(line.find(c.line), std::string::npos) << c.what << ": " << line;
    EXPECT_TRUE(journal_emptied(t)) << c.what << ": the journal was not emptied";
  }
}

// Another process's emptying left unsynced is marked in the empty header: this process's
// next one-sector region syncs it before its write (a power cut could else bring that
// journal back and roll its region back underneath the write) and clears the mark, so that
// a third process's one-sector region syncs its own file alone.
TEST(Journal, AnotherProcessesUnsyncedEmptyingIsSyncedBeforeAOneSectorWrite) {
  scratch s;
  start_on_four_records(s);
  DATAFILE f;
  OPENFILE(f, s.data("T.dat").c_str(), RS);
  uint8_t r[RS];
  {
    critical_region reg;  // this process's first region: the journal seen empty
    GETREC(f, 2, r);
  }
  ASSERT_FALSE(crash_child(s, 0, region_change));  // a journaled region, emptying not synced
  long syncs = sys_syncs_made();
  {
    critical_region reg;
    rec(r, 90);
    PUTREC(f, 2, r);
    FLUSHFILE(f);
  }
  EXPECT_EQ(sys_syncs_made() - syncs, 2) << "the other process's emptying, then the record";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    store_reset();
    lock_layer_on(s.root.c_str());
    DATAFILE g;
    OPENFILE(g, s.data("T.dat").c_str(), RS);
    const long before = sys_syncs_made();
    {
      critical_region reg;
      uint8_t b[RS];
      rec(b, 91);
      PUTREC(g, 2, b);
      FLUSHFILE(g);
    }
    _exit(static_cast<int>(sys_syncs_made() - before));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1) << "the mark was not cleared: a third process synced the journal again";
  CLOSEFILE(f);
}

// Files that a region creates, replaces whole or removes come back as they were.
void region_files(const scratch& s) {
  critical_region r;
  DATAFILE f;
  MAKEFILE(f, s.data("New.dat").c_str(), RS);  // did not exist
  uint8_t b[RS];
  rec(b, 9);
  int32_t no = 0;
  ADDREC(f, no, b);
  CLOSEFILE(f);
  atomic_file af;
  atomic_open(af, s.data("News01.txt"));
  atomic_write(af, "new paper", 9);
  atomic_commit(af);
  store_remove_file(s.data("T.dat").c_str());
}

TEST(Journal, CreatedReplacedAndRemovedFilesAreRolledBack) {
  scratch s;
  make_data(s, 4);
  write_bytes(s.data("News01.txt"), "old paper");
  auto listing = [](const scratch& x) {  // by name: a directory's order is the file system's
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(x.root + "VEL/DATA")) {
      std::string n = e.path().filename().string();
      if (n != "VEL.LCK" && n != "VEL.JNL") files[n] = bytes_of(e.path().string());
    }
    std::string l;
    for (const auto& [n, b] : files) l += n + "=" + b + "\n";
    return l;
  };
  const std::string before = listing(s);
  const std::vector<std::string> states = states_after_crashes(s, region_files, listing);
  const std::string after = states.back();
  for (size_t k = 0; k < states.size(); k++)
    EXPECT_TRUE(states[k] == before || states[k] == after) << "crash after call " << k + 1 << ":\n"
                                                           << states[k];
  EXPECT_EQ(states.front(), before);
  EXPECT_EQ(after.find("T.dat"), std::string::npos);
  EXPECT_NE(after.find("News01.txt=new paper"), std::string::npos);
  EXPECT_NE(after.find("New.dat"), std::string::npos);
}

TEST(Journal, ARegionGivenUpTakesNoEffect) {
  scratch s;
  start_on_four_records(s);
  const std::string before = bytes_of(s.data("T.dat"));
  DATAFILE f;
  OPENFILE(f, s.data("T.dat").c_str(), RS);
  DV_BEGIN_CRITICAL();
  change(f);
  dv_end_all();
  EXPECT_EQ(bytes_of(s.data("T.dat")), before);
  uint8_t r[RS];
  GETREC(f, 3, r);
  EXPECT_EQ(r[4], 3 + 4) << "the next region saw what was given up";
  EXPECT_EQ(FILELEN(f), 5);
  CLOSEFILE(f);
}

}  // namespace
