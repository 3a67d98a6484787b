// The train screen over the memory transport on a small layout of track: leaving the
// roundhouse, driving along a line into a city, switching at a crossing, turning into a
// city from another railroad, refused moves, delays, use fees, deliveries and their
// payment, the offer lists, the track lookups, the help pages and the switch rate.
//
// The layout (row 16, where the test installation has cities 160 at column 23 and 163 at
// column 29):
//
//   column  23   24 25 26 27   28   29
//   row 14                     │ rr4
//   row 15                     │
//   row 16  160  ─  ─  ─  ─    ┼    163      rr2 from 160 to 163, crossing rr4 at 28
//   row 17  │ rr3              │
//   row 18  │                  │
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "game/control.h"
#include "game/helpers.h"
#include "game/play.h"
#include "game/track_cells.h"
#include "game/train.h"
#include "game/train_rules.h"
#include "gamedb/rules.h"
#include "count_new.h"
#include "game_fixture.h"

namespace {

constexpr int HOME = 160, OTHER = 163;
constexpr int HX = 23, OX = 29, ROW = 16;

struct entry {
  int owner;
  uint8_t glyph;
};

class TrainScreen : public ::testing::Test {
 protected:
  play_db db;
  STRARRAY map;
  std::map<std::pair<int, int>, std::vector<entry>> cells;  // (column, row)
  DAT6BBB ratex;
  bool soldout = false;
  int16_t turnno = 7;

  void SetUp() override {
    play_db::open_game1();
    play_db::put_player(1, 1, "JOHN DOE", "Mine", 200);
    play_db::put_player(1, 2, "MARY ROE", "Roe Rail", 200);
    GS.COMPANYNAME = "Mine";
    for (int r = 1; r <= MAPROWS; r++)
      for (int c = 1; c <= MAPCOLS; c++) map[r][c] = test_cell(r, c);
    city(HOME);
    city(OTHER);
    for (int c = 24; c <= 28; c++) track(2, c, ROW, 196);
    for (int r = 14; r <= 18; r++) track(4, 28, r, 179);
    for (int r = 17; r <= 18; r++) track(3, HX, r, 179);
    track(2, HX, ROW, 4);
    track(3, HX, ROW, 4);
    track(2, OX, ROW, 4);
    install();
  }

  void city(int n) { cells[{city_column(n), city_row(n)}].push_back({n, 4}); }
  void track(int rr, int c, int r, uint8_t glyph) { cells[{c, r}].push_back({rr, glyph}); }

  // Track records (two entries to a record, slot 1 first) and the map cells.
  void install() {
    for (const auto& [cell, entries] : cells) {
      const auto [c, r] = cell;
      int arms = 0;
      bool is_city = false;
      for (const entry& e : entries) {
        arms |= glyph_openings(e.glyph);
        is_city = is_city || e.owner > 100;
      }
      map[r][c] = static_cast<int16_t>(is_city ? 999 : 100 + arms_code(arms));
      for (size_t i = 0; i < entries.size(); i += 2) {
        TRACKREC t;
        t.TRACKGXY = from_key<4>(track_key(c, r, static_cast<int>(i / 2) + 1));
        t.OWNER1 = from_key<2>(track_owner_key(entries[i].owner));
        t.RAIL1 = entries[i].glyph;
        t.OWNER2 = from_key<2>(track_owner_key(i + 1 < entries.size() ? entries[i + 1].owner : 0));
        t.RAIL2 = i + 1 < entries.size() ? entries[i + 1].glyph : ' ';
        play_db::add_track(t);
      }
    }
    db.flush_all();
  }

  // A train of player p placed at (x, y) on railroad rr, standing (speed 0) on day 1.
  void add_train(int p, int t, int x, int y, int rr, int type = 1) {
    trains ts;
    ADDTRAIN(ts.f, ts.ix, type, x, y, rr, 1, p, t, 1);
  }
  TRAINREC train(int p, int t) {
    trains ts;
    TRAINREC tr;
    EXPECT_TRUE(ts.get(1, p, t, tr));
    return tr;
  }
  void put_train(const TRAINREC& tr) {
    trains ts;
    TRAINREC old;
    int32_t recno = 0;
    EXPECT_TRUE(ts.get(1, KEYNUM(tr.CODENO.CH[1]), KEYNUM(tr.CODENO.CH[2]), old, recno));
    const bool ok = UPDATETRAIN(tr, ts.f, ts.ix, recno);
    EXPECT_TRUE(ok);
  }
  void delete_train(int p, int t) {
    trains ts;
    EXPECT_TRUE(ts.remove(1, p, t));
  }
  // Runs the command loop of player p with keys; the loop must end by itself ("E" last).
  void play(const std::string& keys, int p = 1) {
    door_init_memory(keys);
    try {
      GAMECONTROL(map, 1, static_cast<uint8_t>(p), 1, turnno, 1, GS.COMPANYNAME, ratex, soldout);
    } catch (const visit_ended&) {
      ADD_FAILURE() << "the keys ran out: a screen took more of them than it should";
    }
    EXPECT_EQ(door_memory().SCRIPT, "") << "keys left over";
  }
  static int bank(int p) { return play_db::bank(1, p); }
  static RAILROADREC railroad(int rr, bool& found) {
    RAILROADREC r;
    found = find_railroad(rr_key(1, rr), r);
    return r;
  }
  static int treasury(int rr) {
    bool found = false;
    RAILROADREC r = railroad(rr, found);
    return found ? r.TREASURY : -1;
  }
  static void own(int rr, int p) {
    EXPECT_TRUE(addup_railroad(1, rr, p, 0));
  }
  // How many times text came onto the caller's screen during the last play: the output is
  // replayed through a screen model, looking before every escape sequence (the kit leaves
  // out what the screen already shows, so the bytes alone do not tell).
  static size_t count(const std::string& text) {
    const std::string& cap = door_memory().CAPTURE;
    SCREENMODEL m;
    screen_init(m);
    auto present = [&] {
      for (int y = 1; y <= SCREEN_ROWS; y++) {
        if (screen_row(m, y).find(text) != std::string::npos) return true;
      }
      return false;
    };
    size_t n = 0, start = 0;
    bool was = false;
    for (size_t i = 0; i <= cap.size(); i++) {
      if (i < cap.size() && cap[i] != 27) continue;
      screen_feed(m, std::string_view(cap).substr(start, i - start));
      start = i;
      const bool now = present();
      n += now && !was;
      was = now;
    }
    return n;
  }
};

// ---- leaving the roundhouse

TEST_F(TrainScreen, LeavingTheRoundhouseOnEachRailroadOfTheCityPaysItsFee) {
  struct {
    char key;
    int rr, x, y;
    const char* listed;
  } exits[] = {{'6', 2, 24, ROW, "[1] ACL Atlantic Coast Line"},
               {'2', 3, HX, 17, "[1] BO Baltimore & Ohio"}};
  for (const auto& e : exits) {
    SCOPED_TRACE(e.key);
    add_train(1, 1, HX, ROW, HOME);
    const int treasury_before = treasury(e.rr);
    const int bank_before = bank(1);
    play(std::string("T1") + e.key + "10E");
    EXPECT_EQ(count("Select Railroad"), 1u);
    EXPECT_EQ(count(e.listed), 1u) << "the railroad leaving the city that way";
    EXPECT_EQ(count("  $400,000"), 1u) << "nobody owns it";
    TRAINREC tr = train(1, 1);
    EXPECT_EQ(tr.XCOORD, e.x);
    EXPECT_EQ(tr.YCOORD, e.y);
    EXPECT_EQ(train_railroad(tr), e.rr);
    EXPECT_GT(train_clock(tr), 0) << "the clock moved";
    EXPECT_GT(train_speed(tr), 0) << "a speed was drawn for the cell reached";
    EXPECT_EQ(bank(1), bank_before - 4);
    EXPECT_EQ(treasury(e.rr), std::max(treasury_before, 0) + 4);
    // back into the city along the same line: no switch
    play("T14" "0E");
    play(std::string("T1") + (e.key == '6' ? '4' : '8') + "0E");
    EXPECT_EQ(count("Select Railroad"), 0u);
    EXPECT_EQ(train(1, 1).XCOORD, HX);
    EXPECT_EQ(train(1, 1).YCOORD, ROW);
    delete_train(1, 1);  // for the next exit
  }
}

TEST_F(TrainScreen, CancellingTheSwitchLeavesTrainAndBankAsTheyWere) {
  add_train(1, 1, HX, ROW, HOME);
  const TRAINREC before = train(1, 1);
  play("T16\r0E");
  const TRAINREC after = train(1, 1);
  EXPECT_EQ(after.XCOORD, before.XCOORD);
  EXPECT_EQ(train_railroad(after), HOME);
  EXPECT_EQ(after.TRAINIII, before.TRAINIII);
  EXPECT_EQ(bank(1), 200);
  EXPECT_EQ(treasury(2), -1) << "no fee, no record";
}

// ---- driving, crossing, turning

TEST_F(TrainScreen, ALineThroughACrossingIntoACityNeedsNoSwitch) {
  add_train(1, 1, 26, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  put_train(tr);
  play("T1666" "0E");  // the third key meets no track beyond the city's east side
  EXPECT_EQ(count("Select Railroad"), 0u);
  tr = train(1, 1);
  EXPECT_EQ(tr.XCOORD, OX);
  EXPECT_EQ(train_railroad(tr), 2);
  EXPECT_EQ(bank(1), 200);
  EXPECT_NE(count(std::string("City ") + std::to_string(OTHER)), 0u) << "the city's name on row 20";
}

struct crossing_case {
  int owner, rate;
  bool soldout;
  int fee;
  const char* text;
};
// Readable, stable test names (the default prints the object's bytes, padding and pointers
// included, so the name would change from build to build).
void PrintTo(const crossing_case& c, std::ostream* os) {
  *os << "owner" << c.owner << "_rate" << c.rate << (c.soldout ? "_soldout" : "");
}
class CrossingFee : public TrainScreen, public ::testing::WithParamInterface<crossing_case> {};

TEST_P(CrossingFee, LeavingTheLineAtACrossingAsksForTheOtherRailroadAtItsOwnersRate) {
  const crossing_case& c = GetParam();
  own(4, c.owner);
  ratex[c.owner] = static_cast<uint8_t>(c.rate);
  soldout = c.soldout;
  add_train(1, 1, 28, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = 196;
  tr.SWITCHCHR = 197;
  put_train(tr);
  play("T18" "1" "0E");
  EXPECT_EQ(count(c.text), 1u);
  tr = train(1, 1);
  EXPECT_EQ(tr.YCOORD, 15);
  EXPECT_EQ(train_railroad(tr), 4);
  EXPECT_EQ(tr.RAILCHR, 179);
  EXPECT_EQ(bank(1), 200 - c.fee);
  EXPECT_EQ(treasury(4), c.fee) << "the fee goes to the railroad, the player's own too";
}
INSTANTIATE_TEST_SUITE_P(Owners, CrossingFee,
                         ::testing::Values(crossing_case{2, 9, false, 12, "  $1200,000"},
                                           crossing_case{2, 9, true, 16, " $1600,000"},
                                           crossing_case{1, 3, false, 1, "  $      0"}));

TEST_F(TrainScreen, TurningIntoACityFromAnotherRailroadAsksForASwitch) {
  add_train(1, 1, 28, 15, 4);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 179;
  put_train(tr);
  play("T12" "6" "1" "0E");
  EXPECT_EQ(count("Select Railroad"), 1u) << "only the turn: moving down rr4 was its own line";
  EXPECT_EQ(count("[1] ACL Atlantic Coast Line"), 1u) << "the railroad leading into the city";
  tr = train(1, 1);
  EXPECT_EQ(tr.XCOORD, OX);
  EXPECT_EQ(tr.YCOORD, ROW);
  EXPECT_EQ(train_railroad(tr), 2);
  EXPECT_EQ(tr.RAILCHR, 196);
  EXPECT_EQ(bank(1), 196);
  EXPECT_EQ(treasury(2), 4);
}

TEST_F(TrainScreen, AFindFromTheTrainScreenComesBackToTheSameTrain) {
  add_train(1, 1, 26, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  put_train(tr);
  // "F" asks for a railroad, highlights it, and the next key is the train's again
  play("T1" "F" "4\r" "6" "0E");
  EXPECT_EQ(count("Enter Railroad code no. or Abbr."), 1u);
  EXPECT_EQ(count("Enter Train No."), 1u) << "no second train prompt";
  EXPECT_EQ(train(1, 1).XCOORD, 27) << "the 6 moved the train";
  EXPECT_EQ(count("ON: Atlantic Coast Line"), 2u) << "row 20 written again after the find";
}

// A key that is no command of the train screen does nothing there: the keys the loop uses
// between its own screens ("~" the find from the train, "`" the train again) included.
TEST_F(TrainScreen, KeysThatAreNoTrainCommandLeaveTheScreenOpen) {
  add_train(1, 1, 26, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  put_train(tr);
  play("T1" "~" "`" "X" "6" "0E");
  EXPECT_EQ(count("Enter Railroad code no. or Abbr."), 0u);
  EXPECT_EQ(count("Enter Train No."), 1u);
  EXPECT_EQ(train(1, 1).XCOORD, 27) << "the 6 moved the train";
}

// Escape at "Enter Train No." chooses no train: the screen is left without a step.
TEST_F(TrainScreen, EscapeAtTheTrainNumberLeavesWithoutATrain) {
  add_train(1, 1, 26, ROW, 2);
  const TRAINREC before = train(1, 1);
  play("T\x1b" "E");
  EXPECT_EQ(count("Enter Train Command >"), 0u);
  EXPECT_EQ(train(1, 1).TRAINIII, before.TRAINIII);
}

// ---- refused moves

TEST_F(TrainScreen, RefusedMovesLeaveTheTrainRecordAsItWas) {
  struct {
    const char* what;
    int x, y, rr;
    const char* keys;
    int bank;
    int16_t day;
    int flood_x;  // a flooded cell (0: none)
    bool switch_shown;
  } cases[] = {
      {"no track that way", 26, ROW, 2, "8", 200, 1, 0, false},
      {"a flood ahead", 26, ROW, 2, "6", 200, 1, 27, false},
      {"the bank below 0", 26, ROW, 2, "6", -1, 1, 0, false},
      {"past the turn's last day", 26, ROW, 2, "6", 200, 8, 0, false},
      {"past the last day, from the roundhouse", HX, ROW, HOME, "6", 200, 8, 0, false},
      {"past the last day, turning into a city", 28, ROW, 4, "61", 200, 8, 0, true},
      {"a fee the bank cannot pay", HX, ROW, HOME, "61", 3, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    add_train(1, 1, c.x, c.y, c.rr);
    TRAINREC tr = train(1, 1);
    tr.RAILCHR = tr.SWITCHCHR = c.rr == 4 ? 179 : c.rr == 2 ? 196 : 4;
    train_day(tr) = c.day;
    put_train(tr);
    const TRAINREC before = train(1, 1);
    GAMEREC me = play_db::game(1, 1);
    player_bank(me) = static_cast<int16_t>(c.bank);
    play_db::put_game(me);
    const int16_t saved = map[ROW][27];
    if (c.flood_x) map[ROW][c.flood_x] = static_cast<int16_t>(map[ROW][c.flood_x] + 20000);
    play(std::string("T1") + c.keys + "0E");
    map[ROW][27] = saved;
    const TRAINREC after = train(1, 1);
    EXPECT_EQ(after.XCOORD, before.XCOORD);
    EXPECT_EQ(after.YCOORD, before.YCOORD);
    EXPECT_EQ(after.TRAINIII, before.TRAINIII);
    EXPECT_EQ(after.TRAINBBB, before.TRAINBBB);
    EXPECT_EQ(bank(1), c.bank);
    EXPECT_EQ(count("Select Railroad"), c.switch_shown ? 1u : 0u);
    delete_train(1, 1);
  }
}

// A step reads its key, moves, shows the status lines and the cells and writes the train
// in its region with no heap allocation: a visit with many more steps allocates exactly
// as much as one with few. The line runs through the crossing into a city whose name is
// longer than a string keeps without the heap.
TEST_F(TrainScreen, StepsAllocateNothing) {
  TABLEREC city;
  bool found = FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('C', OTHER), city);
  ASSERT_TRUE(found);
  city.DATANAME.set("Harpers Ferry Junction");
  update_rec(GDB.TABLEFILE, GDB.TABLEINDEX, to_key(city.CODE), city);
  add_train(1, 1, 26, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  put_train(tr);
  turnno = 30000;  // no step is refused for the day
  auto allocations = [&](int rounds) {
    std::string keys = "T1";
    for (int i = 0; i < rounds; i++) keys += "666444";  // 26 to the city at 29 and back
    keys += "0E";
    door_init_memory(keys);
    door_memory().CAPTURE.reserve(size_t{1} << 22);  // what the test keeps, not the door
    const long before = news_so_far();
    GAMECONTROL(map, 1, 1, 1, turnno, 1, GS.COMPANYNAME, ratex, soldout);
    const long n = news_so_far() - before;
    EXPECT_EQ(door_memory().SCRIPT, "") << "keys left over";
    return n;
  };
  allocations(2);  // the first visit fills what is kept from visit to visit
  const TRAINREC start = train(1, 1);
  const long few = allocations(2);
  const long many = allocations(2 + 20);
  const TRAINREC end = train(1, 1);
  EXPECT_EQ(end.XCOORD, 26);
  EXPECT_GT(train_day(end) * 2400 + train_clock(end), train_day(start) * 2400 + train_clock(start))
      << "the steps were made";
  EXPECT_GT(count("Harpers Ferry Junct"), 0u) << "the city's name on row 20";
  EXPECT_EQ(many - few, 0) << "allocations in 120 more steps";
}

TEST_F(TrainScreen, ATrainPastTheLastDayMovesAgainInTheNextTurn) {
  add_train(1, 1, 26, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  train_day(tr) = 8;
  put_train(tr);
  play("T16" "0E");
  EXPECT_EQ(train(1, 1).XCOORD, 26);
  turnno = 14;  // the turn processor's next turn: days 8..14
  play("T16" "0E");
  EXPECT_EQ(train(1, 1).XCOORD, 27);
}

// A turn that ran while the train screen waited for its key is taken up before the key is
// carried out, with the train read again. A train gone by then (scrapped on another node,
// taken out by the sysop's repair) is not driven: the screen leaves it, and its freed
// record stays as the deletion left it.
TEST_F(TrainScreen, ATrainGoneWhenATurnIsTakenUpIsNotDriven) {
  add_train(1, 1, 26, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  put_train(tr);
  std::vector<uint8_t> freed, after;
  auto freed_bytes = [](std::vector<uint8_t>& bytes) {
    trains ts;
    bytes.assign(ts.f.ITEMSIZE, 0);
    GETREC(ts.f, 1, bytes.data());  // the one train's record
  };
  door_init_memory("T16" "E");
  const std::string root = db.root;
  other_node::before_key(3, [&] {  // the train command's key
    EXPECT_TRUE(in_other_process(root, [] {
      const bool gone = trains().remove(1, 1, 1);
      GAMEREC ctl;
      if (!find_game(game_key(1, 0), ctl)) return false;
      game_turns_run(ctl) = static_cast<uint8_t>(game_turns_run(ctl) + 1);  // a turn ran
      return gone && update_game(game_key(1, 0), ctl);
    }));
    freed_bytes(freed);
  });
  try {
    GAMECONTROL(map, 1, 1, 1, turnno, 1, GS.COMPANYNAME, ratex, soldout);
  } catch (const visit_ended&) {
    ADD_FAILURE() << "the keys ran out";
  }
  ASSERT_TRUE(other_node::ran());
  EXPECT_EQ(door_memory().SCRIPT, "");
  freed_bytes(after);
  EXPECT_EQ(after, freed) << "the gone train was written into its freed record";
}

// ---- delays

TEST_F(TrainScreen, ATrainOnTheSameRailroadHoldsUpOncePerVisit) {
  add_train(2, 1, 26, ROW, 2, 2);  // player 2's Express, bound nowhere
  add_train(1, 1, 25, ROW, 2, 3);  // player 1's Super Express
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  train_speed(tr) = 50;  // speed 50: a move east costs 50
  train_destination(tr) = OTHER;
  put_train(tr);
  play("T16\r6" "0E");
  EXPECT_EQ(count("Delayed for "), 1u) << "one meeting a visit";
  EXPECT_EQ(count("minutes by Express no.1 bound for parts unknown."), 1u);
  EXPECT_EQ(train(1, 1).XCOORD, 26) << "the second try goes through";
  const std::string& cap = door_memory().CAPTURE;
  const int minutes = std::atoi(cap.c_str() + cap.find("Delayed for ") + 12);
  EXPECT_GE(minutes, 15) << "a Super Express meeting an Express: 25 + R25, 15..29 minutes";
  EXPECT_LE(minutes, 29);

  // the next visit meets the same train again, on the way back
  play("T14" "6\r" "0E");
  EXPECT_EQ(count("Delayed for "), 1u);
  EXPECT_EQ(train(1, 1).XCOORD, 25) << "held up: the train stays where it was";

  // the other player's train is held up by this one in its own visit
  TRAINREC other = train(2, 1);
  other.RAILCHR = other.SWITCHCHR = 196;
  train_speed(other) = 50;
  put_train(other);
  play("T14\r" "0E", 2);
  EXPECT_EQ(count("Delayed for "), 1u);
  EXPECT_EQ(train(2, 1).XCOORD, 26);
}

struct meeting_case {
  const char* what;
  int p, t, x, rr;
  size_t delays;
};
void PrintTo(const meeting_case& c, std::ostream* os) { *os << c.what; }
class Meeting : public TrainScreen, public ::testing::WithParamInterface<meeting_case> {};

TEST_P(Meeting, DelaysOnlyByOtherTrainsOnTheSameRailroad) {
  const meeting_case& c = GetParam();
  add_train(c.p, c.t, c.x, ROW, c.rr);
  add_train(1, 1, 27, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  put_train(tr);
  play(std::string("T16") + (c.delays ? "\r" : "") + "0E");
  EXPECT_EQ(count("Delayed for "), c.delays) << c.what;
  EXPECT_EQ(train(1, 1).XCOORD, c.delays ? 27 : 28) << c.what;
}
INSTANTIATE_TEST_SUITE_P(
    Trains, Meeting,
    ::testing::Values(meeting_case{"another railroad in the same cell", 2, 1, 28, 4, 0},
                      meeting_case{"the same player's other train", 1, 2, 28, 2, 1}));

TEST_F(TrainScreen, TheDelayWindowNamesTheTrainAndItsDestination) {
  LAYOUTARR layout;
  layout[5][3] = {{26, ROW, 2, 2, OTHER}};
  layout[2][1] = {{26, ROW, 2, 2, 0}};  // the moving train's own entry
  TRAINREC tr = new_train(2, 25, ROW, 2, 1, 2, 1, 1);
  int x = 26, y = ROW, height = 0, cost = 55;
  bool delayed = false;
  door_init_memory("\r");
  TRAINDELAY(x, y, 10, height, 2, 1, layout, tr, cost, delayed);
  EXPECT_TRUE(delayed);
  EXPECT_EQ(x, 25) << "back to the train's cell";
  EXPECT_GE(cost, 34);
  EXPECT_LE(cost, 73);
  EXPECT_EQ(height, 2);
  char expect[80];
  std::snprintf(expect, sizeof expect, "Delayed for %2d minutes by Express no.3 bound for City 163.",
                cost * 6 / 10);
  EXPECT_EQ(screen_text(11).substr(4, std::strlen(expect)), expect);
  EXPECT_NE(screen_text(12).find("Press ENTER to Continue."), std::string::npos);
  EXPECT_EQ(layout[5][3][4], 0) << "the meeting is consumed";
  EXPECT_EQ(layout[2][1][4], 0);
}

// Only a move that is made can be held up: a key that leaves the train where it is (or a
// move that is refused) next to a train of the same railroad pops up nothing and eats no
// key, and the other train's meeting is still to come.
TEST_F(TrainScreen, OnlyAMoveThatIsMadeIsHeldUp) {
  struct {
    const char* what;
    int other_x;      // player 2's train on rr2, on row 16
    int16_t day;      // the mover's day (after turn 7: no move)
    int16_t bank;     // below 0: no move
    const char* keys; // after "T1", before "0E"
  } cases[] = {
      {"S where no city is", 26, 1, 200, "S"},
      {"the help", 26, 1, 200, "HS"},
      {"0 leaving the screen", 26, 1, 200, ""},
      {"a move past the turn's last day", 27, 8, 200, "6"},
      {"a move with the bank below 0", 27, 1, -1, "6"},
  };
  std::ofstream(db.root + "VEL/HELP/help2.txt") << "help line 1\r\n";
  GS.GAMEFILEPATH = db.root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    add_train(2, 1, c.other_x, ROW, 2);
    add_train(1, 1, 26, ROW, 2);
    TRAINREC tr = train(1, 1);
    tr.RAILCHR = tr.SWITCHCHR = 196;
    train_day(tr) = c.day;
    put_train(tr);
    GAMEREC me = play_db::game(1, 1);
    player_bank(me) = c.bank;
    play_db::put_game(me);
    const TRAINREC before = train(1, 1);
    play(std::string("T1") + c.keys + "0E");
    EXPECT_EQ(count("Delayed for "), 0u);
    tr = train(1, 1);
    EXPECT_EQ(tr.XCOORD, 26);
    EXPECT_EQ(tr.TRAINIII, before.TRAINIII);
    delete_train(1, 1);
    delete_train(2, 1);
  }
}

// A held-up train stays in its cell with the glyphs of that cell: its rail glyph is not
// the one of the cell it did not enter, so a later move up into the city above is not
// taken for a turn at a junction (which would open the switching screen for a fee).
class Curve : public TrainScreen {
 protected:
  void SetUp() override {
    TrainScreen::SetUp();
    // rr5 leaves city 163 downwards and bends east: └ at (29, 17), ─ at (30, 17)
    cells.clear();
    track(5, OX, 17, 192);
    track(5, OX + 1, 17, 196);
    install();
  }
};

TEST_F(Curve, AHeldUpTrainKeepsTheGlyphsOfItsOwnCell) {
  add_train(2, 1, OX + 1, 17, 5);
  add_train(1, 1, OX, 17, 5);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 192;
  put_train(tr);
  play("T1" "6\r" "8" "0E");
  EXPECT_EQ(count("Delayed for "), 1u);
  EXPECT_EQ(count("Select Railroad"), 0u) << "up into the city is the train's own line";
  tr = train(1, 1);
  EXPECT_EQ(tr.XCOORD, OX);
  EXPECT_EQ(tr.YCOORD, ROW) << "the move north was made";
  EXPECT_EQ(train_railroad(tr), 5);
  EXPECT_EQ(bank(1), 200) << "no switching fee";
}

// ---- use fees

struct use_fee_case {
  const char* what;
  int owner;
  int16_t counter;
  char key;
  int bank;
  int fee_low, fee_high;  // into the railroad's treasury (-1: not charged)
};
void PrintTo(const use_fee_case& c, std::ostream* os) { *os << c.what; }
class UseFee : public TrainScreen, public ::testing::WithParamInterface<use_fee_case> {};

TEST_P(UseFee, FallsDuePastTwelveUnitsOnAnyOwnersRailroad) {
  const use_fee_case& c = GetParam();
  const bool north = c.key == '8';
  const int rr = north ? 4 : 2;
  if (c.owner) own(rr, c.owner);
  add_train(1, 1, north ? 28 : 26, north ? 17 : ROW, rr);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = north ? 179 : 196;
  train_track_use(tr) = c.counter;
  put_train(tr);
  play(std::string("T1") + c.key + "0E");
  tr = train(1, 1);
  EXPECT_NE(train_clock(tr), 0) << "moved";
  EXPECT_EQ(bank(1), c.bank);
  EXPECT_EQ(train_track_use(tr), c.fee_low < 0 ? c.counter + 1 : 0);
  if (c.fee_low >= 0) {
    EXPECT_GE(treasury(rr), c.fee_low);
    EXPECT_LE(treasury(rr), c.fee_high);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Counter, UseFee,
    ::testing::Values(use_fee_case{"12 units: nothing yet", 2, 11, '6', 200, -1, -1},
                      use_fee_case{"13 units on an owned railroad", 2, 12, '6', 198, 1, 2},
                      use_fee_case{"13 units on the mover's own railroad", 1, 12, '6', 198, 1, 2},
                      use_fee_case{"13 units on a railroad nobody owns", 0, 12, '6', 199, 0, 1},
                      use_fee_case{"14 units with a move north", 0, 12, '8', 199, 0, 1}));

// ---- deliveries

TEST_F(TrainScreen, ArrivalPaysByTheVerdict) {
  struct {
    int32_t early;  // due minus arrival, hundredths
    int bank;
    const char* verdict;
  } cases[] = {
      {2401, 213, "  Bonus Awarded   "},
      {2400, 210, "     On Time      "},
      {-25, 210, "     On Time      "},
      {-26, 208, "  Late Delivery   "},
      {-2400, 205, "Very Late Delivery"},
  };
  add_train(1, 1, OX, ROW, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    TRAINREC tr = train(1, 1);
    train_day(tr) = 5;
    train_clock(tr) = 1000;
    const int32_t due = 5 * 2400 + 1000 + c.early;
    train_destination(tr) = OTHER;
    train_due_day(tr) = static_cast<int16_t>(due / 2400);
    train_due_time(tr) = static_cast<int16_t>(due % 2400);
    train_revenue(tr) = 10;
    train_bonus(tr) = 3;
    put_train(tr);
    GAMEREC me = play_db::game(1, 1);
    player_bank(me) = 200;
    play_db::put_game(me);
    play("T10E");
    EXPECT_EQ(bank(1), c.bank);
    EXPECT_EQ(count(c.verdict), 1u);
    EXPECT_EQ(count("Products Delivered"), 1u);
    tr = train(1, 1);
    EXPECT_EQ(train_destination(tr), 0);
    EXPECT_EQ(tr.SCHEDIII, DAT4III{});
  }
}

TEST_F(TrainScreen, APaymentSurvivesACallerWhoHangsUpAtTheNextKey) {
  add_train(1, 1, OX, ROW, 2);
  TRAINREC tr = train(1, 1);
  train_destination(tr) = OTHER;
  train_due_day(tr) = 9;
  train_revenue(tr) = 10;
  train_bonus(tr) = 3;
  put_train(tr);
  // carrier lost at the train command prompt (in a worker: the loop's files stay open)
  const std::vector<int> codes = run_workers(1, [&](int) {
    door_init_memory("T1");
    try {
      GAMECONTROL(map, 1, 1, 1, turnno, 1, GS.COMPANYNAME, ratex, soldout);
    } catch (const visit_ended&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(bank(1), 213) << "paid with the bonus, written with the cleared delivery";
  const TRAINREC after = train(1, 1);
  EXPECT_EQ(train_destination(after), 0);
}

TEST_F(TrainScreen, EachKeysRegionEndsOnceItsScreenIsSentBeforeTheNextWait) {
  add_train(1, 1, 24, ROW, 2);
  // the caller leaves at the prompt after one step east (in a worker, as above)
  const std::vector<int> codes = run_workers(1, [&](int) {
    door_init_memory("T16");
    try {
      GAMECONTROL(map, 1, 1, 1, turnno, 1, GS.COMPANYNAME, ratex, soldout);
    } catch (const visit_ended&) {
      return dv_depth() == 0 ? 0 : 2;  // no region held while waiting for the caller
    }
    return 1;
  });
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(train(1, 1).XCOORD, 25) << "the step took effect before the wait";
}

// ---- scheduling

class Offers : public TrainScreen {
 protected:
  void SetUp() override {
    TrainScreen::SetUp();
    // the home city ships product 1 and 2; 1 goes to city 170, 2 anywhere
    set_city(HOME, city_column(HOME), ROW, {1, 2, 0, 0});
    add_product(1, "Coal", {170, 170, 170, 170, 170}, 8);
    add_product(2, "Grain", {0, 0, 0, 0, 0}, 5);
  }
  static void set_city(int n, int x, int y, std::vector<int> products) {
    TABLEREC t;
    EXPECT_TRUE(FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('C', n), t));
    city_map_column(t) = static_cast<uint8_t>(x);
    city_map_row(t) = static_cast<uint8_t>(y);
    for (int k = 1; k <= 4; k++) city_product(t, k) = static_cast<uint8_t>(products[k - 1]);
    update_rec(GDB.TABLEFILE, GDB.TABLEINDEX, to_key(t.CODE), t);
  }
  static void add_product(int n, const char* name, std::vector<int> dests, int urgency) {
    TABLEREC t;
    t.CODE = from_key<2>(table_key('P', n));
    t.DATANAME.set(name);
    for (int k = 1; k <= 5; k++) product_destination(t, k) = static_cast<uint8_t>(dests[k - 1]);
    product_value(t) = static_cast<uint8_t>(urgency);
    play_db::add_table(t);
  }
};

TEST_F(Offers, ADestinationCloserThanTwentyIsDrawnAgain) {
  set_city(HOME, HX, ROW, {1, 1, 1, 1});
  struct {
    int column;  // of city 170, on row 16
    bool kept;
  } cases[] = {{HX + 19, false}, {HX + 20, true}};
  for (const auto& c : cases) {
    set_city(170, c.column, ROW, {0, 0, 0, 0});
    TRAINREC tr = new_train(1, HX, ROW, HOME, 1, 1, 1, 1);
    int height = 0, dx = 0, dy = 0;
    rng_seed(7);
    door_init_memory("0");
    SCHEDULERR(7, HOME, HOME, 1, height, tr, dx, dy, true);
    for (int t = 1; t <= 4; t++) {
      EXPECT_EQ(train_offer_product(tr, t), 1);
      EXPECT_GE(train_offer_distance(tr, t), 20);
      TABLEREC d;
      bool found = FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX,
                              table_key('C', train_offer_destination(tr, t)), d);
      ASSERT_TRUE(found) << "every destination has a city record";
      EXPECT_EQ(train_offer_distance(tr, t),
                city_distance(HX, ROW, city_map_column(d), city_map_row(d)));
      EXPECT_EQ(train_offer_destination(tr, t) == 170, c.kept) << c.column;
    }
    EXPECT_EQ(height, 6);
  }
}

TEST_F(Offers, DrawsInTheStatedOrder) {
  // the draws replayed by hand: slot, the 0..2t-1 draw for an empty slot, the random
  // product when it gave 1, value, destination slot, random destination for slot 0,
  // one more per destination closer than 20
  rng_seed(99);
  struct offer {
    int prod = 0, dest = 0, value = 0;
  } want[5];
  const int slots[4] = {1, 2, 0, 0};
  for (int t = 1; t <= 4; t++) {
    int product = slots[rng_random(4)];
    if (product == 0 && rng_random(2 * t) == 1) product = static_cast<int>(rng_random(20)) + 1;
    if (product == 0) continue;
    want[t].prod = product;
    if (product > 2) continue;  // no record: nothing more is drawn
    want[t].value = static_cast<int>(rng_random(3)) + (product == 1 ? 8 : 5);
    int dest = product == 1 ? 170 : 0;
    rng_random(5);
    if (dest == 0) dest = 101 + static_cast<int>(rng_random(73));
    auto far_enough = [](int d) {
      return d >= 101 && d <= 171 &&
             city_distance(HX, ROW, d == HOME ? HX : city_column(d), d == HOME ? ROW : city_row(d)) >= 20;
    };
    while (!far_enough(dest)) dest = 101 + static_cast<int>(rng_random(73));
    want[t].dest = dest;
  }
  // compacted: filled offers first
  std::vector<offer> filled;
  for (int t = 1; t <= 4; t++)
    if (want[t].prod) filled.push_back(want[t]);

  TRAINREC tr = new_train(1, HX, ROW, HOME, 1, 1, 1, 1);
  int height = 0, dx = 0, dy = 0;
  rng_seed(99);
  door_init_memory("0");
  SCHEDULERR(7, HOME, HOME, 1, height, tr, dx, dy, true);
  for (size_t i = 0; i < 4; i++) {
    const offer w = i < filled.size() ? filled[i] : offer{};
    EXPECT_EQ(train_offer_product(tr, i + 1), w.prod) << i;
    EXPECT_EQ(train_offer_destination(tr, i + 1), w.dest) << i;
    EXPECT_EQ(train_offer_value(tr, i + 1), w.value) << i;
  }
  EXPECT_EQ(height, static_cast<int>(filled.size()) + 2);
}

TEST_F(Offers, PickingAnOfferAndTheSameListAgainAtTheSameCity) {
  set_city(HOME, HX, ROW, {1, 2, 1, 2});  // a product in every slot
  add_train(1, 1, HX, ROW, HOME);
  play("T1S1" "0E");
  TRAINREC tr = train(1, 1);
  ASSERT_NE(train_destination(tr), 0) << "a delivery in progress";
  EXPECT_EQ(train_offer_city(tr), HOME) << "the list belongs to the home city";
  EXPECT_EQ(train_destination(tr), train_offer_destination(tr, 1));
  EXPECT_EQ(train_product(tr), train_offer_product(tr, 1));
  EXPECT_EQ(train_distance(tr), train_offer_distance(tr, 1));
  int16_t day = 0, time = 0;
  shipment_due(1, 0, train_offer_distance(tr, 1), train_offer_urgency(tr, 1), day, time);
  EXPECT_EQ(train_due_day(tr), day);
  EXPECT_EQ(train_due_time(tr), time);
  EXPECT_EQ(train_revenue(tr),
            shipment_revenue(train_offer_distance(tr, 1), train_offer_value(tr, 1)));
  EXPECT_EQ(train_bonus(tr), train_offer_urgency(tr, 1) / 2);
  EXPECT_NE(count("Destination: "), 0u);

  // the same list again (scheduling while the delivery goes to... this very city? no:
  // another city's delivery refuses; clear it to ask again)
  const TRAINREC first = tr;
  train_destination(tr) = 0;
  put_train(tr);
  play("T1S0" "0E");
  tr = train(1, 1);
  EXPECT_EQ(tr.PROD4BBB, first.PROD4BBB);
  EXPECT_EQ(tr.DEST4BBB, first.DEST4BBB);
  EXPECT_EQ(tr.VALUE4III, first.VALUE4III);
  EXPECT_EQ(train_destination(tr), 0) << "0 leaves without a pick";

  // a delivery in progress to another city: S does nothing
  train_destination(tr) = OTHER;
  put_train(tr);
  play("T1S0E");
  EXPECT_EQ(count("Select Delivery"), 0u);
}

TEST_F(Offers, KeysBeyondTheOffersAreRejectedAndTheRowsShowTheOffer) {
  set_city(HOME, HX, ROW, {1, 1, 1, 1});
  set_city(170, HX + 20, ROW, {0, 0, 0, 0});
  TRAINREC tr = new_train(1, HX, ROW, HOME, 1, 1, 1, 1);
  train_day(tr) = 12;
  train_clock(tr) = 1830;
  int height = 0, dx = 0, dy = 0;
  door_init_memory("592");
  SCHEDULERR(7, HOME, HOME, 1, height, tr, dx, dy, true);
  EXPECT_EQ(door_memory().SCRIPT, "") << "5 and 9 are refused, 2 picks";
  EXPECT_EQ(train_destination(tr), 170);
  EXPECT_EQ(train_product(tr), train_offer_product(tr, 2));
  EXPECT_EQ(dx, HX + 20);
  EXPECT_EQ(dy, ROW);
  // row 3 of the window: offer 1, Coal to City 170, distance 20 at urgency 8
  const std::string row = screen_text(3);
  EXPECT_EQ(row.substr(4, 8), "[1] Coal");
  EXPECT_EQ(row.substr(30, 8), "City 170");
  int16_t day = 0, time = 0;
  shipment_due(12, 1830, 20, 8, day, time);
  EXPECT_EQ(row.substr(65, 9), showtime_text(day, time));
  EXPECT_EQ(screen_text(2).substr(4, 15), "Select Delivery");
}

TEST_F(Offers, EscapeLeavesTheShipmentListWithoutAPick) {
  set_city(HOME, HX, ROW, {1, 1, 1, 1});
  set_city(170, HX + 20, ROW, {0, 0, 0, 0});
  TRAINREC tr = new_train(1, HX, ROW, HOME, 1, 1, 1, 1);
  int height = 0, dx = 0, dy = 0;
  door_init_memory("\x1b" "1");
  SCHEDULERR(7, HOME, HOME, 1, height, tr, dx, dy, true);
  EXPECT_EQ(train_destination(tr), 0) << "Escape left the list: the 1 after it picked nothing";
  EXPECT_EQ(READCHAR(), '1');
}

TEST_F(Offers, ACityWithoutShipmentsSaysSoAndOnlyLeaves) {
  set_city(HOME, HX, ROW, {0, 0, 0, 0});
  TRAINREC tr = new_train(1, HX, ROW, HOME, 1, 1, 1, 1);
  train_offer_product(tr, 1) = 0;
  int height = 0, dx = 0, dy = 0;
  door_init_memory("1E");
  SCHEDULERR(7, HOME, HOME, 1, height, tr, dx, dy, false);
  EXPECT_EQ(count("No shipments today. Try another city."), 1u);
  EXPECT_EQ(door_memory().SCRIPT, "") << "1 is refused, E leaves";
  EXPECT_EQ(height, 2);
  EXPECT_EQ(train_destination(tr), 0);
}

// A delivery forgets the destination shown: a later shipment to the same city, picked in
// the same visit, shows its Destination and Due lines again.
TEST_F(Offers, ALaterDeliveryToTheCityJustDeliveredToShowsItsDestination) {
  set_city(OTHER, HX + 40, ROW, {0, 0, 0, 0});  // far enough from the home city to ship to
  set_city(HOME, HX, ROW, {3, 3, 3, 3});
  add_product(3, "Steel", {OTHER, OTHER, OTHER, OTHER, OTHER}, 5);
  add_train(1, 1, 24, ROW, 2);
  TRAINREC tr = train(1, 1);
  tr.RAILCHR = tr.SWITCHCHR = 196;
  train_destination(tr) = OTHER;
  train_due_day(tr) = 9;
  train_revenue(tr) = 10;
  put_train(tr);
  // east to the other city (delivered there), back west home, a shipment to the other city
  play("T1" "66666" "444444" "S1" "0E");
  tr = train(1, 1);
  EXPECT_EQ(tr.XCOORD, HX);
  ASSERT_EQ(train_destination(tr), OTHER) << "the second shipment goes where the first went";
  EXPECT_EQ(count("Products Delivered"), 1u);
  EXPECT_EQ(count("Destination: City 163"), 2u) << "before the delivery and after the pick";
}

// ---- track lookups

TEST_F(TrainScreen, CityAndTrackLookupsOfACell) {
  // a city cell whose table record is missing, and a railroad in slot 1
  cells.clear();
  cells[{50, 20}].push_back({172, 4});
  install();
  struct {
    int x, y, city;
    const char* name;
  } cases[] = {
      {HX, ROW, HOME, "City 160"}, {24, ROW, 0, ""}, {50, 20, 0, ""}, {60, 25, 0, ""}};
  for (const auto& c : cases) {
    int city = -1;
    std::string name;
    bool found = CHECKCITYYARD(GDB.TRACKXYINDEX, GDB.TRACKFILE, c.x, c.y, city, name);
    EXPECT_EQ(city, c.city) << c.x;
    EXPECT_EQ(name, c.name) << c.x;
    EXPECT_EQ(found, c.city != 0) << c.x;
  }
  int a = -1, b = -1;
  uint8_t ga = 0, gb = 0;
  bool found = true;
  found = FINDTRACKXY(GDB.TRACKXYINDEX, GDB.TRACKFILE, 28, ROW, 1, a, b, ga, gb);
  EXPECT_TRUE(found);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(ga, 196);
  EXPECT_EQ(gb, 179);
  found = FINDTRACKXY(GDB.TRACKXYINDEX, GDB.TRACKFILE, 28, ROW, 2, a, b, ga, gb);
  EXPECT_FALSE(found);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(ga, ' ');
  EXPECT_EQ(gb, ' ');
}

// ---- help and rates

TEST_F(TrainScreen, TheHelpPagesFifteenLinesAtMostFivePages) {
  struct {
    int lines;
    const char* keys;
    size_t pauses, shown;
  } cases[] = {{40, "CCx", 3, 40}, {40, "S", 1, 15}, {40, "\x1b", 1, 15}, {100, "CCCCC", 5, 75}};
  for (const auto& c : cases) {
    std::ofstream f(db.root + "VEL/HELP/help2.txt");
    for (int i = 1; i <= c.lines; i++) f << "help line " << i << "\r\n";
    f.close();
    GS.GAMEFILEPATH = db.root;
    door_init_memory(c.keys);
    TRAINHELP(1, 16);
    EXPECT_EQ(door_memory().SCRIPT, "");
    EXPECT_EQ(count("-pause- [C]ontinue, [S]top"), c.pauses);
    EXPECT_EQ(count("help line " + std::to_string(c.shown) + " "), 1u) << c.lines << c.keys;
    EXPECT_EQ(count("help line " + std::to_string(c.shown + 1) + " "), 0u) << c.lines << c.keys;
  }
}

TEST_F(TrainScreen, TheRateCommandSetsTheSwitchRate) {
  std::filesystem::create_directories(db.root + "VEL/MENU");
  std::ofstream(db.root + "VEL/MENU/Menu1.txt") << "\r\nRate  Others pay\r\nlast\r\n";
  play("J7E");
  EXPECT_EQ(play_db::game(1, 1).RATE, 7);
  EXPECT_EQ(count("Select Switch Rate by Number >"), 1u);
  EXPECT_EQ(count("Rate  Others pay"), 1u);
  play("JxE");
  EXPECT_EQ(play_db::game(1, 1).RATE, 7) << "a key other than a digit leaves it";
}

}  // namespace
