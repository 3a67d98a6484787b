// A scratch installation for the game-database tests: a temporary root with an empty
// VEL/DATA directory, a fresh store and a fresh GDB.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamedb/gamedb.h"
#include "platform/lock.h"
#include "tests/support.h"

struct scratch_root : scratch_dir {
  std::string root;  // ends in '/'
  explicit scratch_root(bool make_data_dir = true)
      : scratch_dir("velgdb."), root(path.string() + "/") {
    if (make_data_dir) std::filesystem::create_directories(root + "VEL/DATA");
  }
  std::string data(const std::string& name) const { return root + "VEL/DATA/" + name; }
  long size_of(const std::string& name) const {
    struct stat st;
    return stat(data(name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  bool exists(const std::string& name) const { return size_of(name) >= 0; }
};

// Fresh store and GDB for program prog under root; the lock layer on when asked.
inline void fresh_db(vel_program prog, const scratch_root& r, bool lock = false) {
  lock_layer_off();
  store_reset();
  gamedb_init(prog, r.root);
  if (lock) lock_layer_on(GDB.GAMEFILEPATH.c_str());
}

// A base map whose cell (row r, column c) holds r * 200 + c (distinct, all positive).
inline STRARRAY sample_map() {
  STRARRAY m;
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) m[r][c] = static_cast<int16_t>(r * 200 + c);
  return m;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Writes a master record (GAMENO g, NOPLAYER p) into the open Game set.
inline void put_master(int g, int p) {
  add_with_key(GDB.GAMEFILE, GDB.GAMEINDEX, master_record(g, p), master_key());
}

// Runs fn in a forked child with stdout and stderr captured (the child's own exit, or
// exit 0 when fn returns). status is the raw waitpid status.
struct child_result {
  int status = -1;
  std::string out, err;
  bool exited_zero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};
inline child_result run_in_child(const std::function<void()>& fn) {
  char tmpl_o[] = "/tmp/velgdb.outXXXXXX";
  char tmpl_e[] = "/tmp/velgdb.errXXXXXX";
  int fo = mkstemp(tmpl_o);
  int fe = mkstemp(tmpl_e);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fo, 1);
    dup2(fe, 2);
    fn();
    std::fflush(nullptr);
    _exit(0);
  }
  child_result r;
  waitpid(pid, &r.status, 0);
  auto slurp = [](const char* path) {
    std::vector<uint8_t> b = file_bytes(path);
    return std::string(b.begin(), b.end());
  };
  r.out = slurp(tmpl_o);
  r.err = slurp(tmpl_e);
  close(fo);
  close(fe);
  unlink(tmpl_o);
  unlink(tmpl_e);
  return r;
}
