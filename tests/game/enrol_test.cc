// Game selection and enrolment: the enrolment region between nodes, won games, the game
// list, and a whole enrolment through the screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "game/database.h"
#include "game/enrol.h"
#include "game/play.h"
#include "game_fixture.h"

namespace {

// The enrolment screens for the caller GS describes (game chosen, name), on the keys the
// test gave; the outcome in GS as the visit gets it.
void add_process() {
  ADDPROCESS(GDB.GAMEFILE, GDB.GAMEINDEX, GS.SELECTGAME, GS.PLAYERNO, GS.PLAYER, GS.COMPANYNAME,
             GS.NEWX, GS.TURNNO, GS.BEGINNO);
}

// LOADPARM's results, from the starting values set before run().
struct loaded {
  std::string player, company;
  DAT6BBB ratex;
  // The starting values are ones a right answer can be told from: game and player numbers begin at
  // 1, and newx holds neither 'Y' nor 'N', so a test that reads either letter knows LOADPARM set
  // it.
  uint8_t game = 0, pno = 0, winner = 0;
  int16_t turnno = 0, beginno = 0;
  char newx = '?';
  bool soldout = false;
  // Works on the shared GDB files, so the test needs a play_db with its files open first. The
  // members go in as they stand and hold the results afterwards.
  void run() {
    LOADPARM(GDB.GAMEFILE, GDB.GAMEINDEX, player, company, ratex, game, pno, winner, turnno,
             beginno, newx, soldout);
  }
};

std::vector<uint8_t> file_bytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error, so a caller that compares
  // two results should first check that one of them is not empty.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// What fn writes on standard error.
std::string capture_stderr(const std::function<void()>& fn) {
  // Text still buffered from before goes to the real standard error; without this flush it would
  // land in the temporary file and be taken for fn's.
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  // The swap is made on descriptor 2 itself, so output that bypasses stdio is caught as well. fn
  // has to return normally, as the descriptor is put back by plain statements after it.
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  // The duplicated descriptor shares its file position with tmp, which now stands behind the last
  // byte written; reading has to start again from the front.
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;) out += static_cast<char>(c);
  std::fclose(tmp);
  return out;
}

// Several nodes say "Y" at once: each worker is its own process with its own store and
// cache, and all type their company name at the same moment.
TEST(Enrolment, NodesEnrollingAtOnceGetDifferentPlayerNumbers) {
  play_db db;
  play_db::open_game1();
  db.flush_all();
  const int workers = 9;  // fills game 1 and starts game 2
  std::vector<int> codes = run_workers(workers, [&](int w) {
    db.open(true);
    uint8_t g = 0, p = 0;
    enrol_result res = enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root,
                                    "PLAYER " + std::to_string(w), "CO " + std::to_string(w),
                                    101 + w, city_column(101 + w), city_row(101 + w), g, p);
    FLUSHFILE(GDB.GAMEFILE);
    FLUSHINDEX(GDB.GAMEINDEX);
    db.close_all();
    return res == enrol_result::ENROLLED ? 0 : 10 + static_cast<int>(res);
  });
  for (int c : codes) EXPECT_EQ(c, 0);

  db.open(true);
  std::set<std::string> names;
  for (int g = 1; g <= 2; g++) {
    for (int p = 1; p <= 6; p++) {
      if (!play_db::exists(g, p)) continue;
      GAMEREC r = play_db::game(g, p);
      names.insert(r.PLAYER.str());
      EXPECT_EQ(player_game(r), g);
      EXPECT_EQ(player_bank(r), 200);
    }
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(workers)) << "a player number was given twice";
  for (int p = 1; p <= 6; p++) EXPECT_TRUE(play_db::exists(1, p)) << p;
  for (int p = 1; p <= 3; p++) EXPECT_TRUE(play_db::exists(2, p)) << p;
  EXPECT_FALSE(play_db::exists(2, 4));
  EXPECT_EQ(play_db::master(), std::make_pair(2, 4)) << "newest game, next player";
}

TEST(Enrolment, RegionRefusesAPlayerAgainAndATakenSlotAndSkipsAWonGame) {
  play_db db;
  GAMEREC ctl = play_db::open_game1();
  uint8_t g = 0, p = 0;
  ASSERT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "JOHN DOE", "A", 101, 5, 12, g, p),
            enrol_result::ENROLLED);
  EXPECT_EQ(g, 1);
  EXPECT_EQ(p, 1);
  // the same caller again (another node of the same caller typed meanwhile)
  EXPECT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "JOHN DOE", "B", 101, 5, 12, g, p),
            enrol_result::ALREADY_PLAYER);
  // a slot already filled although the master record offers it: nothing is overwritten
  play_db::put_player(1, 2, "SOMEONE ELSE", "Theirs", 50);
  EXPECT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "MARY ROE", "C", 101, 5, 12, g, p),
            enrol_result::SLOT_TAKEN);
  EXPECT_EQ(play_db::game(1, 2).COMPANY.str(), "Theirs");
  ctl = play_db::game(1, 0);
  ctl.WINNER = 1;
  play_db::put_game(ctl);
  // the turn processor decided a winner while the caller typed: the newcomer opens game 2
  EXPECT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "MARY ROE", "C", 101, 5, 12, g, p),
            enrol_result::ENROLLED);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(play_db::game(1, 2).PLAYER.str(), "SOMEONE ELSE") << "nobody joins the won game";
  EXPECT_FALSE(play_db::exists(1, 3));
  EXPECT_EQ(play_db::game(2, 1).PLAYER.str(), "MARY ROE");
  EXPECT_EQ(play_db::master(), std::make_pair(2, 2)) << "newest game, next player";
}

// Game 99 is the last: the one-byte counter must not wrap to game 0 (whose map file is the
// base map) and no three-digit map file is made; the caller and the sysop are told.
TEST(Enrolment, FullDatabaseRefusesANewGameWithoutWrapping) {
  play_db db;
  play_db::open_game1();
  GAMEREC m = play_db::game(0, 0);
  master_newest_game(m) = MAXGAMES;
  master_next_player(m) = 6;
  play_db::put_game(m);
  GAMEREC ctl = play_db::game(1, 0);
  ctl.CODE = from_key<2>(game_key(MAXGAMES, 0));
  play_db::put_game(ctl);
  std::vector<uint8_t> base = file_bytes(db.root + "VEL/DATA/MAP00.vel");
  ASSERT_FALSE(base.empty());
  uint8_t g = 0, p = 0;
  std::string err = capture_stderr([&] {
    EXPECT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "SIXTH ONE", "F", 101, 5, 12, g, p),
              enrol_result::ENROLLED);
  });
  EXPECT_EQ(g, MAXGAMES);
  EXPECT_EQ(p, 6);
  EXPECT_EQ(err, std::string(DATABASE_FULL_TEXT) + "\n");
  const struct {
    const char* what;
    bool won;
  } later[] = {{"the next caller", false}, {"a caller after game 99 was won", true}};
  for (const auto& c : later) {
    SCOPED_TRACE(c.what);
    if (c.won) {
      GAMEREC w = play_db::game(MAXGAMES, 0);
      w.WINNER = 1;
      play_db::put_game(w);
    }
    EXPECT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "ONE MORE", "G", 101, 5, 12, g, p),
              enrol_result::DATABASE_FULL);
    EXPECT_EQ(play_db::master(), std::make_pair(MAXGAMES, 7)) << "newest game, next player";
    EXPECT_FALSE(play_db::exists(0, 0 + 1)) << "a game 0 was opened";
    EXPECT_FALSE(play_db::exists(MAXGAMES + 1, 0)) << "a game 100 was opened";
    EXPECT_EQ(file_bytes(db.root + "VEL/DATA/MAP00.vel"), base);
    EXPECT_FALSE(std::filesystem::exists(db.root + "VEL/DATA/MAP100.dat"));
    EXPECT_FALSE(std::filesystem::exists(db.root + "VEL/DATA/MAP00.dat"));
  }
}

// A hub's callers are known by system and name: the same name of two systems is two
// players, a single BBS's caller of that name a third; each record keeps its system.
TEST(Enrolment, SameNameOfTwoSystemsIsTwoPlayers) {
  play_db db;
  play_db::open_game1();
  uint8_t g = 0, p = 0;
  struct caller {
    const char* system;
    int player;
  };
  for (caller c : {caller{"ABC", 1}, caller{"XYZ", 2}, caller{"", 3}}) {
    SCOPED_TRACE(c.system);
    ASSERT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "ANN ARBOR", "A", 101, 5, 12, g, p, c.system),
              enrol_result::ENROLLED);
    EXPECT_EQ(p, c.player);
    EXPECT_EQ(system_tag_text(play_db::game(1, p).PLAYERBBSNO), c.system);
    EXPECT_EQ(player_number_of(GDB.GAMEFILE, GDB.GAMEINDEX, 1, "ANN ARBOR", c.system), c.player);
  }
  EXPECT_EQ(enrol_player(GDB.GAMEFILE, GDB.GAMEINDEX, db.root, "ANN ARBOR", "B", 101, 5, 12, g, p, "XYZ"),
            enrol_result::ALREADY_PLAYER);
  EXPECT_EQ(player_number_of(GDB.GAMEFILE, GDB.GAMEINDEX, 1, "ANN ARBOR", "QQ"), 0);
  // A single BBS's record keeps the four blanks it always had.
  EXPECT_EQ(play_db::game(1, 3).PLAYERBBSNO.str(), "    ");
}

TEST(Enrolment, NewPlayerRecordStartingValues) {
  GAMEREC r = new_player_record(3, 4, "JOHN DOE", "Iron Co", 140, 61, 17);
  EXPECT_EQ(key_text(to_key(r.CODE)), key_text(game_key(3, 4)));
  EXPECT_EQ(player_game(r), 3);
  EXPECT_EQ(r.PLAYER.str(), "JOHN DOE");
  EXPECT_EQ(r.COMPANY.str(), "Iron Co");
  EXPECT_EQ(player_bank(r), 200);
  EXPECT_EQ(player_day(r), 0);
  EXPECT_EQ(player_home_city(r), 140);
  EXPECT_EQ(player_home_column(r), 61);
  EXPECT_EQ(player_trains(r), 1);
  EXPECT_EQ(player_home_row(r), 17);
  EXPECT_FALSE(r.BOUGHTYES);
  EXPECT_EQ(r.RATE, 0);
}

// The list of a game with players in slots 1, 2 and 4: three rows numbered 1..3, the
// caller recognised in slot 4, mail from another slot announced, rates capped at 9.
TEST(GameList, ListsFoundSlotsWithoutGapsAndRecognisesTheCaller) {
  play_db db;
  play_db::open_game1();
  play_db::put_player(1, 1, "ANN ONE", "First Co", 200);
  GAMEREC two = play_db::put_player(1, 2, "BOB TWO", "Second Co", 5);
  two.RATE = 12;
  play_db::put_game(two);
  GAMEREC me = play_db::put_player(1, 4, "JOHN DOE", "My Co", 1234);
  player_mail_from(me, 2) = 1;
  play_db::put_game(me);
  loaded l;
  l.winner = 7;
  l.soldout = true;
  l.run();
  EXPECT_EQ(l.game, 1);
  EXPECT_EQ(l.pno, 4);
  EXPECT_EQ(l.newx, 'N');
  EXPECT_EQ(l.player, "JOHN DOE");
  EXPECT_EQ(l.company, "My Co");
  EXPECT_EQ(l.turnno, 7);
  EXPECT_EQ(l.beginno, 1);
  EXPECT_EQ(l.winner, 0);
  EXPECT_FALSE(l.soldout);
  EXPECT_EQ(l.ratex[2], 9);
  EXPECT_EQ(l.ratex[3], 0);
  EXPECT_EQ(screen_text(14).substr(0, 40), "1 First Co                       ANN ONE");
  EXPECT_EQ(screen_text(14).substr(65, 12), "$ 20,000,000") << "200: one blank, then 20,000,000";
  EXPECT_EQ(screen_text(15).substr(0, 12), "2 Second Co ");
  EXPECT_EQ(screen_text(15).substr(65, 12), "$    500,000");
  EXPECT_EQ(screen_text(16).substr(0, 8), "3 My Co ");
  EXPECT_EQ(screen_text(16).substr(65, 12), "$123,400,000");
  EXPECT_EQ(screen_text(17).substr(0, 10), std::string(10, ' '));
  EXPECT_EQ(screen_at(1, 16).FORE, 10) << "the third row's number in company colour 3";
  EXPECT_NE(screen_text(9).find(" You have new Mail "), std::string::npos);
}

TEST(GameList, OwnMailSlotAloneRaisesNoNotice) {
  play_db db;
  play_db::open_game1();
  GAMEREC me = play_db::put_player(1, 1, "JOHN DOE", "My Co", 200);
  player_mail_from(me, 1) = 1;
  play_db::put_game(me);
  loaded l;
  l.run();
  EXPECT_EQ(l.newx, 'N');
  EXPECT_EQ(screen_text(9).find("Mail"), std::string::npos);
}

TEST(GameList, PromptRepeatsAboveTheNewestGameAndAWinnerIsKept) {
  play_db db;
  play_db::open_game1();
  GAMEREC m = play_db::game(0, 0);  // the master record (key "  ")
  master_newest_game(m) = 3;
  master_next_player(m) = 1;
  play_db::put_game(m);
  GAMEREC c2;
  INITGAME(c2);
  INITGAMECONTROL(c2);
  c2.CODE = from_key<2>(game_key(2, 0));
  game_end_day(c2) = 21;
  game_first_day(c2) = 15;
  c2.WINNER = 3;
  play_db::put_game(c2);
  play_db::put_player(2, 3, "WIN NER", "Champs", 2500);
  door_init_memory("5\r2\r");
  loaded l;
  l.run();
  EXPECT_EQ(l.game, 2);
  EXPECT_EQ(l.turnno, 21);
  EXPECT_EQ(l.beginno, 15);
  EXPECT_EQ(l.winner, 3) << "the command loop needs to know the game is over";
  EXPECT_EQ(l.newx, 'Y');
  EXPECT_EQ(l.company, "none         ");
  EXPECT_EQ(screen_text(7).substr(19, 28), "Enter Current Game no: (1- 3");
  EXPECT_EQ(screen_text(14).substr(0, 8), "1 Champs");
}

// Long answers at the game prompt stay on row 7 up to column 79; a rejected one is blanked
// whole before the next try, and what an accepted one covered is gone once the offer to
// join is asked on that row.
TEST(GameList, LongAnswersAtTheGamePromptStayOnTheRowAndAreCleared) {
  play_db db;
  play_db::open_game1();
  GAMEREC m = play_db::game(0, 0);
  master_newest_game(m) = 3;
  master_next_player(m) = 1;
  play_db::put_game(m);
  const std::string prompt = std::string(19, ' ') + "Enter Current Game no: (1- 3)>";
  struct {
    const char* name;
    std::string keys;
    int game;
    std::string row7;
  } cases[] = {
      {"rejected, then 2", std::string(60, '9') + "\r2\r", 2, prompt + "2" + std::string(30, ' ')},
      {"accepted with leading zeros", std::string(29, '0') + "3\r", 3, prompt + std::string(29, '0') + "3 "},
      {"Escape: no game chosen, as an empty answer", "12\x1b", 0, prompt + "12" + std::string(29, ' ')},
  };
  for (const auto& c : cases) {
    door_init_memory(c.keys);
    loaded l;
    l.run();
    EXPECT_EQ(l.game, c.game) << c.name;
    EXPECT_EQ(screen_text(7), c.row7) << c.name;
    EXPECT_EQ(screen_text(8), std::string(80, ' ')) << c.name << ": wrapped";
    EXPECT_EQ(door_screen().SCROLLS, 0u) << c.name;
  }
  // the caller of the last case, offered game 3 on the same screen, says no
  GS.SELECTGAME = 3;
  GS.PLAYER = "JOHN DOE";
  door_add_keys("NN");
  add_process();
  EXPECT_EQ(screen_text(7), std::string(16, ' ') + "Do you want to be added to game 3? [Y/N] >" +
                                std::string(22, ' '));
}

// A caller picks an older game, then joins the newest one, whose calendar differs: the
// train starts on the joined game's first day and play gets that game's values.
TEST(Enrol, JoiningTheNewestGameReadsItsValuesAgain) {
  play_db db;
  play_db::open_game1();
  for (int p = 1; p <= 6; p++) {
    play_db::put_player(1, p, "P" + std::to_string(p), "C" + std::to_string(p), 200);
    UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);  // the sixth opens game 2
  }
  GAMEREC c2 = play_db::game(2, 0);
  game_end_day(c2) = 28;
  game_first_day(c2) = 22;
  c2.BOUGHTYES = true;
  play_db::put_game(c2);
  db.flush_all();

  GS.SELECTGAME = 1;
  GS.TURNNO = 7;
  GS.BEGINNO = 1;
  GS.COMPANYNAME = "none         ";
  GS.PLAYER = "JOHN DOE";
  rng_seed(4);
  door_init_memory("NY" "Rail Baron\r");
  add_process();
  EXPECT_EQ(GS.NEWX, 'N');
  EXPECT_EQ(GS.SELECTGAME, 2);
  EXPECT_EQ(GS.PLAYERNO, 1);
  EXPECT_EQ(GS.COMPANYNAME, "Rail Baron");
  EXPECT_EQ(GS.TURNNO, 28);
  EXPECT_EQ(GS.BEGINNO, 22);
  EXPECT_TRUE(GS.SOLDOUT);
  EXPECT_NE(screen_text(6).find("You cannot be added to game 1."), std::string::npos);
  EXPECT_EQ(screen_text(7), std::string(19, ' ') + "Do you want to be added to game  2? [Y/N]>" +
                                std::string(19, ' '))
      << "nothing left of the question before it, which began two columns further left";

  GAMEREC me = play_db::game(2, 1);
  EXPECT_EQ(me.PLAYER.str(), "JOHN DOE");
  EXPECT_EQ(me.COMPANY.str(), "Rail Baron");
  EXPECT_GE(player_home_city(me), 101);
  EXPECT_LE(player_home_city(me), 171);
  EXPECT_EQ(player_home_column(me), city_column(player_home_city(me)));
  EXPECT_EQ(player_home_row(me), city_row(player_home_city(me)));
  TRAINREC tr;
  {
    trains ts;
    ASSERT_TRUE(ts.get(2, 1, 1, tr));
  }
  EXPECT_EQ(train_day(tr), 22) << "the first train's day is the joined game's first day";
  EXPECT_EQ(train_kind(tr), 1);
  EXPECT_EQ(train_railroad(tr), player_home_city(me));
  EXPECT_EQ(tr.XCOORD, player_home_column(me));
  EXPECT_EQ(tr.YCOORD, player_home_row(me));
  EXPECT_EQ(play_db::master(), std::make_pair(2, 2)) << "newest game, next player";
}

// Escape at the company name enrols nobody; a new company is told its home city.
TEST(Enrol, EscapeAtTheCompanyNameEnrolsNobodyAndANewCompanyLearnsItsHomeCity) {
  play_db db;
  play_db::open_game1();
  GS.SELECTGAME = 1;
  GS.PLAYER = "JOHN DOE";
  door_init_memory("NY" "Half" "\x1b");
  add_process();
  EXPECT_EQ(GS.NEWX, 'Y');
  EXPECT_FALSE(play_db::exists(1, 1));

  door_init_memory("NY" "Whole Co\r");
  add_process();
  ASSERT_TRUE(play_db::exists(1, 1));
  TABLEREC city;
  const GAMEREC me = play_db::game(1, 1);
  bool found = find_table(table_key('C', player_home_city(me)), city);
  ASSERT_TRUE(found);
  std::string shown;
  for (int y = 1; y <= 25; y++) shown += screen_text(y) + "\n";
  EXPECT_NE(shown.find("Your home city is " + city.DATANAME.str() + "."), std::string::npos)
      << shown;
}

TEST(Enrol, AWonNewestGameSendsNewcomersToANewGame) {
  play_db db;
  GAMEREC c = play_db::open_game1();
  c.WINNER = 2;
  play_db::put_game(c);
  GS.SELECTGAME = 1;
  GS.PLAYER = "JOHN DOE";
  door_init_memory("NY" "Won Co\r");
  add_process();
  EXPECT_NE(screen_text(6).find("Game 1 has been won; a new game opens for newcomers."),
            std::string::npos);
  EXPECT_NE(screen_text(7).find("Do you want to be added to game  2?"), std::string::npos)
      << screen_text(7);
  EXPECT_FALSE(play_db::exists(1, 1)) << "nobody joins the won game";
  ASSERT_TRUE(play_db::exists(2, 1));
  EXPECT_EQ(play_db::game(2, 1).PLAYER.str(), "JOHN DOE");
  EXPECT_EQ(GS.SELECTGAME, 2);
  EXPECT_EQ(GS.PLAYERNO, 1);
  EXPECT_EQ(GS.NEWX, 'N');
}

TEST(Enrol, AnAlreadyPlayerOfTheNewestGameIsNotAddedAgain) {
  play_db db;
  play_db::open_game1();
  play_db::put_player(1, 1, "JOHN DOE", "Mine", 200);
  UPMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH);
  GS.SELECTGAME = 0;  // "0" at the game prompt
  GS.PLAYER = "JOHN DOE";
  door_init_memory("NY");
  add_process();
  EXPECT_EQ(GS.NEWX, 'Y');
  EXPECT_FALSE(play_db::exists(1, 2));
}

TEST(Enrol, AnswerOtherThanYesEndsTheOffer) {
  play_db db;
  play_db::open_game1();
  GS.SELECTGAME = 1;
  GS.PLAYER = "JOHN DOE";
  door_init_memory("xn");
  add_process();
  EXPECT_EQ(GS.NEWX, 'Y');
  EXPECT_FALSE(play_db::exists(1, 1));
  EXPECT_NE(screen_text(7).find("Do you want to be added to game 1? [Y/N] >"), std::string::npos);
}

}  // namespace
