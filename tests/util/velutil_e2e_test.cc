// VELUTIL on a real terminal: the menu screen, the renames, the days per turn and the ways
// out, through a pseudo-terminal and a terminal emulator.
#include <gtest/gtest.h>

#include <memory>

#include "util/database.h"
#include "tests/e2e/harness.h"
#include "util_fixture.h"

namespace {

const int WAIT = 10000;

// Appends whole strings because "▄" takes three bytes in UTF-8, which std::string(n, c) cannot
// repeat; repeat("▄", 30) is 90 bytes but 30 screen columns.
std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// The test process and velutil use the same database files in turn: the fixture closes the
// database before it starts a session, and record() is called only after quit() has seen the
// program end.
struct VelutilE2E : ::testing::Test {
  scratch_install in;
  std::unique_ptr<e2e_session> sp;  // a fresh session for every start

  void SetUp() override {
    fresh_util(in);
    velutil::open_database(fileset_id::GAME);
    add_game(1, {{"JOHN SMITH", "Iron Horse Lines"}, {"MARY JONES", "Pacific Express"}});
    close_util();
  }

  // The locale and the harness's cp437 flag change together, so that what the program writes and
  // what the harness is told to expect agree.
  void start(bool cp437 = false) {
    sp = std::make_unique<e2e_session>();
    e2e_options o;
    o.cwd = in.root;
    o.cp437 = cp437;
    o.env = {cp437 ? "LC_ALL=C" : "LC_ALL=C.UTF-8"};
    ASSERT_TRUE(e2e_start_pty(*sp, e2e_bin("velutil"), {"/Z" + in.root}, o));
    ASSERT_TRUE(e2e_wait_text_at(*sp, 3, 28, "Select Game number >", WAIT)) << e2e_dump(*sp);
  }

  // Types the game number at its prompt and waits for the menu.
  void menu(const std::string& game) {
    e2e_send(*sp, game + "\r");
    ASSERT_TRUE(e2e_wait_text_at(*sp, 21, 20, "Enter Selection  >", WAIT)) << e2e_dump(*sp);
  }

  // Waits for the game-number prompt that follows a command.
  void back_at_prompt() {
    ASSERT_TRUE(e2e_wait_text_at(*sp, 3, 28, "Select Game number >", WAIT)) << e2e_dump(*sp);
  }

  // "Q" at the menu.
  void quit() {
    // No return follows: the menu acts on the single key. The code starts at -1 so that an exit
    // status never filled in cannot pass as 0.
    e2e_send(*sp, "q");
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(*sp, WAIT, code)) << e2e_dump(*sp);
    EXPECT_EQ(code, 0);
  }

  // Reads the stored record rather than the screen, which shows that a change reached the
  // database. Player 0 gives the record that holds the game's days per turn.
  GAMEREC record(int g, int p) {
    fresh_util(in);
    velutil::open_database(fileset_id::GAME);
    GAMEREC r = read_game(g, p);
    close_util();
    return r;
  }
};

TEST_F(VelutilE2E, MenuScreen) {
  for (bool cp437 : {false, true}) {
    SCOPED_TRACE(cp437 ? "CP437 output" : "UTF-8 output");
    start(cp437);
    menu("1");
    // Seeing the prompt does not prove that the other rows are complete, so the screen must come
    // to rest before exact rows are compared.
    e2e_settle(*sp, 100, WAIT);
    // The frame rows add up to 80 columns: here 1 + 30 + 19 + 28 + 1 and a final blank.
    EXPECT_EQ(e2e_row(*sp, 1), "█" + repeat("▄", 30) + "  VEL UTILITY 1.10 " + repeat("▄", 28) +
                                 "█ ");
    EXPECT_EQ(e2e_row(*sp, 5), "█" + std::string(28, ' ') + "2)  Change Company Name" +
                                 std::string(26, ' ') + "█ ");
    EXPECT_EQ(e2e_row(*sp, 10), "█" + repeat("▄", 32) + " GAME NO.  1 " + repeat("▄", 32) + "█ ");
    EXPECT_EQ(e2e_row(*sp, 12).substr(0, 53),
              "   No.   Player" + std::string(26, ' ') + "Company Name");
    EXPECT_EQ(e2e_row(*sp, 13).substr(0, 57),
              "    1    JOHN SMITH" + std::string(22, ' ') + "Iron Horse Lines");
    EXPECT_EQ(e2e_row(*sp, 14).substr(0, 56),
              "    2    MARY JONES" + std::string(22, ' ') + "Pacific Express");
    EXPECT_EQ(e2e_cell(*sp, 1, 2).fg, BLACK);
    EXPECT_EQ(e2e_cell(*sp, 1, 2).bg, LIGHTGRAY);
    EXPECT_EQ(e2e_cell(*sp, 10, 35).bg, LIGHTGRAY);
    EXPECT_EQ(e2e_cell(*sp, 4, 30).fg, YELLOW);
    EXPECT_EQ(e2e_cell(*sp, 12, 4).fg, WHITE);
    quit();
  }
}

TEST_F(VelutilE2E, RenamePlayerAndCompany) {
  start();
  menu("1");
  e2e_send(*sp, "1");
  ASSERT_TRUE(e2e_wait_text_at(*sp, 21, 20, "Enter Player Number >", WAIT)) << e2e_dump(*sp);
  e2e_send(*sp, "2");
  ASSERT_TRUE(e2e_wait_text_at(*sp, 20, 16, "Enter name exactly as your BBS formats it.", WAIT));
  // The field offers the old name; the text typed next replaces it rather than being appended, as
  // the stored "MARY SMYTHE" shows.
  ASSERT_TRUE(e2e_wait_text_at(*sp, 21, 20, "MARY JONES", WAIT));
  e2e_send(*sp, "MARY SMYTHE\r");
  back_at_prompt();
  menu("1");
  e2e_send(*sp, "2");
  ASSERT_TRUE(e2e_wait_text_at(*sp, 21, 20, "        Enter Number >", WAIT)) << e2e_dump(*sp);
  e2e_send(*sp, "1");
  ASSERT_TRUE(e2e_wait_text_at(*sp, 20, 22, "Enter new Company name", WAIT)) << e2e_dump(*sp);
  e2e_send(*sp, "Steel Rail Co\r");
  back_at_prompt();
  menu("1");
  EXPECT_TRUE(e2e_wait_text_at(*sp, 14, 10, "MARY SMYTHE", WAIT)) << e2e_dump(*sp);
  EXPECT_TRUE(e2e_wait_text_at(*sp, 13, 42, "Steel Rail Co", WAIT)) << e2e_dump(*sp);
  quit();
  EXPECT_EQ(record(1, 2).PLAYER.str(), "MARY SMYTHE");
  EXPECT_EQ(record(1, 2).COMPANY.str(), "Pacific Express");
  EXPECT_EQ(record(1, 1).COMPANY.str(), "Steel Rail Co");
  EXPECT_EQ(record(1, 1).PLAYER.str(), "JOHN SMITH");
}

TEST_F(VelutilE2E, DaysPerTurn) {
  start();
  menu("1");
  e2e_send(*sp, "4");
  ASSERT_TRUE(e2e_wait_text_at(*sp, 21, 16, "Enter Days per Turn (3-30)", WAIT)) << e2e_dump(*sp);
  // 12 lies within 3-30, so only the Escape can be the reason that the 7 stays.
  e2e_send(*sp, "12\x1b");
  back_at_prompt();
  menu("1");
  quit();
  GAMEREC ctl = record(1, 0);
  EXPECT_EQ(game_days_per_turn(ctl), 7) << "Escape keeps the value";

  start();
  menu("1");
  e2e_send(*sp, "4");
  ASSERT_TRUE(e2e_wait_text_at(*sp, 21, 16, "Enter Days per Turn (3-30)", WAIT)) << e2e_dump(*sp);
  e2e_send(*sp, "2\r");
  // The screen has to rest here because the next check looks for something absent: an accepted
  // value would lead back to the game-number prompt on row 3.
  e2e_settle(*sp, 300, WAIT);
  EXPECT_EQ(e2e_row(*sp, 3).find("Select Game number"), std::string::npos)
      << "2 must be refused and asked again\n" << e2e_dump(*sp);
  int row = 0, col = 0;
  e2e_cursor(*sp, row, col);
  EXPECT_EQ(row, 22);
  EXPECT_EQ(col, 20);
  e2e_send(*sp, "30\r");
  back_at_prompt();
  menu("1");
  quit();
  ctl = record(1, 0);
  EXPECT_EQ(game_days_per_turn(ctl), 30);
}

TEST_F(VelutilE2E, UnusableGameNumberEndsTheProgram) {
  // Each of these entries ends the program, so each needs its own session; the exit still counts
  // as a normal one, with status 0.
  for (const char* typed : {"0", "100", "abc", ""}) {
    SCOPED_TRACE(std::string("typed \"") + typed + "\"");
    start();
    e2e_send(*sp, std::string(typed) + "\r");
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(*sp, WAIT, code)) << e2e_dump(*sp);
    EXPECT_EQ(code, 0);
    int row = 0, col = 0;
    e2e_cursor(*sp, row, col);
    EXPECT_EQ(row, 23);
    EXPECT_EQ(col, 1);
  }
}

}  // namespace
