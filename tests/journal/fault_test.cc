// A full disk and a failing disk at every call that changes the disk: the program's N-th
// write, sync, rename, unlink or truncation fails (and every one after it, as a disk that
// stays full or keeps failing), for every N of a whole run. After each the program has said
// what failed in plain words and stopped as it is documented to, and once the fault is
// lifted the checker finds the files whole: byte for byte as before the change or after it.
//
// The faults: a full disk, an I/O error, a write cut short by a full disk, a refused
// permission, a read-only file system. VEL_FAULT_SWEEP_LONG=1 adds each as a fault of one
// call alone, and velturn over three games.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/journal/crash_harness.h"
#include "tests/journal/journal_fixtures.h"
#include "tests/turn/turn_fixture.h"

namespace {

const std::vector<std::string> SEED = {"VEL_SEED=7"};

bool long_form() {
  const char* s = std::getenv("VEL_FAULT_SWEEP_LONG");
  return s && *s && *s != '0';
}

// Lasting faults, and an I/O error of one call alone (the disk recovers at the next call);
// the long form has each fault once.
std::vector<std::string> faults() {
  std::vector<std::string> w = {"ENOSPC", "EIO", "SHORT", "EACCES", "EROFS", "EIO:once"};
  if (long_form())
    for (const char* once : {"ENOSPC:once", "SHORT:once", "EACCES:once", "EROFS:once"})
      w.push_back(once);
  return w;
}

bool once(const std::string& fault) { return fault.find(":once") != std::string::npos; }

// The plain words the program's line must hold for each fault.
const char* words_for(const std::string& fault) {
  const std::string what = fault.substr(0, fault.find(':'));
  if (what == "ENOSPC" || what == "SHORT") return "the disk is full";
  if (what == "EIO") return "the disk failed";
  if (what == "EACCES") return "permission denied";
  return "read-only";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct totals {
  int points = 0, compared = 0, before = 0, after = 0;
  std::vector<int> passed;  // calls whose failure once the program got past
};

// What every point must show; exit codes: the run's code when the change did not take
// effect, when it did, and of a whole run.
totals expect_whole_after_faults(const std::vector<fault_point>& pts, size_t nrefs,
                                 int code_before, int code_after, int code_whole = 0) {
  totals t;
  EXPECT_FALSE(pts.empty());
  for (const fault_point& p : pts) {
    const std::string at = "N=" + std::to_string(p.n) + " " + p.what + ": ";
    t.points++;
    // A write cut short once is written whole by the next call: no failure at all (a sync,
    // rename or unlink it meets fails with ENOSPC). A failure of one call that the program
    // gets past must leave the whole change made.
    if (once(p.what) && p.run.code == code_whole && !p.run.killed &&
        p.match == static_cast<int>(nrefs) - 1 &&
        lower(p.run.out).find(words_for(p.what)) == std::string::npos) {
      EXPECT_EQ(p.match, static_cast<int>(nrefs) - 1) << at << "went on past the failure: " << p.diff;
      EXPECT_TRUE(p.check_as_ref) << at << p.check_out;
      if (p.match >= 0) {
        t.compared++;
        t.after++;
      }
      if (p.what != "SHORT:once") t.passed.push_back(p.n);
      continue;
    }
    // The report file is written through the same layer: on a disk that stays full it
    // cannot be written either.
    if (!once(p.what)) {
      EXPECT_EQ(p.report, "") << at << "KEYSTORE.ERR was written past the fault";
    }
    EXPECT_FALSE(p.run.killed) << at << p.run.out;
    EXPECT_NE(lower(p.run.out).find(words_for(p.what)), std::string::npos)
        << at << "the program did not say what failed: " << p.run.out;
    EXPECT_EQ(p.run.out.find("Rebuild the index"), std::string::npos)
        << at << "a fault of the disk is no damage to the indexes: " << p.run.out;
    EXPECT_GE(p.match, 0) << at << p.diff << "\n" << p.run.out;
    if (p.match < 0) continue;
    EXPECT_TRUE(p.check_as_ref) << at << p.check_out;
    t.compared++;
    const bool took_effect = p.match > 0;  // velturn: a game's turn at least
    (took_effect ? t.after : t.before)++;
    EXPECT_EQ(p.run.code, took_effect ? code_after : code_before) << at << p.run.out;
  }
  for (size_t k = 0; k < nrefs; k++) {  // faults before, between and after the changes
    bool seen = false;
    for (const fault_point& p : pts) seen |= p.match == static_cast<int>(k);
    EXPECT_TRUE(seen) << "no fault left the state after " << k << " changes";
  }
  return t;
}

void report(const char* what, const totals& t) {
  std::string passed;
  for (int n : t.passed) passed += " " + std::to_string(n);
  std::printf("%s: %d faulted runs (%zu kinds), %d compared whole, %d as before, %d as after; "
              "failures of one call gone past: %zu%s\n",
              what, t.points, faults().size(), t.compared, t.before, t.after, t.passed.size(),
              passed.c_str());
}

// A bulletin is replaced after its game's turn took effect: it may stay one turn behind.
bool bulletin(const std::string& name) {
  return name.find("News") != std::string::npos || name.find("SCORES") != std::string::npos;
}

TEST(FaultSweep, VelturnAtEveryCall) {
  const int games = long_form() ? 3 : 1;
  std::string fixture = turn_fixture();
  std::vector<snapshot> refs = turn_references(fixture, games);
  std::vector<std::string> args;
  for (int g = 1; g <= games; g++) args.push_back(std::to_string(g));
  // The short form: a full disk and an I/O error at every call, the other faults at every
  // third.
  std::vector<fault_point> pts;
  if (long_form()) {
    pts = fault_sweep(fixture, "velturn", args, SEED, refs, faults(), 1, bulletin);
  } else {
    pts = fault_sweep(fixture, "velturn", args, SEED, refs, {"ENOSPC", "EIO"}, 1, bulletin);
    std::vector<fault_point> more =
        fault_sweep(fixture, "velturn", args, SEED, refs, {"SHORT", "EACCES", "EROFS", "EIO:once"}, 3, bulletin);
    pts.insert(pts.end(), more.begin(), more.end());
  }
  totals t = expect_whole_after_faults(pts, refs.size(), 1, 3);
  report("velturn", t);
  remove_root(fixture);
}

// A disk that fails to read, at every read of a turn: velturn stops with the words of a read
// error and the files are as before the game's turn or after it.
TEST(FaultSweep, VelturnAtEveryRead) {
  std::string fixture = turn_fixture();
  std::vector<snapshot> refs = turn_references(fixture, 1);
  const int reads = reads_of_run(fixture, "velturn", {"1"}, SEED);
  ASSERT_GT(reads, 0);
  std::vector<fault_point> pts = fault_sweep(fixture, "velturn", {"1"}, SEED, refs,
                                             long_form() ? std::vector<std::string>{"EIO", "EIO:once"}
                                                         : std::vector<std::string>{"EIO"},
                                             long_form() ? 1 : 2, bulletin, "VEL_FAIL_READS", reads);
  int said = 0;
  for (const fault_point& p : pts) {
    const std::string at = "read " + std::to_string(p.n) + " " + p.what + ": ";
    EXPECT_FALSE(p.run.killed) << at;
    EXPECT_NE(p.run.code, 0) << at << "a read error went unnoticed: " << p.run.out;
    said += p.run.out.find("the disk failed to read") != std::string::npos;
    EXPECT_NE(p.run.out.find("the disk failed to read"), std::string::npos) << at << p.run.out;
    EXPECT_EQ(p.run.out.find("Rebuild the index"), std::string::npos) << at << p.run.out;
    EXPECT_GE(p.match, 0) << at << p.diff;
    if (p.match >= 0) {
      EXPECT_TRUE(p.check_as_ref) << at << p.check_out;
    }
  }
  std::printf("velturn: %d reads, %zu faulted runs, %d said the disk failed to read\n", reads,
              pts.size(), said);
  remove_root(fixture);
}

// A journal that a crash left live, read by a disk that fails once at each read of the next
// turn: a journal header that cannot be read is no empty journal. The turn stops or runs
// on the rolled-back files, never on the half-made ones.
TEST(FaultSweep, VelturnAfterACrashAtEveryRead) {
  std::string fixture = turn_fixture();
  // The crash: in the middle of the calls of the first region that leave its journal live,
  // its files written in part.
  std::string live = scratch_dir("live");
  auto crash_at = [&](int n) {
    remove_tree(live);
    copy_tree(fixture, live);
    std::vector<std::string> env = SEED;
    env.push_back("VEL_CRASH_AFTER_WRITES=" + std::to_string(n));
    EXPECT_TRUE(run_built("velturn", {"/Z" + live, "1", "2", "3"}, live, env).killed);
    return journal_live(live);
  };
  int first = 1;
  while (first < 2000 && !crash_at(first)) first++;
  int last = first;
  while (last < 2000 && crash_at(last + 1)) last++;
  const int mid = (first + last + 1) / 2;  // past the journal's sync, before the last write
  ASSERT_TRUE(crash_at(mid));
  ASSERT_NE(snapshot_diff(take_snapshot(fixture), take_snapshot(live)), "") << "no file written yet";
  // The references: the crashed region undone (a program that started meanwhile, the turn
  // log written anew, leaves the journal nothing to keep), and then turned; the crashed
  // region kept, and then turned.
  std::vector<snapshot> refs = turn_references(fixture, 1);
  {
    const std::string root = scratch_dir("ref");
    copy_tree(live, root);
    ASSERT_EQ(run_built("velutil", {"--check", "/Z" + root}, root, SEED).code, 1);  // the fixture's gaps
    ASSERT_FALSE(journal_live(root));
    refs.push_back(take_snapshot(root));
    ASSERT_EQ(run_built("velturn", {"/Z" + root, "1"}, root, SEED).code, 0);
    refs.push_back(take_snapshot(root));
    remove_tree(root);
  }
  const int reads = reads_of_run(live, "velturn", {"1"}, SEED);
  // A run that rolled the crash back and then failed logs both: the turn log is no state.
  std::vector<fault_point> pts =
      fault_sweep(live, "velturn", {"1"}, SEED, refs, {"EIO:once"}, 1, bulletin, "VEL_FAIL_READS",
                  reads, [](const std::string& name) { return name == "VELTURN.log"; });
  for (const fault_point& p : pts) {
    const std::string at = "read " + std::to_string(p.n) + ": ";
    EXPECT_GE(p.match, 0) << at << p.diff << "\n" << p.run.out;
    if (p.run.code != 0) {
      EXPECT_NE(p.run.out.find("the disk failed to read"), std::string::npos) << at << p.run.out;
    }
  }
  std::printf("velturn after a crash: %d reads, %zu faulted runs\n", reads, pts.size());
  remove_tree(live);
  remove_root(fixture);
}

struct actor_case {
  const char* name;
  std::string (*fixture)();
  std::vector<std::string> args;
};

// The turn fixture after a turn of game 2: its player 1 may buy from the bank again.
std::string purchase_fixture() {
  std::string root = turn_fixture();
  EXPECT_EQ(run_built("velturn", {"/Z" + root, "2"}, root, SEED).code, 0);
  return root;
}

class ActorFaults : public ::testing::TestWithParam<actor_case> {};

// journal_actor makes the change as the door does; a fatal error ends it as it ends a
// visit, with its line on standard error (exit code 9, where the door returns 0 to the BBS).
TEST_P(ActorFaults, AtEveryCall) {
  const actor_case& c = GetParam();
  std::string fixture = c.fixture();
  std::vector<snapshot> refs = actor_references(fixture, c.args);
  std::vector<fault_point> pts = fault_sweep(fixture, "journal_actor", c.args, SEED, refs, faults());
  totals t = expect_whole_after_faults(pts, refs.size(), 9, 9);
  report(c.name, t);
  remove_root(fixture);
}

INSTANTIATE_TEST_SUITE_P(
    Door, ActorFaults,
    ::testing::Values(actor_case{"enrolment", enrol_fixture, {"enrol"}},
                      actor_case{"market sale", accept_fixture, {"accept"}},
                      actor_case{"purchase", purchase_fixture, {"buy"}},
                      actor_case{"delivery", turn_fixture, {"deliver"}},
                      actor_case{"train step", turn_fixture, {"steps", "1"}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });


// A repair that rebuilds a lost index (and makes the missing sets empty): a failed repair
// exits 1, whatever it left.
TEST(FaultSweep, RepairAtEveryCall) {
  std::string fixture = turn_fixture();
  ASSERT_EQ(std::remove((fixture + "VEL/DATA/RailRoad.IX").c_str()), 0);
  std::vector<snapshot> refs;
  refs.push_back(take_snapshot(fixture));
  {
    const std::string root = scratch_dir("ref");
    copy_tree(fixture, root);
    program_run r = run_built("velutil", {"/Z" + root, "--repair"}, root, SEED, true);
    EXPECT_NE(r.out.find("Repair done"), std::string::npos) << r.out;
    refs.push_back(take_snapshot(root));
    remove_tree(root);
  }
  ASSERT_TRUE(refs[1].count("RailRoad.IX")) << "the repair did not rebuild the index";
  // The fixture lacks what a repair cannot make (the games' maps): a whole run exits 1 too.
  // Every fifth call in the short form (168 calls).
  std::vector<fault_point> pts =
      fault_sweep(fixture, "velutil", {"--repair"}, SEED, refs, faults(), long_form() ? 1 : 5);
  totals t = expect_whole_after_faults(pts, refs.size(), 1, 1, 1);
  report("repair", t);
  remove_root(fixture);
}

}  // namespace
