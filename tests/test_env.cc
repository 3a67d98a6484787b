// Linked into every test binary:
// - the locations of the built programs and of the repository, so a test run straight from
//   the build tree behaves as one run by ctest;
// - a guard against a test process that ends early with exit code 0. The programs end with
//   code 0 on every path, the store's fatal path included, so a test that reached one of
//   those ends by mistake would look passed. A death test's child (a fork, or a re-run with
//   the death-test flag) and forked workers are other processes and may end as they like.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "store/store.h"
#include "tests/support.h"

namespace {

pid_t g_main_pid = 0;
bool g_started = false;
bool g_finished = false;

bool is_death_test_rerun() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find("--gtest_internal_run_death_test") != std::string::npos;
}

bool ended_early() {
  return getpid() == g_main_pid && g_started && !g_finished && !is_death_test_rerun();
}

}  // namespace

void test_halt_guard(int code) {
  if (ended_early()) {
    std::fprintf(stderr, "test process halted by the store's fatal path (status %u)\n",
                 static_cast<unsigned>(KS.TASTATUS));
    _exit(1);
  }
  _exit(code);
}

namespace {

void exit_in_test() {
  if (ended_early()) {
    std::fprintf(stderr, "test process ended before its tests finished\n");
    _exit(1);
  }
}

struct run_watch : testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest&) override { g_started = true; }
  void OnTestProgramEnd(const testing::UnitTest&) override { g_finished = true; }
};

struct test_env {
  test_env() {
    setenv("VEL_BIN_DIR", VEL_TEST_BIN_DIR, 0);
    setenv("VEL_SOURCE_DIR", VEL_TEST_SOURCE_DIR, 0);
    g_main_pid = getpid();
    KS.HALT = test_halt_guard;
    std::atexit(exit_in_test);
    testing::UnitTest::GetInstance()->listeners().Append(new run_watch);
  }
} const the_test_env;

}  // namespace
