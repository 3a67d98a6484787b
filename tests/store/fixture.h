// Shared pieces of the store tests: a fresh store in a scratch directory, raw file access.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/support.h"

// The store's fatal path ends the process with exit code 0, which the test runner would
// count as a pass. In these tests it fails the test instead: fresh_store() is store_reset()
// with the global halt guard put back. A death test that expects the fatal path calls
// expect_store_halt() first (in its child), which restores the exit with code 0.
inline void fresh_store() {
  store_reset();
  KS.HALT = test_halt_guard;
}
inline void expect_store_halt() { KS.HALT = nullptr; }

// Each test runs in a scratch directory of its own (KEYSTORE.ERR lands there) with a
// fresh store.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel_store_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    fresh_store();
  }
  void TearDown() override {
    store_reset();
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << dir_ << ": " << ec.message();
  }
  std::string dir_;
  char old_cwd_[4096] = {0};
};

inline std::vector<uint8_t> file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> file_lines(const std::string& name) {
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline int32_t le32_at(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<int32_t>(b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
                              static_cast<uint32_t>(b[off + 3]) << 24);
}

inline std::string key_text(const TAKEYSTR& k) {
  return std::string(reinterpret_cast<const char*>(k.CH), k.LEN);
}

// Collects the reports of store_check.
inline void collect_report(const char* text, void* ctx) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(text);
}
