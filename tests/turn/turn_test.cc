// The turn run: payout, debts, the bank's list, winners, skipped games, the command line,
// the log, the weather on the game's map, and the database lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "turn/database.h"
#include "platform/lock.h"
#include "platform/rng.h"
#include "tests/turn/turn_fixture.h"
#include "turn/turn.h"

namespace {

// VELTURN in this process, with the parameters given (a "/Z" for root is added first).
std::string run_here(const std::string& root, std::vector<std::string> params,
                     const char* seed = "77") {
  // The seed goes into the environment before velturn_main starts and stays there for the rest of
  // the process. run_program puts its own VEL_SEED in front of the command.
  setenv("VEL_SEED", seed, 1);
  params.insert(params.begin(), "/Z" + root);
  velturn::turn_state ts;
  // The console is a temporary file, so the text can be rewound and read back once the run is
  // over.
  ts.CONSOLE = std::tmpfile();
  velturn::velturn_main(ts, params);
  std::rewind(ts.CONSOLE);
  std::string out;
  int c;
  while ((c = std::fgetc(ts.CONSOLE)) != EOF) out += static_cast<char>(c);
  std::fclose(ts.CONSOLE);
  store_reset();
  return out;
}

// The VELTURN program in root as its current directory.
std::string run_program(const std::string& root, const std::string& args, int* status = nullptr) {
  // The shell changes directory first, so VEL_BIN_DIR has to be an absolute path. Standard error
  // is joined to the output, which lets tests look for error messages in the same string. The
  // shell splits args into words.
  std::string cmd = "cd " + root + " && VEL_SEED=5 " + std::getenv("VEL_BIN_DIR") + "/velturn " +
                    args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  // A program ended by a signal has no exit code and is reported as -1.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Opens the database itself, so call it only while the sets are closed; p = 0 reads the control
// record. EXPECT_TRUE does not stop the test, so a record that isn't found fails it but still
// returns r.
GAMEREC game_rec(const std::string& root, int g, int p) {
  fixture_open(root);
  GAMEREC r;
  bool found = false;
  found = find_game(game_key(g, p), r);
  fixture_close();
  EXPECT_TRUE(found) << g << "." << p;
  return r;
}

// The turns game g has had, from its control record.
int turns_run(const std::string& root, int g) {
  const GAMEREC c = game_rec(root, g, 0);
  return game_turns_run(c);
}

// Works like game_rec, for railroad r of game g.
RAILROADREC railroad_rec(const std::string& root, int g, int r) {
  fixture_open(root);
  RAILROADREC rec;
  bool found = FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rr_key(g, r), rec);
  fixture_close();
  EXPECT_TRUE(found) << g << "." << r;
  return rec;
}

// A game g with players whose banks are given, all 32 railroads named.
void simple_game(int g, int last, int limit, int goal, std::vector<int> banks, int turns = 0) {
  // The first day is last - 6, which makes a period of seven days: last 7 gives days 1 to 7, last
  // 35 gives 29 to 35. Players are numbered from 1 in the order of banks.
  put_control(g, 7, turns, last, last - 6, limit, goal);
  for (size_t p = 0; p < banks.size(); ++p)
    put_player(g, static_cast<int>(p + 1), "COMPANY " + std::to_string(p + 1), banks[p], 101);
}

// Names railroads 1 to 32 and adds city 101, the home city simple_game gives its players. These
// records belong to no game, so one call serves every game in the root.
void names_and_city() {
  for (int r = 1; r <= 32; ++r) put_rr_name(r, "Line " + std::to_string(r));
  put_city(101, "Boston");
}

// Owns the directory for the length of a scope, so it is removed even when an ASSERT leaves the
// test early. The base map is written at once because the weather part of a turn needs it.
struct root_dir {
  std::string path;
  explicit root_dir(const char* tag) : path(make_root(tag)) { put_base_map(path); }
  ~root_dir() { remove_root(path); }
};

// The turn adds 2 to a treasury, pays out half rounded down and keeps the rest. With 3 the sum is
// 5: dividend 2, kept 3. With 32767 the sum is held at 32767: dividend 16383, kept 16384.
TEST(TurnPayout, TreasuryKeepsHalfOfItsIncome) {
  struct Case {
    int treasury, dividend, kept;
  } cases[] = {{0, 1, 1}, {1, 1, 2}, {3, 2, 3}, {10, 6, 6}, {101, 51, 52}, {32767, 16383, 16384}};
  root_dir root("payout");
  fixture_open(root.path);
  // Game 2 is the newest, so game 1 is an ordinary older game that can be turned by its number.
  put_master(2, 1);
  simple_game(1, 7, 999, 2000, {0});
  int r = 1;
  // Cases become railroads 1 to 6 in order, and the checking loop counts r the same way. Owner 0
  // keeps the dividends out of the player's bank.
  for (const Case& c : cases) put_railroad(1, r++, 0, c.treasury);
  names_and_city();
  fixture_close();
  run_here(root.path, {"1"});
  r = 1;
  for (const Case& c : cases) {
    RAILROADREC rec = railroad_rec(root.path, 1, r++);
    EXPECT_EQ(rec.TREASURY, c.kept) << "treasury " << c.treasury;
    EXPECT_EQ(rec.DIVIDEND, c.dividend) << "treasury " << c.treasury;
    if (c.treasury + 2 <= 32767) {  // a treasury at the top of the range is held there
      EXPECT_EQ(rec.TREASURY, c.treasury + 2 - (c.treasury + 2) / 2);
    }
  }
  // Missing railroads were added: the bank's, treasury 0, no dividend.
  RAILROADREC added = railroad_rec(root.path, 1, 32);
  EXPECT_EQ(added.OWNER, 0);
  EXPECT_EQ(added.TREASURY, 0);
  EXPECT_EQ(added.DIVIDEND, 0);
}

// The order of the two steps shows in player 2's bank: -5 shrinks to -4, then the dividend of 6
// makes 2. With the dividend first it would be 1, with no debt left to shrink.
TEST(TurnPlayers, DebtShrinksThenDividendsArrive) {
  root_dir root("debt");
  fixture_open(root.path);
  put_master(2, 1);
  simple_game(1, 7, 999, 2000, {-5, -5, 0});
  put_railroad(1, 1, 2, 10);  // pays player 2 a dividend of 6
  names_and_city();
  fixture_close();
  run_here(root.path, {"1"});
  const GAMEREC p1 = game_rec(root.path, 1, 1), p2 = game_rec(root.path, 1, 2),
                p3 = game_rec(root.path, 1, 3);
  EXPECT_EQ(player_bank(p1), -4);
  EXPECT_EQ(player_bank(p2), 2);
  EXPECT_EQ(player_bank(p3), 0);
  // put_player stored this flag as true, so false here is the turn's work.
  EXPECT_FALSE(game_rec(root.path, 1, 1).BOUGHTYES);
  std::string news = read_file(root.path + "VEL/DATA/News01.txt");
  // Banks count in units of 100,000, so this line is a bank of -4: the newspaper shows player 2
  // after the debt has shrunk and before the dividend arrives.
  EXPECT_NE(news.find("COMPANY 2                       $    -400,000"), std::string::npos);
}

// A bank must be above the goal to win, not equal to it. The day limit is compared with the end
// day after the turn has added 7: last 7 becomes 14, which reaches limit 14 but not 15, and last
// 10 becomes 17, which passes 14.
TEST(TurnWinner, MoneyGoalDayLimitAndTies) {
  struct Case {
    const char* what;
    int last, limit, goal;
    std::vector<int> banks;
    // 0 means that nobody has won, and then the newspaper must have no winner line.
    int winner;
  } cases[] = {
      {"second above the goal is richer", 7, 999, 2000, {2001, 2500}, 2},
      {"a tie keeps the earlier player", 7, 999, 2000, {2500, 2500}, 1},
      {"the goal itself is not enough", 7, 999, 2000, {2000, 1500}, 0},
      {"the richest of those above the goal", 7, 999, 2000, {3000, 1999, 4000}, 3},
      {"day limit reached: largest bank", 7, 14, 2000, {50, 80, 10}, 2},
      {"day limit reached: tie", 7, 14, 2000, {80, 80}, 1},
      {"day limit passed", 10, 14, 2000, {5, 3}, 1},
      {"day limit reached, no positive bank", 7, 14, 2000, {0, -3}, 0},
      {"day limit not yet reached", 7, 15, 2000, {50, 80}, 0},
  };
  for (const Case& c : cases) {
    root_dir root("winner");
    fixture_open(root.path);
    put_master(2, 1);
    simple_game(1, c.last, c.limit, c.goal, c.banks);
    names_and_city();
    fixture_close();
    run_here(root.path, {"1"});
    GAMEREC g0 = game_rec(root.path, 1, 0);
    EXPECT_EQ(g0.WINNER, c.winner) << c.what;
    std::string news = read_file(root.path + "VEL/DATA/News01.txt");
    size_t at = news.find("Winner : ");
    if (c.winner == 0) {
      EXPECT_EQ(at, std::string::npos) << c.what;
    } else {
      // "Winner : " and "COMPANY 2" are nine characters each, hence 18; the nine before them are
      // the indent, which is checked as well.
      EXPECT_EQ(news.substr(at - 9, 9 + 18), "         Winner : COMPANY " + std::to_string(c.winner))
          << c.what;
    }
  }
}

TEST(TurnWinner, WonGameIsSkippedSilently) {
  root_dir root("won");
  fixture_open(root.path);
  put_master(3, 1);
  // The last argument marks player 2 as the winner, which is what makes the turn pass over this
  // game.
  put_control(1, 7, 4, 35, 28, 999, 2000, 2);
  put_player(1, 1, "A", 10, 101);
  put_player(1, 2, "B", 2500, 101);
  simple_game(2, 7, 999, 2000, {1});
  names_and_city();
  fixture_close();
  write_file(root.path + "VEL/DATA/News01.txt", "last turn's paper\r\n");
  // Taken after the sets are closed and just before the run, so the later comparison covers every
  // indexed Game, RailRoad and Train record, byte for byte.
  std::string before = dump_records(root.path);
  std::string console = run_here(root.path, {"1"});
  EXPECT_EQ(console.find("Running"), std::string::npos);
  EXPECT_EQ(read_file(root.path + "VEL/DATA/News01.txt"), "last turn's paper\r\n");
  EXPECT_EQ(dump_records(root.path), before);
  // No map for game 1 means that the weather step was not reached either. The log check after it
  // counts two heading lines of 81 bytes, line ends included.
  EXPECT_FALSE(std::filesystem::exists(root.path + "VEL/DATA/MAP01.dat"));
  // The log has its heading only.
  EXPECT_EQ(read_file(root.path + "VEL/DATA/VELTURN.log").size(), 2u * 81);
}

// Calls NEWFORSALE directly, with no database. INCOME[r][1] is the owner of railroad r, and 0
// makes it the bank's. With all 32 owned, the list must be empty and all_sold true.
TEST(TurnForSale, BankListFromTheUnownedRailroads) {
  velturn::turn_state ts;
  DAT6BBB list;
  bool all_sold = false;
  for (int r = 1; r <= 32; ++r) ts.INCOME[r][1] = 1;
  velturn::NEWFORSALE(ts, list, all_sold);
  EXPECT_TRUE(all_sold);
  EXPECT_TRUE(list == DAT6BBB{});

  // The owners are cleared out of order, yet the list must come out ascending. The 9 left in place
  // 5 checks that places beyond the three railroads are emptied, not kept from the last list.
  ts.INCOME[30][1] = 0;
  ts.INCOME[4][1] = 0;
  ts.INCOME[17][1] = 0;
  all_sold = false;
  list[5] = 9;
  velturn::NEWFORSALE(ts, list, all_sold);
  EXPECT_FALSE(all_sold);
  DAT6BBB want;
  want[1] = 4;
  want[2] = 17;
  want[3] = 30;
  EXPECT_TRUE(list == want);

  // Seven railroads compete for six places, so one is left out in each round. Which one may vary;
  // the test asks only that all six entries are unowned and different, over 50 rounds from a fixed
  // seed.
  std::set<int> unowned = {2, 3, 5, 8, 13, 21, 31};
  for (int r = 1; r <= 32; ++r) ts.INCOME[r][1] = unowned.count(r) ? 0 : 2;
  rng_seed(3);
  for (int round = 0; round < 50; ++round) {
    velturn::NEWFORSALE(ts, list, all_sold);
    std::set<int> seen;
    for (int i = 1; i <= 6; ++i) {
      EXPECT_TRUE(unowned.count(list[i])) << int(list[i]);
      seen.insert(list[i]);
    }
    EXPECT_EQ(seen.size(), 6u);
  }
}

// Each case compares the whole output, so a skipped game must leave no line at all. "123" turns
// game 12, a number beside /ALL does not turn its game twice, and the switches work in either case
// and in either order.
TEST(TurnCommandLine, WhichGamesAreProcessed) {
  struct Case {
    const char* args;
    std::vector<int> games;
    bool warned = false;  // the line that /A leaves the newest game, which has a player
  } cases[] = {
      {"", {1}},           {"3 12", {3, 12}}, {"123", {12}},    {"X 0 100 -3", {}},
      {"5 3", {3}},  // game 5 has no control record: skipped without a line
      {"/A", {1, 2, 3, 12}, true}, {"/ALL 3", {1, 2, 3, 12}, true},
      {"/A /N", {1, 2, 3, 12, 13}}, {"/n /a", {1, 2, 3, 12, 13}},
      {"/N", {13}},        {"3 /N", {3, 13}}, {"13 /NEWEST", {13}},
  };
  root_dir root("cmdline");
  for (const Case& c : cases) {
    fixture_open(root.path);
    put_master(13, 2);
    fixture_close();
    // All cases share one root. Removing the Game files and writing them anew gives each case
    // games with no turns run, whatever the case before it did.
    std::filesystem::remove(root.path + "VEL/DATA/Game.dat");
    std::filesystem::remove(root.path + "VEL/DATA/Game.IX");
    fixture_open(root.path);
    put_master(13, 2);
    for (int g : {1, 2, 3, 12, 13}) simple_game(g, 7, 999, 2000, {1});
    names_and_city();
    fixture_close();
    std::string out = run_program(root.path, c.args);
    std::string want = "Begin VELTurn v1.11\nFile path =./\n";
    if (c.warned)
      want += "Game 13 is the newest game and still takes players: /A leaves it; add /N to turn "
              "it too.\n";
    for (int g : c.games) {
      char line[64];
      // The number is padded to two places, so game 3 is printed with two spaces before it.
      std::snprintf(line, sizeof line, "Running Railroad Turn for Game %2d\n", g);
      want += line;
    }
    want += "End of Turn Program\n";
    EXPECT_EQ(out, want) << "args '" << c.args << "'";
  }
}

// The root path alone names no game: a cron line that forgot /A says so and fails.
TEST(TurnCommandLine, RootAloneNamesNoGameAndAllNeedsTwoGames) {
  root_dir root("cmdline2");
  fixture_open(root.path);
  put_master(1, 3);
  simple_game(1, 7, 999, 2000, {1});
  names_and_city();
  fixture_close();
  std::string shown = root.path;
  // The program shows the given path in capitals, so the expected text is converted too. toupper
  // needs a value in the range of unsigned char, hence the inner cast.
  for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int status = -1;
  std::string out = run_program(root.path, "/Z" + root.path, &status);
  EXPECT_EQ(out, "Begin VELTurn v1.11\nFile path =" + shown +
                     "\nNo game named: give game numbers or /A.\n");
  // Status 2 sets a command line without games apart from a run that failed, which gives 1. The
  // two checks below show that it stops before a newspaper or a log is made.
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(std::filesystem::exists(root.path + "VEL/DATA/News01.txt"));
  EXPECT_FALSE(std::filesystem::exists(root.path + "VEL/DATA/VELTURN.log"));

  // "/A" while game 1 is the newest: the program says it leaves game 1 and ends before the
  // log is made; with /N beside it game 1 has its turn.
  std::filesystem::remove(root.path + "VEL/DATA/VELTURN.log");
  out = run_program(root.path, "/a", &status);
  EXPECT_EQ(out, "Begin VELTurn v1.11\nFile path =./\nGame 1 is the newest game and still takes "
                 "players: /A leaves it; add /N to turn it too.\n");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(root.path + "VEL/DATA/VELTURN.log"));
  EXPECT_EQ(turns_run(root.path, 1), 0);
  // Two rounds show that /N goes on turning the same newest game: the count is 1 after the first
  // and 2 after the second.
  for (int turn = 1; turn <= 2; ++turn) {
    out = run_program(root.path, "/A /N", &status);
    EXPECT_EQ(out, "Begin VELTurn v1.11\nFile path =./\nRunning Railroad Turn for Game  1\n"
                   "End of Turn Program\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(turns_run(root.path, 1), turn);
  }
}

// The line about the newest game comes only when /A leaves out a game that has players and
// may still have turns; /N turns it from its first player on (a game nobody has joined
// keeps its calendar, which would otherwise run towards the day limit with nobody in it).
TEST(TurnCommandLine, AllSaysSoOnlyOfANewestGameWithPlayers) {
  struct Case {
    const char* what;
    int winner;
    std::vector<int> banks;
    bool warned;
    int turns_with_n;  // game 2's turns after "/A /N"
  } cases[] = {
      {"no player yet", 0, {}, false, 0},
      {"two players", 0, {5, 5}, true, 1},
      {"won", 1, {5}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_dir root("newest");
    fixture_open(root.path);
    put_master(2, static_cast<int>(c.banks.size()) + 1);
    simple_game(1, 7, 999, 2000, {1});
    // Game 2 is put together by hand rather than with simple_game because the case also sets its
    // winner. Its next player in the master record is one more than the number of banks.
    put_control(2, 7, 0, 7, 1, 999, 2000, c.winner);
    for (size_t p = 0; p < c.banks.size(); ++p)
      put_player(2, static_cast<int>(p + 1), "COMPANY", c.banks[p], 101);
    names_and_city();
    fixture_close();
    int status = -1;
    std::string out = run_program(root.path, "/A", &status);
    EXPECT_EQ(out.find("Game 2 is the newest game") != std::string::npos, c.warned) << out;
    EXPECT_NE(out.find("Running Railroad Turn for Game  1\n"), std::string::npos) << out;
    EXPECT_EQ(status, 0);
    // /A alone must leave game 2 unturned in all three cases, warned or not. The second run adds
    // /N, and only the game with players and no winner gets a turn.
    EXPECT_EQ(turns_run(root.path, 2), 0);
    out = run_program(root.path, "/A /N", &status);
    EXPECT_EQ(out.find("newest"), std::string::npos) << out;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(turns_run(root.path, 2), c.turns_with_n) << out;
  }
}

// A script tells failure from success by the exit code, with the reason on standard error.
TEST(TurnExitCode, FailuresAreNonZeroWithTheReason) {
  // damage runs after the sets are closed and before the program starts, so it works on the files
  // as they lie on disk. The first case does nothing and shows that the same database gives status
  // 0 when intact.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    int status;
    const char* reason;
  } cases[] = {
      {"a sound turn", [](const std::string&) {}, 0, "End of Turn Program"},
      {"no database directory",
       [](const std::string& r) { std::filesystem::remove_all(r + "VEL"); }, 1,
       "Runtime error 2: ./VEL/DATA/VELTURN.log: No such file or directory; a directory on the path is missing"},
      {"a damaged game index",
       [](const std::string& r) {
         // Only the bytes from 1083 on are overwritten. The start of the index stays readable, and
         // the error has to name record 1.
         std::string b = read_file(r + "VEL/DATA/Game.IX");
         for (size_t i = 1083; i < b.size(); ++i) b[i] = '\xab';
         write_file(r + "VEL/DATA/Game.IX", b);
       },
       1, "Game.IX, record 1"},
      {"an empty data file",
       [](const std::string& r) { write_file(r + "VEL/DATA/Market.dat", ""); }, 1,
       "Market.dat is empty: run velutil --repair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_dir root("exitcode");
    fixture_open(root.path);
    put_master(2, 1);
    simple_game(1, 7, 999, 2000, {1});
    names_and_city();
    fixture_close();
    c.damage(root.path);
    int status = -1;
    std::string out = run_program(root.path, "1", &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
  }
}

// A railroad index lost in a crash would make every railroad the bank's: the game is not
// run, the other games are, and the run fails.
TEST(TurnRailroadIndex, LostIndexRefusesTheGameNamingTheFile) {
  root_dir root("rrindex");
  fixture_open(root.path);
  put_master(3, 1);
  simple_game(1, 7, 999, 2000, {1});
  simple_game(2, 7, 999, 2000, {1});
  // Both games get a railroad, so after the deletion the index still has game 2's entry. The check
  // therefore has to look at each game's railroads, not at whether the index is empty.
  put_railroad(1, 5, 1, 40);
  put_railroad(2, 7, 1, 40);
  names_and_city();
  fixture_close();
  // Game 1's railroad loses its entry (as a kill before the index was written leaves it).
  fixture_open(root.path);
  TAKEYSTR k = rr_key(1, 5);
  int32_t recno = 0;
  // Removes the index entry only; the record stays in the data file. KS.OK is the result of the
  // index call, and the test stops there if the entry was not removed.
  DELETEKEY(GDB.RAILROADINDEX, recno, k);
  ASSERT_TRUE(KS.OK);
  fixture_close();
  // Taken after the entry is gone, so a difference in the last check comes from the run alone.
  // Game 1's turn count is still 0 by then, which leaves game 2 as the source.
  std::string before = dump_records(root.path);
  int status = -1;
  std::string out = run_program(root.path, "1 2", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Game 1 not run: "), std::string::npos) << out;
  EXPECT_NE(out.find("RailRoad.IX lists none of its railroads"), std::string::npos) << out;
  EXPECT_NE(out.find("velutil --repair"), std::string::npos) << out;
  EXPECT_EQ(out.find("Running Railroad Turn for Game  1"), std::string::npos) << out;
  EXPECT_NE(out.find("Running Railroad Turn for Game  2"), std::string::npos) << out;
  EXPECT_EQ(turns_run(root.path, 1), 0) << "game 1's turn ran";
  EXPECT_NE(before, dump_records(root.path)) << "game 2's turn did not run";
}

// The log has two heading lines and two lines per game turned, each 79 characters and a line end:
// (2 + 4) * 81 = 486 bytes. Game 3 has no control record and adds nothing.
TEST(TurnLogFile, OneBlockPerGame) {
  root_dir root("log");
  fixture_open(root.path);
  put_master(5, 1);
  simple_game(2, 21, 999, 2000, {1});
  simple_game(4, 140, 999, 2000, {1});
  names_and_city();
  fixture_close();
  run_here(root.path, {"2", "3", "4"});
  std::string log = read_file(root.path + "VEL/DATA/VELTURN.log");
  ASSERT_EQ(log.size(), (2u + 2 * 2) * 81);
  std::string blank(79, ' ');
  // The text up to the end day is 29 characters, and 50 spaces fill it to 79. The end day logged
  // is the one before the turn moves it on: 21, not 28.
  EXPECT_EQ(log.substr(2 * 81), blank + "\r\n" + "    Game No: 2    End Day: 21" +
                                    std::string(50, ' ') + "\r\n" + blank + "\r\n" +
                                    "    Game No: 4    End Day:140" + std::string(50, ' ') +
                                    "\r\n");
}

TEST(TurnCalendar, TurnAdvancesAndTheWeatherFollowsTheSeason) {
  root_dir root("season");
  fixture_open(root.path);
  put_master(2, 1);
  // Days 29 to 35 with 13 turns run. The turn makes the old end day the new first day, 35, and
  // adds 7 for the new end day, 42.
  simple_game(1, 35, 999, 2000, {1}, 13);  // the 14th turn: season 6, snow
  // The train stands at day 20, time 700, well behind the calendar. The turn must bring it to day
  // 35, time 0, the game's new first day.
  put_train(1, 1, 1, 1, 20, 700, 0);
  names_and_city();
  fixture_close();
  run_here(root.path, {"1"});
  GAMEREC g0 = game_rec(root.path, 1, 0);
  EXPECT_EQ(game_end_day(g0), 42);
  EXPECT_EQ(game_first_day(g0), 35);
  EXPECT_EQ(game_turns_run(g0), 14) << "the season's reduction stays out of the record";
  std::string news = read_file(root.path + "VEL/DATA/News01.txt");
  // The newspaper covers the period just ended, so it shows day 35 although the record already
  // says 42.
  EXPECT_NE(news.find("Days To:35 "), std::string::npos);
  EXPECT_NE(news.find("Heavy snow fall over most of Northern US and Canada."), std::string::npos);
  STRARRAY base, map;
  READMAP(base, base_map_name(root.path));
  READMAP(map, game_map_name(root.path, 1));
  int snowed = 0;
  for (int i = 1; i <= MAPROWS; ++i)
    for (int j = 1; j <= MAPCOLS; ++j) {
      // Weather is added in the ten-thousands place and the terrain stays below it: 345 under snow
      // is 10345, where % 10000 gives back 345 and / 10000 gives 1 for snow.
      EXPECT_EQ(map[i][j] % 10000, base[i][j]);
      snowed += map[i][j] / 10000 == 1;
    }
  EXPECT_GT(snowed, 0);
  // The web page draws the map as this turn's weather left it: the snow in its colour.
  const std::string html = read_file(root.path + "VEL/SCORES01.html");
  EXPECT_NE(html.find("#e6eef7"), std::string::npos) << "the snow of this turn on the web map";
  fixture_open(root.path);
  TRAINREC tr;
  int32_t recno;
  const bool found = GETTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, 1, 1, 1, tr, recno);
  fixture_close();
  ASSERT_TRUE(found);
  EXPECT_EQ(train_day(tr), 35);
  EXPECT_EQ(train_clock(tr), 0);
}

// A run that stops on a file error in the middle of a game's turn (here: no base map for the
// weather) keeps last turn's newspaper and leaves no half-made newspaper in the data folder.
TEST(TurnNewsFile, StopInTheTurnLeavesNoPartialNewspaper) {
  // Uses make_root directly because root_dir would write the base map, and the stop depends on
  // there being none. The directory is therefore removed by hand at the end.
  std::string root = make_root("stop");
  fixture_open(root);
  put_master(2, 1);
  simple_game(1, 7, 999, 2000, {1});
  names_and_city();
  fixture_close();
  write_file(root + "VEL/DATA/News01.txt", "last turn's paper\r\n");
  std::string out = run_program(root, "1");
  EXPECT_NE(out.find("Runtime error 2: "), std::string::npos) << out;
  EXPECT_EQ(out.find("End of Turn Program"), std::string::npos) << out;
  EXPECT_EQ(read_file(root + "VEL/DATA/News01.txt"), "last turn's paper\r\n");
  for (const auto& e : std::filesystem::directory_iterator(root + "VEL/DATA")) {
    std::string name = e.path().filename().string();
    // rfind with position 0 matches only at the start of the name, so a file beginning with "News"
    // other than News01.txt counts as a leftover.
    EXPECT_TRUE(name.rfind("News", 0) != 0 || name == "News01.txt") << name << " left behind";
  }
  remove_root(root);
}

// VELTURN waits for the database lock that another process holds, and finishes once it is
// released.
TEST(TurnLock, TurnWaitsForTheDatabaseLock) {
  root_dir root("lock");
  fixture_open(root.path);
  put_master(2, 1);
  simple_game(1, 7, 999, 2000, {1});
  names_and_city();
  fixture_close();
  gamedb_init(vel_program::VELTURN, root.path);
  lock_layer_on(root.path.c_str());
  // The lock is taken before the fork, so the child can't reach the database first. lock_layer_on
  // comes before it, with the same root that the child is given.
  DV_BEGIN_CRITICAL();
  pid_t pid = fork();
  if (pid == 0) {
    std::string bin = std::string(std::getenv("VEL_BIN_DIR")) + "/velturn";
    std::string z = "/Z" + root.path;
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    // execl returns only on failure, and then _exit ends the child without running the test
    // program's exit handlers or flushing its copied buffers. The cast is needed because a
    // variadic call must end in a null of pointer type.
    execl(bin.c_str(), "velturn", z.c_str(), "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running. The 400 ms before it are
  // ample for a turn that did not wait to finish and be noticed.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "VELTURN ran while the lock was held";
  EXPECT_FALSE(std::filesystem::exists(root.path + "VEL/DATA/News01.txt"));
  DV_END_CRITICAL();
  lock_layer_off();
  // This wait blocks, so it must come after the lock is released; otherwise both processes would
  // wait for each other.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::exists(root.path + "VEL/DATA/News01.txt"));
  EXPECT_EQ(turns_run(root.path, 1), 1);
}

}  // namespace
