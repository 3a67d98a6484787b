// The kit's local screen: an 80 x 25 model in memory (characters, colours, cursor) fed
// with every byte the door writes. It interprets what the game and its text files use:
//   ESC [ row ; col H (and f)   cursor position, 1-based, defaults 1
//   ESC [ n A / B / C / D       cursor up / down / right / left, default 1, stops at edges
//   ESC [ 2 J                   clear the screen and home the cursor (ANSI.SYS habit);
//                               0 J / 1 J clear below / above the cursor
//   ESC [ K (0, 1, 2)           clear to end of line / to start / whole line
//   ESC [ ... m                 colours: 0 1 5 22 25 30-37 39 40-47 49 90-97
//   ESC [ s / u, ESC 7 / ESC 8  save / restore the cursor
// Other sequences are read and ignored. Controls: BS, TAB, LF (also FF), CR; BEL and NUL
// do nothing; every other byte is a CP437 glyph. Writing at column 80 leaves the cursor
// there with a pending wrap (as terminals do); the next character starts the next row.
// Rows 1..BOTTOM scroll; with the status line BOTTOM is 24 and row 25 is the kit's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int SCREEN_COLS = 80;
inline constexpr int SCREEN_ROWS = 25;

struct SCREENCELL {
  uint8_t CH = ' ';   // CP437
  uint8_t FORE = 7;   // 0..31 (16.. blinking)
  uint8_t BACK = 0;   // 0..7
};

struct SCREENMODEL {
  SCREENCELL CELLS[SCREEN_ROWS][SCREEN_COLS];
  int X = 1, Y = 1;           // cursor, 1-based
  bool WRAPPENDING = false;   // the last character went into column 80
  int SAVEX = 1, SAVEY = 1;
  uint8_t FORE = 7, BACK = 0; // current colours
  int BOTTOM = SCREEN_ROWS;   // last row of the scrolling area
  unsigned SCROLLS = 0;       // how often the area has scrolled
  // escape parser
  int PSTATE = 0;             // 0 text, 1 after ESC, 2 in ESC [
  char PARAMS[24] = {0};
  int PLEN = 0;
  bool POVERFLOW = false;
};

void screen_init(SCREENMODEL& s, int bottom = SCREEN_ROWS);
void screen_feed(SCREENMODEL& s, const uint8_t* p, size_t n);
void screen_feed(SCREENMODEL& s, std::string_view text);

// One cell, 1-based column and row (clamped into the screen).
const SCREENCELL& screen_cell(const SCREENMODEL& s, int x, int y);
// The 80 characters of a row (CP437 bytes).
std::string screen_row(const SCREENMODEL& s, int y);
// Puts text straight into a row in the given colours, leaving cursor and colours alone
// (the kit's status line).
void screen_put_text(SCREENMODEL& s, int x, int y, std::string_view text, int fore, int back);
