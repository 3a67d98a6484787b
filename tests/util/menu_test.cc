// The utility's screen and its three changes of game records, on the console's screen
// model with scripted keys.
#include <gtest/gtest.h>

#include "util/database.h"
#include "util_fixture.h"

namespace {

// Codes of the PC's character set, one byte for one screen cell, so std::string(30, LH) covers 30
// columns.
const char FB = static_cast<char>(219);  // full block
const char LH = static_cast<char>(220);  // lower half block

// Each test starts with game 1 and two players, JOHN SMITH as player 1 and MARY JONES as player 2.
// TearDown closes the database before the scratch directory, a member, is destroyed.
struct VelutilMenu : ::testing::Test {
  scratch_install in;
  void SetUp() override {
    fresh_util(in);
    velutil::open_database(fileset_id::GAME);
    add_game(1, {{"JOHN SMITH", "Iron Horse Lines"}, {"MARY JONES", "Pacific Express"}});
  }
  void TearDown() override { close_util(); }
};

// An expected screen: 25 rows of 80 blanks with texts put in.
struct expected_screen {
  // put takes the console's coordinates, which start at 1, and overwrites instead of inserting, so
  // a row keeps its 80 columns as long as the text fits. A later put wins over an earlier one.
  std::string rows[CON_ROWS];
  expected_screen() {
    for (auto& r : rows) r.assign(CON_COLS, ' ');
  }
  void put(int x, int y, const std::string& s) { rows[y - 1].replace(x - 1, s.size(), s); }
};

// Compares whole rows, blanks included, so stray text anywhere on the screen fails too. Colours
// are not compared here; expect_colour samples them cell by cell.
void expect_screen(const expected_screen& e) {
  for (int y = 1; y <= CON_ROWS; y++)
    EXPECT_EQ(con_row(y), e.rows[y - 1]) << "row " << y;
}

// The frame is 79 columns wide (1 + 30 + 19 + 28 + 1 in the top row, 1 + 77 + 1 below) and leaves
// column 80 blank. The order of the calls matters: the game number and the menu lines are laid
// over frame rows put in before them.
expected_screen menu_screen() {
  expected_screen e;
  e.put(1, 1, FB + std::string(30, LH) + "  VEL UTILITY 1.10 " + std::string(28, LH) + FB);
  for (int y = 2; y <= 9; y++) e.put(1, y, FB + std::string(77, ' ') + FB);
  e.put(1, 10, FB + std::string(77, LH) + FB);
  e.put(34, 10, " GAME NO.  1 ");
  e.put(30, 4, "1)  Change Player");
  e.put(30, 5, "2)  Change Company Name");
  e.put(30, 6, "3)  Rebuild Index Files");
  e.put(30, 7, "4)  Change Days per Turn");
  e.put(30, 8, "Q)  Quit");
  e.put(1, 12, "   No.   Player");
  e.put(42, 12, "Company Name");
  e.put(5, 13, "1");
  e.put(10, 13, "JOHN SMITH");
  e.put(42, 13, "Iron Horse Lines");
  e.put(5, 14, "2");
  e.put(10, 14, "MARY JONES");
  e.put(42, 14, "Pacific Express");
  e.put(20, 21, "Enter Selection  >");
  return e;
}

void expect_colour(int x, int y, int fg, int bg) {
  const con_cell c = con_cell_at(x, y);
  EXPECT_EQ(c.fg, fg) << "foreground at " << x << "," << y;
  EXPECT_EQ(c.bg, bg) << "background at " << x << "," << y;
}

// The colour samples sit on both sides of each change: columns 1 and 79 belong to the frame, 2 and
// 78 to the title bar. The 13 characters of the game number fill columns 34 to 46, so 47 is the
// frame again. The prompt has 18 characters from column 20, which leaves the cursor on 38.
TEST_F(VelutilMenu, MenuScreenAsDrawn) {
  MAIN_MENU(" VEL UTILITY 1.10", 1);
  expect_screen(menu_screen());
  expect_colour(1, 1, LIGHTGRAY, BLACK);   // frame
  expect_colour(2, 1, BLACK, LIGHTGRAY);   // half blocks and title
  expect_colour(40, 1, BLACK, LIGHTGRAY);
  expect_colour(78, 1, BLACK, LIGHTGRAY);
  expect_colour(79, 1, LIGHTGRAY, BLACK);
  expect_colour(2, 10, LIGHTGRAY, BLACK);
  expect_colour(34, 10, BLACK, LIGHTGRAY);  // " GAME NO.  1 "
  expect_colour(46, 10, BLACK, LIGHTGRAY);
  expect_colour(47, 10, LIGHTGRAY, BLACK);
  expect_colour(30, 4, YELLOW, BLACK);
  expect_colour(1, 12, WHITE, BLACK);
  expect_colour(10, 13, YELLOW, BLACK);
  EXPECT_EQ(con_wherex(), 38);
  EXPECT_EQ(con_wherey(), 21);
}

// Game 99 was never added, so the first line of the player list stays blank. The two digits take
// the place of the padding before a single digit, and the label keeps its 13 columns.
TEST_F(VelutilMenu, GameWithoutRecordsListsNobodyAndTwoDigitNumber) {
  MAIN_MENU(" VEL UTILITY 1.10", 99);
  EXPECT_EQ(con_row(10).substr(33, 13), " GAME NO. 99 ");
  EXPECT_EQ(con_row(13), std::string(80, ' '));
}

// One run of FRAMEENTRY: the keys typed, then the text and escape flag it must return and what the
// field must show.
struct entry_case {
  const char* what;
  std::string keys;
  std::string text;
  bool esc;
  std::string field;  // columns 20..49 of row 22 afterwards
};

TEST_F(VelutilMenu, FrameEntryKeys) {
  // Exactly 30 characters, the width of the field, so one more key is the first that has to be
  // ignored.
  const std::string a30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
  const entry_case cases[] = {
      {"a 31st character is ignored", a30 + "5\r", a30, false, a30},
      {"backspace on an empty field does nothing", "\b\bAB\r", "AB", false, "AB"},
      {"backspace blanks the last character", "ABC\b\bD\r", "AD", false, "AD"},
      {"escape returns what was typed", "XY\x1b", "XY", true, "XY"},
      {"keys outside 32..126 are ignored", std::string("\x05") + "A\x01\x80" + "B\r", "AB", false,
       "AB"},
      {"enter on an empty field", "\r", "", false, ""},
  };
  // The test paints the blank field itself before each entry. text starts as "old" so that a
  // result which was appended to, or never set, is noticed; enter on an empty field must turn it
  // into an empty string.
  for (const entry_case& c : cases) {
    con_reset();
    con_color(YELLOW, BLUE);
    con_gotoxy(20, 22);
    con_write(std::string(30, ' '));
    con_add_keys(c.keys);
    std::string text = "old";
    bool esc = false;
    // The second argument is the column before the field: with 19 the first character lands in
    // column 20, which is index 19 in con_row.
    FRAMEENTRY(30, 19, 22, text, esc);
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(esc, c.esc) << c.what;
    std::string field = c.field + std::string(30 - c.field.size(), ' ');
    EXPECT_EQ(con_row(22).substr(19, 30), field) << c.what;
    EXPECT_EQ(con_keys_left(), 0u) << c.what;
  }
  // A full field leaves the cursor on its last position.
  con_reset();
  con_add_keys(a30 + "\r");
  std::string text;
  bool esc = false;
  // The 31st key is the enter that follows 30 characters. The cursor then has to stand on column
  // 49, the last of the field (20 + 29), and not on 50.
  CON.key_hook = [](int n) {
    if (n == 31) {
      EXPECT_EQ(con_wherex(), 49);
    }
  };
  FRAMEENTRY(30, 19, 22, text, esc);
}

// The first key picks the player and the rest goes into the entry field. Row 21 must still show
// the old name while row 22 holds the new one; company, DATA1 and the other player's name are
// compared to show that only PLAYER was written.
TEST_F(VelutilMenu, RenamePlayerKeepsTheRestOfTheRecord) {
  GAMEREC before = read_game(1, 2);
  con_add_keys("2NEW NAME\r");
  NEW_PLAYER(1);
  GAMEREC after = read_game(1, 2);
  EXPECT_EQ(after.PLAYER.str(), "NEW NAME");
  EXPECT_EQ(after.COMPANY.str(), "Pacific Express");
  EXPECT_EQ(after.DATA1, before.DATA1);
  EXPECT_EQ(read_game(1, 1).PLAYER.str(), "JOHN SMITH");
  EXPECT_EQ(con_row(20).substr(15, 42), "Enter name exactly as your BBS formats it.");
  EXPECT_EQ(con_row(21).substr(19, 30), "MARY JONES" + std::string(20, ' '));
  EXPECT_EQ(con_row(22).substr(19, 8), "NEW NAME");
  expect_colour(20, 22, YELLOW, BLUE);
}

// A door that changes the player's bank while the sysop types must not lose that change
// to the copy the utility read before.
TEST_F(VelutilMenu, RenameKeepsWhatAnotherProgramChangedMeanwhile) {
  con_add_keys("2NEW NAME\r");
  // The hook acts at the fourth key, in the middle of typing, and stores a bank of 1234. Both
  // changes survive only if NEW_PLAYER sets the name in a record read after the typing has ended,
  // not in the one it showed at the start.
  CON.key_hook = [](int n) {
    if (n != 4) return;
    GAMEREC r = read_game(1, 2);
    player_bank(r) = 1234;
    bool found = false;
    found = update_game(to_key(r.CODE), r);
    ASSERT_TRUE(found);
  };
  NEW_PLAYER(1);
  GAMEREC after = read_game(1, 2);
  EXPECT_EQ(after.PLAYER.str(), "NEW NAME");
  EXPECT_EQ(player_bank(after), 1234);
}

// keys_left tells how far the dialogue went: in "7AB" with enter, only the 7 is read and three
// keys stay in the queue.
struct rename_case {
  const char* what;
  std::string keys;
  std::string player2;  // PLAYER of player 2 afterwards
  size_t keys_left;
};

TEST_F(VelutilMenu, RenamePlayerCases) {
  // The rows share one database and the name isn't put back between them. The row that stores an
  // empty name must therefore stay last, or the later rows would no longer find MARY JONES.
  const rename_case cases[] = {
      {"escape writes nothing", "2ABC\x1b", "MARY JONES", 0},
      {"a player key outside 1..6 returns at once", "7AB\r", "MARY JONES", 3},
      {"a missing player shows the heading and asks nothing", "5AB\r", "MARY JONES", 3},
      {"enter on an empty field stores an empty name", "2\r", "", 0},
  };
  for (const rename_case& c : cases) {
    con_reset();
    con_add_keys(c.keys);
    NEW_PLAYER(1);
    EXPECT_EQ(read_game(1, 2).PLAYER.str(), c.player2) << c.what;
    EXPECT_EQ(con_keys_left(), c.keys_left) << c.what;
    bool heading = con_row(20).find("Enter name exactly") != std::string::npos;
    EXPECT_EQ(heading, c.keys[0] != '7') << c.what;
    if (c.keys[0] == '7') {
      EXPECT_EQ(con_wherex(), 1) << c.what;
      EXPECT_EQ(con_wherey(), 23) << c.what;
    }
    if (c.keys[0] == '5') {
      EXPECT_EQ(con_row(22), std::string(80, ' ')) << c.what;
    }
  }
}

// Player 1 is used here. Row 21 shows the company name as it was before the change, padded to the
// 30 columns of the field.
TEST_F(VelutilMenu, RenameCompany) {
  con_add_keys("1Rail Co\r");
  NEW_COMPANY(1);
  EXPECT_EQ(read_game(1, 1).COMPANY.str(), "Rail Co");
  EXPECT_EQ(read_game(1, 1).PLAYER.str(), "JOHN SMITH");
  EXPECT_EQ(con_row(20).substr(21, 22), "Enter new Company name");
  EXPECT_EQ(con_row(21).substr(19, 30), "Iron Horse Lines" + std::string(14, ' '));
}

struct days_case {
  const char* what;
  std::string keys;
  int days;
};

TEST_F(VelutilMenu, ChangeDays) {
  // A refused value must not stay in the field: the first row gives 30 only if 30 is typed into an
  // empty one. In the last row 31, x and an empty entry are refused in turn, and the backspaces
  // find nothing to delete.
  const days_case cases[] = {
      {"2 is refused, 30 accepted", "2\r30\r", 30},
      {"escape keeps the value", "2\r\x1b", 7},
      {"31, letters and an empty field are refused; 3 is accepted", "31\r\b\bx\r\b\r3\r", 3},
  };
  for (const days_case& c : cases) {
    con_reset();
    con_add_keys(c.keys);
    CHANGE_DAYS(1);
    // Player number 0 addresses the game's own record, which holds the days per turn.
    const GAMEREC now = read_game(1, 0);
    EXPECT_EQ(game_days_per_turn(now), c.days) << c.what;
    EXPECT_EQ(con_keys_left(), 0u) << c.what;
    EXPECT_EQ(con_row(21).substr(15, 26), "Enter Days per Turn (3-30)") << c.what;
    // Put the value back for the next case.
    GAMEREC r = read_game(1, 0);
    game_days_per_turn(r) = 7;
    EXPECT_TRUE(update_game(to_key(r.CODE), r));
  }
  const GAMEREC ctl = read_game(1, 0);
  EXPECT_EQ(game_end_day(ctl), 7);  // only the days per turn changed
}

// Game 5 doesn't exist, so the three keys must stay unread and the prompt row blank; otherwise
// they would have been taken as an answer.
TEST_F(VelutilMenu, ChangeDaysOfAMissingGameAsksNothing) {
  con_add_keys("30\r");
  CHANGE_DAYS(5);
  EXPECT_EQ(con_keys_left(), 3u);
  EXPECT_EQ(con_row(21), std::string(80, ' '));
}

TEST(VelutilVal, Numbers) {
  struct {
    const char* s;
    int value, err;
  } cases[] = {{"12", 12, 0}, {"  7", 7, 0}, {"-3", -3, 0}, {"+99", 99, 0},
               {"", 0, 1},    {"1 ", 0, 2},  {"x", 0, 1},   {"3a", 0, 2},
               {"-", 0, 2},   {"32767", 32767, 0}, {"32768", 0, 6}, {"-32768", -32768, 0}};
  // Of err only zero or not zero is compared, and the value only where the conversion succeeds.
  // Leading blanks and a sign are accepted, a trailing blank is not, and the range is that of 16
  // bits: 32767 and -32768 pass, 32768 fails.
  for (const auto& c : cases) {
    int v = -1, e = -1;
    VAL(c.s, v, e);
    EXPECT_EQ(e == 0, c.err == 0) << '"' << c.s << '"';
    if (c.err == 0) {
      EXPECT_EQ(v, c.value) << '"' << c.s << '"';
    }
  }
}

// The switch is /Z in either case with the path attached, so "/Zone" means the path "one". The
// path is put in upper case and gets a backslash unless it already ends in a slash; the first
// non-empty one wins, and a bare /Z leaves "./". Arguments without the leading slash are ignored,
// and the modes may stand before or after the path.
TEST(VelutilArgs, RootPathAndModes) {
  struct {
    std::vector<std::string> args;
    std::string root;
    bool check, rebuild;
  } cases[] = {
      {{}, "./", false, false},
      {{"/Z"}, "./", false, false},
      {{"/zdata"}, "DATA\\", false, false},
      {{"/Z/srv/bbs/"}, "/SRV/BBS/", false, false},
      {{"/Zone", "/Ztwo"}, "ONE\\", false, false},
      {{"--check", "/Z/x"}, "/X\\", true, false},
      {{"/Z/x", "--Rebuild"}, "/X\\", false, true},
      {{"Zfoo", "/", "-Z"}, "./", false, false},
  };
  for (const auto& c : cases) {
    velutil_options o = velutil_parse_args(c.args);
    EXPECT_EQ(o.GAMEFILEPATH, c.root);
    EXPECT_EQ(o.check, c.check);
    EXPECT_EQ(o.rebuild, c.rebuild);
  }
}

}  // namespace
