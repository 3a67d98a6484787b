// Small helpers every test folder may use: a whole file as a string, a scratch directory
// removed with what it holds, a caller's DOOR32.SYS and the global halt guard of
// tests/test_env.cc.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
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

// A fresh directory "<base>/<prefix>XXXXXX", removed with its contents at the end.
struct scratch_dir {
  std::filesystem::path path;
  explicit scratch_dir(const std::string& prefix, const std::string& base = "/tmp") {
    std::string tmpl = base + "/" + prefix + "XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
};

// A DOOR32.SYS for a caller on node `node` with `minutes` left: comm type 0 (standard
// I/O) and handle -1 unless told (2 and a descriptor: a telnet socket).
inline std::string door32_sys(const std::string& name, int node = 3, int minutes = 45,
                              int commtype = 0, long handle = -1) {
  return std::to_string(commtype) + "\r\n" + std::to_string(handle) +
         "\r\n38400\r\nTest BBS 1.0\r\n7\r\n" + name + "\r\nalias\r\n100\r\n" +
         std::to_string(minutes) + "\r\n1\r\n" + std::to_string(node) + "\r\n";
}

// Where tests that write and sync many scratch files make them: a memory file system when
// the machine has one, so that the syncs cost nothing (a test's crash is a killed process,
// which the page cache survives either way), else /tmp.
inline const char* scratch_base() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

// The store's halt while a test runs (tests/test_env.cc installs it at start-up; a test
// that resets the store puts it back): in the test process it fails the run with exit
// code 1, in a death test's child or a forked worker it ends with the code the store gave.
void test_halt_guard(int code);
