// Turns while callers play, end to end: a fresh velsetup installation, two callers, and
// the sysop's guide's own cron line run while one of them is in the game. The caller takes
// up each turn before the next command it runs: the status area's End Day, a train bought
// (it starts on the new turn's first day), a train run past the old turn's last day, and
// the weather the turn drew on the map; a train the turn brought up to its first day
// steps on from there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "game/mapview.h"
#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "tests/e2e_play/session.h"
#include "tests/support/scripted_player.h"

namespace {

std::string source(const std::string& rel) {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  return e2e_read_file(std::string(src ? src : ".") + "/" + rel);
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// The cron line of docs/examples/crontab, which the guide shows too, with its five time
// fields dropped and the example's directory and program replaced by this installation's.
std::string cron_command(const install& in) {
  const std::string tab = source("docs/examples/crontab");
  std::string line;
  for (size_t at = 0; at < tab.size();) {
    size_t end = tab.find('\n', at);
    if (end == std::string::npos) end = tab.size();
    const std::string l = tab.substr(at, end - at);
    if (!l.empty() && l[0] != '#') line = l;
    at = end + 1;
  }
  EXPECT_NE(source("docs/sysop.md").find("\n    " + line + "\n"), std::string::npos)
      << "the guide shows the example's cron line: " << line;
  size_t at = 0;
  for (int field = 0; field < 5; field++) at = line.find(' ', at) + 1;
  std::string cmd = line.substr(at);
  replace_all(cmd, "/srv/bbs/ironvale", in.root);
  replace_all(cmd, "/usr/bin/velturn", e2e_bin("velturn"));
  return cmd;
}

void run_cron(const std::string& cmd) {
  e2e_proc p;
  e2e_options o;
  int code = -1;
  ASSERT_TRUE(e2e_spawn(p, "/bin/sh", {"-c", cmd}, o) && e2e_proc_wait(p, 60000, code)) << cmd;
  ASSERT_EQ(code, 0) << cmd << "\n" << p.err;
}

GAMEREC control(const install& in) {
  database db(in);
  bool found = false;
  GAMEREC ctl = db.game(1, 0, found);
  EXPECT_TRUE(found);
  return ctl;
}

int turns_run(const install& in) {
  const GAMEREC ctl = control(in);
  return game_turns_run(ctl);
}

void set_train_day(const install& in, int p, int t, int day) {
  database db(in);
  TRAINREC tr;
  int32_t recno = 0;
  bool found = false, ok = false;
  found = GETTRAIN(db.trainfile, db.trainindex, 1, p, t, tr, recno);
  ASSERT_TRUE(found);
  train_day(tr) = static_cast<int16_t>(day);
  ok = UPDATETRAIN(tr, db.trainfile, db.trainindex, recno);
  ASSERT_TRUE(ok);
  FLUSHFILE(db.trainfile);
}

// Where train t of player 1 stands and its clock, as stored.
std::string train_state(const install& in, int t) {
  database db(in);
  TRAINREC tr;
  if (!db.train(1, 1, t, tr)) return "none";
  return std::to_string(tr.XCOORD) + "," + std::to_string(tr.YCOORD) + " day " +
         std::to_string(train_day(tr)) + " " + std::to_string(train_clock(tr));
}

// In train t's screen: tries a step each way, the way first, until one moves the train
// (its stored place and clock change); the key that moved it, "" when none did.
std::string moves(scripted_player& p, const install& in, int t = 1, const std::string& first = "8") {
  for (const std::string& k : {first, std::string("8"), std::string("2"), std::string("4"),
                               std::string("6")}) {
    const std::string before = train_state(in, t);
    train_wait w = p.key(k);
    while (w == train_wait::switching || w == train_wait::delay)
      w = p.key(w == train_wait::delay ? "\r" : "1");
    EXPECT_EQ(w, train_wait::command) << e2e_dump(p.s);
    if (train_state(in, t) != before) return k;
  }
  return "";
}

// The status area's "End Day:" and its number.
std::string end_day(e2e_session& s) {
  const std::string row = e2e_row(s, 19);
  const size_t at = row.find("End Day:");
  return at == std::string::npos ? row : row.substr(at, 11);
}

TEST(TurnE2E, TheGuidesCronLineTurnsTheNewestGameAndACallerInItTakesUpEachTurn) {
  const install in = make_install();
  e2e_session a, b;
  enrol(a, in, "Ada Able", 1, "Ada Lines");
  enrol(b, in, "Ben Baker", 2, "Baker Rail");
  if (HasFatalFailure()) return;
  const std::string cron = cron_command(in);
  ASSERT_EQ(turns_run(in), 0);
  ASSERT_EQ(end_day(a), "End Day:  7");

  // train 1 past the first turn's last day: it stands still until the turn
  set_train_day(in, 1, 1, 8);
  scripted_player p(a);
  ASSERT_TRUE(p.read_map()) << p.log;
  ASSERT_TRUE(p.enter_train(1)) << p.log;
  EXPECT_EQ(moves(p, in), "") << "day 8 lies past the last day 7";
  ASSERT_TRUE(p.leave_train());

  // ---- turn 1 while both callers are at the prompt; the next command is on the new turn
  run_cron(cron);
  if (HasFatalFailure()) return;
  EXPECT_EQ(turns_run(in), 1);
  command(a, "BF2");
  EXPECT_EQ(end_day(a), "End Day: 14") << e2e_dump(a);
  {
    database db(in);
    TRAINREC tr;
    ASSERT_TRUE(db.train(1, 1, 2, tr)) << "a Freight bought as train 2";
    EXPECT_EQ(train_day(tr), 7) << "the new turn's first day";
    EXPECT_EQ(train_clock(tr), 0);
  }
  ASSERT_TRUE(p.enter_train(1)) << p.log;
  // the way out of the home city, where train 2 stands too
  const std::string out_of_home = moves(p, in);
  EXPECT_NE(out_of_home, "") << "day 8 lies within the turn to day 14";
  ASSERT_TRUE(p.leave_train());

  // ---- turn 2 while the caller is in the train screen, between two of its commands (the
  // train's clock is set at the loop's prompt: the screen holds the train it read)
  set_train_day(in, 1, 1, 15);
  ASSERT_TRUE(p.enter_train(1)) << p.log;
  EXPECT_EQ(moves(p, in), "") << "day 15 lies past the last day 14";
  run_cron(cron);
  if (HasFatalFailure()) return;
  EXPECT_EQ(turns_run(in), 2);
  EXPECT_NE(moves(p, in), "") << "day 15 lies within the turn to day 21";
  EXPECT_EQ(end_day(a), "End Day: 21") << e2e_dump(a);
  ASSERT_TRUE(p.leave_train());

  // ---- turn 3 while the caller is in the screen of train 2, which the turn brings up to
  // its first day 21 from day 14: the next step starts from there, not from the train the
  // screen read before the turn
  ASSERT_TRUE(p.enter_train(2)) << p.log;
  run_cron(cron);
  if (HasFatalFailure()) return;
  EXPECT_EQ(moves(p, in, 2, out_of_home), out_of_home) << "the first key after the turn moves it";
  {
    database db(in);
    TRAINREC tr;
    ASSERT_TRUE(db.train(1, 1, 2, tr));
    EXPECT_EQ(train_day(tr), 21) << "a step from day 21, 0:00";
    EXPECT_GT(train_clock(tr), 0);
  }
  ASSERT_TRUE(p.leave_train());
  const GAMEREC ctl = control(in);
  EXPECT_EQ(game_turns_run(ctl), 3);
  EXPECT_EQ(game_end_day(ctl), 28);
  EXPECT_EQ(game_first_day(ctl), 21);
  command(b, "W");
  EXPECT_EQ(end_day(b), "End Day: 28") << e2e_dump(b);
  const std::string out = e2e_read_file(in.root + "/velturn.out");
  size_t runs = 0;
  for (size_t at = 0; (at = out.find("End of Turn Program", at)) != std::string::npos; at++) runs++;
  EXPECT_EQ(runs, 3u) << out;
  EXPECT_EQ(out.find("newest game"), std::string::npos) << out;

  // ---- a turn of snow: the caller's next view shows the weather the turn drew
  STRARRAY before_map;
  READMAP(before_map, game_map_name(in.root + "/", 1));
  {
    database db(in);
    bool found = false;
    GAMEREC c = db.game(1, 0, found);
    game_turns_run(c) = 5;  // the sixth turn of the weather's year: heavy snow in the north
    found = UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 0), c);
    ASSERT_TRUE(found);
    flush_set(GDB.GAMEFILE, GDB.GAMEINDEX);
  }
  run_cron(cron);
  if (HasFatalFailure()) return;
  STRARRAY after_map;
  READMAP(after_map, game_map_name(in.root + "/", 1));
  std::set<std::pair<int, int>> trains;
  {
    database db(in);
    for (int pl = 1; pl <= 2; pl++) {
      for (int t = 1; t <= 4; t++) {
        TRAINREC tr;
        if (db.train(1, pl, t, tr)) trains.insert({tr.XCOORD, tr.YCOORD});
      }
    }
  }
  // the zone where the turn changed the most cells
  char zone = '1';
  int most = -1;
  for (char z = '1'; z <= '6'; z++) {
    int top = 0, left = 0, n = 0, changed = 0;
    SETMAPLIMITS(z, top, left, n);
    for (int r = top; r < top + WINDOW_ROWS; r++)
      for (int c = left; c < left + WINDOW_COLS; c++) changed += before_map[r][c] != after_map[r][c];
    if (changed > most) {
      most = changed;
      zone = z;
    }
  }
  ASSERT_GT(most, 0) << "the snow turn changed the map";
  command(a, std::string(1, zone));
  int top = 0, left = 0, n = 0, wrong = 0;
  SETMAPLIMITS(zone, top, left, n);
  for (int r = top; r < top + WINDOW_ROWS; r++) {
    for (int c = left; c < left + WINDOW_COLS; c++) {
      if (trains.count({c, r})) continue;
      const cell_look k = look_of_cell(false, false, ' ', 0, after_map[r][c]);
      const e2e_cell_t got = e2e_cell(a, r - top + 1, c - left + 1);
      wrong += !(got.ch == glyph(k.ch) && got.fg == k.fg && got.bg == k.bg);
    }
  }
  EXPECT_EQ(wrong, 0) << "cells of zone " << zone << " not as the new map has them\n" << e2e_dump(a);
  EXPECT_EQ(end_day(a), "End Day: 35") << e2e_dump(a);

  leave(a);
  leave(b);
}

}  // namespace
