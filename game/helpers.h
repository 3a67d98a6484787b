// Screen, input and text-file helpers shared by every screen of VELGAME. All output goes
// through the door kit (platform/door.h): the caller's terminal and the local screen.
//
// Text files below the root path (names resolved ignoring case):
//   help n      "VEl\Help\help" + n + ".txt"    HELP (must exist)
//   menu n      "VEl\Menu\Menu" + n + ".txt"    MENU (missing: nothing shown)
//   newspaper   "VEl\Data\News" + gg + ".txt"   NEWS (missing: a message)
// Line kinds in help and newspaper files, by the first character: "*" a page break (help
// files only; not shown), "+" a line that may carry colour marks ("[" green, "]" light
// grey, "~" yellow, "`" white; a marked line gets no line end), anything else shown as
// it is with a line end. An I/O error reading any of them, or a missing help file, ends
// the program with the run-time error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- line helpers of the start-up screens
// A line end, " Press any key to continue . . ." in light grey, a key; then yellow.
void PAUSE();
// Writes c while the cursor column is below 79 (fills the row up to column 78).
void WRITETOEOL(char c);
// A full block, a line end, a full block: closes a framed row, opens the next.
void ENDOFDISP();

// ---- input
// One key, "a".."z" upper-cased, no echo.
char READCHAR();
// Railroad number entry: ">" and a line of at most width characters (and none past column
// 79); 1..32 for a number or abbreviation, else 0. Escape ends the line with 0.
void ENTERNUM100(uint8_t& number, size_t width = 255);
// Looks up an abbreviation (text of at least 4 characters, letters compared upper-cased);
// a match stores the railroad number and error 0, no match stores 0 and leaves error.
void GETADDVNO(const std::string& text, int& number, int& error);
// The viewers' paging prompt; answer "C", "N", "S" or the key typed, upper-cased (Escape
// answers "S").
void CONTINUE(char& answer);

// ---- colours and numbers
// Colours of company p (1..6) on black; other numbers leave both unchanged.
void SETCOMPANYCOLOR(int p, int& fore, int& back);
// An amount in units of $100,000 written in dollars ("  1,000,000" for 10).
void SHOW100K(int16_t amount);
// Day and time of day (hundredths of an hour) as "  5.12:30".
void SHOWTIME(int16_t& day, int16_t& time);

// ---- screen pieces
// Cursor to (x, y), colours 7 on back, width blanks.
void CLEARX(int x, int y, int width, int back);
// One-row entry field of width w right of column x on row y; text gets exactly what was
// typed; ESC sets escape (never cleared here) and ends the entry like CR.
void FRAMEENTRY(int w, int x, int y, std::string& text, bool& escape);
// FRAMEENTRY for an amount: keys other than the digits are not taken into the field.
void DIGITENTRY(int w, int x, int y, std::string& text, bool& escape);
// The framed pop-up window of kind 1..10 (75 columns, from column 3) with its title on
// row r, h body rows and the bottom row; other kinds draw nothing.
void WINDOWCLEAR(int r, int h, int kind);

// ---- viewers
// The lines of a text file (DOS-style name below the root), each cut to max characters;
// a file that cannot be opened or read ends the program with the run-time error line.
std::vector<std::string> text_file_lines(const std::string& dosname, size_t max);
void HELP(char n, const std::string& gamefilepath);
void MENU(char n, const std::string& gamefilepath);
void NEWS(int game, const std::string& gamefilepath);

// ---- pieces the tests check directly
// The text SHOW100K writes; the text SHOWTIME writes.
std::string show100k_text(int16_t amount);
std::string showtime_text(int16_t day, int16_t time);
// The title of window kind k (1..10), nullptr for any other kind.
const char* window_title(int kind);
