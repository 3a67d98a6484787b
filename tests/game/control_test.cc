// The command loop over the memory transport: zones, find and overlay, the highlight, the
// bank screens and their one purchase a turn, the train prompt, a won game.
#include <gtest/gtest.h>

#include <fstream>

#include "game/database.h"
#include "game/control.h"
#include "game/mapview.h"
#include "game/play.h"
#include "game_fixture.h"

namespace {

class Loop : public ::testing::Test {
 protected:
  play_db db;
  STRARRAY map;
  void SetUp() override {
    play_db::open_game1();
    GAMEREC me = play_db::put_player(1, 1, "JOHN DOE", "Mine", 200);
    (void)me;
    for (int r = 1; r <= MAPROWS; r++)
      for (int c = 1; c <= MAPCOLS; c++) map[r][c] = test_cell(r, c);
    GS.COMPANYNAME = "Mine";
  }
  void add_train(int p, int t, int x, int y) {
    trains ts;
    play_db::add_train(ts.f, ts.ix, 1, p, t, 1, x, y);
  }
  // Runs the loop with keys; the loop must end by itself ("E" last).
  void play(const std::string& keys) {
    door_init_memory(keys);
    DAT6BBB ratex;
    bool soldout = false;
    GAMECONTROL(map, 1, 1, 1, 7, 1, GS.COMPANYNAME, ratex, soldout);
    EXPECT_EQ(door_memory().SCRIPT, "") << "keys left over";
  }
  int train_count(int p) {
    trains ts;
    int n = 0;
    for (int t = 1; t <= 4; t++) {
      TRAINREC tr;
      n += ts.get(1, p, t, tr);
    }
    return n;
  }
};

TEST_F(Loop, FindHighlightsTheLineAndMovesToItsZoneThenIRemovesIt) {
  add_train(1, 1, 5, 12);
  play("F1\rE");
  // railroad 1 lies in zone 2: rows 1..18, columns 19..97; its track on row 10, 20..40
  const SCREENCELL& on = screen_at(25 - 19 + 1, 10);
  EXPECT_EQ(on.CH, 196);
  EXPECT_EQ(on.FORE, 25) << "blinking highlight colour of railroad 1";
  EXPECT_EQ(on.BACK, 2);
  EXPECT_EQ(screen_at(19 - 19 + 1, 10).FORE, 7) << "no track: not highlighted";
  EXPECT_NE(screen_text(19).find(" ATSF "), std::string::npos);
  EXPECT_NE(screen_text(19).find(" Atchison, Topeka & Santa Fe "), std::string::npos);
  EXPECT_EQ(screen_text(20).substr(1, 6), " No: 1");

  play("F1\rIE");
  EXPECT_EQ(screen_at(25 - 19 + 1, 10).FORE, 7) << "I turns the highlight off";
  EXPECT_NE(screen_text(19).find(" ATSF "), std::string::npos) << "the railroad found stays";
  EXPECT_NE(screen_text(19).find(" Atchison, Topeka & Santa Fe "), std::string::npos);
  EXPECT_EQ(screen_text(20).substr(1, 6), " No: 1");
}

// However long the answer at the railroad prompt, it stays in the blanks after the
// question (columns 36..70 of row 22): nothing wraps over the status frame and the screen
// never scrolls, so an answer of 0 leaves the screen as it was before "F" or "O".
TEST_F(Loop, LongAnswersAtTheRailroadPromptStayInTheirField) {
  play("E");
  std::vector<std::string> before;
  for (int y = 1; y <= 25; y++) before.push_back(screen_text(y));
  const std::string typed(300, 'x');
  for (const std::string command : {"F", "O"}) {
    // The screen while the answer is still being typed: a worker process runs out of keys
    // there (the visit ends, its files left open) and writes down the rows it sees.
    const std::string seen = db.root + "seen";
    std::vector<int> codes = run_workers(1, [&](int) {
      door_init_memory(command + typed);
      DAT6BBB ratex;
      bool soldout = false;
      try {
        GAMECONTROL(map, 1, 1, 1, 7, 1, GS.COMPANYNAME, ratex, soldout);
      } catch (const visit_ended&) {
      }
      std::ofstream out(seen, std::ios::binary);
      for (int y = 1; y <= 25; y++) out << screen_text(y) << '\n';
      out << door_screen().SCROLLS << '\n';
      return 0;
    });
    ASSERT_EQ(codes[0], 0);
    std::ifstream in(seen, std::ios::binary);
    std::vector<std::string> rows(26);
    for (std::string& r : rows) std::getline(in, r);
    EXPECT_EQ(rows[21].substr(34, 37), ">" + std::string(35, 'x') + " ") << command;
    EXPECT_EQ(rows[21].substr(71, 9), std::string(7, ' ') + "\xDB ") << command;
    for (int y = 1; y <= 25; y++) {
      if (y == 22) continue;
      // the kit's carrier message starts row 23 when the keys run out
      const size_t from = y == 23 ? 40 : 0;
      EXPECT_EQ(rows[y - 1].substr(from), before[y - 1].substr(from)) << command << ", row " << y;
    }
    EXPECT_EQ(rows[25], "0") << command << ": scrolled";

    play(command + typed + "\rE");
    for (int y = 1; y <= 25; y++) EXPECT_EQ(screen_text(y), before[y - 1]) << command << ", row " << y;
    EXPECT_EQ(door_screen().SCROLLS, 0u) << command;
  }
}

TEST_F(Loop, FindByAbbreviationAndUnknownAnswersChangeNothing) {
  play("Fbo\rE");  // Baltimore & Ohio: zone 6 shows rows 16..33, columns 38..116
  EXPECT_NE(screen_text(19).find(" Baltimore & Ohio "), std::string::npos);
  door_flush();
  play("1F\r" "Fzz\r" "E");  // zone 1; then an empty answer and an unknown one
  door_flush();
  EXPECT_EQ(door_memory().CAPTURE.find("\x1b[2J", door_memory().CAPTURE.find("Enter Railroad code")), std::string::npos)
      << "no redraw after an answer of 0";
  EXPECT_EQ(screen_text(20).find("No:"), std::string::npos);
}

TEST_F(Loop, OverlayKeepsTheZone) {
  play("3O1\rE");  // zone 3 shows columns 38..116: railroad 1's cells 38..40 of row 10
  EXPECT_EQ(screen_at(38 - 38 + 1, 10).FORE, 25);
  EXPECT_EQ(screen_at(40 - 38 + 1, 10).FORE, 25);
  EXPECT_EQ(screen_at(41 - 38 + 1, 10).FORE, 7);
}

TEST_F(Loop, OnePurchaseATurnThenScrap) {
  add_train(1, 1, 5, 12);
  play("BX2" "B" "E");
  door_flush();
  size_t clears = 0;
  for (size_t p = door_memory().CAPTURE.find("\x1b[2J"); p != std::string::npos;
       p = door_memory().CAPTURE.find("\x1b[2J", p + 1))
    clears++;
  EXPECT_EQ(clears, 1u) << "the sales screen restores the rows under its window, no redraw";
  GAMEREC me = play_db::game(1, 1);
  EXPECT_EQ(player_bank(me), 50);
  EXPECT_TRUE(me.BOUGHTYES);
  EXPECT_EQ(train_count(1), 2);
  // the window is gone: the map is back under it, and the second B opened nothing
  EXPECT_EQ(screen_text(4).find("Select Only One Purchase"), std::string::npos);
  EXPECT_EQ(screen_text(5).find("Railroad Name"), std::string::npos);

  play("S2E");  // W = (1 + 2) * 4 / 2 = 6: an Express fetches Trunc(10 / 16 * 100) = 62
  me = play_db::game(1, 1);
  EXPECT_EQ(player_bank(me), 112);
  EXPECT_EQ(train_count(1), 1);
}

TEST_F(Loop, ScrapAtTheTopOfTheBankHoldsItThere) {
  add_train(1, 1, 5, 12);
  add_train(1, 2, 5, 12);
  GAMEREC me = play_db::game(1, 1);
  player_bank(me) = 32760;
  play_db::put_game(me);
  play("S1E");  // W = 4: a Freight fetches 30
  EXPECT_EQ(train_count(1), 1);
  EXPECT_EQ(play_db::bank(1, 1), 32767) << "held at the top, not wrapped into debt";
}

TEST_F(Loop, NoTrainsMessageAndIgnoredKeys) {
  play("7GKPUVYZ" "T" "E");
  EXPECT_NE(screen_text(21).find("This company has no trains."), std::string::npos);
}

TEST_F(Loop, TrainPromptWaitsForATrainTheCompanyHas) {
  add_train(1, 2, 30, 10);
  play("Tx920E");  // x and 9 count as train 1, which the company lacks; 2 is taken; 0 leaves
  EXPECT_EQ(map[10][30], 1110) << "the train is marked on the map";
  // the train screen shows zone 2 (rows 1..18, columns 19..97), where the train stands
  EXPECT_EQ(screen_at(30 - 19 + 1, 10).FORE, 12) << "in player 1's colour";
}

TEST_F(Loop, AWonGameLetsItsPlayersLookButNotPlayOn) {
  add_train(1, 1, 5, 12);
  GAMEREC ctl = play_db::game(1, 0);
  ctl.WINNER = 2;
  play_db::put_game(ctl);
  play_db::put_player(1, 2, "WIN NER", "Champion Lines", 2400);
  play("B" "S1" "T" "F1\r" "E");
  GAMEREC me = play_db::game(1, 1);
  EXPECT_EQ(player_bank(me), 200);
  EXPECT_FALSE(me.BOUGHTYES);
  EXPECT_EQ(train_count(1), 1) << "S scraps nothing";
  EXPECT_NE(screen_text(21).find("The game is over: won by Champion Lines"), std::string::npos)
      << screen_text(21);
  EXPECT_EQ(screen_at(25 - 19 + 1, 10).FORE, 25) << "finding still works";
}

TEST_F(Loop, EscapeEndsTheVisit) {
  play("\x1b");
  SUCCEED();
}

// The switch rate is written on the caller's record as it is when the rate is picked:
// another node's change of the company meanwhile (here money it was paid) stays.
TEST_F(Loop, RateScreenChangesOnlyTheRateOfTheRecordAsItIsThen) {
  const std::string root = db.root;
  door_init_memory("J5E");
  other_node::before_key(2, [root] {
    EXPECT_TRUE(in_other_process(root, [] {
      apply_bank_difference(1, 1, 55);
      return true;
    }));
  });
  DAT6BBB ratex;
  bool soldout = false;
  GAMECONTROL(map, 1, 1, 1, 7, 1, GS.COMPANYNAME, ratex, soldout);
  ASSERT_TRUE(other_node::ran());
  const GAMEREC r = play_db::game(1, 1);
  EXPECT_EQ(r.RATE, 5);
  EXPECT_EQ(player_bank(r), 255);
}

}  // namespace
