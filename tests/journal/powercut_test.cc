// A power cut at any point of a run leaves, once VELUTIL --check has rolled back what it
// finds, a clean database equal to the state after some number of whole regions, and never
// fewer than had finished when the power went (tests/journal/powercut.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/journal/journal_fixtures.h"
#include "tests/journal/powercut.h"
#include "tests/turn/turn_fixture.h"

namespace {

const std::vector<std::string> SEED = {"VEL_SEED=7"};
constexpr long SAMPLE = 150;  // states checked per scenario (VEL_POWERCUT_FULL=1: all)

powercut_counts sweep(const std::string& scenario, const std::string& root,
                      const std::vector<powercut_step>& steps, bool setup = false) {
  powercut_run run = powercut_record(root, steps, SEED, setup);
  powercut_counts c = powercut_sweep(run, SAMPLE, SEED);
  if (!std::getenv("VEL_POWERCUT_KEEP")) std::remove(run.log.c_str());
  std::printf("%s\n", powercut_line(scenario, c).c_str());
  for (const std::string& e : c.examples) std::printf("  %s\n", e.c_str());
  return c;
}

void expect_whole(const powercut_counts& c) {
  EXPECT_GT(c.regions, 0) << "the run ended no region";
  EXPECT_GT(c.checked, 0);
  EXPECT_EQ(c.torn, 0);
  EXPECT_EQ(c.check_failed, 0);
  EXPECT_EQ(c.undone, 0);
}

TEST(PowerCut, TurnOverThreeGames) {
  std::string root = turn_fixture();
  ASSERT_EQ(run_built("velturn", {"/Z" + root, "3"}, root, SEED).code, 0);  // the journal exists
  expect_whole(sweep("turn over three games", root, {{"velturn", {"1", "2", "3"}}}));
  remove_root(root);
}

TEST(PowerCut, TrainSteps) {
  std::string root = turn_fixture();
  expect_whole(sweep("train steps", root, {{"journal_actor", {"steps", "4"}}}));
  remove_root(root);
}

// A door killed after its steps leaves them in its commit log; the next door takes them up,
// adds its own and, at its end, writes them all into the files.
TEST(PowerCut, TwoDoorsStepsThroughTheCommitLog) {
  std::string root = turn_fixture();
  expect_whole(sweep("two doors' steps through the commit log", root,
                     {{"journal_actor", {"steps", "3", "dies"}}, {"journal_actor", {"steps", "3"}}}));
  remove_root(root);
}

// The turn's journaled regions, then one-sector regions of a caller's steps.
TEST(PowerCut, TurnFollowedByACallersSteps) {
  std::string root = turn_fixture();
  expect_whole(sweep("turn, then a caller's steps", root,
                     {{"velturn", {"1", "2"}}, {"journal_actor", {"steps", "6"}}}));
  remove_root(root);
}

TEST(PowerCut, TurnBeforeAnyJournalExists) {
  std::string root = turn_fixture();
  std::remove((root + "VEL/DATA/VEL.JNL").c_str());
  std::remove((root + "VEL/DATA/VEL.LCK").c_str());
  expect_whole(sweep("turn with no journal yet", root, {{"velturn", {"1", "2", "3"}}}));
  remove_root(root);
}

TEST(PowerCut, EnrolmentThatOpensAGame) {
  std::string root = enrol_fixture();
  expect_whole(sweep("enrolment opening game 2", root, {{"journal_actor", {"enrol"}}}));
  remove_root(root);
}

TEST(PowerCut, AcceptedBid) {
  std::string root = accept_fixture();
  expect_whole(sweep("accepted bid", root, {{"journal_actor", {"accept"}}}));
  remove_root(root);
}

TEST(PowerCut, Delivery) {
  std::string root = turn_fixture();
  expect_whole(sweep("delivery", root, {{"journal_actor", {"deliver"}}}));
  remove_root(root);
}

TEST(PowerCut, PurchaseFromTheBank) {
  std::string root = turn_fixture();
  ASSERT_EQ(run_built("velturn", {"/Z" + root, "2"}, root, SEED).code, 0);  // a new turn: may buy
  expect_whole(sweep("purchase", root, {{"journal_actor", {"buy"}}}));
  remove_root(root);
}

// A repair that rebuilds a lost index, then a turn on the repaired files.
TEST(PowerCut, RepairThenATurn) {
  std::string root = turn_fixture();
  ASSERT_EQ(std::remove((root + "VEL/DATA/RailRoad.IX").c_str()), 0);
  expect_whole(sweep("repair, then a turn", root,
                     {{"velutil", {"--repair", "/Z%R"}}, {"velturn", {"1"}}}));
  remove_root(root);
}

// velsetup, then two callers' enrolments; the power goes after the installation is made.
TEST(PowerCut, FreshInstallationAndItsFirstTwoCallers) {
  std::string root = scratch_dir("fresh");
  expect_whole(sweep("fresh installation, two callers", root,
                     {{"velsetup", {"%R"}},
                      {"journal_actor", {"enrol", "FIRST CALLER"}},
                      {"journal_actor", {"enrol", "SECOND CALLER"}}},
                     true));
  remove_tree(root);
}

// A copy of root in which a turn was killed with its journal live.
std::string killed_turn(const std::string& root) {
  std::string copy = scratch_dir("recover");
  for (int n = 20; n < 2000; n += 7) {
    remove_tree(copy);
    copy_tree(root, copy);
    std::vector<std::string> env = SEED;
    env.push_back("VEL_CRASH_AFTER_WRITES=" + std::to_string(n));
    EXPECT_TRUE(run_built("velturn", {"/Z" + copy, "1", "2", "3"}, copy, env).killed);
    if (journal_live(copy)) return copy;
  }
  ADD_FAILURE() << "no crash point left a live journal";
  return copy;
}

// A turn killed with its journal live, then the rollback by the checker.
TEST(PowerCut, RecoveryItself) {
  std::string root = turn_fixture();
  std::string copy = killed_turn(root);
  expect_whole(sweep("recovery", copy, {{"velutil", {"--check", "/Z%R"}}}));
  remove_tree(copy);
  remove_root(root);
}

// A live journal whose lock file's name a power cut took: the check still rolls it back.
TEST(PowerCut, CheckRollsBackAJournalWithoutItsLockFile) {
  std::string root = turn_fixture();
  std::string copy = killed_turn(root);
  ASSERT_EQ(std::remove((copy + "VEL/DATA/VEL.LCK").c_str()), 0);
  program_run chk = run_built("velutil", {"--check", "/Z" + copy}, copy, SEED);
  EXPECT_NE(chk.out.find("Journal: rolled back"), std::string::npos) << chk.out;
  EXPECT_FALSE(journal_live(copy));
  remove_tree(copy);
  remove_root(root);
}

}  // namespace
