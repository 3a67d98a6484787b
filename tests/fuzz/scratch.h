// The scratch directory of a fuzz target: TMPDIR, else /dev/shm where there is one (files
// are opened by DOS names, and resolving one reads every directory on the way: a /tmp of
// thousands of entries makes each run a hundred times slower), else /tmp. One per process,
// removed when the process ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string& fuzz_scratch_path() {
  static std::string path;
  return path;
}

inline const std::string& fuzz_scratch(const char* tag) {
  std::string& d = fuzz_scratch_path();
  if (d.empty()) {
    const char* t = std::getenv("TMPDIR");
    struct stat st;
    const std::string base = t && *t ? t : stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    d = base + "/vel_fuzz_" + tag + "_" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_scratch_path(), ec);
    });
  }
  return d;
}
