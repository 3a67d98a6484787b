// The three programs on one installation at the same time.
//
// A velsetup installation; worker processes that do what callers' doors do through the
// game's own routines (enrol, buy a railroad and pay into its treasury, add and delete
// trains, change the bank as a difference), each with its own store, cache and headers and
// the cross-process layer on; meanwhile the real VELTURN runs turns over the full games and
// the real VELUTIL checks every file. Afterwards the files must be sound and every sum
// must come out exactly.
//
// VEL_GAMEDB_NO_LOCK=1 leaves the layer out of the workers (the programs keep theirs), to
// see what it prevents: such a run is expected to fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "game/database.h"
#include "game/control.h"
#include "game/enrol.h"
#include "gamedb/gamedb.h"
#include "platform/lock.h"
#include "platform/rng.h"
#include "tests/e2e/harness.h"
#include "tests/support/door_view.h"
#include "tests/workers.h"

namespace {

const int WAIT = 60000;  // a program's run, generous for ASan on loaded cores
const int WORKERS = 4;
// The workers run at least this long, and on until a turn has run over a railroad one of
// them holds (however slow the machine: the test waits for that, never for a time).
const int WORK_MS = 2500;
const int GIVE_UP_MS = 240000;  // ... unless that never happens
const int START_BANK = 200;  // new_player_record's bank

bool workers_lock() {
  const char* v = std::getenv("VEL_GAMEDB_NO_LOCK");
  return v == nullptr || *v == 0 || *v == '0';
}

// One player a worker enrolled, and what it did to it.
struct player_book {
  int g = 0, p = 0;
  std::string name;
  long diffs = 0;        // bank differences applied
  int rate = -1;         // the RATE last written (-1: never)
  std::set<int> trains;  // the trains it believes the player has
  GAMEREC seen;          // a copy read earlier (write_player_change's "before")
};

// A railroad a worker bought for one of its players.
struct railroad_book {
  int g = 0, r = 0, p = 0;
  int turns0 = 0;     // the game's turn counter when it was bought
  int treasury0 = 0;  // its treasury then
  long paid = 0;      // amounts paid into the treasury since
  bool released = false;  // given back to the bank, with the turn counter and treasury then
  int turns1 = 0, treasury1 = 0;
};

std::string book_name(const std::string& root, int w) {
  return root + "/worker." + std::to_string(w);
}
// A worker's mark that a turn ran while it held a railroad; the parent's word to stop.
std::string turned_name(const std::string& root, int w) {
  return root + "/turned." + std::to_string(w);
}
std::string stop_name(const std::string& root) { return root + "/stop"; }
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

GAMEREC read_record(int g, int p, bool& found) {
  GAMEREC r;
  found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, p), r);
  return r;
}

// The worker's body; returns its exit code (0 only with its book written).
int worker(const std::string& root, int w) {
  if (chdir(root.c_str()) != 0) return 3;
  open_as_door(root, workers_lock());
  rng_seed(static_cast<uint32_t>(getpid()));
  DATAFILE tf;
  INDEXFILE ti;
  velgame::open_database(fileset_id::TRAIN, tf, ti);

  std::vector<player_book> players;
  std::vector<railroad_book> railroads;
  auto enrol = [&]() -> bool {
    player_book b;
    b.name = "WORKER" + std::to_string(w) + " PLAYER" + std::to_string(players.size() + 1);
    uint8_t g = 0, p = 0;
    enrol_result res = enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH, b.name,
                                    "Line " + std::to_string(w) + "-" + std::to_string(players.size()),
                                    101, 10, 10, g, p);
    FLUSHFILE(GDB.GAMEFILE);
    FLUSHINDEX(GDB.GAMEINDEX);
    if (res != enrol_result::ENROLLED) {
      std::fprintf(stderr, "worker %d: enrolment refused (%d) at game %d player %d\n", w,
                   static_cast<int>(res), g, p);
      return false;
    }
    b.g = g;
    b.p = p;
    bool found = false;
    b.seen = read_record(g, p, found);
    players.push_back(b);
    return true;
  };

  // The first visit to a fresh installation opens game 1, as VELGAME's does (one region,
  // so that two first callers do not both open it).
  {
    critical_region region;
    int newest = 0, next = 0;
    GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, newest, next);
    if (newest == 0) UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
    FLUSHFILE(GDB.GAMEFILE);
    FLUSHINDEX(GDB.GAMEINDEX);
  }
  // Game 1 fills at once, so that VELTURN has turns to run from the start.
  for (int i = 0; i < 2; i++)
    if (!enrol()) return 2;
  bool turned = false;
  const pid_t parent = getppid();
  for (long ops = 0; !exists(stop_name(root)) && getppid() == parent; ops++) {
    if (!turned && ops % 16 == 0) {
      // Has a turn run over a railroad this worker holds?
      for (const railroad_book& rb : railroads) {
        bool have_control = false;
        if (rb.released) continue;
        const GAMEREC control = read_record(rb.g, 0, have_control);
        if (game_turns_run(control) == rb.turns0) continue;
        turned = true;
        std::ofstream(turned_name(root, w)).close();
        break;
      }
    }
    uint32_t op = rng_random(100);
    if (op < 6 && players.size() < 9) {
      if (!enrol()) return 2;
      continue;
    }
    player_book& b = players[rng_random(static_cast<uint32_t>(players.size()))];
    if (op < 40) {
      // A train added or deleted, as the train screen does.
      int t = 1 + static_cast<int>(rng_random(9));
      critical_region region;
      TRAINREC rec;
      int32_t recno = 0;
      bool found = false, ok = false;
      found = GETTRAIN(tf, ti, b.g, b.p, t, rec, recno);
      if (found != (b.trains.count(t) == 1)) {
        std::fprintf(stderr, "worker %d: train %d of %d/%d is %s\n", w, t, b.g, b.p,
                     found ? "there unasked" : "gone");
        return 4;
      }
      if (found) {
        ok = DELETETRAIN(rec, tf, ti, recno);
        if (!ok) return 4;
        b.trains.erase(t);
      } else {
        ADDTRAIN(tf, ti, 1 + t % 3, 10, 10, 100, b.g, b.p, t, 7);
        b.trains.insert(t);
      }
      FLUSHFILE(tf);
      FLUSHINDEX(ti);
    } else if (op < 60) {
      // The bank as a difference; the believed bank stays positive, so that VELTURN's debt
      // relief never applies, and far below the money goal.
      long believed = START_BANK + b.diffs;
      int diff = static_cast<int>(rng_random(41)) - 20;
      if (believed + diff < 20 || believed + diff > 900) diff = -diff;
      apply_bank_difference(b.g, b.p, diff);
      b.diffs += diff;
    } else if (op < 75) {
      // A screen that read the record earlier writes its change: the bank as a difference
      // and the rate it set.
      GAMEREC after = b.seen;
      long believed = START_BANK + b.diffs;
      int diff = static_cast<int>(rng_random(21)) - 10;
      if (believed + diff < 20) diff = -diff;
      player_bank(after) = static_cast<int16_t>(player_bank(after) + diff);
      int rate = static_cast<int>(rng_random(10));
      if (rate == b.seen.RATE) rate = (rate + 1) % 10;
      after.RATE = static_cast<uint8_t>(rate);
      write_player_change(b.g, b.p, b.seen, after);
      b.diffs += diff;
      b.rate = rate;
      bool found = false;
      b.seen = read_record(b.g, b.p, found);
    } else if (op < 85) {
      // A railroad bought from the bank, as the sales screen does.
      int r = 1 + static_cast<int>(rng_random(MAXRAILROADS));
      critical_region region;
      RAILROADREC rec;
      bool found = find_railroad(rr_key(b.g, r), rec);
      if (found && rec.OWNER != 0) continue;
      bool have_control = false;
      GAMEREC control = read_record(b.g, 0, have_control);
      if (!have_control) return 5;
      bool ok = addup_railroad(b.g, r, b.p, 0);
      if (!ok) {
        std::fprintf(stderr, "worker %d: railroad %d of game %d was not the bank's\n", w, r, b.g);
        return 5;
      }
      railroad_book rb;
      rb.g = b.g;
      rb.r = r;
      rb.p = b.p;
      rb.turns0 = game_turns_run(control);
      rb.treasury0 = found ? rec.TREASURY : 0;
      railroads.push_back(rb);
    } else if (op < 88) {
      // A railroad given back to the bank (the bank's owner code 9).
      if (railroads.empty()) continue;
      railroad_book& rb = railroads[rng_random(static_cast<uint32_t>(railroads.size()))];
      if (rb.released) continue;
      critical_region region;
      RAILROADREC rec;
      bool found = find_railroad(rr_key(rb.g, rb.r), rec);
      if (!found || rec.OWNER != rb.p) {
        std::fprintf(stderr, "worker %d: railroad %d of game %d lost its owner %d\n", w, rb.r,
                     rb.g, rb.p);
        return 8;
      }
      bool have_control = false;
      GAMEREC control = read_record(rb.g, 0, have_control);
      bool ok = addup_railroad(rb.g, rb.r, OWNER_TO_BANK, 0);
      if (!ok) return 8;
      rb.released = true;
      rb.turns1 = game_turns_run(control);
      rb.treasury1 = rec.TREASURY;
    } else if (!railroads.empty()) {
      // A fee paid into a railroad's treasury (the owner stays).
      railroad_book& rb = railroads[rng_random(static_cast<uint32_t>(railroads.size()))];
      if (rb.released) continue;
      int amount = 1 + static_cast<int>(rng_random(5));
      bool ok = addup_railroad(rb.g, rb.r, 0, amount);
      if (!ok) return 6;
      rb.paid += amount;
    }
  }
  velgame::close_database(fileset_id::TRAIN, tf, ti);
  close_as_door();

  std::ofstream out(book_name(root, w));
  for (const player_book& b : players) {
    out << "P " << b.g << ' ' << b.p << ' ' << b.diffs << ' ' << b.rate << ' ' << b.trains.size();
    for (int t : b.trains) out << ' ' << t;
    out << ' ' << b.name << '\n';
  }
  for (const railroad_book& rb : railroads)
    out << "R " << rb.g << ' ' << rb.r << ' ' << rb.p << ' ' << rb.turns0 << ' ' << rb.treasury0
        << ' ' << rb.paid << ' ' << rb.released << ' ' << rb.turns1 << ' ' << rb.treasury1
        << '\n';
  out.close();
  return out ? 0 : 7;
}

// Runs a program to its end; its standard output lands in out_file when one is named.
bool run(const std::string& program, const std::vector<std::string>& args, int& code,
         std::string& err, const std::string& out_file = "") {
  e2e_proc p;
  e2e_options o;
  bool started;
  if (out_file.empty()) {
    started = e2e_spawn(p, e2e_bin(program), args, o);
  } else {
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" > \"$OUT\"", e2e_bin(program)};
    sh.insert(sh.end(), args.begin(), args.end());
    o.env = {"OUT=" + out_file};
    started = e2e_spawn(p, "/bin/sh", sh, o);
  }
  if (!started) return false;
  bool done = e2e_proc_wait(p, WAIT, code);
  if (!done) e2e_proc_kill(p);
  err = p.err;
  return done;
}

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IntegrationSharedDatabase, CallersTurnsAndChecksAtTheSameTime) {
  // Standard error must stay clean; on a loaded machine a run may wait some seconds behind
  // the others, and the notice of that wait ("waiting for the database lock") is not what
  // this test is about (the lock tests are).
  setenv("VEL_LOCK_NOTICE", "600", 1);
  const std::string root = e2e_tempdir("integ");
  ASSERT_FALSE(root.empty());
  int code = -1;
  std::string err;
  ASSERT_TRUE(run("velsetup", {root}, code, err));
  ASSERT_EQ(code, 0) << err;
  const std::string z = "/Z" + root;

  // The workers wait at a start line (a pipe closed by the parent), so that they start
  // together with the programs; they work until the parent tells them to stop.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<pid_t> pids = start_workers(WORKERS, [&](int w) { return worker(root, w); });
  struct stop_at_exit {  // an assertion that returns early stops them too
    std::string path;
    ~stop_at_exit() { std::ofstream(path).close(); }
  } stop{stop_name(root)};
  auto turned = [&] {
    for (int w = 0; w < WORKERS; w++)
      if (exists(turned_name(root, w))) return true;
    return false;
  };
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start).count();
  };

  // Meanwhile: VELTURN over every full game, VELUTIL's check twice in between: at least
  // four runs, and on until a worker has seen a turn run over a railroad it holds.
  int turns_run = 0, checks_run = 0;
  while ((elapsed_ms() < WORK_MS || turns_run < 4 || !turned()) && elapsed_ms() < GIVE_UP_MS) {
    ASSERT_TRUE(run("velturn", {"/A", z}, code, err)) << "VELTURN did not end";
    EXPECT_EQ(code, 0);
    // The one line allowed: /A leaves the newest game, which is still taking players.
    const size_t newest = err.find(" is the newest game and still takes players: /A leaves it");
    if (err.rfind("Game ", 0) == 0 && newest != std::string::npos &&
        err.find('\n') == err.size() - 1)
      err.clear();
    EXPECT_EQ(err, "") << "VELTURN run " << turns_run + 1;
    turns_run++;
    if (turns_run == 2 || turns_run == 4) {
      const std::string out = root + "/check." + std::to_string(checks_run);
      ASSERT_TRUE(run("velutil", {"--check", z}, code, err, out)) << "VELUTIL did not end";
      EXPECT_EQ(code, 0) << "check while the others run:\n" << text_of(out) << err;
      checks_run++;
    }
    usleep(200 * 1000);
  }
  std::ofstream(stop.path).close();
  for (int rc : wait_workers(pids)) EXPECT_EQ(rc, 0) << "a worker failed";
  EXPECT_TRUE(turned()) << "in " << elapsed_ms() << " ms no worker saw a turn over a railroad it held";
  EXPECT_GE(turns_run, 4);
  EXPECT_EQ(checks_run, 2);

  const std::string out = root + "/check.final";
  ASSERT_TRUE(run("velutil", {"--check", z}, code, err, out));
  EXPECT_EQ(code, 0) << text_of(out) << err;
  EXPECT_NE(text_of(out).find("All data files and indexes are sound."), std::string::npos)
      << text_of(out);

  // What the workers believe.
  struct believed_player {
    std::string name;
    long diffs;
    int rate;
    std::set<int> trains;
  };
  std::map<std::pair<int, int>, believed_player> players;
  std::vector<railroad_book> railroads;
  for (int w = 0; w < WORKERS; w++) {
    std::ifstream in(book_name(root, w));
    ASSERT_TRUE(in) << "worker " << w << " wrote no book";
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string kind;
      ls >> kind;
      if (kind == "P") {
        int g, p, n;
        believed_player b;
        ls >> g >> p >> b.diffs >> b.rate >> n;
        for (int i = 0; i < n; i++) {
          int t;
          ls >> t;
          b.trains.insert(t);
        }
        ls >> std::ws;
        std::getline(ls, b.name);
        EXPECT_TRUE(players.emplace(std::make_pair(g, p), b).second)
            << "game " << g << " player " << p << " enrolled twice";
      } else {
        railroad_book rb;
        ls >> rb.g >> rb.r >> rb.p >> rb.turns0 >> rb.treasury0 >> rb.paid >> rb.released >>
            rb.turns1 >> rb.treasury1;
        railroads.push_back(rb);
      }
    }
  }

  // What the files hold, read through the store with the layer on.
  open_as_door(root);
  DATAFILE tf;
  INDEXFILE ti;
  velgame::open_database(fileset_id::TRAIN, tf, ti);

  // Players: the master record counts exactly the players enrolled; each has its record
  // under its key, with its name, and no other player record exists.
  int newest = 0, next = 0;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, newest, next);
  EXPECT_EQ(6 * (newest - 1) + (next - 1), static_cast<int>(players.size()))
      << "master record: game " << newest << ", next player " << next;
  std::map<std::pair<int, int>, GAMEREC> records;
  CLEARKEY(GDB.GAMEINDEX);
  TAKEYSTR k;
  int32_t recno = 0;
  for (NEXTKEY(GDB.GAMEINDEX, recno, k); KS.OK; NEXTKEY(GDB.GAMEINDEX, recno, k)) {
    GAMEREC r;
    read_rec(GDB.GAMEFILE, recno, r);
    EXPECT_EQ(key_text(to_key(r.CODE)), key_text(k)) << "record " << recno;
    if (key_equal(k, master_key())) continue;
    ASSERT_EQ(k.LEN, 2);
    int g = KEYNUM(k.CH[0]), p = KEYNUM(k.CH[1]);
    if (p == 0) continue;  // a control record (its GAMENO holds the days per turn)
    EXPECT_EQ(player_game(r), g) << "record " << recno;
    records[{g, p}] = r;
  }
  EXPECT_EQ(records.size(), players.size());
  for (const auto& [gp, b] : players) {
    auto it = records.find(gp);
    if (it == records.end()) {
      ADD_FAILURE() << "game " << gp.first << " player " << gp.second << " has no record";
      continue;
    }
    EXPECT_EQ(it->second.PLAYER.str(), b.name);
    if (b.rate >= 0) {
      EXPECT_EQ(it->second.RATE, b.rate) << b.name;
    }
  }
  for (int g = 1; g <= newest; g++) {
    bool found = false;
    read_record(g, 0, found);
    EXPECT_TRUE(found) << "game " << g << " has no control record";
  }

  // Railroads: every owner is the player who bought it and still holds it, and the banks
  // hold exactly the differences applied plus the dividends VELTURN paid. Each turn raises
  // a treasury by 2 and pays the rest of what it gave out to the owner, so a railroad's
  // dividends while one player held it are 2 * turns + treasury at the purchase + fees
  // paid - treasury at its release (or now).
  std::map<std::pair<int, int>, long> dividends;
  std::set<std::pair<int, int>> held;
  long turns_seen = 0;
  int released = 0;
  for (const railroad_book& rb : railroads) {
    int turns1 = rb.turns1, treasury1 = rb.treasury1;
    if (rb.released) {
      released++;
    } else {
      EXPECT_TRUE(held.insert({rb.g, rb.r}).second)
          << "railroad " << rb.r << " of game " << rb.g << " held by two players";
      RAILROADREC rec;
      bool found = find_railroad(rr_key(rb.g, rb.r), rec);
      ASSERT_TRUE(found) << "railroad " << rb.r << " of game " << rb.g;
      EXPECT_EQ(rec.OWNER, rb.p) << "railroad " << rb.r << " of game " << rb.g;
      bool have_control = false;
      GAMEREC control = read_record(rb.g, 0, have_control);
      turns1 = game_turns_run(control);
      treasury1 = rec.TREASURY;
    }
    int turns = (turns1 - rb.turns0 + 256) % 256;
    turns_seen += turns;
    dividends[{rb.g, rb.p}] += 2L * turns + rb.treasury0 + rb.paid - treasury1;
  }
  EXPECT_GT(turns_seen, 0) << "no turn ran over a railroad a worker owned";
  CLEARKEY(GDB.RAILROADINDEX);
  for (NEXTKEY(GDB.RAILROADINDEX, recno, k); KS.OK; NEXTKEY(GDB.RAILROADINDEX, recno, k)) {
    RAILROADREC rec;
    read_rec(GDB.RAILROADFILE, recno, rec);
    EXPECT_EQ(key_text(to_key(rec.RRCODE)), key_text(k));
    EXPECT_LE(rec.OWNER, 6) << key_text(k);
    ASSERT_EQ(k.LEN, 2);
    int g = KEYNUM(k.CH[0]), r = KEYNUM(k.CH[1]);
    if (rec.OWNER != 0) {
      EXPECT_EQ(held.count({g, r}), 1u) << "game " << g << " railroad " << r;
    }
  }
  for (const auto& [gp, b] : players) {
    auto it = records.find(gp);
    if (it == records.end()) continue;
    long expected = START_BANK + b.diffs + dividends[gp];
    EXPECT_EQ(player_bank(it->second), expected) << b.name << " (game " << gp.first << " player "
                                             << gp.second << ", differences " << b.diffs
                                             << ", dividends " << dividends[gp] << ")";
  }

  // Trains: exactly the ones the workers believe their players have.
  std::set<std::tuple<int, int, int>> want, have;
  for (const auto& [gp, b] : players)
    for (int t : b.trains) want.insert({gp.first, gp.second, t});
  CLEARKEY(ti);
  for (NEXTKEY(ti, recno, k); KS.OK; NEXTKEY(ti, recno, k)) {
    TRAINREC rec;
    read_rec(tf, recno, rec);
    EXPECT_EQ(key_text(to_key(rec.CODENO)), key_text(k));
    ASSERT_EQ(k.LEN, 3);
    have.insert({KEYNUM(k.CH[0]), KEYNUM(k.CH[1]), KEYNUM(k.CH[2])});
  }
  EXPECT_EQ(have, want);

  velgame::close_database(fileset_id::TRAIN, tf, ti);
  close_as_door();
  lock_layer_off();
  std::printf("%d VELTURN runs, %zu players, %zu railroads bought, %d given back, %ld "
              "railroad-turns, %zu trains\n",
              turns_run, players.size(), railroads.size(), released, turns_seen, want.size());
  if (!::testing::Test::HasFailure()) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
}

}  // namespace
