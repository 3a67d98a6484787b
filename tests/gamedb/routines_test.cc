// Record routines over games, players, the table, the track map, railroads and trains.
#include <gtest/gtest.h>

#include <set>

#include "util/database.h"
#include "turn/database.h"
#include "game/database.h"
#include "fixture.h"
#include "platform/rng.h"

namespace {

// A VELGAME-style database in a scratch root: Game, Track, RailRoad and Table open.
struct db_fixture : testing::Test {
  // A member of the fixture, so the directory outlives TearDown, where the files in it are closed.
  scratch_root r;
  void SetUp() override {
    fresh_db(vel_program::VELGAME, r, true);
    // A fixed seed makes the random railroads and cities the same on each run.
    rng_seed(1);
    velgame::open_database(fileset_id::GAME);
    velgame::open_database(fileset_id::TRACK);
    velgame::open_database(fileset_id::RAILROAD);
    velgame::open_database(fileset_id::TABLE);
  }
  // The sets are closed while the lock layer is still on. It is turned off last, so that it does
  // not stay on for the next test in this process.
  void TearDown() override {
    velgame::close_database(fileset_id::TRACK);
    velgame::close_database(fileset_id::RAILROAD);
    velgame::close_database(fileset_id::TABLE);
    velgame::close_database(fileset_id::GAME);
    lock_layer_off();
  }
  // Stores one table record and enters its key in the index; a record without its key could not be
  // looked up. Values go in from VALUES[1] on, at most six, and the rest keep their initial value.
  void add_table(const TAKEYSTR& key, const char* data4, const char* name,
                 std::initializer_list<int> values) {
    TABLEREC t;
    t.CODE = from_key<2>(key);
    t.DATA4.set(data4);
    t.DATANAME.set(name);
    int i = 1;
    for (int v : values) t.VALUES[i++] = static_cast<uint8_t>(v);
    int32_t recno;
    add_rec(GDB.TABLEFILE, recno, t);
    TAKEYSTR k = key;
    ADDKEY(GDB.TABLEINDEX, recno, k);
  }
  // Stores one track cell through ADDTRACK, which files it by position and by each of its two
  // owners. r1 goes with the character g1 and r2 with g2. The tests pass 0 as r2, with a blank
  // character, for a cell that has one railroad.
  void add_track(int x, int y, int s, int r1, int r2, uint8_t g1, uint8_t g2) {
    TRACKREC t;
    t.TRACKGXY = from_key<4>(track_key(x, y, s));
    t.OWNER1 = from_key<2>(track_owner_key(r1));
    t.OWNER2 = from_key<2>(track_owner_key(r2));
    t.RAIL1 = g1;
    t.RAIL2 = g2;
    ADDTRACK(GDB.TRACKFILE, GDB.TRACKXYINDEX, GDB.TRACKRR1INDEX, GDB.TRACKRR2INDEX, t);
  }
  // Reads a stored game record afresh. A missing key marks the test as failed but does not stop
  // it; the caller then gets a blank record.
  GAMEREC game(int g, int p) {
    GAMEREC rec;
    bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, p), rec);
    EXPECT_TRUE(found) << "game " << g << " player " << p;
    return rec;
  }
};

// A file the open procedures could not make: the system's error in plain words and what
// fits it. A used-up quota is no full disk; a full disk, a read-only file system, a failing
// disk say what the store's fatal line and the run-time error line say of them.
TEST(CreateFailure, SaysTheSystemsErrorInPlainWordsAndWhatToDo) {
  // The expected line is built from the path, the system's message and, for some errors, advice.
  // EINVAL has no advice and ends after the message; error 0 leaves the path alone. The middle
  // part is the C library's English text for the error number.
  const struct {
    int err;
    const char* words;
  } cases[] = {
      {ENOSPC, "/d/Game.dat: No space left on device; the disk is full: free space on the disk, then start the program again"},
      {EDQUOT, "/d/Game.dat: Disk quota exceeded; the disk quota is used up: free space on the disk, then start the program again"},
      {EROFS, "/d/Game.dat: Read-only file system; the file system is read-only: make it writable, then start the program again"},
      {EIO, "/d/Game.dat: Input/output error; the disk failed to write: check the disk, then run velutil --check"},
      {ENOENT, "/d/Game.dat: No such file or directory; its directory is missing: check the root path (/Z), or install with velsetup"},
      {EACCES, "/d/Game.dat: Permission denied; give this program's user write access to VEL/DATA (run the programs as its owner)"},
      {EINVAL, "/d/Game.dat: Invalid argument"},
      {0, "/d/Game.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(create_failure("/d/Game.dat", c.err), c.words);
}

// A lookup that fails still writes the record, so old contents cannot pass for a found player. The
// presets 77 and 9 tell the two cases apart: GAMENO is cleared and RECNO is kept.
TEST_F(db_fixture, FindGameOfAMissingKeyGivesABlankRecord) {
  GAMEREC rec;
  rec.RECNO = 77;
  rec.GAMENO = 9;
  bool found = true;
  found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 1), rec);
  EXPECT_FALSE(found);
  EXPECT_EQ(rec.PLAYER.str(), std::string(30, ' '));
  EXPECT_EQ(rec.COMPANY.str(), std::string(30, ' '));
  EXPECT_EQ(rec.PLAYERBBSNO.str(), "    ");
  // The blank CODE is two zero characters, not two blanks; two blanks would be the key of the
  // master record.
  EXPECT_EQ(rec.CODE.str(), std::string(2, '\0'));
  EXPECT_EQ(rec.GAMENO, 0);
  EXPECT_EQ(rec.RECNO, 77) << "INITGAME leaves RECNO";
  found = UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 1), rec);
  EXPECT_FALSE(found);
  // FILELEN counts the header, record 0, so a file without data has length 1.
  EXPECT_EQ(FILELEN(GDB.GAMEFILE), 1) << "UPDATEGAME of a missing key wrote something";
  // Without a master record GETMASTREC sets both numbers to 0, whereas GETGAME0 below leaves its
  // outputs as they were. The five values of 5 still add up to 25.
  int g = -1, p = -1;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(p, 0);
  int w = 5, l = 5, f = 5, m = 5, d = 5;
  bool b = true;
  GETGAME0(GDB.GAMEFILE, GDB.GAMEINDEX, 1, w, l, f, m, d, b);
  EXPECT_EQ(w + l + f + m + d, 25) << "outputs changed for a missing control record";
  EXPECT_TRUE(b);
}

// Player number 6 is the last of a game. Taking it makes UPMASTREC move the master record from 3,
// 6 to 4, 1, copy the base map for game 4 and add that game's control record.
TEST_F(db_fixture, UpmastrecStartsGameFourWithItsMapAndControlRecord) {
  write_map(base_map_name(r.root), sample_map());
  put_master(3, 6);
  UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
  int g, p;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(g, 4);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(file_bytes(r.data("MAP04.dat")), file_bytes(r.data("MAP00.vel")));
  GAMEREC c = game(4, 0);
  // Game 4 is 32 + 4 = 36, the character $, and player 0 is a blank.
  EXPECT_EQ(c.CODE.str(), "$ ");
  EXPECT_EQ(game_days_per_turn(c), 7);
  EXPECT_EQ(game_turns_run(c), 0);
  EXPECT_EQ(game_end_day(c), 7);
  EXPECT_EQ(game_first_day(c), 1);
  EXPECT_EQ(game_day_limit(c), 999);
  EXPECT_EQ(game_money_goal(c), 2000);
  EXPECT_EQ(c.WINNER, 0);
  std::set<int> offered;
  for (int i = 1; i <= 6; i++) {
    EXPECT_GE(game_for_sale(c, i), 1);
    EXPECT_LE(game_for_sale(c, i), 32);
    offered.insert(game_for_sale(c, i));
  }
  // Six offers and six members in the set: no railroad is offered twice.
  EXPECT_EQ(offered.size(), 6u);
  // Presets that differ from the expected results, so an output that GETGAME0 does not write is
  // noticed.
  int w = -1, l = -1, f = -1, m = -1, d = -1;
  bool b = true;
  GETGAME0(GDB.GAMEFILE, GDB.GAMEINDEX, 4, w, l, f, m, d, b);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(m, 2000);
  EXPECT_EQ(d, 999);
  EXPECT_FALSE(b);
}

// From 3, 2 the master record just goes to 3, 3. The length stays 2, header and master, so no
// control record was added and no map was made.
TEST_F(db_fixture, UpmastrecOnlyCountsWhileTheGameHasRoom) {
  put_master(3, 2);
  UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
  int g, p;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(g, 3);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(FILELEN(GDB.GAMEFILE), 2);
  EXPECT_FALSE(r.exists("MAP04.dat"));
}

TEST_F(db_fixture, UpmastrecWithoutMasterDoesNothingAndWithoutBaseMapStops) {
  UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
  EXPECT_EQ(FILELEN(GDB.GAMEFILE), 1);
  put_master(0, 6);
  // The missing map ends the program with a run-time error, so the call runs in a child process
  // and the test goes on. Run-time error 2 is Turbo Pascal's number for a file not found. The
  // parent then reads the master record from the file: still 0, 6, so the start of the game can be
  // tried again once the map is there.
  child_result c = run_in_child([] { UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH); });
  EXPECT_TRUE(c.exited_zero());
  EXPECT_NE(c.err.find("Runtime error 2: "), std::string::npos) << c.err;
  int g, p;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(g, 0) << "the master record was rewritten before the map was copied";
  EXPECT_EQ(p, 6);
}

TEST_F(db_fixture, ControlRecordsDrawSixDistinctRailroads) {
  // Six free draws from 32 numbers would all differ in about 61 of 100 cases (31/32 * 30/32 *
  // 29/32 * 28/32 * 27/32). Over 200 seeds, a control record that allowed repeats would therefore
  // be caught almost surely.
  for (uint32_t seed = 1; seed <= 200; seed++) {
    rng_seed(seed);
    GAMEREC c;
    game_for_sale(c, 3) = 5;  // left over from an earlier record: cleared first
    INITGAMECONTROL(c);
    std::set<int> s;
    for (int i = 1; i <= 6; i++) {
      ASSERT_GE(game_for_sale(c, i), 1);
      ASSERT_LE(game_for_sale(c, i), 32);
      s.insert(game_for_sale(c, i));
    }
    ASSERT_EQ(s.size(), 6u) << "seed " << seed;
  }
}

TEST_F(db_fixture, GameIndexListsMasterThenEachGameControlAndPlayers) {
  write_map(base_map_name(r.root), sample_map());
  put_master(0, 6);
  // The first pass enrols nobody: it turns 0, 6 into 1, 1 and so opens game 1. Passes 1 to 6 add
  // that game's players, the sixth opens game 2, and pass 7 adds player 1 there. That makes ten
  // keys: the master, two control records and seven players.
  for (int i = 0; i < 8; i++) {
    int g, p;
    GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
    if (i > 0) {
      GAMEREC pl;
      INITGAME(pl);
      pl.CODE = from_key<2>(game_key(g, p));
      player_game(pl) = static_cast<uint8_t>(g);
      int32_t recno;
      add_rec(GDB.GAMEFILE, recno, pl);
      TAKEYSTR k = game_key(g, p);
      ADDKEY(GDB.GAMEINDEX, recno, k);
    }
    UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
  }
  std::vector<std::string> keys;
  // CLEARKEY puts the index before its first key, and NEXTKEY then walks upwards until KS.OK turns
  // false. As 0 is a blank, the lowest character in these keys, the master comes first and each
  // control record stands ahead of its players.
  CLEARKEY(GDB.GAMEINDEX);
  TAKEYSTR k;
  int32_t recno;
  for (NEXTKEY(GDB.GAMEINDEX, recno, k); KS.OK; NEXTKEY(GDB.GAMEINDEX, recno, k))
    keys.push_back(key_text(k));
  EXPECT_EQ(keys, (std::vector<std::string>{"  ", "! ", "!!", "!\"", "!#", "!$", "!%", "!&",
                                            "\" ", "\"!"}));
}

TEST_F(db_fixture, TableLookups) {
  add_table(table_key('N', 5), "ATSF", "SANTA FE", {40, 3, 0, 7});
  add_table(table_key('C', 120), "", "DENVER", {30, 14});
  int fourth = -1, second = -1, first = -1;
  bool found;
  KEY4 ab;
  STRING36 name;
  // The outputs are not in the order of VALUES: the record holds 40, 3, 0, 7, and the call gives
  // the fourth, the second and then the first. The railroad number 5 selects the record; game 9
  // has no part in it.
  found = FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, rr_key(9, 5), fourth, second, first, ab, name);
  EXPECT_TRUE(found) << "the first character of the code is ignored";
  EXPECT_EQ(ab.str(), "ATSF");
  EXPECT_EQ(name.str(), "SANTA FE");
  EXPECT_EQ(first, 40);
  EXPECT_EQ(second, 3);
  EXPECT_EQ(fourth, 7);
  found = FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, rr_key(1, 6), fourth, second, first, ab, name);
  EXPECT_FALSE(found);
  EXPECT_EQ(ab.str(), "????");
  EXPECT_EQ(name.str(), "NONE");

  std::set<int> seen;
  bool denver = false;
  // There are 71 city numbers, 101 to 171. One of them would be missed by 2000 even draws with a
  // chance of about 5 in 10^13, so each can be expected in the set. Just city 120 has a table
  // record here; the others come back with column and row 0.
  for (int i = 0; i < 2000; i++) {
    int col, row, city;
    RANDOMCITY(GDB.TABLEFILE, GDB.TABLEINDEX, col, row, city);
    ASSERT_GE(city, 101);
    ASSERT_LE(city, 171);
    seen.insert(city);
    if (city == 120) {
      denver = true;
      EXPECT_EQ(col, 30);
      EXPECT_EQ(row, 14);
    } else {
      EXPECT_EQ(col + row, 0);
    }
  }
  EXPECT_EQ(seen.size(), 71u);
  EXPECT_TRUE(denver);
}

// LISTRR_1 clears the map and draws the cells where the railroad is first owner; LISTRR_2 adds
// those where it is second. They must run in that order, or the clearing would wipe out the second
// owner's cells. The map is indexed by row first, then column.
TEST_F(db_fixture, ListrrDrawsARailroadsWholeLine) {
  TRKARRAY m;
  // A leftover character shows that the map is cleared even when the railroad has no track.
  m[5][5] = 'x';
  LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, track_owner_key(3), m);
  for (int y = 1; y <= MAPROWS; y++)
    for (int x = 1; x <= MAPCOLS; x++) ASSERT_EQ(m[y][x], ' ') << "no track: the map stays blank";

  add_track(10, 5, 1, 3, 0, 205, ' ');
  add_track(11, 5, 1, 4, 3, 205, 187);  // railroad 3 second in this cell
  add_track(12, 5, 1, 3, 4, 188, 205);
  add_track(1, 1, 1, 2, 0, 179, ' ');
  add_track(116, 33, 1, 4, 0, 179, ' ');
  LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, track_owner_key(3), m);
  EXPECT_EQ(m[5][10], 205);
  EXPECT_EQ(m[5][12], 188);
  EXPECT_EQ(m[5][11], ' ');
  LISTRR_2(GDB.TRACKRR2INDEX, GDB.TRACKFILE, track_owner_key(3), m);
  EXPECT_EQ(m[5][11], 187);
  EXPECT_EQ(m[5][10], 205) << "LISTRR_2 cleared the map";
  // Railroad 3 has cells 10 and 12 as first owner and 11 as second. A count of 3 over the whole
  // map shows that nothing of railroads 2 and 4 was drawn.
  int drawn = 0;
  for (int y = 1; y <= MAPROWS; y++)
    for (int x = 1; x <= MAPCOLS; x++) drawn += m[y][x] != ' ';
  EXPECT_EQ(drawn, 3);
  LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, track_owner_key(4), m);
  EXPECT_EQ(m[5][11], 205);
  EXPECT_EQ(m[33][116], 179);
}

// A second record for a cell is refused whole: no owner key names it, its slot is reused.
TEST_F(db_fixture, AddtrackRefusesACellThatHasARecord) {
  add_track(10, 5, 1, 3, 0, 205, ' ');
  // Taken before the refused call. The refusal and the later good record together may add one
  // slot; if the refused one were not freed, the file would grow by two.
  const int32_t len = FILELEN(GDB.TRACKFILE);
  TRACKREC t;
  t.TRACKGXY = from_key<4>(track_key(10, 5, 1));
  t.OWNER1 = from_key<2>(track_owner_key(4));
  t.OWNER2 = from_key<2>(track_owner_key(4));
  t.RAIL1 = 179;
  EXPECT_FALSE(ADDTRACK(GDB.TRACKFILE, GDB.TRACKXYINDEX, GDB.TRACKRR1INDEX, GDB.TRACKRR2INDEX, t));
  // Both owner indexes are searched for railroad 4, because the refused record named it in both
  // fields.
  TRKARRAY m;
  LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, track_owner_key(4), m);
  LISTRR_2(GDB.TRACKRR2INDEX, GDB.TRACKFILE, track_owner_key(4), m);
  EXPECT_EQ(m[5][10], ' ') << "the refused record is listed for its railroad";
  LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, track_owner_key(3), m);
  EXPECT_EQ(m[5][10], 205) << "the cell's first record was touched";
  // The same record with a free cell is accepted, so the refusal was due to the cell's key and not
  // to the other fields.
  t.TRACKGXY = from_key<4>(track_key(11, 5, 1));
  EXPECT_TRUE(ADDTRACK(GDB.TRACKFILE, GDB.TRACKXYINDEX, GDB.TRACKRR1INDEX, GDB.TRACKRR2INDEX, t));
  EXPECT_EQ(FILELEN(GDB.TRACKFILE), len + 1) << "the refused record's slot was not freed";
}

// ---- railroads

RAILROADREC railroad(int g, int r, bool& found) {
  // Reads the stored record back by game and railroad number; found tells the caller whether it
  // exists.
  RAILROADREC rec;
  found = find_railroad(rr_key(g, r), rec);
  return rec;
}

TEST_F(db_fixture, AdduprailroadOwnerCodes) {
  // Codes 1 to 6 are players, 0 adds money without a change of owner, and 9 returns the railroad
  // to the bank, which is owner 0. The amount is added in each row, even when the purchase is
  // refused: 7 + 0 + 2 - 4 + 0 + 1 + 0 = 6. Rows depend on those before them, so their order
  // matters.
  struct step {
    int code, amount;
    bool ok;
    int owner, treasury;
  };
  // One railroad through a sequence of calls: each row is the call and what follows.
  const step steps[] = {
      {0, 7, true, 0, 7},    // no record yet: created with the amount, the bank's
      {5, 0, true, 5, 7},    // player 5 buys it
      {3, 2, false, 5, 9},   // player 3 cannot: still 5's, the amount is added
      {0, -4, true, 5, 5},   // a fee of another sign
      {9, 0, true, 0, 5},    // back to the bank with its treasury
      {7, 1, true, 0, 6},    // another code leaves the owner
      {2, 0, true, 2, 6},
  };
  for (const step& s : steps) {
    // Starts as the opposite of the expected result, so the value compared must come from the
    // call.
    bool ok = !s.ok;
    ok = addup_railroad(1, 17, s.code, s.amount);
    EXPECT_EQ(ok, s.ok) << "code " << s.code;
    bool found;
    RAILROADREC rec = railroad(1, 17, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(rec.OWNER, s.owner) << "code " << s.code;
    EXPECT_EQ(rec.TREASURY, s.treasury) << "code " << s.code;
  }
  EXPECT_EQ(FILELEN(GDB.RAILROADFILE), 2) << "one record only";

  bool ok = addup_railroad(2, 1, 4, 12);  // a purchase of a railroad without a record
  bool found;
  RAILROADREC rec = railroad(2, 1, found);
  EXPECT_TRUE(ok);
  EXPECT_EQ(rec.OWNER, 4);
  EXPECT_EQ(rec.TREASURY, 12);
  EXPECT_EQ(rec.RRCODE.str(), "\"!");
  EXPECT_EQ(rec.FORMERO + rec.EXTRA + rec.DIVIDEND, 0);

  // 32000 twice is 64000, too much for the 16-bit TREASURY; wrapped round it would be -1536. The
  // sum is held at 32767 instead.
  ok = addup_railroad(2, 2, 0, 32000);
  ok = addup_railroad(2, 2, 0, 32000);
  EXPECT_EQ(railroad(2, 2, found).TREASURY, 32767) << "the treasury wrapped round";
}

// Railroads 1 and 32 are the two ends of a game's range, so a scan that starts late or stops early
// miscounts. The record of railroad 5 has owner 0 and does not count, nor does the one in game 2.
TEST_F(db_fixture, CountsoldCountsOwnedRecordsOfTheGame) {
  int count = -1;
  count = count_sold(1);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(addup_railroad(1, 1, 2, 0));
  EXPECT_TRUE(addup_railroad(1, 32, 6, 0));
  EXPECT_TRUE(addup_railroad(1, 5, 0, 10));  // a record, but the bank's
  EXPECT_TRUE(addup_railroad(2, 3, 1, 0));  // another game
  count = count_sold(1);
  EXPECT_EQ(count, 2);
  count = count_sold(3);
  EXPECT_EQ(count, 0);
}

TEST_F(db_fixture, OfferListTakesOffOnlyWhatIsStillOnItAsStoredNow) {
  GAMEREC ctl;
  INITGAMECONTROL(ctl);
  ctl.CODE = from_key<2>(game_key(1, 0));
  // A 0 marks an unused place, so offer_count gives 4 here. The list is kept in the record's MAIL
  // field, which game_for_sale reaches by position from 1.
  const int list[] = {5, 7, 9, 11, 0, 0};
  for (int i = 1; i <= 6; i++) game_for_sale(ctl, i) = static_cast<uint8_t>(list[i - 1]);
  int32_t recno;
  add_rec(GDB.GAMEFILE, recno, ctl);
  TAKEYSTR k = game_key(1, 0);
  ADDKEY(GDB.GAMEINDEX, recno, k);
  EXPECT_EQ(offer_count(ctl.MAIL), 4);

  take_off_offer_list(GDB.GAMEFILE, GDB.GAMEINDEX, 1, 7);
  take_off_offer_list(GDB.GAMEFILE, GDB.GAMEINDEX, 1, 7);   // already off: nothing
  take_off_offer_list(GDB.GAMEFILE, GDB.GAMEINDEX, 1, 30);  // never on it
  take_off_offer_list(GDB.GAMEFILE, GDB.GAMEINDEX, 2, 5);   // no such game
  // Taking off 7 closes the gap: 9 and 11 move up and a 0 fills the end. The record is read again
  // below, since ctl is still the copy from before the calls.
  const int want[] = {5, 9, 11, 0, 0, 0};
  GAMEREC now = game(1, 0);
  for (int i = 1; i <= 6; i++) EXPECT_EQ(game_for_sale(now, i), want[i - 1]) << i;
  EXPECT_EQ(offer_count(now.MAIL), 3);
  GAMEREC none;
  bool found = true;
  found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(2, 0), none);
  EXPECT_FALSE(found) << "a missing control record was created";
}

TEST(RailroadValue, LongDoubleQuotientRoundedHalfToEven) {
  // The base is v1 + 20 * v2 and grows by 1/80 for each railroad sold, so 40, 3 with 8 sold gives
  // 100 * 1.1 = 110. The treasury is added after rounding. The three cases on q's rounding rest on
  // a long double with a 64-bit significand, as on x86: 30 * 1.05 falls just under 31.5 and gives
  // 31, while 200 * 1.0125 falls just over 202.5 and gives 203.
  struct vcase {
    int v1, v2, sold, treasury, value;
  };
  const vcase cases[] = {
      {40, 3, 0, 0, 100},   // S = 0: the base
      {40, 3, 0, 25, 125},  // plus the treasury
      {40, 3, 32, 0, 140},  // S = 32: 1.4 times the base
      {7, 0, 32, 3, 13},    // round(9.8) + 3
      {40, 3, 8, 0, 110},   // the documented example
      {5, 0, 8, 0, 6},      // 5.5 is an exact half: to 6 (even)
      {15, 0, 8, 0, 16},    // 16.5: to 16
      // Where q's own rounding decides (a double or exact fraction gives the other):
      {10, 1, 4, 0, 31},    // base 30: 31.49999999999999999826
      {10, 2, 12, 0, 58},   // base 50: 57.5 exactly in long double, not in double
      {15, 2, 8, 0, 60},    // base 55: 60.5
      {0, 10, 1, 0, 203},   // base 200: 202.50000000000000001388
  };
  for (const vcase& c : cases)
    EXPECT_EQ(railroad_value(c.v1, c.v2, c.sold, c.treasury), c.value)
        << "values " << c.v1 << "," << c.v2 << " sold " << c.sold;
}

// ---- trains

struct train_fixture : db_fixture {
  // Trains are reached through these handles, which the tests pass to each call, unlike the sets
  // in GDB.
  DATAFILE tf;
  INDEXFILE ti;
  // The base fixture goes first, since it creates the database in which the train set is opened.
  void SetUp() override {
    db_fixture::SetUp();
    velgame::open_database(fileset_id::TRAIN, tf, ti);
  }
  // The reverse order: the train set is closed before the base fixture turns the lock layer off.
  void TearDown() override {
    velgame::close_database(fileset_id::TRAIN, tf, ti);
    db_fixture::TearDown();
  }
};

TEST_F(train_fixture, AddtrainFields) {
  // Where the arguments end up: 1 and 123 in TRAINBBB[1] and [2], 40 and 12 in the coordinates, 2,
  // 3, 1 in the key, and 8 in TRAINIII[4].
  ADDTRAIN(tf, ti, 1, 40, 12, 123, 2, 3, 1, 8);
  TRAINREC t;
  int32_t recno = 0;
  bool found = GETTRAIN(tf, ti, 2, 3, 1, t, recno);
  ASSERT_TRUE(found);
  // Record 0 is the header, so the first train is record 1.
  EXPECT_EQ(recno, 1);
  EXPECT_EQ(t.CODENO.str(), "\"#!");
  EXPECT_EQ(t.XCOORD, 40);
  EXPECT_EQ(t.YCOORD, 12);
  EXPECT_TRUE(t.TRAINIII == (DAT4III{{0, 0, 0, 8}}));
  EXPECT_TRUE(t.TRAINBBB == (DAT6BBB{{1, 123, 0, 0, 0, 0}}));
  EXPECT_EQ(t.SWITCHCHR, 4);
  EXPECT_EQ(t.RAILCHR, 4);
  TRAINREC blank = new_train(1, 40, 12, 123, 2, 3, 1, 8);
  EXPECT_TRUE(t.SCHEDIII == blank.SCHEDIII && t.PROD4BBB == blank.PROD4BBB &&
              t.VALUE4III == blank.VALUE4III && t.ADJ4III == blank.ADJ4III);
  for (int i = 1; i <= 4; i++) EXPECT_EQ(t.SCHEDIII[i] + t.PROD4BBB[i] + t.ADJ4III[i], 0);

  found = GETTRAIN(tf, ti, 2, 3, 2, t, recno);
  EXPECT_FALSE(found) << "a train number the company does not have";

  // A second train with a number already taken leaves no record behind.
  ADDTRAIN(tf, ti, 2, 1, 1, 5, 2, 3, 1, 9);
  // Length less the header and the free records gives the records in use. It must be 1 even if the
  // refused train took a slot for a moment: 3 - 1 - 1.
  EXPECT_EQ(FILELEN(tf) - 1 - tf.NUMBERFREE, 1);
  found = GETTRAIN(tf, ti, 2, 3, 1, t, recno);
  EXPECT_EQ(train_kind(t), 1);
}

// Three trains fill records 1 to 3, and the middle one is changed, deleted and added again, so its
// neighbours would show a file that grew or shrank.
TEST_F(train_fixture, UpdateDeleteAndAddReusesTheRecord) {
  ADDTRAIN(tf, ti, 1, 40, 12, 123, 1, 1, 1, 8);
  ADDTRAIN(tf, ti, 2, 41, 13, 124, 1, 1, 2, 8);
  ADDTRAIN(tf, ti, 3, 42, 14, 125, 1, 2, 1, 8);
  TRAINREC t;
  int32_t recno;
  bool found, ok = false;
  found = GETTRAIN(tf, ti, 1, 1, 2, t, recno);
  ASSERT_TRUE(found);
  // This changes the copy in memory; UPDATETRAIN writes it to record recno, and the second
  // GETTRAIN proves that it reached the file.
  train_clock(t) = 1250;
  ok = UPDATETRAIN(t, tf, ti, recno);
  EXPECT_TRUE(ok);
  found = GETTRAIN(tf, ti, 1, 1, 2, t, recno);
  EXPECT_EQ(train_clock(t), 1250);

  // Kept apart because the later lookups are given recno as their output.
  const int32_t freed = recno;
  ok = DELETETRAIN(t, tf, ti, recno);
  EXPECT_TRUE(ok);
  found = GETTRAIN(tf, ti, 1, 1, 2, t, recno);
  EXPECT_FALSE(found);
  ADDTRAIN(tf, ti, 1, 50, 20, 130, 1, 1, 2, 15);
  found = GETTRAIN(tf, ti, 1, 1, 2, t, recno);
  ASSERT_TRUE(found);
  EXPECT_EQ(recno, freed) << "the freed record was not reused";
  EXPECT_EQ(t.XCOORD, 50);
  // The header and three trains: the new train took the freed record and the file did not grow.
  EXPECT_EQ(FILELEN(tf), 4);
}

// ---- the other programs' forms

TEST(ProgramForms, VelturnAndVelutilWorkOnTheirGlobalHandles) {
  // One root serves both programs in turn, so what VELUTIL writes is what VELTURN must find. This
  // test has no fixture and does its own opening, closing and switching off of the lock layer.
  scratch_root r;
  fresh_db(vel_program::VELUTIL, r, true);
  velutil::open_database(fileset_id::GAME);
  put_master(1, 3);
  GAMEREC p;
  INITGAME(p);
  p.CODE = from_key<2>(game_key(1, 2));
  p.PLAYER.set("JANE ROE");
  int32_t recno;
  add_rec(GDB.GAMEFILE, recno, p);
  TAKEYSTR k = game_key(1, 2);
  ADDKEY(GDB.GAMEINDEX, recno, k);
  GAMEREC q;
  bool found;
  found = find_game(game_key(1, 2), q);
  ASSERT_TRUE(found);
  q.PLAYER.set("JANE DOE");
  // The key comes from the record that was just read, converted from its stored form, so the
  // lookup and the update name the same player.
  found = update_game(to_key(q.CODE), q);
  EXPECT_TRUE(found);
  // Closed before the second program's database is set up, because both use the same global
  // handles.
  velutil::close_database(fileset_id::GAME);

  fresh_db(vel_program::VELTURN, r, true);
  velturn::open_database(fileset_id::GAME);
  velturn::open_database(fileset_id::TABLE);
  found = find_game(game_key(1, 2), q);
  EXPECT_TRUE(found);
  EXPECT_EQ(q.PLAYER.str(), "JANE DOE");
  int newest = -1, next = -1;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, newest, next);
  EXPECT_EQ(newest, 1);
  TABLEREC t;
  // The table set was opened without any records, so a lookup in it has to report that nothing was
  // found.
  EXPECT_FALSE(find_table(table_key('C', 101), t));
  velturn::close_database(fileset_id::TABLE);
  velturn::close_database(fileset_id::GAME);
  lock_layer_off();
}

}  // namespace
