// Scratch installations for the VELUTIL tests, made with the game database's own routines.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/database.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/lock.h"
#include "tests/support.h"
#include "util/console.h"
#include "util/velutil.h"

extern char** environ;

struct scratch_install : scratch_dir {
  std::string root;  // ends in '/'
  // base: where the scratch directory is made (a memory file system keeps the many syncs
  // of a repair cheap in tests that run it often).
  explicit scratch_install(const char* base = "/tmp")
      : scratch_dir("velutil.", base), root(path.string() + "/") {
    std::filesystem::create_directories(root + "VEL/DATA");
  }
  std::string data(const std::string& name) const { return root + "VEL/DATA/" + name; }
};

// Fresh store, database state and console for VELUTIL under the installation, with the
// cross-process layer on as the program has it.
inline void fresh_util(const scratch_install& in) {
  lock_layer_off();
  store_reset();
  gamedb_init(vel_program::VELUTIL, in.root);
  lock_layer_on(GDB.GAMEFILEPATH.c_str());
  DV_AWARE_ON();
  door_set_end_hook([](int) { throw std::runtime_error("the keys ran out"); });
  con_reset();
  VU = velutil_state{};
}

// Closes whatever the test left open and switches the layer off.
inline void close_util() {
  velutil::close_database(fileset_id::GAME);
  velutil::close_database(fileset_id::RAILROAD);
  velutil::close_database(fileset_id::TRAIN);
  lock_layer_off();
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline GAMEREC game_record(int g, int p) {
  GAMEREC r;
  INITGAME(r);
  r.CODE = from_key<2>(game_key(g, p));
  r.GAMENO = static_cast<uint8_t>(g);
  return r;
}

// Adds a record with its key to the open Game set; returns its record number.
inline int32_t add_game_record(const GAMEREC& r) {
  int32_t recno = 0;
  add_rec(GDB.GAMEFILE, recno, r);
  TAKEYSTR k = to_key(r.CODE);
  ADDKEY(GDB.GAMEINDEX, recno, k);
  return recno;
}

struct player_names {
  const char* name;
  const char* company;
};

// The master record (newest game g), game g's control record and its players 1..n, into
// the open Game set.
inline void add_game(int g, const std::vector<player_names>& players) {
  bool found = false;
  GAMEREC m;
  found = find_game(game_key(0, 0), m);
  if (!found) add_game_record(master_record(g, static_cast<int>(players.size()) + 1));
  GAMEREC c = game_record(g, 0);
  game_days_per_turn(c) = 7;
  game_end_day(c) = 7;
  game_first_day(c) = 1;
  game_day_limit(c) = 999;
  game_money_goal(c) = 2000;
  add_game_record(c);
  for (size_t i = 0; i < players.size(); i++) {
    GAMEREC p = game_record(g, static_cast<int>(i) + 1);
    p.PLAYER.set(players[i].name);
    p.COMPANY.set(players[i].company);
    player_bank(p) = static_cast<int16_t>(200 + i);
    player_trains(p) = 1;
    add_game_record(p);
  }
  FLUSHFILE(GDB.GAMEFILE);
  FLUSHINDEX(GDB.GAMEINDEX);
}

// Opens the Game and RailRoad sets and adds game 1 full (players A ONE .. F SIX), game 2
// with one player (G SEVEN), and game 1's railroads: railroad r with treasury r and the
// owner owner(r) gives.
inline void add_two_games(const std::function<int(int)>& owner) {
  velutil::open_database(fileset_id::GAME);
  add_game(1, {{"A ONE", "Alpha"}, {"B TWO", "Beta"}, {"C THREE", "Gamma"},
               {"D FOUR", "Delta"}, {"E FIVE", "Epsilon"}, {"F SIX", "Zeta"}});
  add_game(2, {{"G SEVEN", "Eta"}});
  velutil::open_database(fileset_id::RAILROAD);
  for (int r = 1; r <= MAXRAILROADS; r++) {
    RAILROADREC rr;
    rr.RRCODE = from_key<2>(rr_key(1, r));
    rr.OWNER = static_cast<uint8_t>(owner(r));
    rr.TREASURY = static_cast<int16_t>(r);
    ADDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rr);
  }
}

inline GAMEREC read_game(int g, int p) {
  GAMEREC r;
  (void)find_game(game_key(g, p), r);  // a missing record reads as a blank one
  return r;
}

// A program run: exit status and what it wrote on standard output and standard error.
struct run_result {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
};

// Runs build/bin/<program> with args in directory cwd, standard input from /dev/null.
inline run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd) {
  const char* bin = std::getenv("VEL_BIN_DIR");
  std::string path = std::string(bin ? bin : "build/bin") + "/" + program;
  char tmpl[] = "/tmp/velutil.outXXXXXX";
  int fd = mkstemp(tmpl);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);  // what failed, in the same text
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  run_result r;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(tmpl, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(in), {});
  close(fd);
  unlink(tmpl);
  return r;
}

inline run_result run_velutil(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program("velutil", args, cwd);
}
