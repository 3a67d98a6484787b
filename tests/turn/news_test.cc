// The newspaper's and the log's line formats.
#include <gtest/gtest.h>

#include <vector>

#include "turn/news.h"

namespace {

// Resizing works both ways: short text gains trailing spaces and longer text is cut. The
// comparisons with blank_line() below hold only while NEWSWIDTH is 79.
std::string padded(std::string s) {
  s.resize(NEWSWIDTH, ' ');
  return s;
}

// Amounts are in units of $100,000, so 15 shows as 1,500,000. The text is right-aligned to 11
// characters but not cut when it needs more: -4 and 12345 each take 12, and -32768 takes 13.
TEST(TurnShow100k, MoneyTexts) {
  struct Case {
    int amount;
    const char* text;
  } cases[] = {
      {0, "          0"},        {5, "    500,000"},      {-4, "    -400,000"},
      {9, "    900,000"},        {10, "  1,000,000"},     {15, "  1,500,000"},
      {2000, "200,000,000"},     {12345, "1234,500,000"},
      // from -$1,000,000 down the minus stands once, before the millions, as on the screens
      {-10, " -1,000,000"},      {-99, " -9,900,000"},    {-250, "-25,000,000"},
      {-32768, "-3276,800,000"},
  };
  for (const Case& c : cases) EXPECT_EQ(SHOW100K(c.amount), c.text) << c.amount;
}

// Columns count from 1, and the line keeps its width of 79 whatever is inserted.
TEST(TurnInsertAt, PushesTextRightAndCutsAt79) {
  std::string line = blank_line();
  insert_at(line, 1, "ABC");
  EXPECT_EQ(line, padded("ABC"));
  insert_at(line, 2, "xy");  // pushes "BC" right
  EXPECT_EQ(line, padded("AxyBC"));
  // Column 78 is index 77, so only two of the five characters fit before the end of the line.
  insert_at(line, 78, "12345");
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.substr(77), "12");
  std::string past = blank_line();
  // A column beyond the line's end must leave the line as it was, not lengthen it.
  insert_at(past, 81, "gone");
  EXPECT_EQ(past, blank_line());
}

TEST(TurnHeadline, FirstPageAndLaterPage) {
  NEWSPAPER paper;
  // The call updates the paper's own PAGE and LINE through its last two arguments. LINE becomes 5,
  // the number of lines a first heading writes.
  HEADLINE(paper, 7, 3, paper.PAGE, paper.LINE);
  EXPECT_EQ(paper.PAGE, 1);
  EXPECT_EQ(paper.LINE, 5);
  std::string dash(79, '-');
  // The gap after the day count shrinks as the number grows: 9 + 20 and, for 143 below, 11 + 18
  // characters both make 29, so the paper's name stays at column 30. The page mark then starts at
  // index 73, where later tests look for it.
  std::string title = padded(std::string("Days To:7") + std::string(20, ' ') +
                             "The Railroad Gazette" + std::string(8, ' ') + "Game No.: 3" +
                             std::string(5, ' ') + "page:1");
  std::string columns = padded(std::string(4, ' ') + "Railroad Company" + std::string(16, ' ') +
                               "Bank" + std::string(10, ' ') + "Treasury" + std::string(7, ' ') +
                               "Dividends Paid");
  EXPECT_EQ(paper.text, dash + "\r\n" + title + "\r\n" + dash + "\r\n" + columns + "\r\n" +
                            dash + "\r\n");

  paper.text.clear();
  // PAGE is still 1 from the first call, so the next heading is page 2. Starting from 23 shows
  // that LINE is set to 5 afresh, not added to.
  paper.LINE = 23;
  HEADLINE(paper, 143, 12, paper.PAGE, paper.LINE);
  EXPECT_EQ(paper.PAGE, 2);
  EXPECT_EQ(paper.LINE, 5);
  std::string blank(79, ' ');
  std::string eq(79, '=');
  std::string title2 = padded(std::string("Days To:143") + std::string(18, ' ') +
                              "The Railroad Gazette" + std::string(8, ' ') + "Game No.:12" +
                              std::string(5, ' ') + "page:2");
  // Seven lines are written but LINE ends at 5, because the two blank lines before the '=' rule
  // are not counted on the new page.
  EXPECT_EQ(paper.text, blank + "\r\n" + blank + "\r\n" + eq + "\r\n" + title2 + "\r\n" + dash +
                            "\r\n" + columns + "\r\n" + dash + "\r\n");
}

TEST(TurnLogFile, HeadingAndGameLines) {
  std::tm now{};
  // std::tm counts years from 1900 and months from 0.
  now.tm_year = 2026 - 1900;
  now.tm_mon = 2;  // March
  now.tm_mday = 5;
  now.tm_hour = 9;
  now.tm_min = 4;
  std::string date, time;
  LOGDATE(date, now);
  LOGTIME(time, now);
  // The date has no padding, while the time pads the hour with a space and the minute with a zero.
  EXPECT_EQ(date, "3-5-2026");
  EXPECT_EQ(time, " 9:04");
  std::string heading = log_heading(now);
  std::string first = padded("Date:3-5-2026" + std::string(13, ' ') + "Ironvale Turn Log" +
                             std::string(27, ' ') + "ver:1.11");
  // Each heading line takes 81 bytes with its CR LF, which is why the golden run finds "Time:" at
  // offset 81 of the log.
  EXPECT_EQ(heading, first + "\r\n" + padded("Time: 9:04") + "\r\n");
  EXPECT_EQ(log_game(3, 7),
            std::string(79, ' ') + "\r\n" + padded("    Game No: 3    End Day:  7") + "\r\n");
  now.tm_hour = 23;
  now.tm_min = 59;
  LOGTIME(time, now);
  EXPECT_EQ(time, "23:59");
}

// Splits a newspaper into its lines, checking every one is 79 characters and ends in CR LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos);
    // EXPECT_NE does not stop the function. Without this break, at would wrap from npos + 2 to 1
    // and the loop would never end.
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    EXPECT_EQ(out.back().size(), 79u) << out.back();
    at = end + 2;
  }
  return out;
}

// For an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
// empty.
std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

TEST(TurnNewsCompany, SixteenRailroadsBreakThePageAfterTheLast) {
  NEWSPAPER paper;
  HEADLINE(paper, 7, 1, paper.PAGE, paper.LINE);
  // Only the text is dropped; LINE stays 5. The company and headquarters lines bring it to 7 and
  // sixteen railroads to 23, which starts a new page.
  paper.text.clear();
  std::vector<news_railroad> rails;
  // The fields are number, name, treasury and dividend: railroad 1 holds 3, shown as $300,000, and
  // pays 1, shown as $100,000.
  for (int r = 1; r <= 16; ++r) rails.push_back({r, "Line " + std::to_string(r), 3 * r, r});
  std::string hq = "Chicago";
  news_company(paper, 7, 1, "ACME HOLDINGS", 200, &hq, rails.data(), 16);
  std::vector<std::string> l = lines_of(paper.text);
  ASSERT_EQ(l.size(), 1u + 1 + 16 + 7 + 1);
  EXPECT_EQ(trimmed(l[0]), "ACME HOLDINGS" + std::string(19, ' ') + "$ 20,000,000");
  EXPECT_EQ(trimmed(l[1]), "Corporate HQ : Chicago");
  EXPECT_EQ(trimmed(l[2]), "    Line 1" + std::string(37, ' ') + "$    300,000" +
                               std::string(8, ' ') + "$    100,000");
  EXPECT_EQ(trimmed(l[17]).substr(0, 11), "    Line 16");
  EXPECT_EQ(l[18], std::string(79, ' '));  // the second page's heading follows at once
  EXPECT_EQ(l[19], std::string(79, ' '));
  EXPECT_EQ(l[20], std::string(79, '='));
  EXPECT_EQ(l[21].substr(73), "page:2");
  EXPECT_EQ(l[25], std::string(79, '='));  // then the block's closing line
  EXPECT_EQ(paper.PAGE, 2);
  // The new heading leaves LINE at 5 and the closing rule makes it 6.
  EXPECT_EQ(paper.LINE, 6);
}

TEST(TurnNewsCompany, NoRailroadsAndNoHeadquarters) {
  NEWSPAPER paper;
  paper.LINE = 5;
  // A null headquarters pointer leaves out that line altogether, so only the company line and the
  // closing rule remain and LINE goes from 5 to 7.
  news_company(paper, 7, 1, "LONE CO", -4, nullptr, nullptr, 0);
  std::vector<std::string> l = lines_of(paper.text);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(trimmed(l[0]), "LONE CO" + std::string(25, ' ') + "$    -400,000");
  EXPECT_EQ(l[1], std::string(79, '='));
  EXPECT_EQ(paper.LINE, 7);
}

TEST(TurnNewsBankRailroads, PageBreakUnlessTheLastRailroad) {
  NEWSPAPER paper;
  paper.PAGE = 1;
  // The block's leading blank line is not counted in LINE; otherwise A would already reach 23 and
  // the heading would come before B.
  paper.LINE = 21;
  news_railroad rails[] = {{30, "A", 1, 1}, {31, "B", 1, 1}, {32, "C", 1, 1}};
  news_bank_railroads(paper, 9, 2, rails, 3);
  std::vector<std::string> l = lines_of(paper.text);
  // blank, A (LINE 22), B (LINE 23: heading of 7 lines), C (LINE 6)
  ASSERT_EQ(l.size(), 1u + 2 + 7 + 1);
  EXPECT_EQ(trimmed(l[2]).substr(0, 5), "    B");
  EXPECT_EQ(l[6].substr(73), "page:2");
  EXPECT_EQ(trimmed(l[10]).substr(0, 5), "    C");

  paper = NEWSPAPER{};
  paper.PAGE = 1;
  // Railroad 32 brings LINE to 23, the value that gave B its heading above, yet only the blank
  // line and the railroad are written.
  paper.LINE = 22;
  news_railroad last[] = {{32, "C", 1, 1}};
  news_bank_railroads(paper, 9, 2, last, 1);
  EXPECT_EQ(lines_of(paper.text).size(), 2u) << "railroad 32 is never followed by a heading";
  EXPECT_EQ(paper.PAGE, 1);
}

TEST(TurnNewsRollingStock, SixLinesAlways) {
  NEWSPAPER paper;
  // An empty name still gets its row, with the counts in the same columns, so the table's height
  // does not depend on how many players there are.
  std::string names[6] = {"ALPHA", "", "GAMMA", "", "", ""};
  int counts[6][3] = {{2, 1, 0}, {0, 0, 0}, {0, 3, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  news_rolling_stock(paper, names, counts);
  std::vector<std::string> l = lines_of(paper.text);
  ASSERT_EQ(l.size(), 6u + 6 + 1);
  EXPECT_EQ(trimmed(l[2]), std::string(33, ' ') + "Rolling Stock");
  EXPECT_EQ(trimmed(l[4]), "Railroad Company" + std::string(18, ' ') + "Freights" +
                               std::string(7, ' ') + "Expresses" + std::string(6, ' ') +
                               "Super Expresses");
  EXPECT_EQ(trimmed(l[6]), "ALPHA" + std::string(32, ' ') + "2" + std::string(15, ' ') + "1" +
                               std::string(14, ' ') + "0");
  EXPECT_EQ(trimmed(l[7]), std::string(37, ' ') + "0" + std::string(15, ' ') + "0" +
                               std::string(14, ' ') + "0");
  EXPECT_EQ(l[12], std::string(79, '-'));
}

TEST(TurnNewsSales, EntriesAndTheLineWrap) {
  std::string names[6] = {"ALPHA", "BETA RAIL", "", "", "", ""};
  NEWSPAPER paper;
  news_sales(paper, names, nullptr, 0);
  std::vector<std::string> l = lines_of(paper.text);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(trimmed(l[0]), "New York Stock Exchange - Railroads Sold:");
  EXPECT_EQ(trimmed(l[1]), "No railroads were sold this turn.");

  news_sale sale;
  // The seller is a player number counted from 1, while bid is indexed from 0: seller 1 is
  // names[0], and bid[1] belongs to names[1], the buyer.
  sale.seller = 1;
  sale.railroad = "Reading Lines";
  sale.bid[1] = 150;
  // The news functions append to paper.text, so a fresh paper is needed to see this block alone.
  paper = NEWSPAPER{};
  news_sales(paper, names, &sale, 1);
  l = lines_of(paper.text);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(trimmed(l[1]), "ALPHA sold Reading Lines to BETA RAIL for $ 15,000,000");
  EXPECT_EQ(paper.LINE, 8);

  // A long seller and railroad name pass column 60 after "to": the buyer goes on a fresh
  // line at column 4, and "for $" follows its name.
  std::string longnames[6] = {"THE GREAT NORTHERN HOLDING CO", "BETA", "", "", "", ""};
  // Seller and bid carry over from the case above. The names now make 29 + 6 + 33 + 3 = 71
  // characters up to "to", against 27 before.
  sale.railroad = "Atchison Topeka and Santa Fe Rlwy";
  paper = NEWSPAPER{};
  news_sales(paper, longnames, &sale, 1);
  l = lines_of(paper.text);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(trimmed(l[1]), "THE GREAT NORTHERN HOLDING CO sold Atchison Topeka and Santa Fe Rlwy to");
  EXPECT_EQ(trimmed(l[2]), "   BETA for $ 15,000,000");
}

TEST(TurnNewsForecastAndWinner, Blocks) {
  NEWSPAPER paper;
  // Both calls append to the same text, so the order of the calls is the order of the blocks.
  news_forecast(paper, "Generally Clear.");
  news_winner(paper, "ALPHA");
  std::vector<std::string> l = lines_of(paper.text);
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[0], std::string(79, '-'));
  EXPECT_EQ(trimmed(l[1]), "Extended Weather Forcast:");
  EXPECT_EQ(trimmed(l[2]), "Generally Clear.");
  EXPECT_EQ(l[3], std::string(79, '-'));
  EXPECT_EQ(l[4], std::string(79, ' '));
  EXPECT_EQ(l[5], std::string(79, '='));
  EXPECT_EQ(l[6], std::string(79, ' '));
  EXPECT_EQ(trimmed(l[7]), "         Winner : ALPHA");
  EXPECT_EQ(l[8], std::string(79, '='));
}

}  // namespace
