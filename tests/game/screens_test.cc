// The bank's screens, the map drawing, the status area and the writes of the player record,
// over the door kit's memory transport and a small installation.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "game/database.h"
#include "game/bank.h"
#include "game/control.h"
#include "game/helpers.h"
#include "game/mapview.h"
#include "game_fixture.h"

namespace {

class Screens : public ::testing::Test {
 protected:
  play_db db;
  GAMEREC ctl;
  void SetUp() override {
    ctl = play_db::open_game1();
    game_for_sale(ctl, 1) = 1;
    game_for_sale(ctl, 2) = 2;
    game_for_sale(ctl, 3) = 3;
    game_for_sale(ctl, 4) = 4;
    game_for_sale(ctl, 5) = 0;
    game_for_sale(ctl, 6) = 0;
    play_db::put_game(ctl);
  }
};

// ---- writes of the player record

TEST_F(Screens, ScreenChangeIsMergedIntoTheRecordReadAgain) {
  GAMEREC before = play_db::put_player(1, 1, "JOHN DOE", "Mine", 200);
  GAMEREC after = before;
  player_bank(after) = 100;  // the screen spent 100
  after.BOUGHTYES = true;
  player_trains(after) = 3;
  // meanwhile another node paid 25 into the company and set a mail flag
  GAMEREC other = play_db::game(1, 1);
  player_bank(other) = 225;
  player_mail_from(other, 3) = 1;
  play_db::put_game(other);
  write_player_change(1, 1, before, after);
  GAMEREC now = play_db::game(1, 1);
  EXPECT_EQ(player_bank(now), 125) << "the other node's payment is kept";
  EXPECT_TRUE(now.BOUGHTYES);
  EXPECT_EQ(player_trains(now), 3);
  EXPECT_EQ(player_mail_from(now, 3), 1) << "a field the screen did not change is not overwritten";
}

TEST_F(Screens, UnchangedScreenLeavesOtherNodesChanges) {
  GAMEREC before = play_db::put_player(1, 1, "JOHN DOE", "Mine", 200);
  GAMEREC other = before;
  player_bank(other) = 10;
  other.RATE = 4;
  play_db::put_game(other);
  write_player_change(1, 1, before, before);
  GAMEREC now = play_db::game(1, 1);
  EXPECT_EQ(player_bank(now), 10);
  EXPECT_EQ(now.RATE, 4);
}

TEST_F(Screens, BankDifferenceOfTheTrainScreen) {
  play_db::put_player(1, 2, "JOHN DOE", "Mine", 200);
  GAMEREC other = play_db::game(1, 2);
  player_bank(other) = 150;  // a fee taken by another node meanwhile
  play_db::put_game(other);
  apply_bank_difference(1, 2, 37);  // a delivery paid 37 on this node
  EXPECT_EQ(play_db::bank(1, 2), 187);
  apply_bank_difference(1, 2, 40000);
  EXPECT_EQ(play_db::bank(1, 2), 32767) << "held at the top, not wrapped";
  apply_bank_difference(1, 5, 10);  // no such player: nothing is created
  EXPECT_FALSE(play_db::exists(1, 5));
}

// ---- trains and the fleet index

TEST_F(Screens, IdtrainsFleetIndexAndSlots) {
  trains t;
  TRAINSLOTSARR slots;
  // Starts at a value the index cannot have, so the check for 0 proves that IDTRAINS sets it. With
  // no trains the average would divide by zero, hence the separate case.
  int16_t w = -1;
  IDTRAINS(t.f, t.ix, slots, w, 1, 1);
  EXPECT_EQ(w, 0) << "no train in the game";
  // After game and player, add_train takes the train number, its kind, and its column and row. The
  // number picks the slot and the kind is what the slot holds: train 3 of kind 3 gives slots[3] =
  // 3.
  play_db::add_train(t.f, t.ix, 1, 1, 1, 1, 5, 12);
  play_db::add_train(t.f, t.ix, 1, 1, 3, 3, 5, 12);
  play_db::add_train(t.f, t.ix, 1, 4, 2, 2, 5, 12);
  play_db::add_train(t.f, t.ix, 2, 1, 1, 3, 5, 12);  // another game does not count
  IDTRAINS(t.f, t.ix, slots, w, 1, 1);
  // The index is four times the average train kind over all players of the game, while slots holds
  // the trains of the asking player alone.
  EXPECT_EQ(w, 8);  // (1 + 3 + 2) * 4 / 3
  EXPECT_EQ(slots[1], 1);
  EXPECT_EQ(slots[2], 0);
  EXPECT_EQ(slots[3], 3);
  EXPECT_EQ(slots[4], 0);
  // The flag picks which numbers are listed: false gives the free slots, true the ones in use.
  EXPECT_EQ(train_numbers_text(slots, false), "(2,4)");
  EXPECT_EQ(train_numbers_text(slots, true), "(1,3)");
  TRAINSLOTSARR none;
  EXPECT_EQ(train_numbers_text(none, true), "()");
}

// ---- the sales screen

struct sale {
  int bank = 200;
  int trains = 1;  // the caller's trains 1..n
  std::string keys;
};

class Sales : public Screens {
 protected:
  GAMEREC rec;
  TRAINSLOTSARR slots;
  int height = 0;
  // With other, that change is made by another node of the caller's company (on the
  // caller's train handles) just before the screen reads key number at.
  void run(const sale& s, int at = 0, std::function<void(trains&)> other = nullptr) {
    rec = play_db::put_player(1, 1, "JOHN DOE", "Mine", s.bank);
    player_home_city(rec) = 105;
    player_home_column(rec) = static_cast<int16_t>(city_column(105));
    player_home_row(rec) = static_cast<int16_t>(city_row(105));
    play_db::put_game(rec);
    trains t;
    for (int i = 1; i <= s.trains; i++) play_db::add_train(t.f, t.ix, 1, 1, i, 1, 5, 12);
    int16_t w = 0;
    IDTRAINS(t.f, t.ix, slots, w, 1, 1);
    door_init_memory(s.keys);
    if (other) other_node::before_key(at, [&t, other] { other(t); });
    int sold = 0;
    sold = count_sold(1);
    try {
      BUYNEWSTUF(GDB.GAMEFILE, t.f, GDB.GAMEINDEX, t.ix, 4, height, 1, 1, 15, sold, rec, slots);
    } catch (const visit_ended&) {
      ADD_FAILURE() << "the keys ran out: the screen asked for more of them";
    }
    if (other) {
      EXPECT_TRUE(other_node::ran()) << "the screen never reached key " << at;
    }
  }
  // Scraps the caller's trains 1..4 (the next case starts afresh).
  static void clear_trains() {
    trains t;
    for (int i = 1; i <= 4; i++) {
      TRAINREC tr;
      if (t.get(1, 1, i, tr)) {
        EXPECT_TRUE(t.remove(1, 1, i));
      }
    }
  }
  static bool train_exists(int tn) {
    trains t;
    TRAINREC tr;
    return t.get(1, 1, tn, tr);
  }
};

TEST_F(Sales, LayoutPricesAndTrainRows) {
  run({200, 1, "\r"});
  EXPECT_EQ(height, 9);  // 5 + four railroads offered
  EXPECT_EQ(screen_text(5).substr(4, 21), "Select  Railroad Name");
  EXPECT_EQ(screen_text(6).substr(4, 31), "[1] Atchison, Topeka & Santa Fe");
  EXPECT_EQ(screen_text(6).substr(47, 12), "$ 10,000,000");  // base 100
  EXPECT_EQ(screen_text(7).substr(47, 12), "$  7,000,000");  // base 70
  EXPECT_EQ(screen_text(6).substr(63, 12), "$           ") << "no record: only the $";
  EXPECT_EQ(screen_text(10).substr(4, 11), "[F] Freight");
  EXPECT_EQ(screen_text(12).substr(4, 17), "[S] Super Express");
  EXPECT_EQ(screen_text(12).substr(47, 12), "$ 20,000,000");
  EXPECT_EQ(screen_text(13).substr(4, 28), "You have $ 18,000,000 to spe");
  EXPECT_FALSE(rec.BOUGHTYES);
  EXPECT_EQ(player_bank(rec), 200);
}

TEST_F(Sales, PricesRiseWithSoldRailroadsAndCarryTheTreasury) {
  EXPECT_TRUE(addup_railroad(1, 9, 2, 0));  // 8 railroads of the game sold
  EXPECT_TRUE(addup_railroad(1, 10, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 11, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 12, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 13, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 14, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 15, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 16, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 1, 0, 12));  // railroad 1 has a treasury of 12
  run({200, 1, "\r"});
  EXPECT_EQ(screen_text(6).substr(47, 12), "$ 12,200,000");  // 100 * 88 / 80 + 12
  EXPECT_EQ(screen_text(6).substr(63, 12), "$  1,200,000");
  EXPECT_EQ(screen_text(7).substr(47, 12), "$  7,700,000");  // 70 * 88 / 80
}

TEST_F(Sales, OneFreeSlotTakesItsNumberWithoutAQuestion) {
  run({166, 3, "F"});  // limit 149
  EXPECT_TRUE(rec.BOUGHTYES);
  EXPECT_EQ(player_bank(rec), 66);
  EXPECT_EQ(player_trains(rec), 3);
  EXPECT_EQ(slots[4], 1);
  trains t;
  TRAINREC tr;
  ASSERT_TRUE(t.get(1, 1, 4, tr));
  EXPECT_EQ(train_kind(tr), 1);
  EXPECT_EQ(train_railroad(tr), 105) << "in the home city's roundhouse";
  EXPECT_EQ(tr.XCOORD, city_column(105));
  EXPECT_EQ(tr.YCOORD, city_row(105));
  EXPECT_EQ(train_day(tr), 15) << "the turn's first day";
}

TEST_F(Sales, LimitDecidesWhichTrainCanBeBought) {
  struct row {
    int bank;
    char key;
    bool bought;
  };
  // The price is held against the spending limit, not the bank. Express at 150 fails with a bank
  // of 166, limit 149, and passes with 167, limit 150; freight at 100 turns between 111 and 112,
  // super express at 200 between 222 and 223.
  const row cases[] = {{166, 'X', false}, {167, 'X', true}, {111, 'F', false},
                       {112, 'F', true},  {222, 'S', false}, {223, 'S', true}};
  for (const row& c : cases) {
    run({c.bank, 3, std::string(1, c.key)});
    EXPECT_EQ(rec.BOUGHTYES, c.bought) << c.bank << " " << c.key;
    EXPECT_EQ(train_exists(4), c.bought) << c.bank << " " << c.key;
    clear_trains();
  }
}

TEST_F(Sales, SeveralFreeSlotsAskForTheNumber) {
  run({200, 1, "X71x3"});  // 7 and 1 are no free slot; x is no digit
  EXPECT_EQ(slots[3], 2);
  EXPECT_EQ(slots[2], 0);
  EXPECT_EQ(player_bank(rec), 50);
  EXPECT_EQ(player_trains(rec), 1);  // 4 - three free slots
  EXPECT_TRUE(train_exists(3));
  EXPECT_NE(screen_text(13).find("What train number will this be (2,3,4)? >"), std::string::npos);
}

TEST_F(Sales, EscapeAtTheTrainNumberBuysNothing) {
  run({200, 1, "X\x1b"});
  EXPECT_FALSE(rec.BOUGHTYES);
  EXPECT_EQ(player_bank(rec), 200);
  for (int t = 2; t <= 4; t++) EXPECT_EQ(slots[t], 0) << t;
  for (int t = 2; t <= 4; t++) EXPECT_FALSE(train_exists(t)) << t;
  EXPECT_EQ(door_memory().SCRIPT, "");
}

TEST_F(Sales, FourTrainsShowNoTrainRowsAndTrainKeysDoNothing) {
  run({200, 4, "F"});
  EXPECT_EQ(height, 6);  // 5 + 4 - 3
  EXPECT_EQ(screen_text(10).substr(4, 10), "You have $");
  EXPECT_FALSE(rec.BOUGHTYES);
  EXPECT_EQ(player_bank(rec), 200);
}

TEST_F(Sales, BuyingARailroadCompactsTheOfferList) {
  GAMEREC c = play_db::game(1, 0);
  // entries 5 and 6 have no table record
  for (int i = 1; i <= 6; i++) game_for_sale(c, i) = static_cast<uint8_t>(i);
  play_db::put_game(c);
  run({200, 1, "4"});  // Boston & Maine, base 80
  EXPECT_TRUE(rec.BOUGHTYES);
  EXPECT_EQ(player_bank(rec), 120);
  GAMEREC now = play_db::game(1, 0);
  const int want[] = {1, 2, 3, 5, 6, 0};
  for (int i = 1; i <= 6; i++) EXPECT_EQ(game_for_sale(now, i), want[i - 1]) << i;
  RAILROADREC rr;
  bool found = find_railroad(rr_key(1, 4), rr);
  ASSERT_TRUE(found);
  EXPECT_EQ(rr.OWNER, 1);
}

TEST_F(Sales, ARailroadTooDearOrAnEmptyEntryDoesNothing) {
  run({60, 1, "1"});  // price 100, limit 54
  EXPECT_FALSE(rec.BOUGHTYES);
  run({200, 1, "5"});  // entry 5 is empty
  EXPECT_FALSE(rec.BOUGHTYES);
  int sold = -1;
  sold = count_sold(1);
  EXPECT_EQ(sold, 0);
}

TEST_F(Sales, ARailroadSoldMeanwhileToAnotherPlayer) {
  EXPECT_TRUE(addup_railroad(1, 2, 3, 0));  // player 3 got there first
  run({200, 1, "2\r"});
  EXPECT_FALSE(rec.BOUGHTYES);
  EXPECT_EQ(player_bank(rec), 200) << "no money moves";
  EXPECT_NE(screen_text(13).find("This railroad just sold to another player.  Press [ENTER] to Continue"),
            std::string::npos)
      << screen_text(13);
  const GAMEREC listed = play_db::game(1, 0);
  EXPECT_EQ(game_for_sale(listed, 2), 2) << "the list is left as it is";
}

// Two sessions of one company: the other node's purchase, or its spending, lands while
// this screen waits for the key that buys. The purchase decides on the player record and
// the train slots as they are then: one purchase a turn, the limit of the bank as it is,
// a slot that is still free; and it charges only for what it added.
TEST_F(Sales, APurchaseDecidesOnTheCompanyAsItIsAtTheKey) {
  // the other node's changes of player 1 (bank, purchase flag) and its new train
  auto other = [](int bank, bool bought, int train, int type) {
    return [=](trains& t) {
      GAMEREC r = play_db::game(1, 1);
      player_bank(r) = static_cast<int16_t>(bank);
      r.BOUGHTYES = bought;
      play_db::put_game(r);
      if (train != 0) play_db::add_train(t.f, t.ix, 1, 1, train, type, 5, 12);
    };
  };
  struct row {
    const char* what;
    sale s;
    int at;
    std::function<void(trains&)> other;
    int bank;         // the bank afterwards
    int train, type;  // this train afterwards (type 0: none)
    int owner1;       // railroad 1's owner afterwards (-1: no record)
    const char* line; // what the screen says
  };
  // the other node's purchase of an Express as train 4, made by a process of its own
  const std::string root = db.root;
  auto other_buys = [root](trains&) {
    EXPECT_TRUE(in_other_process(root, [] {
      trains t;
      GAMEREC r;
      TRAINSLOTSARR s;
      return buy_train(GDB.GAMEFILE, GDB.GAMEINDEX, t.f, t.ix, 1, 1, 2, 4, 15, r, s) ==
             purchase_outcome::BOUGHT;
    }));
  };
  const row rows[] = {
      {"both nodes buy a train", {300, 3, "F "}, 1, other_buys, 150, 4, 2, -1,
       "already bought from the bank this turn"},
      {"the other node bought a railroad", {300, 3, "F "}, 1, other(200, true, 0, 0), 200, 4, 0,
       -1, "already bought from the bank this turn"},
      {"the other node spent the bank", {300, 3, "S "}, 1, other(100, false, 0, 0), 100, 4, 0,
       -1, "no longer covers"},
      {"both pick slot 2", {300, 1, "F2 "}, 2, other(300, false, 2, 2), 300, 2, 2, -1,
       "Train 2 was just bought on another node"},
      {"a railroad after the other node's train", {300, 1, "1 "}, 1, other(200, true, 2, 1), 200,
       2, 1, -1, "already bought from the bank this turn"},
      {"a railroad after the other node spent the bank", {300, 1, "1 "}, 1,
       other(100, false, 0, 0), 100, 2, 0, -1, "no longer covers"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    run(c.s, c.at, c.other);
    EXPECT_EQ(play_db::bank(1, 1), c.bank) << "charged once, for what it got";
    EXPECT_EQ(player_bank(rec), c.bank) << "the caller's record as written";
    trains t;
    TRAINREC tr;
    const bool there = t.get(1, 1, c.train, tr);
    EXPECT_EQ(there, c.type != 0);
    if (there) {
      EXPECT_EQ(train_kind(tr), c.type) << "the other node's train stays as it was";
    }
    RAILROADREC rr;
    bool found = find_railroad(rr_key(1, 1), rr);
    EXPECT_EQ(found ? rr.OWNER : -1, c.owner1);
    bool said = false;
    for (int y = 1; y <= 25; y++) said = said || screen_text(y).find(c.line) != std::string::npos;
    EXPECT_TRUE(said) << screen_text(13) << "\n" << screen_text(11);
    EXPECT_EQ(slots[c.train], c.type) << "the visit's slots follow the files";
    clear_trains();
  }
}

// ---- the scrap screen

// Trains of game 1 at (5, 12) added on t's handles ({player, train, type} each), then
// player 1's fleet index: its slots, and W as the scrap screen gets it.
int16_t fleet(trains& t, std::initializer_list<std::array<int, 3>> list, TRAINSLOTSARR& slots) {
  for (const auto& [p, n, type] : list) play_db::add_train(t.f, t.ix, 1, p, n, type, 5, 12);
  int16_t w = 0;
  IDTRAINS(t.f, t.ix, slots, w, 1, 1);
  return w;
}

TEST_F(Screens, ScrapPaysTheValueOfTheFleetIndexAndDeletesTheTrain) {
  GAMEREC rec = play_db::put_player(1, 1, "JOHN DOE", "Mine", 50);
  trains t;
  TRAINSLOTSARR slots;
  int16_t w = fleet(t, {{1, 1, 1}, {1, 3, 1}, {2, 1, 1}}, slots);
  ASSERT_EQ(w, 4);
  door_init_memory("3");
  SCRAPTRAIN(t.f, t.ix, 4, 4, 1, 1, w, rec, slots);
  EXPECT_EQ(player_bank(rec), 80);  // + 30
  EXPECT_EQ(slots[3], 0);
  TRAINREC tr;
  EXPECT_FALSE(t.get(1, 1, 3, tr));
  EXPECT_TRUE(t.get(1, 1, 1, tr));
  EXPECT_EQ(screen_text(5).substr(12, 7), "Freight");
  EXPECT_EQ(screen_text(6).substr(9, 12), "$  3,000,000");
  EXPECT_EQ(screen_text(6).substr(34, 12), "$  7,100,000");
  EXPECT_EQ(screen_text(6).substr(54, 12), "$ 11,600,000");
  EXPECT_EQ(screen_text(7).substr(14, 5), "[1,3]");
  EXPECT_EQ(screen_text(8).substr(53, 21), "(Press ENTER to Exit)");
}

TEST_F(Screens, ScrapOfATrainDeletedMeanwhileChangesNothing) {
  GAMEREC rec = play_db::put_player(1, 1, "JOHN DOE", "Mine", 50);
  trains t;
  TRAINSLOTSARR slots;
  int16_t w = fleet(t, {{1, 1, 2}, {1, 2, 2}}, slots);
  EXPECT_TRUE(t.remove(1, 1, 2));  // another node of the caller scrapped it
  door_init_memory("2");
  SCRAPTRAIN(t.f, t.ix, 4, 4, 1, 1, w, rec, slots);
  EXPECT_EQ(player_bank(rec), 50);
  door_init_memory("9");
  SCRAPTRAIN(t.f, t.ix, 4, 4, 1, 1, w, rec, slots);
  EXPECT_EQ(player_bank(rec), 50);
  TRAINREC tr;
  EXPECT_TRUE(t.get(1, 1, 1, tr));
}

// Another node of the caller scrapped train 2 (a Freight) and bought an Express as train 2
// while this scrap screen waited: the scrapping pays for the train it removes.
TEST_F(Screens, ScrapPaysForTheTrainItRemovesAsItIsAtTheKey) {
  GAMEREC rec = play_db::put_player(1, 1, "JOHN DOE", "Mine", 50);
  trains t;
  TRAINSLOTSARR slots;
  int16_t w = fleet(t, {{1, 1, 1}, {1, 2, 1}}, slots);
  ASSERT_EQ(w, 4);  // Freight 30, Express 71
  door_init_memory("2");
  other_node::before_key(1, [&t] {
    EXPECT_TRUE(t.remove(1, 1, 2));
    play_db::add_train(t.f, t.ix, 1, 1, 2, 2, 5, 12);
  });
  SCRAPTRAIN(t.f, t.ix, 4, 4, 1, 1, w, rec, slots);
  ASSERT_TRUE(other_node::ran());
  EXPECT_EQ(play_db::bank(1, 1), 50 + 71);
  EXPECT_EQ(player_bank(rec), 50 + 71);
  TRAINREC tr;
  EXPECT_FALSE(t.get(1, 1, 2, tr));
  EXPECT_TRUE(t.get(1, 1, 1, tr));
}

TEST_F(Screens, ScrapWithoutAnyTrainReturnsAtOnce) {
  GAMEREC rec = play_db::put_player(1, 1, "JOHN DOE", "Mine", 50);
  trains t;
  TRAINSLOTSARR slots;
  door_init_memory("1");
  // The index 0 and the empty slots describe a player without trains. The screen must return
  // before it draws or reads, so the scripted key is still waiting and row 4 is blank.
  SCRAPTRAIN(t.f, t.ix, 4, 4, 1, 1, 0, rec, slots);
  EXPECT_EQ(door_memory().SCRIPT, "1") << "no key read";
  EXPECT_EQ(screen_text(4), std::string(80, ' '));
}

// ---- the map drawing

STRARRAY mixed_map() {
  STRARRAY m;
  // One sample of nineteen kinds of cell: water, bridge, land, mountain, shore, city, snow, flood
  // and player marks. The counter runs on across row ends, so the pattern is not restarted with
  // each row.
  const int16_t cells[] = {0, 10, 210, 100, 130, 10110, 20110, 300, 340, 10300, 400, 700,
                           10700, 800, 10800, 500, 999, 5999, 1130};
  int i = 0;
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) m[r][c] = cells[i++ % 19];
  return m;
}

TEST(MapDrawing, ShowmapDrawsEveryCellAsTheTableSays) {
  door_init_memory("");
  STRARRAY m = mixed_map();
  TRKARRAY disp;
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) disp[r][c] = (c % 3 == 0) ? 186 : ' ';
  const int top = 9, left = 19;
  m[12][40] = 999;
  // The view starts at row 9, column 19, so map and screen positions differ. The destination at
  // column 40, row 12 appears at screen column 22, row 4. It was set to 999 just before because
  // the destination blinks for a city alone.
  SHOWMAP(m, disp, top, left, 40, 12, true, 4);
  int bad = 0;
  for (int r = top; r < top + 18; r++) {
    for (int c = left; c < left + 79; c++) {
      // The expected look comes from look_of_cell, whose own rules are checked by the cell drawing
      // table. This test is about the right cell, highlight and destination reaching the right
      // screen position.
      cell_look k = look_of_cell(c == 40 && r == 12, true, disp[r][c], 4, m[r][c]);
      const SCREENCELL& s = screen_at(c - left + 1, r - top + 1);
      // The counter moves on for each cell that differs, but a failure is reported for the first
      // five alone, so one wrong rule does not flood the log.
      if ((s.CH != k.ch || s.FORE != k.fg || s.BACK != k.bg) && bad++ < 5) {
        ADD_FAILURE() << "map cell (" << c << "," << r << ") value " << m[r][c] << ": drawn "
                      << int(s.CH) << " " << int(s.FORE) << "/" << int(s.BACK) << ", want "
                      << int(k.ch) << " " << int(k.fg) << "/" << int(k.bg);
      }
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(screen_at(40 - left + 1, 12 - top + 1).FORE, 31) << "the destination blinks";
  // The map takes 18 rows; row 19 stays blank and the cursor is left at its start.
  EXPECT_EQ(screen_text(19), std::string(80, ' '));
  EXPECT_EQ(door_screen().X, 1);
  EXPECT_EQ(door_screen().Y, 19);
}

TEST(MapDrawing, UnwindowRestoresOnlyTheRowsAndColumnsUnderTheWindow) {
  door_init_memory("");
  STRARRAY m = mixed_map();
  TRKARRAY disp;
  SHOWMAP(m, disp, 1, 1, 0, 0, false, 0);
  std::vector<std::string> map_rows;
  for (int y = 1; y <= 18; y++) map_rows.push_back(screen_text(y));
  // A window at row 4 with height 9 covers rows 4 to 14, and the restored columns are 3 to 78. The
  // marks X in row 3 and Y in column 79 lie just outside, so a redraw that reaches too far would
  // erase them.
  WINDOWCLEAR(4, 9, 2);
  SGOTO_XY(1, 3);
  SET_COLOR(7, 0);
  SWRITE("X");  // outside the window: stays
  SGOTO_XY(79, 10);
  SWRITE("Y");  // column 79: not restored
  int top = 1, left = 1, dx = 0, dy = 0, hirr = 0;
  UNWINDOW(m, disp, top, left, dx, dy, false, hirr, 4, 9);
  for (int y = 4; y <= 14; y++) {
    EXPECT_EQ(screen_text(y).substr(2, 76), map_rows[y - 1].substr(2, 76)) << "row " << y;
  }
  EXPECT_EQ(screen_text(3)[0], 'X');
  EXPECT_EQ(screen_text(10)[78], 'Y');
  EXPECT_EQ(screen_text(15), map_rows[14]);
}

TEST(MapDrawing, OverlayTouchesOnlyHighlightedCells) {
  door_init_memory("");
  STRARRAY m;
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) m[r][c] = 130;
  TRKARRAY disp;
  SHOWMAP(m, disp, 1, 1, 0, 0, false, 0);
  // The output of SHOWMAP has to be flushed before the size is taken, or its bytes would be
  // counted as output of the overlay.
  door_flush();
  const size_t before = door_memory().CAPTURE.size();
  disp[2][5] = 186;
  disp[3][90] = 186;  // outside zone 1
  // Zone 1 shows columns 1 to 79, so the highlight at column 90 must be skipped. The one at row 2,
  // column 5 takes glyph 186 in colour 25, and its neighbour keeps the plain track glyph 179.
  int top = 1, left = 1, dx = 0, dy = 0, hirr = 1;
  OVERLAYMAP(m, disp, top, left, dx, dy, true, hirr);
  door_flush();
  EXPECT_LT(door_memory().CAPTURE.size() - before, 40u) << "one cell, not a redraw";
  EXPECT_EQ(screen_at(5, 2).CH, 186);
  EXPECT_EQ(screen_at(5, 2).FORE, 25);
  EXPECT_EQ(screen_at(6, 2).CH, 179);
  EXPECT_EQ(door_screen().Y, 19);
}

TEST_F(Screens, UpdatemapMarksTrainsOutsideCitiesHighestPlayerWins) {
  trains t;
  play_db::add_train(t.f, t.ix, 1, 2, 1, 1, 30, 10);   // on track
  play_db::add_train(t.f, t.ix, 1, 5, 2, 3, 30, 10);   // same cell, higher player
  play_db::add_train(t.f, t.ix, 1, 3, 1, 2, city_column(101), city_row(101));  // in a city
  play_db::add_train(t.f, t.ix, 1, 6, 9, 1, 200, 10);  // a column off the map: no mark
  STRARRAY m;
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) m[r][c] = test_cell(r, c);
  // The cell is made a city by hand, so that the train standing there has to be left without a
  // mark.
  m[city_row(101)][city_column(101)] = 999;
  m[20][50] = 4100;  // a stale mark of player 4
  LAYOUTARR layout;
  // Old marks are removed before new ones are set, so 4100 falls back to 100. Where two trains
  // share a cell, the higher player's mark replaces the other and is not added to it: 5110, not
  // 7110.
  UPDATEMAP(m, layout, 1, t.f, t.ix);
  EXPECT_EQ(m[10][30], 5110);
  EXPECT_EQ(m[city_row(101)][city_column(101)], 999);
  EXPECT_EQ(m[20][50], 100);
  // The layout is indexed by player, train number and field; fields 1 and 2 are the column and
  // row, 3 the train kind. It is filled even for trains that get no mark, such as the one in the
  // city and the one at column 200.
  EXPECT_EQ(layout[2][1][1], 30);
  EXPECT_EQ(layout[2][1][2], 10);
  EXPECT_EQ(layout[5][2][3], 3);
  EXPECT_EQ(layout[5][2][4], 101);
  EXPECT_EQ(layout[3][1][1], city_column(101));
  EXPECT_EQ(layout[6][9][1], 200);
  EXPECT_EQ(layout[1][1][1], 0);
}

// ---- the status area

TEST(StatusArea, TitlelineLayout) {
  door_init_memory("");
  std::string abbrx[4] = {"ATSF", "BO  ", "    ", "    "};
  TITLELINE("Baltimore & Ohio", 3, 21, "BO", abbrx, "Iron Horse Co");
  const std::string FB(1, '\xDB'), UH(1, '\xDF'), LH(1, '\xDC');
  // row 19: n = (80 - 16) / 2 = 32, so 24 half blocks after " BO "
  std::string r19 = FB + " BO " + std::string(24, '\xDC') + " Baltimore & Ohio ";
  // The text is filled up to 66 columns, whatever the length of the name; the day then takes 12,
  // which puts the right border in column 79 and leaves column 80 blank.
  r19 += std::string(66 - r19.size(), '\xDF') + " End Day: 21" + FB + " ";
  EXPECT_EQ(screen_text(19), r19);
  EXPECT_EQ(screen_at(3, 19).BACK, 7);
  EXPECT_EQ(screen_at(60, 19).BACK, 0);
  EXPECT_EQ(screen_text(20).substr(0, 10), FB + " No: 3   ");
  // Blank abbreviations are left out of the list, while the padding of a short one is kept, as in
  // BO with two spaces.
  EXPECT_NE(screen_text(20).find("Switch RRs : ATSF,BO  "), std::string::npos);
  EXPECT_EQ(screen_text(21), FB + std::string(77, ' ') + FB + " ");
  // row 23: n = (80 - 13) / 2 = 33, so 31 half blocks before the name
  std::string r23 = FB + std::string(31, '\xDC') + " Iron Horse Co ";
  r23 += std::string(78 - r23.size(), '\xDC') + FB + " ";
  EXPECT_EQ(screen_text(23), r23);
}

TEST(StatusArea, NoHighlightNoSwitchRailroads) {
  door_init_memory("");
  // ATSF is present, but with railroad number 0 no list of railroads may appear, so row 20 holds
  // nothing between its borders.
  std::string abbrx[4] = {"    ", "ATSF", "    ", "    "};
  TITLELINE("", 0, 7, "", abbrx, "");
  const std::string FB(1, '\xDB');
  // Without a name the upper half blocks run from the border to column 66. The day is set right in
  // two places, so 7 gets one more space than 21.
  EXPECT_EQ(screen_text(19), FB + std::string(65, '\xDF') + " End Day:  7" + FB + " ");
  EXPECT_EQ(screen_text(20), FB + std::string(77, ' ') + FB + " ");
}

}  // namespace
