// A small installation for the door's tests: a scratch root with a base map, a master
// record that opens game 1 at the first call, four railroads with a short line each, and
// cities 101..171 on land; the door kit on its memory transport (keys scripted, the local
// screen model read back).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/database.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/lock.h"
#include "platform/rng.h"
#include "platform/screen.h"
#include "tests/support.h"
#include "tests/support/door_view.h"
#include "tests/workers.h"

struct visit_ended {
  int reason;
};
inline void throw_visit_end(int reason) { throw visit_ended{reason}; }

// The test map: land (100) everywhere, water (0) in rows 1..3, cities (999) on the cells
// of the table, railroad 1's line on row 10 from column 20 to 40 (track code 10, "─").
inline int16_t test_cell(int r, int c) {
  if (r <= 3) return 0;
  if (r == 10 && c >= 20 && c <= 40) return 110;
  return 100;
}
inline int city_column(int city) { return 5 + (city - 101) % 50 * 2; }
inline int city_row(int city) { return 12 + (city - 101) / 50 * 4; }

struct play_db : scratch_dir {
  std::string root;  // ends in '/'

  explicit play_db(bool lock = true) : scratch_dir("velplay."), root(path.string() + "/") {
    std::filesystem::create_directories(root + "VEL/DATA");
    std::filesystem::create_directories(root + "VEL/HELP");
    open(lock);
    STRARRAY m;
    for (int r = 1; r <= MAPROWS; r++)
      for (int c = 1; c <= MAPCOLS; c++) m[r][c] = test_cell(r, c);
    for (int city = 101; city <= 171; city++) m[city_row(city)][city_column(city)] = 999;
    write_map(base_map_name(root), m);
    put_master(0, 6);
    for (int city = 101; city <= 171; city++) {
      TABLEREC t;
      t.CODE = from_key<2>(table_key('C', city));
      t.DATANAME.set("City " + std::to_string(city));
      city_map_column(t) = static_cast<uint8_t>(city_column(city));
      city_map_row(t) = static_cast<uint8_t>(city_row(city));
      add_table(t);
    }
    // railroads 1..4: abbreviation, name, price parts (base = 20 * v2 + v1), zone
    struct rr {
      int n;
      const char* abbr;
      const char* name;
      int v1, v2, zone;
    };
    const rr rrs[] = {{1, "ATSF", "Atchison, Topeka & Santa Fe", 0, 5, 2},
                      {2, "ACL", "Atlantic Coast Line", 10, 3, 3},
                      {3, "BO", "Baltimore & Ohio", 0, 8, 6},
                      {4, "BM", "Boston & Maine", 0, 4, 1}};
    for (const rr& x : rrs) {
      TABLEREC t;
      t.CODE = from_key<2>(table_key('N', x.n));
      t.DATA4.set(x.abbr);
      t.DATANAME.set(x.name);
      railroad_base_ones(t) = static_cast<uint8_t>(x.v1);
      railroad_base_twenties(t) = static_cast<uint8_t>(x.v2);
      railroad_zone(t) = static_cast<uint8_t>(x.zone);
      add_table(t);
    }
    for (int c = 20; c <= 40; c++) {
      TRACKREC tr;
      tr.TRACKGXY = from_key<4>(track_key(c, 10, 1));
      tr.OWNER1 = from_key<2>(track_owner_key(1));
      tr.OWNER2 = from_key<2>(key_of_bytes({' ', ' '}));
      tr.RAIL1 = 196;
      tr.RAIL2 = ' ';
      add_track(tr);
    }
    flush_all();
    GS = game_state{};
    GS.GAMEFILEPATH = root;
    door_set_end_hook(throw_visit_end);
    DK.USER_FIRST_NAME = "JOHN";
    DK.USER_LAST_NAME = "DOE";
    door_init_memory("");
  }
  ~play_db() {
    close_all();
    lock_layer_off();
  }

  // A fresh store and the VELGAME sets open, as a visit has them.
  void open(bool lock) {
    open_as_door(root, lock);
    velgame::open_database(fileset_id::TRACK);
    velgame::open_database(fileset_id::TABLE);
  }
  void close_all() {
    velgame::close_database(fileset_id::TRACK);
    velgame::close_database(fileset_id::TABLE);
    close_as_door();
  }
  void flush_all() {
    FLUSHFILE(GDB.GAMEFILE);
    FLUSHINDEX(GDB.GAMEINDEX);
    FLUSHFILE(GDB.TABLEFILE);
    FLUSHINDEX(GDB.TABLEINDEX);
    FLUSHFILE(GDB.TRACKFILE);
    FLUSHINDEX(GDB.TRACKXYINDEX);
    FLUSHINDEX(GDB.TRACKRR1INDEX);
    FLUSHINDEX(GDB.TRACKRR2INDEX);
    FLUSHFILE(GDB.RAILROADFILE);
    FLUSHINDEX(GDB.RAILROADINDEX);
  }

  // A track record with its keys in the three track indexes.
  static void add_track(const TRACKREC& t) {
    ADDTRACK(GDB.TRACKFILE, GDB.TRACKXYINDEX, GDB.TRACKRR1INDEX, GDB.TRACKRR2INDEX, t);
  }
  static void add_table(const TABLEREC& t) {
    int32_t recno;
    add_rec(GDB.TABLEFILE, recno, t);
    TAKEYSTR k = to_key(t.CODE);
    ADDKEY(GDB.TABLEINDEX, recno, k);
  }
  static void add_game(const GAMEREC& r) {
    int32_t recno;
    add_rec(GDB.GAMEFILE, recno, r);
    TAKEYSTR k = to_key(r.CODE);
    ADDKEY(GDB.GAMEINDEX, recno, k);
  }
  static void put_master(int g, int p) { add_game(master_record(g, p)); }
  // The master record's newest game and the player number its next joiner receives.
  static std::pair<int, int> master() {
    int g = 0, p = 0;
    GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
    return {g, p};
  }
  // Opens game 1 (as the first caller would) and returns its control record.
  static GAMEREC open_game1() {
    UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
    return game(1, 0);
  }
  static GAMEREC game(int g, int p) {
    GAMEREC r;
    (void)FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, p), r);  // blank when missing
    return r;
  }
  static int bank(int g, int p) {
    const GAMEREC r = game(g, p);
    return player_bank(r);
  }
  static bool exists(int g, int p) {
    GAMEREC r;
    bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, p), r);
    return found;
  }
  static void put_game(const GAMEREC& r) {
    bool found = false;
    found = UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, to_key(r.CODE), r);
    if (!found) add_game(r);
  }
  // A player record of game g, slot p, with the given name, company and bank.
  static GAMEREC put_player(int g, int p, const std::string& name, const std::string& company,
                            int bank) {
    GAMEREC r;
    INITGAME(r);
    r.CODE = from_key<2>(game_key(g, p));
    player_game(r) = static_cast<uint8_t>(g);
    r.PLAYER.set(name);
    r.COMPANY.set(company);
    player_bank(r) = static_cast<int16_t>(bank);
    player_home_city(r) = 101;
    player_home_column(r) = static_cast<int16_t>(city_column(101));
    player_home_row(r) = static_cast<int16_t>(city_row(101));
    player_trains(r) = 1;
    put_game(r);
    return r;
  }
  static void add_train(DATAFILE& tf, INDEXFILE& ti, int g, int p, int t, int type, int x,
                        int y) {
    ADDTRAIN(tf, ti, type, x, y, 101, g, p, t, 1);
  }
};

// Another node's change at the worst moment: fn runs once, just before the screen waits for
// its n-th key (1: the first), when the screen has shown what it read and the key that
// decides is still to come. Set after door_init_memory; the test's own work, never a key.
struct other_node {
  static std::function<void()>& fn() {
    static std::function<void()> f;
    return f;
  }
  static int& countdown() {
    static int n = 0;
    return n;
  }
  static void hook() {
    if (--countdown() > 0) {
      door_set_idle_hook(hook);
      return;
    }
    std::function<void()> f = std::move(fn());
    fn() = nullptr;
    if (f) f();
  }
  static void before_key(int n, std::function<void()> f) {
    fn() = std::move(f);
    countdown() = n;
    door_set_idle_hook(hook);
  }
  // True when the change ran (the screen reached that key).
  static bool ran() { return !fn(); }
};

// Another node as a process of its own: body runs in a child on the installation at root,
// with the VELGAME sets open and the lock layer on as another door has them, and the call
// waits for it. True when body returned true. Call outside every critical region (a key
// wait of a screen, through other_node::before_key).
inline bool in_other_process(const std::string& root, const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int rc = 1;
    try {
      open_as_door(root);
      rc = body() ? 0 : 1;
      close_as_door();
    } catch (...) {
      rc = 2;
    }
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string screen_text(int y) { return screen_row(door_screen(), y); }
inline const SCREENCELL& screen_at(int x, int y) { return screen_cell(door_screen(), x, y); }
