// VELTURN's text files: the newspaper of each game ("VEL\DATA\News" + nn + ".txt") and the
// run log ("VEL\DATA\VELTURN.log").
//
// Both are CP437 text of lines ended by CR LF. Every line is 79 characters: it starts as 79
// blanks, each piece of text is inserted at a 1-based column (pushing what stands to its
// right further right) and the line is cut back to 79. Pieces are inserted left to right,
// so a piece at column c occupies c, c + 1, ... and the rest stays blank.
//
// The newspaper is built in memory (NEWSPAPER) and written whole when the game's turn ends;
// PAGE counts the pages begun and LINE the lines counted on the current page.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

inline constexpr int NEWSWIDTH = 79;

std::string blank_line();                                   // 79 blanks
std::string char_line(char c);                              // 79 copies of c
// Inserts text at column col (1-based) and cuts the line back to 79 characters. A column
// past the end appends, so the text is cut away.
void insert_at(std::string& line, int col, std::string_view text);
// A line of blanks with each text inserted at its column (insert_at), in order.
struct news_text {
  int col;
  std::string_view text;
};
std::string news_line(std::initializer_list<news_text> texts);
// Right-aligns the number in width columns (wider when needed).
std::string right_int(long value, int width);

// The money text: amounts are units of $100,000 ("$" is written by the caller).
//   0 -> ten blanks and "0"; below 10 (also negative) -> four blanks, the amount, "00,000";
//   10 and above -> amount div 10 in 3 columns (wider when needed), ",", last digit, "00,000".
std::string SHOW100K(int amount);

struct NEWSPAPER {
  std::string text;  // the file's bytes so far
  int PAGE = 0;
  int LINE = 0;
};
void news_put(NEWSPAPER& paper, const std::string& line);  // one line and its CR LF
// A line of texts at their columns (news_line) and the dash line under it: a title or a
// table's column heads.
void news_columns(NEWSPAPER& paper, std::initializer_list<news_text> heads);

// A page heading for day D of game g: a dash line on the first page, else two blank lines
// and an equals line; then PAGE + 1, LINE := 5, the title, dash, column and dash lines.
void HEADLINE(NEWSPAPER& paper, int day, int game, int& PAGE, int& LINE);

// The log's date "M-D-YYYY" and time "HH:MM" (hour in two columns, minutes with a zero).
void LOGDATE(std::string& text, const std::tm& now);
void LOGTIME(std::string& text, const std::tm& now);
std::string log_heading(const std::tm& now);                // the log's two heading lines
std::string log_game(int game, int end_day);                // a blank line and the game line

// ---- the newspaper's sections, in the order the turn writes them

// One railroad line: name at column 5, "$" treasury at 48, "$" dividend at 68.
struct news_railroad {
  int number = 0;  // 1..32
  std::string name;
  int treasury = 0;
  int dividend = 0;
};

// The company line (name at 1, "$" bank at 33), the headquarters line when the city has a
// name, one line per railroad (a page heading follows any that brings LINE above 22), and
// the closing equals line.
void news_company(NEWSPAPER& paper, int day, int game, const std::string& company, int bank,
                  const std::string* hq_city, const news_railroad* rails, int nrails);
// A blank line, then the bank's railroads (a page heading after a line that brings LINE
// above 22, unless it was railroad 32).
void news_bank_railroads(NEWSPAPER& paper, int day, int game, const news_railroad* rails,
                         int nrails);
// The rolling stock table: six lines, one per player, whatever players exist.
void news_rolling_stock(NEWSPAPER& paper, const std::string names[6], const int counts[6][3]);

// A completed market sale: the seller, the railroad's name, and the bid array of the sale
// record (only the buyer's entry is positive).
struct news_sale {
  int seller = 0;  // 1..6
  std::string railroad;
  int bid[6] = {0, 0, 0, 0, 0, 0};
};
// The market section: the heading and one entry per sale, or the line saying none was sold.
void news_sales(NEWSPAPER& paper, const std::string names[6], const news_sale* sales, int nsales);
// The forecast block, and the winner block.
void news_forecast(NEWSPAPER& paper, const std::string& forecast);
void news_winner(NEWSPAPER& paper, const std::string& company);
