// Real processes sharing the files through the critical regions.
//
// Each test forks its workers (separate processes, each with its own store, cache and
// headers) and checks the files afterwards. VEL_GAMEDB_NO_LOCK=1 leaves the cross-process
// layer out of the workers, to see what the regions prevent (those runs are expected to
// fail).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "game/database.h"
#include "fixture.h"
#include "platform/rng.h"
#include "tests/workers.h"

namespace {

bool workers_lock() {
  const char* v = std::getenv("VEL_GAMEDB_NO_LOCK");
  return v == nullptr || *v == 0 || *v == '0';
}

void collect(const char* text, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); }

// store_check with every breach collected.
std::vector<std::string> check_set(DATAFILE& f, INDEXFILE& ix) {
  std::vector<std::string> breaches;
  store_check_opts opts;
  opts.key_offset = 4;
  store_check(f, ix, opts, collect, &breaches);
  store_check_data(f, collect, &breaches);
  return breaches;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < 10; i++) s += v[i] + "\n";
  return s;
}

// A worker's own database: fresh store, the lock layer (unless left out), the program.
// A store error's report file lands in the scratch root.
void worker_db(const scratch_root& r, vel_program prog) {
  if (chdir(r.root.c_str()) != 0) _exit(3);
  fresh_db(prog, r, workers_lock());
  rng_seed(static_cast<uint32_t>(getpid()));
}

TEST(SharedFiles, EightProcessesPayFeesIntoOneTreasury) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r);
  velgame::open_database(fileset_id::RAILROAD);  // empty set; the railroad's record does not exist yet
  velgame::close_database(fileset_id::RAILROAD);
  std::vector<int> codes = run_workers(8, [&](int) {
    worker_db(r, vel_program::VELGAME);
    velgame::open_database(fileset_id::RAILROAD);
    for (int i = 0; i < 200; i++) {
      bool ok = addup_railroad(1, 7, 0, 1);
      if (!ok) return 2;
    }
    velgame::close_database(fileset_id::RAILROAD);
    return 0;
  });
  for (int c : codes) EXPECT_EQ(c, 0);
  fresh_db(vel_program::VELGAME, r);
  velgame::open_database(fileset_id::RAILROAD);
  RAILROADREC rec;
  bool found = find_railroad(rr_key(1, 7), rec);
  ASSERT_TRUE(found);
  EXPECT_EQ(rec.TREASURY, 1600);
  EXPECT_EQ(FILELEN(GDB.RAILROADFILE), 2) << "the railroad's record was created more than once";
  std::vector<std::string> breaches = check_set(GDB.RAILROADFILE, GDB.RAILROADINDEX);
  EXPECT_TRUE(breaches.empty()) << joined(breaches);
  velgame::close_database(fileset_id::RAILROAD);
}

constexpr int MIN_TOGGLES = 30;
constexpr int TPLAYERS = 6;
constexpr int TNUMBERS = 4;
int tslot(int p, int t) { return (p - 1) * TNUMBERS + (t - 1); }

TEST(SharedFiles, SixProcessesAddAndDeleteTrains) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r);
  {
    DATAFILE tf;
    INDEXFILE ti;
    velgame::open_database(fileset_id::TRAIN, tf, ti);
    velgame::close_database(fileset_id::TRAIN, tf, ti);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  // Each worker toggles trains of every player: deletes the train when it is there, adds
  // it when it is not, each toggle in one region; it reports how often it toggled each.
  std::vector<int> codes = run_workers(6, [&](int w) {
    worker_db(r, vel_program::VELGAME);
    DATAFILE tf;
    INDEXFILE ti;
    velgame::open_database(fileset_id::TRAIN, tf, ti);
    int toggles[TPLAYERS * TNUMBERS] = {};
    // Until the deadline, and however slow the machine, at least MIN_TOGGLES each.
    for (int n = 0; std::chrono::steady_clock::now() < deadline || n < MIN_TOGGLES; n++) {
      int p = 1 + static_cast<int>(rng_random(TPLAYERS));
      int t = 1 + static_cast<int>(rng_random(TNUMBERS));
      critical_region region;
      TRAINREC rec;
      int32_t recno;
      bool found = GETTRAIN(tf, ti, 1, p, t, rec, recno);
      if (found) {
        EXPECT_TRUE(DELETETRAIN(rec, tf, ti, recno));
      } else {
        ADDTRAIN(tf, ti, 1 + t % 3, 10 + p, 5 + t, 100 + p, 1, p, t, w + 1);
      }
      toggles[tslot(p, t)]++;
    }
    velgame::close_database(fileset_id::TRAIN, tf, ti);
    FILE* out = std::fopen((r.root + "toggles." + std::to_string(w)).c_str(), "w");
    for (int n : toggles) std::fprintf(out, "%d\n", n);
    std::fclose(out);
    return 0;
  });
  for (int c : codes) EXPECT_EQ(c, 0);

  int total[TPLAYERS * TNUMBERS] = {};
  long ops = 0;
  for (int w = 0; w < 6; w++) {
    FILE* in = std::fopen((r.root + "toggles." + std::to_string(w)).c_str(), "r");
    EXPECT_NE(in, nullptr) << "worker " << w << " did not finish (halted by a store error)";
    if (in == nullptr) continue;
    for (int& n : total) {
      int k = 0;
      ASSERT_EQ(std::fscanf(in, "%d", &k), 1);
      n += k;
      ops += k;
    }
    std::fclose(in);
  }
  // Each toggle is a committed region (the journal's sync and one per changed file): a few
  // thousand in 2.5 s on an idle disk, far fewer while the whole suite runs beside, but
  // never fewer than each worker's MIN_TOGGLES.
  EXPECT_GE(ops, 6 * MIN_TOGGLES) << "a worker's toggles went missing";
  std::printf("%ld toggles by 6 processes\n", ops);

  fresh_db(vel_program::VELGAME, r);
  DATAFILE tf;
  INDEXFILE ti;
  velgame::open_database(fileset_id::TRAIN, tf, ti);
  std::vector<std::string> breaches = check_set(tf, ti);
  EXPECT_TRUE(breaches.empty()) << joined(breaches);

  // Every record is either a live train listed once in the index or on the free chain.
  std::set<int32_t> live;
  CLEARKEY(ti);
  TAKEYSTR k;
  int32_t recno;
  for (NEXTKEY(ti, recno, k); KS.OK; NEXTKEY(ti, recno, k)) {
    EXPECT_TRUE(live.insert(recno).second) << "record " << recno << " used twice";
  }
  std::set<int32_t> freed;
  for (int32_t f = tf.FIRSTFREE; f != -1;) {
    ASSERT_TRUE(f >= 1 && f < FILELEN(tf)) << f;
    ASSERT_TRUE(freed.insert(f).second) << "free chain loops at " << f;
    EXPECT_EQ(live.count(f), 0u) << "record " << f << " is live and free";
    uint8_t buf[TRAINREC::SIZE];
    GETREC(tf, f, buf);
    f = static_cast<int32_t>(buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<uint32_t>(buf[3]) << 24));
  }
  EXPECT_EQ(live.size() + freed.size(), static_cast<size_t>(FILELEN(tf) - 1)) << "records lost";

  // A train exists exactly when it was toggled an odd number of times.
  for (int p = 1; p <= TPLAYERS; p++) {
    for (int t = 1; t <= TNUMBERS; t++) {
      TRAINREC rec;
      bool found = GETTRAIN(tf, ti, 1, p, t, rec, recno);
      EXPECT_EQ(found, total[tslot(p, t)] % 2 == 1) << "player " << p << " train " << t;
      if (found) {
        EXPECT_EQ(rec.CODENO.str(), key_text(train_key(1, p, t)));
      }
    }
  }
  velgame::close_database(fileset_id::TRAIN, tf, ti);
}

TEST(SharedFiles, TwelveProcessesEnrolOnePlayerEach) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r);
  write_map(base_map_name(r.root), sample_map());
  velgame::open_database(fileset_id::GAME);
  put_master(0, 6);
  UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);  // the installation opens game 1
  velgame::close_database(fileset_id::GAME);

  std::vector<int> codes = run_workers(12, [&](int w) {
    worker_db(r, vel_program::VELGAME);
    velgame::open_database(fileset_id::GAME);
    const std::string name = "PLAYER " + std::to_string(w + 1);
    int rc = 0;
    {
      critical_region region;
      int g, p;
      GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
      GAMEREC pl;
      INITGAME(pl);
      pl.CODE = from_key<2>(game_key(g, p));
      player_game(pl) = static_cast<uint8_t>(g);
      pl.PLAYER.set(name);
      player_bank(pl) = 200;
      int32_t recno;
      add_rec(GDB.GAMEFILE, recno, pl);
      TAKEYSTR k = game_key(g, p);
      ADDKEY(GDB.GAMEINDEX, recno, k);
      if (!KS.OK) rc = 2;  // the player number was taken
      UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
    }
    velgame::close_database(fileset_id::GAME);
    return rc;
  });
  for (int c : codes) EXPECT_EQ(c, 0);

  fresh_db(vel_program::VELGAME, r);
  velgame::open_database(fileset_id::GAME);
  std::set<std::string> names;
  for (int g = 1; g <= 2; g++) {
    for (int p = 1; p <= 6; p++) {
      GAMEREC pl;
      bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, p), pl);
      EXPECT_TRUE(found) << "game " << g << " player " << p;
      if (found) names.insert(pl.PLAYER.str());
    }
  }
  EXPECT_EQ(names.size(), 12u);
  for (int g = 1; g <= 3; g++) {
    GAMEREC c;
    bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, 0), c);
    EXPECT_TRUE(found) << "control record of game " << g;
  }
  GAMEREC none;
  bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(3, 1), none);
  EXPECT_FALSE(found) << "game 3 has a player";
  found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(4, 0), none);
  EXPECT_FALSE(found) << "a game 4 was opened";
  int g, p;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(g, 3);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(FILELEN(GDB.GAMEFILE), 1 + 1 + 3 + 12) << "header, master, 3 games, 12 players";
  std::vector<std::string> breaches = check_set(GDB.GAMEFILE, GDB.GAMEINDEX);
  EXPECT_TRUE(breaches.empty()) << joined(breaches);
  velgame::close_database(fileset_id::GAME);

  std::set<std::string> maps;
  for (auto& e : std::filesystem::directory_iterator(r.root + "VEL/DATA")) {
    std::string n = e.path().filename().string();
    if (n.rfind("MAP", 0) == 0) maps.insert(n);
  }
  EXPECT_EQ(maps, (std::set<std::string>{"MAP00.vel", "MAP01.dat", "MAP02.dat", "MAP03.dat"}));
}

}  // namespace
