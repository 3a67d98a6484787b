// The standings files: ranking, the plain table, the coloured table, and a turn that writes
// both for its game (and none for a game it skips).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "turn/database.h"
#include "platform/cp437.h"
#include "tests/turn/turn_fixture.h"
#include "turn/standings.h"
#include "turn/turn.h"

namespace {

// Splits a standings text at CR LF. A last line without CR LF fails the test and is left out of
// the result. Widths are not checked here.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF";
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The .ANS text as a terminal shows it: colour sequences removed, CP437 as UTF-8.
std::string visible(const std::string& ans) {
  std::string plain;
  for (size_t i = 0; i < ans.size(); ++i) {
    if (ans[i] == '\x1b') {
      EXPECT_EQ(ans[i + 1], '[');
      size_t end = ans.find('m', i);
      EXPECT_NE(end, std::string::npos);
      // The first character after the bracket that is neither a digit nor a semicolon has to be
      // the closing m, so a cursor movement or screen clear would fail.
      EXPECT_EQ(ans.find_first_not_of("0123456789;", i + 2), end) << "only colour sequences";
      // The loop's own increment then steps past the m.
      i = end;
      continue;
    }
    plain += ans[i];
  }
  return utf8_from_cp437(plain);
}

standings_table three_players() {
  standings_table t;
  t.game = 3;
  t.turn = 5;
  t.day = 35;
  t.goal = 2000;
  t.rows = {{1, "ALPHA RAILWAYS", "JOHN DOE", 150, 2, 1, ""},
            {2, "BETA LINES", "MARY ROE", 420, 4, 3, ""},
            {3, "GAMMA & SONS", "AL SMITH", 150, 0, 1, ""}};
  return t;
}

TEST(Standings, RankedByBankThenPlayerNumber) {
  std::vector<standing> r = standings_ranked(three_players().rows);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].player, 2);
  EXPECT_EQ(r[1].player, 1);  // 150 like player 3: the lower number first
  EXPECT_EQ(r[2].player, 3);
}

// The winner is given as a player number, not a rank: player 2 is BETA LINES, who also happens to
// rank first. The name columns are as wide as their longest entry, and money is in units of
// 100,000, so 420 reads $42,000,000.
TEST(Standings, PlainTable) {
  standings_table t = three_players();
  t.winner = 2;
  std::vector<std::string> l = lines_of(standings_text(t));
  std::vector<std::string> want = {
      "Ironvale - Game 3 standings after turn 5, day 35",
      "Money goal $200,000,000",
      "",
      "Rank  Company         Player            Bank Railroads Trains",
      std::string(79, '-'),
      "   1  BETA LINES      MARY ROE   $42,000,000         4      3",
      "   2  ALPHA RAILWAYS  JOHN DOE   $15,000,000         2      1",
      "   3  GAMMA & SONS    AL SMITH   $15,000,000         0      1",
      std::string(79, '-'),
      "Winner: BETA LINES (MARY ROE)",
  };
  EXPECT_EQ(l, want);
}

TEST(Standings, MoneyAndLongNames) {
  standings_table t;
  t.game = 12;
  t.rows = {{1, std::string(30, 'C'), std::string(30, 'P'), -32768, 32, 9, ""},
            {2, "SHORT", std::string(25, 'Q'), 0, 0, 0, ""},
            {3, "DEBTOR", "X", -4, 0, 0, ""},
            {4, "DEEPER", "Y", -99, 0, 0, ""}};
  std::string text = standings_text(t);
  for (const std::string& line : lines_of(text)) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_NE(text.find("$-3276,800,000        32      9"), std::string::npos) << text;
  EXPECT_NE(text.find("$-9,900,000         0      0"), std::string::npos) << text;
  EXPECT_NE(text.find("$0         0      0"), std::string::npos) << text;
  EXPECT_NE(text.find("$-400,000"), std::string::npos) << text;
  // Both names gave way to fit the line (the widest bank took a column more); nobody is
  // listed as the winner.
  EXPECT_NE(text.find(std::string(20, 'C') + "  " + std::string(19, 'P') + " "), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Winner"), std::string::npos);
  EXPECT_NE(standings_ans_name("/R/", 12).find("VEL\\SCORES12.ANS"), std::string::npos);
  EXPECT_EQ(standings_asc_name("/R/", 7), "/R/VEL\\SCORES07.ASC");
}

TEST(Standings, ColouredTableShowsTheSameRows) {
  standings_table t = three_players();
  t.winner = 2;
  std::string ans = standings_ansi(t);
  // The text ends by resetting the colours, so the reader's terminal is not left in the last one
  // used. This comes after the final CR LF, and once it is removed no unfinished line remains for
  // lines_of.
  EXPECT_EQ(ans.substr(ans.size() - 4), "\x1b[0m");
  std::vector<std::string> shown = lines_of(visible(ans));
  ASSERT_GE(shown.size(), 3u);
  // Two corners and 77 bars make a frame 79 columns wide.
  EXPECT_EQ(shown[0], "╔" + [] { std::string s; for (int i = 0; i < 77; ++i) s += "═"; return s; }() + "╗");
  EXPECT_NE(shown[1].find("Ironvale - Game 3 standings after turn 5, day 35"), std::string::npos);
  // Every table row of the plain file is a row of the coloured one.
  std::vector<std::string> plain = lines_of(standings_text(t));
  // Starts at the column heading, past the title, the goal and the empty line. Dashed rules are
  // skipped since the coloured table need not repeat them.
  for (size_t i = 3; i < plain.size(); ++i) {
    if (plain[i][0] == '-') continue;
    bool seen = false;
    for (const std::string& s : shown) {
      std::string trimmed = s.substr(0, s.find_last_not_of(' ') + 1);
      // The coloured row may be set in by one blank.
      if (trimmed == plain[i] || trimmed == " " + plain[i]) seen = true;
    }
    EXPECT_TRUE(seen) << plain[i];
  }
  // The winner's company is light green (bright, green) and the leader's rank yellow.
  EXPECT_NE(ans.find("\x1b[32m" "BETA LINES"), std::string::npos) << ans;
}

// Two games: game 1 runs, game 2 is already won and keeps its old standings.
// A map of open land with one railroad of two pieces owned by player 2, one of the bank's,
// a city and a train of player 1.
standings_map small_map() {
  standings_map m;
  for (int r = 1; r <= MAPROWS; ++r)
    for (int c = 1; c <= MAPCOLS; ++c) m.cells[r][c] = c <= 10 ? 0 : 100;  // water, then land
  m.owner[5] = 2;
  m.track = {{20, 4, 196, 5}, {21, 4, 196, 5}, {30, 9, 179, 7}};
  m.cities = {{25, 6, "ST. LOUIS & <EAST>"}};
  m.trains = {{20, 4, 1}};
  m.date = "2027-01-02 17:40";
  return m;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Standings, WebPageHoldsTableAndMap) {
  standings_table t = three_players();
  t.winner = 2;
  std::string html = standings_html(t, small_map());
  // Every company once in the table, ranked, escaped; the winner named.
  EXPECT_LT(html.find("BETA LINES"), html.find("ALPHA RAILWAYS"));
  EXPECT_LT(html.find("ALPHA RAILWAYS"), html.find("GAMMA &amp; SONS"));
  EXPECT_EQ(html.find("GAMMA & SONS"), std::string::npos);
  EXPECT_NE(html.find("$42,000,000"), std::string::npos);
  EXPECT_NE(html.find("Winner: BETA LINES (MARY ROE)"), std::string::npos);
  EXPECT_NE(html.find("after turn 5, day 35"), std::string::npos);
  EXPECT_NE(html.find("2027-01-02 17:40"), std::string::npos);
  EXPECT_NE(html.find("ST. LOUIS &amp; &lt;EAST&gt;"), std::string::npos);
  // No column of systems on a single BBS.
  EXPECT_EQ(html.find("<th>System</th>"), std::string::npos);
  // Self-contained: no scripts, no outside resources (the SVG namespace is a name only).
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("src="), std::string::npos);
  EXPECT_EQ(html.find("href"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);
  EXPECT_EQ(count_of(html, "http"), 1u);
  EXPECT_NE(html.find("name=\"viewport\""), std::string::npos);
  // Player 2's railroad in player 2's colour (9: #5555ff), both pieces, west and east arms;
  // the bank's in grey; player 1's train in red (12).
  EXPECT_NE(html.find("<path stroke=\"#5555ff\" d=\"M195 35h-5M195 35h5M205 35h-5M205 35h5\"/>"),
            std::string::npos) << html;
  EXPECT_NE(html.find("<path stroke=\"#8a8a8a\" d=\"M295 85v-5M295 85v5\"/>"), std::string::npos);
  EXPECT_NE(html.find("<rect x=\"191\" y=\"31\" width=\"8\" height=\"8\" fill=\"#ff5555\">"),
            std::string::npos);
  // Terrain as runs: each half-row of water then land is two rectangles.
  EXPECT_EQ(count_of(html, "fill=\"#1f3f9a\"/>"), 2u * MAPROWS);
}

TEST(Standings, HubPlayersShowTheirSystem) {
  standings_table t = three_players();
  t.rows[0].system = "ABC";
  t.rows[1].system = "XY";
  std::string html = standings_html(t, small_map());
  EXPECT_NE(html.find("<th>System</th>"), std::string::npos);
  EXPECT_NE(html.find("<td>ABC</td><td>JOHN DOE</td>"), std::string::npos);
  EXPECT_NE(html.find("<td></td><td>AL SMITH</td>"), std::string::npos);
  std::vector<std::string> l = lines_of(standings_text(t));
  EXPECT_EQ(l[5].substr(0, 36), "   1  BETA LINES      [XY] MARY ROE ");
  EXPECT_NE(l[6].find("[ABC] JOHN DOE"), std::string::npos);
  EXPECT_NE(visible(standings_ansi(t)).find("[XY] MARY ROE"), std::string::npos);
}

TEST(Standings, WrittenByTheTurnOfEachGame) {
  std::string root = make_root("standings");
  fixture_open(root);
  put_master(3, 1);
  put_control(1, 7, 0, 7, 1, 999, 2000);
  put_player(1, 1, "ALPHA RAILWAYS", -5, 101, "ANN LEE");
  put_player(1, 2, "BETA LINES", 300, 101, "BOB KAY");
  put_railroad(1, 1, 1, 0);   // dividend 1 to ALPHA
  put_railroad(1, 2, 2, 10);  // dividend 6 to BETA
  put_railroad(1, 3, 2, 0);   // dividend 1 to BETA
  put_train(1, 1, 1, 1, 3, 0, 0);
  put_train(1, 2, 1, 2, 3, 0, 0);
  put_train(1, 2, 2, 3, 3, 0, 0);
  put_control(2, 7, 3, 28, 21, 999, 2000, 1);
  put_player(2, 1, "WON CO", 2500, 101);
  for (int r = 1; r <= 32; ++r) put_rr_name(r, "Line " + std::to_string(r));
  fixture_close();
  put_base_map(root);
  write_file(root + "VEL/SCORES02.ASC", "old\r\n");

  setenv("VEL_SEED", "9", 1);
  velturn::turn_state ts;
  ts.CONSOLE = std::tmpfile();
  velturn::velturn_main(ts, {"/Z" + root, "1", "2"});
  std::fclose(ts.CONSOLE);
  store_reset();

  std::vector<std::string> l = lines_of(read_file(root + "VEL/SCORES01.ASC"));
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[0], "Ironvale - Game 1 standings after turn 1, day 7");
  EXPECT_EQ(l[5], "   1  BETA LINES      BOB KAY   $30,700,000         2      2");
  EXPECT_EQ(l[6], "   2  ALPHA RAILWAYS  ANN LEE     $-300,000         1      1");
  std::string ans = read_file(root + "VEL/SCORES01.ANS");
  EXPECT_NE(visible(ans).find("BETA LINES"), std::string::npos);
  EXPECT_EQ(read_file(root + "VEL/SCORES02.ASC"), "old\r\n");
  EXPECT_FALSE(std::filesystem::exists(root + "VEL/SCORES02.ANS"));
  EXPECT_FALSE(std::filesystem::exists(root + "VEL/SCORES02.html"));
  std::string html = read_file(root + "VEL/SCORES01.html");
  EXPECT_LT(html.find("BETA LINES"), html.find("ALPHA RAILWAYS"));
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_EQ(count_of(html, "train</title>"), 3u);  // the three trains
  for (const auto& e : std::filesystem::directory_iterator(root + "VEL"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  remove_root(root);
}

// A hub's players: the newspaper names each company with its system, the standings each
// player; a single BBS's company as before.
TEST(Standings, HubPlayersInTheNewspaperAndTheStandings) {
  std::string root = make_root("hubnews");
  fixture_open(root);
  put_master(2, 3);
  put_control(1, 7, 0, 7, 1, 999, 2000);
  put_player(1, 1, "ALPHA RAILWAYS", 100, 101, "ANN ARBOR", "ABC");
  put_player(1, 2, "BETA LINES", 300, 101, "ANN ARBOR", "XYZ");
  put_player(1, 3, "GAMMA & SONS", 50, 101, "AL SMITH");
  for (int r = 1; r <= 32; ++r) put_rr_name(r, "Line " + std::to_string(r));
  fixture_close();
  put_base_map(root);
  setenv("VEL_SEED", "9", 1);
  velturn::turn_state ts;
  ts.CONSOLE = std::tmpfile();
  velturn::velturn_main(ts, {"/Z" + root, "1"});
  std::fclose(ts.CONSOLE);
  store_reset();

  const std::string news = read_file(root + "VEL/DATA/News01.txt");
  EXPECT_NE(news.find("ALPHA RAILWAYS [ABC]"), std::string::npos) << news;
  EXPECT_NE(news.find("BETA LINES [XYZ]"), std::string::npos);
  EXPECT_EQ(news.find("GAMMA & SONS ["), std::string::npos);
  std::vector<std::string> l = lines_of(read_file(root + "VEL/SCORES01.ASC"));
  EXPECT_NE(l[5].find("BETA LINES      [XYZ] ANN ARBOR"), std::string::npos) << l[5];
  EXPECT_NE(l[6].find("ALPHA RAILWAYS  [ABC] ANN ARBOR"), std::string::npos) << l[6];
  remove_root(root);
}

}  // namespace
