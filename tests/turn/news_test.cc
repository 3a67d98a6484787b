// The newspaper's and the log's line formats.
#include <gtest/gtest.h>

#include "turn/news.h"

namespace {

std::string padded(std::string s) {
  s.resize(NEWSWIDTH, ' ');
  return s;
}

TEST(Show100k, MoneyTexts) {
  struct Case {
    int amount;
    const char* text;
  } cases[] = {
      {0, "          0"},        {5, "    500,000"},      {-4, "    -400,000"},
      {9, "    900,000"},        {10, "  1,000,000"},     {15, "  1,500,000"},
      {2000, "200,000,000"},     {12345, "1234,500,000"}, {-250, "    -25000,000"},
  };
  for (const Case& c : cases) EXPECT_EQ(SHOW100K(c.amount), c.text) << c.amount;
}

TEST(InsertAt, PushesTextRightAndCutsAt79) {
  std::string line = blank_line();
  insert_at(line, 1, "ABC");
  EXPECT_EQ(line, padded("ABC"));
  insert_at(line, 2, "xy");  // pushes "BC" right
  EXPECT_EQ(line, padded("AxyBC"));
  insert_at(line, 78, "12345");
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.substr(77), "12");
  std::string past = blank_line();
  insert_at(past, 81, "gone");
  EXPECT_EQ(past, blank_line());
}

TEST(Headline, FirstPageAndLaterPage) {
  NEWSPAPER paper;
  HEADLINE(paper, 7, 3, paper.PAGE, paper.LINE);
  EXPECT_EQ(paper.PAGE, 1);
  EXPECT_EQ(paper.LINE, 5);
  std::string dash(79, '-');
  std::string title = padded(std::string("Days To:7") + std::string(20, ' ') +
                             "The Railroad Gazette" + std::string(8, ' ') + "Game No.: 3" +
                             std::string(5, ' ') + "page:1");
  std::string columns = padded(std::string(4, ' ') + "Railroad Company" + std::string(16, ' ') +
                               "Bank" + std::string(10, ' ') + "Treasury" + std::string(7, ' ') +
                               "Dividends Paid");
  EXPECT_EQ(paper.text, dash + "\r\n" + title + "\r\n" + dash + "\r\n" + columns + "\r\n" +
                            dash + "\r\n");

  paper.text.clear();
  paper.LINE = 23;
  HEADLINE(paper, 143, 12, paper.PAGE, paper.LINE);
  EXPECT_EQ(paper.PAGE, 2);
  EXPECT_EQ(paper.LINE, 5);
  std::string blank(79, ' ');
  std::string eq(79, '=');
  std::string title2 = padded(std::string("Days To:143") + std::string(18, ' ') +
                              "The Railroad Gazette" + std::string(8, ' ') + "Game No.:12" +
                              std::string(5, ' ') + "page:2");
  EXPECT_EQ(paper.text, blank + "\r\n" + blank + "\r\n" + eq + "\r\n" + title2 + "\r\n" + dash +
                            "\r\n" + columns + "\r\n" + dash + "\r\n");
}

TEST(TurnLog, HeadingAndGameLines) {
  std::tm now{};
  now.tm_year = 2026 - 1900;
  now.tm_mon = 2;  // March
  now.tm_mday = 5;
  now.tm_hour = 9;
  now.tm_min = 4;
  std::string date, time;
  LOGDATE(date, now);
  LOGTIME(time, now);
  EXPECT_EQ(date, "3-5-2026");
  EXPECT_EQ(time, " 9:04");
  std::string heading = log_heading(now);
  std::string first = padded("Date:3-5-2026" + std::string(13, ' ') + "Ironvale Turn Log" +
                             std::string(27, ' ') + "ver:1.11");
  EXPECT_EQ(heading, first + "\r\n" + padded("Time: 9:04") + "\r\n");
  EXPECT_EQ(log_game(3, 7),
            std::string(79, ' ') + "\r\n" + padded("    Game No: 3    End Day:  7") + "\r\n");
  now.tm_hour = 23;
  now.tm_min = 59;
  LOGTIME(time, now);
  EXPECT_EQ(time, "23:59");
}

}  // namespace
