#include "turn/news.h"

#include <cstdio>

std::string blank_line() { return std::string(NEWSWIDTH, ' '); }

std::string char_line(char c) { return std::string(NEWSWIDTH, c); }

void insert_at(std::string& line, int col, std::string_view text) {
  size_t at = col < 1 ? 0 : static_cast<size_t>(col - 1);
  if (at > line.size()) at = line.size();
  line.insert(at, text);
  if (line.size() > static_cast<size_t>(NEWSWIDTH)) line.resize(NEWSWIDTH);
}

std::string right_int(long value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string SHOW100K(int amount) {
  if (amount == 0) return std::string(10, ' ') + "0";
  if (amount < 10) return "    " + std::to_string(amount) + "00,000";
  return right_int(amount / 10, 3) + "," + std::to_string(amount % 10) + "00,000";
}

void news_put(NEWSPAPER& paper, const std::string& line) {
  paper.text += line;
  paper.text += "\r\n";
}

void HEADLINE(NEWSPAPER& paper, int day, int game, int& PAGE, int& LINE) {
  if (PAGE == 0) {
    news_put(paper, char_line('-'));
  } else {
    news_put(paper, blank_line());
    news_put(paper, blank_line());
    news_put(paper, char_line('='));
  }
  PAGE = PAGE + 1;
  LINE = 5;
  std::string title = blank_line();
  insert_at(title, 1, "Days To:" + std::to_string(day));
  insert_at(title, 30, "The Railroad Gazette");
  insert_at(title, 58, "Game No.:" + right_int(game, 2));
  insert_at(title, 74, "page:" + std::to_string(PAGE));
  news_put(paper, title);
  news_put(paper, char_line('-'));
  std::string columns = blank_line();
  insert_at(columns, 5, "Railroad Company");
  insert_at(columns, 37, "Bank");
  insert_at(columns, 50, " Treasury");
  insert_at(columns, 66, "Dividends Paid");
  news_put(paper, columns);
  news_put(paper, char_line('-'));
}

void LOGDATE(std::string& text, const std::tm& now) {
  text = std::to_string(now.tm_mon + 1) + "-" + std::to_string(now.tm_mday) + "-" +
         std::to_string(now.tm_year + 1900);
}

void LOGTIME(std::string& text, const std::tm& now) {
  char mm[8];
  std::snprintf(mm, sizeof mm, "%02d", now.tm_min);
  text = right_int(now.tm_hour, 2) + ":" + mm;
}

std::string log_heading(const std::tm& now) {
  std::string date, time;
  LOGDATE(date, now);
  LOGTIME(time, now);
  std::string first = blank_line();
  insert_at(first, 1, "Date:" + date);
  insert_at(first, 27, "Ironvale Turn Log");
  insert_at(first, 71, "ver:1.11");
  std::string second = blank_line();
  insert_at(second, 1, "Time:" + time);
  return first + "\r\n" + second + "\r\n";
}

std::string log_game(int game, int end_day) {
  std::string line = blank_line();
  insert_at(line, 5, "Game No:" + right_int(game, 2) + "    End Day:" + right_int(end_day, 3));
  return blank_line() + "\r\n" + line + "\r\n";
}
