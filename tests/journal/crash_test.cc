// A crash at any write or sync of a multi-record change leaves, once another program has
// taken the lock, the files of a state in which every critical region took effect whole or
// not at all: byte for byte those of a run that stopped between two regions. Without the
// journal the same sweep finds a half-made change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/journal/crash_harness.h"
#include "tests/journal/journal_fixtures.h"
#include "tests/support.h"
#include "tests/turn/turn_fixture.h"

namespace {

const std::vector<std::string> SEED = {"VEL_SEED=7"};

// SEED with the journal turned off.
std::vector<std::string> without_journal() {
  std::vector<std::string> env = SEED;
  env.push_back("VEL_NO_JOURNAL=1");
  return env;
}

// Every point of a journaled sweep: a reference state, a checker that said so exactly when
// it rolled back, and states that only move forward.
void expect_whole_regions(const std::vector<sweep_point>& pts, size_t nrefs) {
  ASSERT_FALSE(pts.empty());
  int prev = 0;
  for (const sweep_point& p : pts) {
    EXPECT_GE(p.match, 0) << "N=" << p.n << ": " << p.diff;
    EXPECT_EQ(p.journal_was_live, p.check_said_so) << "N=" << p.n;
    if (p.match >= 0) {
      EXPECT_GE(p.match, prev) << "N=" << p.n << " went back to an earlier state";
      prev = p.match;
    }
  }
  EXPECT_FALSE(pts.back().killed) << "the sweep ended before a run got through";
  EXPECT_EQ(pts.back().match, static_cast<int>(nrefs) - 1) << "the whole run";
  for (size_t k = 0; k < nrefs; k++) {
    bool seen = false;
    for (const sweep_point& p : pts) seen |= p.match == static_cast<int>(k);
    EXPECT_TRUE(seen) << "no crash left the state after " << k << " regions";
  }
}

int first_failure(const std::vector<sweep_point>& pts) {
  for (const sweep_point& p : pts)
    if (p.match < 0) return p.n;
  return 0;
}

// A game's newspaper and standings, which the BBS shows: replaced once the game's turn has
// taken effect, so a crash may leave them one turn behind the records, never ahead.
bool bulletin(const std::string& name) {
  return name.find("News") != std::string::npos || name.find("SCORES") != std::string::npos;
}

TEST(CrashSweep, VelturnOverThreeGamesAtEveryWrite) {
  std::string fixture = turn_fixture();
  std::vector<snapshot> refs = turn_references(fixture, 3);
  std::vector<sweep_point> pts = crash_sweep(fixture, "velturn", {"1", "2", "3"}, SEED, refs, bulletin);
  std::printf("VELTURN over 3 games: %zu writes and syncs, each one a crash point\n",
              pts.empty() ? 0 : pts.size() - 1);
  expect_whole_regions(pts, refs.size());
  for (const sweep_point& p : pts)
    EXPECT_EQ(p.shown_ahead, "") << "N=" << p.n << ": the crash left a bulletin of a turn that was rolled back";
  remove_root(fixture);
}

// A failure once a game's turn has taken effect (here its standings cannot be replaced:
// a directory stands in the way) is no failed turn: velturn says the turn is done and
// exits 3, so that nobody runs it again for that game.
TEST(CrashSweep, VelturnFailingAfterTheTurnSaysTheTurnIsDone) {
  std::string fixture = turn_fixture();
  std::vector<snapshot> refs = turn_references(fixture, 1);
  std::string root = scratch_dir("cleanup");
  copy_tree(fixture, root);
  ASSERT_EQ(mkdir((root + "VEL/SCORES01.ASC").c_str(), 0770), 0);
  program_run r = run_built("velturn", {"/Z" + root, "1"}, root, SEED, true);
  EXPECT_EQ(r.code, 3) << r.out;
  EXPECT_NE(r.out.find("turn done, clean-up failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("game 1"), std::string::npos) << r.out;
  EXPECT_FALSE(journal_live(root)) << "the bulletins' change was given up whole";
  snapshot got = take_snapshot(root);
  for (const char* f : {"Game.dat", "RailRoad.dat", "VELTURN.log"})
    EXPECT_TRUE(got[f] == refs[1][f]) << f << " is not the turned game's";
  remove_tree(root);
  remove_root(fixture);
}

TEST(CrashSweep, VelturnWithoutTheJournalLeavesAHalfTurn) {
  std::string fixture = turn_fixture();
  std::vector<snapshot> refs = turn_references(fixture, 3);
  std::vector<sweep_point> pts =
      crash_sweep(fixture, "velturn", {"1", "2", "3"}, without_journal(), refs);
  int n = first_failure(pts);
  std::printf("without the journal the first crash point that leaves a half turn: N=%d of %zu\n",
              n, pts.size());
  EXPECT_GT(n, 0) << "every crash left a whole state even without the journal";
  remove_root(fixture);
}

TEST(CrashSweep, VelturnRollsBackWhatItFindsAndLogsIt) {
  std::string fixture = turn_fixture();
  std::string root = scratch_dir("again");
  bool live = false;
  for (int n = 1; n < 2000 && !live; n++) {
    remove_tree(root);
    copy_tree(fixture, root);
    std::vector<std::string> env = SEED;
    env.push_back("VEL_CRASH_AFTER_WRITES=" + std::to_string(n));
    program_run r = run_built("velturn", {"/Z" + root, "1", "2", "3"}, root, env);
    ASSERT_TRUE(r.killed) << "no crash point left a live journal";
    live = journal_live(root);
  }
  ASSERT_TRUE(live);
  program_run again = run_built("velturn", {"/Z" + root, "1"}, root, SEED);
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("Journal: rolled back an unfinished change"), std::string::npos)
      << again.out;
  std::string log = read_file(root + "VEL/DATA/VELTURN.log");
  EXPECT_NE(log.find("Journal: rolled back an unfinished change"), std::string::npos) << log;
  EXPECT_FALSE(journal_live(root));
  remove_tree(root);
  remove_root(fixture);
}

// ---- VELGAME's changes

// The journal actor's change `what` killed at each of its writes and syncs: with the
// journal every crash leaves whole regions; without it some crash leaves a half-made
// state. The counts are printed as `with` and `without`.
void sweep_actor(const std::string& fixture, const std::string& what,
                 const std::vector<snapshot>& refs, const char* with, const char* without) {
  std::vector<sweep_point> pts = crash_sweep(fixture, "journal_actor", {what}, SEED, refs);
  std::printf("%s: %zu writes and syncs\n", with, pts.size() - 1);
  expect_whole_regions(pts, refs.size());
  std::vector<sweep_point> off =
      crash_sweep(fixture, "journal_actor", {what}, without_journal(), refs);
  int n = first_failure(off);
  std::printf("%s without the journal: first half-made state at N=%d\n", without, n);
  EXPECT_GT(n, 0) << what;
}

TEST(CrashSweep, EnrolmentThatOpensANewGameAtEveryWrite) {
  std::string fixture = enrol_fixture();
  std::vector<snapshot> refs = actor_references(fixture, {"enrol"});
  ASSERT_TRUE(refs[1].count("MAP02.dat")) << "the enrolment did not open game 2";
  sweep_actor(fixture, "enrol", refs, "enrolment opening game 2", "enrolment");
  remove_root(fixture);
}

TEST(CrashSweep, AcceptedBidAtEveryWrite) {
  std::string fixture = accept_fixture();
  std::vector<snapshot> refs = actor_references(fixture, {"accept"});
  sweep_actor(fixture, "accept", refs, "accepted bid", "accepted bid");
  remove_root(fixture);
}

// ---- the door's commit log

// A door killed after its steps leaves them in the log alone: the next door reads them from
// there, and the first program that does not commit to the log (here the check) writes them
// into the files and empties it.
TEST(CommitLog, ADoorsStepsAreReadFromTheLogUntilAnotherProgramWritesThemIntoTheFiles) {
  const std::string root = turn_fixture();
  const std::string train = root + "VEL/DATA/Train.dat", log = root + "VEL/DATA/VEL.WAL";
  const program_run before = run_built("journal_actor", {"/Z" + root, "train"}, root, SEED);
  ASSERT_EQ(before.code, 0) << before.out;
  int x = 0, clock = 0;
  ASSERT_EQ(std::sscanf(before.out.c_str(), "x %d clock %d", &x, &clock), 2) << before.out;
  const std::string files_before = slurp(train);

  ASSERT_TRUE(run_built("journal_actor", {"/Z" + root, "steps", "3", "dies"}, root, SEED).killed);
  EXPECT_EQ(slurp(train), files_before) << "a commit reached the file before the log was emptied";
  EXPECT_EQ(slurp(log).compare(0, 8, "VELWAL01"), 0);

  char want[64];
  std::snprintf(want, sizeof want, "x %d clock %d", (((x % 115) + 1) % 115 + 1) % 115 + 1, clock + 45);
  const program_run seen = run_built("journal_actor", {"/Z" + root, "train", "dies"}, root, SEED);
  ASSERT_TRUE(seen.killed);  // it too leaves the log as it found it
  EXPECT_EQ(seen.out.substr(0, seen.out.find('\n')), want);
  EXPECT_EQ(slurp(train), files_before);

  // (The fixture has no track files, which the check reports; it empties the log first.)
  run_built("velutil", {"--check", "/Z" + root}, root, SEED);
  EXPECT_NE(slurp(train), files_before);
  EXPECT_EQ(slurp(log).substr(0, 8), std::string(8, '\0')) << "the log was not emptied";
  const program_run after = run_built("journal_actor", {"/Z" + root, "train"}, root, SEED);
  EXPECT_EQ(after.out.substr(0, after.out.find('\n')), want);
  remove_root(root);
}

}  // namespace
