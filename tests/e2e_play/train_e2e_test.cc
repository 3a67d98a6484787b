// Train runs end to end on a fresh velsetup installation: every home city has a drivable
// way out (the move rule over the installation's track, no terminal); three callers from
// home cities far apart each take train 1 out of its roundhouse, schedule a delivery at
// home and drive it to the destination with the scripted player, which sees only the
// screen; a train past the turn's last day stands still until VELTURN.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>

#include "game/database.h"
#include "game/helpers.h"
#include "game/track_cells.h"
#include "game/train_rules.h"
#include "gamedb/rules.h"
#include "platform/dosname.h"
#include "tests/e2e_play/session.h"
#include "tests/support/scripted_player.h"

namespace {

struct track_cell {
  track_entry e[4];
};

// The cities a train standing in its roundhouse at (hx, hy) can reach by the train
// screen's move rule: the glyphs of the map cells, and a railroad in the track records
// that carries each move (entering a city from another railroad turns onto one of the
// cell left).
std::set<int> reachable_cities(STRARRAY& map, track_cell (&track)[MAPROWS + 1][MAPCOLS + 1],
                               int hx, int hy, int home) {
  static bool seen[MAPROWS + 1][MAPCOLS + 1];
  for (auto& r : seen)
    for (bool& b : r) b = false;
  auto glyph = [&](int c, int r) {
    return cell_glyph(map[r][c]);
  };
  std::set<int> cities;
  std::deque<std::pair<int, int>> queue{{hx, hy}};
  seen[hy][hx] = true;
  const struct {
    char key;
    int dx, dy;
  } moves[] = {{'8', 0, -1}, {'2', 0, 1}, {'4', -1, 0}, {'6', 1, 0}};
  while (!queue.empty()) {
    auto [x, y] = queue.front();
    queue.pop_front();
    const uint8_t from = glyph(x, y);
    for (const auto& m : moves) {
      const int nx = x + m.dx, ny = y + m.dy;
      if (nx < 2 || nx > 115 || ny < 1 || ny > MAPROWS || seen[ny][nx]) continue;
      const uint8_t to = glyph(nx, ny);
      bool ok = false;
      VALIDATEMOVE(m.key, from, to, ok);
      if (!ok) continue;
      bool carried = false;
      for (const track_entry& e : track[ny][nx].e) {
        bool q = false;
        VALIDATEMOVE(m.key, from, e.glyph, q);
        carried = carried || (q && e.railroad != 0);
      }
      if (to == 4 && from != 4) {
        for (const track_entry& e : track[y][x].e) {
          bool q = false;
          VALIDATEMOVE(m.key, e.glyph, to, q);
          carried = carried || (q && e.railroad >= 1 && e.railroad <= 99);
        }
      }
      if (!carried) continue;
      seen[ny][nx] = true;
      int city = 0;
      std::string name;
      if (CHECKCITYYARD(GDB.TRACKXYINDEX, GDB.TRACKFILE, nx, ny, city, name) && city != home)
        cities.insert(city);
      queue.push_back({nx, ny});
    }
  }
  return cities;
}

TEST(TrainRoutes, EveryHomeCityHasADrivableWayToAnotherCity) {
  const install in = make_install();
  database db(in);
  STRARRAY map;
  READMAP(map, base_map_name(in.root + "/"));
  static track_cell track[MAPROWS + 1][MAPCOLS + 1];
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) track_entries(c, r, track[r][c].e);
  int checked = 0;
  for (int home = FIRSTHOMECITY; home <= LASTHOMECITY; home++) {
    const TABLEREC t = db.table('C', home);
    ASSERT_GT(city_map_column(t), 0) << "city " << home << " has a record";
    const std::set<int> reached =
        reachable_cities(map, track, city_map_column(t), city_map_row(t), home);
    EXPECT_FALSE(reached.empty()) << "no drivable way out of city " << home << " "
                                  << t.DATANAME.str();
    checked++;
  }
  EXPECT_EQ(checked, 71);
}

// ---- callers driving deliveries

struct delivery_run {
  int home = 0, dest = 0;
  int hx = 0, hy = 0;
};

// One caller: enrols, takes train 1 out of the roundhouse, schedules at home and drives
// to the destination, checking the fee, the verdict and the bank on the way.
void deliver(const install& in, const std::string& name, int node, const std::string& seed,
             delivery_run& run) {
  e2e_session s;
  enrol(s, in, name, node, name + " Lines", {"VEL_SEED=" + seed});
  scripted_player p(s);
  ASSERT_TRUE(p.read_map()) << p.log;
  int16_t bank0 = 0;
  {
    database db(in);
    bool found = false;
    GAMEREC me = db.game(1, node, found);
    ASSERT_TRUE(found);
    run.home = player_home_city(me);
    run.hx = player_home_column(me);
    run.hy = player_home_row(me);
    bank0 = player_bank(me);
  }
  ASSERT_TRUE(p.enter_train(1)) << p.log;
  EXPECT_EQ(p.x, run.hx) << "the train found on the screen stands at home";
  EXPECT_EQ(p.y, run.hy);
  EXPECT_NE(e2e_row(s, 20).find("Roundhouse"), std::string::npos) << e2e_dump(s);

  ASSERT_TRUE(p.schedule(1)) << "no shipment at city " << run.home << e2e_dump(s);
  TRAINREC scheduled;
  {
    database db(in);
    ASSERT_TRUE(db.train(1, node, 1, scheduled));
  }
  run.dest = train_destination(scheduled);
  ASSERT_NE(run.dest, 0);
  if (p.dest_x == 0) {  // not on this view: the zones show it blinking
    ASSERT_TRUE(p.leave_train());
    ASSERT_TRUE(p.read_map()) << p.log;
    ASSERT_TRUE(p.enter_train(1)) << p.log;
  }
  TABLEREC dest;
  {
    database db(in);
    dest = db.table('C', run.dest);
  }
  ASSERT_EQ(p.dest_x, city_map_column(dest)) << "the blinking destination is the scheduled city";
  ASSERT_EQ(p.dest_y, city_map_row(dest));

  // out of the roundhouse: the switching screen lists railroads of the home city
  int16_t treasury_before[33] = {};
  {
    database db(in);
    for (int r = 1; r <= 32; r++) {
      RAILROADREC rr;
      if (db.railroad(1, r, rr)) treasury_before[r] = rr.TREASURY;
    }
  }
  while (p.switches == 0 && p.x == run.hx && p.y == run.hy) {
    ASSERT_LT(p.refusals, 4) << p.log;
    p.drive_to(p.dest_x, p.dest_y, 1);
  }
  ASSERT_EQ(p.switches, 1) << "a train in the roundhouse picks a railroad" << p.log;
  ASSERT_FALSE(p.listed.empty());
  {
    database db(in);
    track_entry home_entries[4];
    track_entries(run.hx, run.hy, home_entries);
    std::set<std::string> home_lines;
    for (const track_entry& e : home_entries) {
      if (e.railroad >= 1 && e.railroad <= 99) home_lines.insert(db.table('N', e.railroad).DATANAME.str());
    }
    for (const std::string& row : p.listed) {
      bool of_home = false;
      for (const std::string& line : home_lines) of_home = of_home || row.find(line) != std::string::npos;
      EXPECT_TRUE(of_home) << row << " leaves city " << run.home;
    }
    TRAINREC tr;
    ASSERT_TRUE(db.train(1, node, 1, tr));
    EXPECT_LT(train_railroad(tr), 100) << "on a railroad now";
    RAILROADREC rr;
    ASSERT_TRUE(db.railroad(1, train_railroad(tr), rr));
    EXPECT_EQ(rr.TREASURY - treasury_before[train_railroad(tr)], 4)
        << "the fee went to the railroad";
    bool found = false;
    const GAMEREC me = db.game(1, node, found);
    EXPECT_EQ(player_bank(me), bank0 - 4) << "and left the bank";
  }

  // on to the destination
  ASSERT_TRUE(p.drive_to(p.dest_x, p.dest_y)) << p.log << e2e_dump(s);
  TRAINREC arrived;
  GAMEREC me;
  {
    database db(in);
    ASSERT_TRUE(db.train(1, node, 1, arrived));
    bool found = false;
    me = db.game(1, node, found);
  }
  EXPECT_EQ(train_destination(arrived), 0) << "the delivery is settled";
  const int32_t due = train_due_day(scheduled) * 2400 + train_due_time(scheduled);
  const int32_t now = train_day(arrived) * 2400 + train_clock(arrived);
  const delivery_payment pay =
      delivery_pay(now, due, train_revenue(scheduled), train_bonus(scheduled));
  EXPECT_EQ(p.verdict, pay.verdict) << e2e_dump(s);
  EXPECT_EQ(p.bank, show100k_text(player_bank(me)).substr(0, 11))
      << "row 21 and the player record agree";
  EXPECT_GT(player_bank(me), bank0 - 4 * p.switches - 20 + pay.paid - 1)
      << "paid " << pay.paid << " after " << p.switches << " switches";
  std::printf("[ caller %s: home %d (%d,%d) to %d (%d,%d): %d switches, %d delays, %d refused, %s, bank %d ]\n",
              name.c_str(), run.home, run.hx, run.hy, run.dest, p.dest_x, p.dest_y, p.switches,
              p.delays, p.refusals, pay.verdict, player_bank(me));
  ASSERT_TRUE(p.leave_train());
  leave(s);
}

TEST(TrainE2E, ThreeCallersFromHomesFarApartDeliverAndAStandingTrainWaitsForTheTurn) {
  const install in = make_install();
  const struct {
    const char* name;
    const char* seed;
  } callers[] = {{"Ada Able", "11"}, {"Ben Baker", "23"}, {"Cy Carter", "41"}};
  delivery_run runs[3];
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(callers[i].name);
    deliver(in, callers[i].name, i + 1, callers[i].seed, runs[i]);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < 3; i++) {
    for (int j = i + 1; j < 3; j++) {
      EXPECT_GE(city_distance(runs[i].hx, runs[i].hy, runs[j].hx, runs[j].hy), 30)
          << "homes " << runs[i].home << " and " << runs[j].home << " lie far apart";
    }
  }

  // the first caller's train past the turn's last day: it does not move until VELTURN
  {
    database db(in);
    TRAINREC tr;
    int32_t recno = 0;
    bool ok = false;
    ASSERT_TRUE(GETTRAIN(db.trainfile, db.trainindex, 1, 1, 1, tr, recno));
    train_day(tr) = 8;
    ok = UPDATETRAIN(tr, db.trainfile, db.trainindex, recno);
    ASSERT_TRUE(ok);
    FLUSHFILE(db.trainfile);
  }
  auto try_moves = [&](bool& moved) {
    e2e_session s;
    visit(s, in, "Ada Able", 1);
    scripted_player p(s);
    ASSERT_TRUE(p.read_map()) << p.log;
    ASSERT_TRUE(p.enter_train(1)) << p.log;
    moved = false;
    for (const char* k : {"8", "2", "4", "6"}) {
      const std::string before = p.date_text();
      train_wait w = p.key(k);
      while (w == train_wait::switching || w == train_wait::delay) w = p.key(w == train_wait::delay ? "\r" : "1");
      ASSERT_EQ(w, train_wait::command) << e2e_dump(s);
      if (p.date_text() != before) {
        moved = true;
        break;
      }
    }
    ASSERT_TRUE(p.leave_train());
    leave(s);
  };
  bool moved = true;
  try_moves(moved);
  EXPECT_FALSE(moved) << "day 8 lies past the turn's last day 7";
  e2e_proc t;
  e2e_options o;
  int code = -1;
  ASSERT_TRUE(e2e_spawn(t, e2e_bin("velturn"), {"/Z" + in.root, "1"}, o) &&
              e2e_proc_wait(t, 60000, code));
  ASSERT_EQ(code, 0) << t.err;
  try_moves(moved);
  EXPECT_TRUE(moved) << "the next turn runs to day 14";
}

}  // namespace

namespace {

// A caller whose link stops taking the door's output holds no lock while the door waits to
// send a step's screen: the step's region once ended only after its screen was all sent, so
// one stalled caller kept every other program out for up to the inactivity time.
TEST(TrainE2E, ACallerWhoStopsReadingKeepsNoOtherProgramWaiting) {
  const install in = make_install();
  e2e_session s;
  enrol(s, in, "Slow Reader", 1, "Slow Reader Lines");
  if (::testing::Test::HasFatalFailure()) return;
  if (e2e_blocked_in(s) == E2E_UNKNOWN) GTEST_SKIP() << "the kernel does not say where a process waits";
  scripted_player p(s);
  ASSERT_TRUE(p.read_map()) << p.log;
  ASSERT_TRUE(p.enter_train(1)) << p.log;
  // The help pages and the map drawn again under them, read by nobody, until the door
  // waits to send.
  bool stuck = false;
  for (int i = 0; i < 400 && !stuck; ++i) {
    e2e_send(s, i % 2 ? " " : "H");
    usleep(20000);
    stuck = e2e_blocked_in(s) == SYS_write;
    if (stuck) {  // still there a moment later: the link is full
      usleep(300000);
      stuck = e2e_blocked_in(s) == SYS_write;
    }
  }
  ASSERT_TRUE(stuck) << "the door never waited to send";
  std::string data, err;
  ASSERT_TRUE(dos_resolve(in.root + "/VEL/DATA", data, err)) << err;
  const int lk = open((data + "/VEL.LCK").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lk, 0);
  bool locked = false;
  for (int64_t until = e2e_now_ms() + 2000; !locked && e2e_now_ms() < until;) {
    locked = flock(lk, LOCK_EX | LOCK_NB) == 0;
    if (!locked) usleep(20000);
  }
  EXPECT_TRUE(locked) << "the lock is held while the door waits for the caller's link";
  EXPECT_EQ(e2e_blocked_in(s), SYS_write) << "the door is still sending";
  if (locked) flock(lk, LOCK_UN);
  close(lk);
  // Reading again, the caller gets the rest of the screens and the train's prompt (or a
  // help page's, when the keys ended there).
  for (int64_t until = e2e_now_ms() + 30000; e2e_now_ms() < until;) {  // every key sent taken
    e2e_settle(s, 300, 5000);
    if (e2e_waiting_for_input(s)) break;
  }
  bool left = false;
  for (int i = 0; i < 6 && !left; ++i) left = p.leave_train();  // "0" also turns a help page
  EXPECT_TRUE(left) << e2e_dump(s);
  leave(s);
}

}  // namespace
