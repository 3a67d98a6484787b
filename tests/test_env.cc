// Gives every test binary the locations of the built programs and of the repository, so a
// test run straight from the build tree behaves as one run by ctest.
#include <cstdlib>

namespace {
struct test_env {
  test_env() {
    setenv("VEL_BIN_DIR", VEL_TEST_BIN_DIR, 0);
    setenv("VEL_SOURCE_DIR", VEL_TEST_SOURCE_DIR, 0);
  }
} const the_test_env;
}  // namespace
