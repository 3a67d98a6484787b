// Small helpers every test folder may use: a whole file as a string and the global halt
// guard of tests/test_env.cc.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The file's bytes ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The store's halt while a test runs (tests/test_env.cc installs it at start-up; a test
// that resets the store puts it back): in the test process it fails the run with exit
// code 1, in a death test's child or a forked worker it ends with the code the store gave.
void test_halt_guard(int code);
