/*
 * Builds the text of the turn's newspaper and the headings of its log. Lines start as NEWSWIDTH
 * blanks, get their texts put in by column, and are appended to paper.text with CR LF by news_put.
 * The functions that write sections also advance paper.LINE, and the railroad lists call HEADLINE
 * for a new page once it passes 22. PAGE and LINE therefore carry over from one section to the
 * next, and the order of calls decides the layout.
 */
#include "turn/news.h"

#include <cstdio>

#include "gamedb/rules.h"

std::string blank_line() { return std::string(NEWSWIDTH, ' '); }

std::string char_line(char c) { return std::string(NEWSWIDTH, c); }

// Inserts and does not overwrite: what stands from col on moves right, and whatever passes
// NEWSWIDTH is cut off. Columns count from 1; a smaller col is taken as 1.
void insert_at(std::string& line, int col, std::string_view text) {
  size_t at = col < 1 ? 0 : static_cast<size_t>(col - 1);
  if (at > line.size()) at = line.size();
  line.insert(at, text);
  if (line.size() > static_cast<size_t>(NEWSWIDTH)) line.resize(NEWSWIDTH);
}

std::string news_line(std::initializer_list<news_text> texts) {
  std::string line = blank_line();
  // Texts should come in rising column order. Each one moves only what lies to its right, so those
  // already placed keep their columns.
  for (const news_text& t : texts) insert_at(line, t.col, t.text);
  return line;
}

// Pads but never cuts: with width 2, 7 becomes " 7" and 123 stays "123".
std::string right_int(long value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Below -9 the designed text ran the millions into the rest ("-9900,000"); it takes the
// screens' form now.
std::string SHOW100K(int amount) {
  return amount == 0 ? std::string(10, ' ') + "0" : money_text(amount);
}

void news_put(NEWSPAPER& paper, const std::string& line) {
  paper.text += line;
  paper.text += "\r\n";
}

void news_columns(NEWSPAPER& paper, std::initializer_list<news_text> heads) {
  news_put(paper, news_line(heads));
  news_put(paper, char_line('-'));
}

// PAGE must be 0 before the first page, which opens with a single rule; later pages are set off by
// two blank lines and a double rule. PAGE and LINE are references, so passing the paper's own
// fields updates them.
void HEADLINE(NEWSPAPER& paper, int day, int game, int& PAGE, int& LINE) {
  if (PAGE == 0) {
    news_put(paper, char_line('-'));
  } else {
    news_put(paper, blank_line());
    news_put(paper, blank_line());
    news_put(paper, char_line('='));
  }
  PAGE = PAGE + 1;
  // Counts the rule above plus the two headings of two lines each, 1 + 2 + 2 = 5. The blank lines
  // between pages are not counted.
  LINE = 5;
  news_columns(paper, {{1, "Days To:" + std::to_string(day)},
                       {30, "The Railroad Gazette"},
                       {58, "Game No.:" + right_int(game, 2)},
                       {74, "page:" + std::to_string(PAGE)}});
  news_columns(paper, {{5, "Railroad Company"}, {37, "Bank"}, {50, " Treasury"},
                       {66, "Dividends Paid"}});
}

// tm_mon counts from 0 and tm_year from 1900, hence the additions. Month and day are not padded.
void LOGDATE(std::string& text, const std::tm& now) {
  text = std::to_string(now.tm_mon + 1) + "-" + std::to_string(now.tm_mday) + "-" +
         std::to_string(now.tm_year + 1900);
}

// The hour is padded with a blank and the minute with a zero, as in " 9:05".
void LOGTIME(std::string& text, const std::tm& now) {
  char mm[8];
  std::snprintf(mm, sizeof mm, "%02d", now.tm_min);
  text = right_int(now.tm_hour, 2) + ":" + mm;
}

std::string log_heading(const std::tm& now) {
  std::string date, time;
  LOGDATE(date, now);
  LOGTIME(time, now);
  return news_line({{1, "Date:" + date}, {27, "Ironvale Turn Log"}, {71, "ver:1.11"}}) +
         "\r\n" + news_line({{1, "Time:" + time}}) + "\r\n";
}

std::string log_game(int game, int end_day) {
  std::string line = blank_line();
  insert_at(line, 5, "Game No:" + right_int(game, 2) + "    End Day:" + right_int(end_day, 3));
  return blank_line() + "\r\n" + line + "\r\n";
}

// Does not touch paper.LINE; the callers count the line and decide about a new page.
static void railroad_line(NEWSPAPER& paper, const news_railroad& r) {
  news_put(paper, news_line({{5, r.name},
                             {48, "$" + SHOW100K(r.treasury)},
                             {68, "$" + SHOW100K(r.dividend)}}));
}

// A null hq_city leaves the headquarters line out. On a fresh page LINE is 5, the company and
// headquarters lines make it 7, and the 16th railroad brings it to 23 and starts a new page. The
// test sits in the railroad loop, so a company without railroads never starts one.
void news_company(NEWSPAPER& paper, int day, int game, const std::string& company, int bank,
                  const std::string* hq_city, const news_railroad* rails, int nrails) {
  news_put(paper, news_line({{1, company}, {33, "$" + SHOW100K(bank)}}));
  paper.LINE += 1;
  if (hq_city != nullptr) {
    paper.LINE += 1;
    news_put(paper, news_line({{1, "Corporate HQ : " + *hq_city}}));
  }
  for (int i = 0; i < nrails; ++i) {
    railroad_line(paper, rails[i]);
    paper.LINE += 1;
    if (paper.LINE > 22) HEADLINE(paper, day, game, paper.PAGE, paper.LINE);
  }
  news_put(paper, char_line('='));
  paper.LINE += 1;
}

void news_bank_railroads(NEWSPAPER& paper, int day, int game, const news_railroad* rails,
                         int nrails) {
  news_put(paper, blank_line());
  for (int i = 0; i < nrails; ++i) {
    railroad_line(paper, rails[i]);
    paper.LINE += 1;
    // Railroad 32 has the highest number, so no page is begun after it just to stay empty.
    if (paper.LINE > 22 && rails[i].number < 32) HEADLINE(paper, day, game, paper.PAGE, paper.LINE);
  }
}

// The second index of counts runs freights, expresses, super expresses, in the order of the column
// heads.
void news_rolling_stock(NEWSPAPER& paper, const std::string names[6], const int counts[6][3]) {
  news_put(paper, blank_line());
  news_put(paper, char_line('='));
  news_columns(paper, {{34, "Rolling Stock"}});
  news_columns(paper, {{1, "Railroad Company"}, {35, "Freights"}, {50, "Expresses"},
                       {65, "Super Expresses"}});
  paper.LINE += 3;
  for (int p = 0; p < 6; ++p) {
    news_put(paper, news_line({{1, names[p]},
                               {38, std::to_string(counts[p][0])},
                               {54, std::to_string(counts[p][1])},
                               {69, std::to_string(counts[p][2])}}));
  }
  news_put(paper, char_line('-'));
}

// One sale entry, placed with a running position P; a line that grows past column 60 is
// written and a fresh one begun at P = 1. Each bidder's "for $" amount writes the line, which
// stays in use for the next bidder.
static void sale_entry(NEWSPAPER& paper, const std::string names[6], const news_sale& s) {
  std::string line = blank_line();
  auto wrap = [&](int& P) {
    if (P > 60) {
      news_put(paper, line);
      line = blank_line();
      P = 1;
      paper.LINE += 1;
    }
  };
  // Sellers count from 1, names from 0.
  const std::string& seller = names[s.seller - 1];
  insert_at(line, 1, seller);
  // P is the next free column after one blank. For a seller of 4 letters "sold" starts at 6 and
  // the railroad at 11; a railroad name of 10 letters then puts "to" at 22.
  int P = static_cast<int>(seller.size()) + 2;
  insert_at(line, P, "sold");
  P += 5;
  insert_at(line, P, s.railroad);
  P += static_cast<int>(s.railroad.size()) + 1;
  insert_at(line, P, "to");
  wrap(P);
  for (int k = 0; k < 6; ++k) {
    // A bid of 0 or less means that this company is not listed.
    if (s.bid[k] <= 0) continue;
    // Steps over "to" and the blank after it.
    P += 3;
    insert_at(line, P, names[k]);
    wrap(P);
    P += static_cast<int>(names[k].size()) + 1;
    wrap(P);
    insert_at(line, P, "for $" + SHOW100K(s.bid[k]));
    news_put(paper, line);
  }
  paper.LINE += 6;
}

void news_sales(NEWSPAPER& paper, const std::string names[6], const news_sale* sales, int nsales) {
  std::string line = blank_line();
  insert_at(line, 1, "New York Stock Exchange - Railroads Sold:");
  news_put(paper, line);
  paper.LINE += 2;
  for (int i = 0; i < nsales; ++i) sale_entry(paper, names, sales[i]);
  if (nsales == 0) {
    line = blank_line();
    insert_at(line, 1, "No railroads were sold this turn.");
    news_put(paper, line);
    paper.LINE += 1;
  }
}

// The forecast gets a single line, so text beyond NEWSWIDTH is lost.
void news_forecast(NEWSPAPER& paper, const std::string& forecast) {
  news_put(paper, char_line('-'));
  std::string line = blank_line();
  insert_at(line, 1, "Extended Weather Forcast:");
  news_put(paper, line);
  line = blank_line();
  insert_at(line, 1, forecast);
  news_put(paper, line);
  news_put(paper, char_line('-'));
}

void news_winner(NEWSPAPER& paper, const std::string& company) {
  news_put(paper, blank_line());
  news_put(paper, char_line('='));
  news_put(paper, blank_line());
  std::string line = blank_line();
  insert_at(line, 10, "Winner : " + company);
  news_put(paper, line);
  news_put(paper, char_line('='));
}
