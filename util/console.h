// The local console VELUTIL draws on: an 80 x 25 text screen with the 16 PC colours and the
// keyboard. Every write goes through a screen model kept here (characters, colours, cursor),
// which answers WHEREX/WHEREY and which tests read; the terminal backend shows the same
// screen with ANSI sequences on standard output and reads keys from standard input.
//
// Text written is code page 437; the terminal gets it as CP437 bytes, or as UTF-8 when the
// locale asks for UTF-8 (LC_ALL, LC_CTYPE, LANG) or VEL_UTF8=1 is set.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

inline constexpr int CON_COLS = 80;
inline constexpr int CON_ROWS = 25;

// PC text colours used by the utility.
inline constexpr int BLACK = 0;
inline constexpr int BLUE = 1;
inline constexpr int LIGHTGRAY = 7;
inline constexpr int YELLOW = 14;
inline constexpr int WHITE = 15;

// Keys as the utility sees them: bytes, with Backspace as 8, Enter as 13, Escape as 27 and
// the cursor keys as 5 (up), 24 (down), 4 (right), 19 (left). KEY_END: input has ended.
inline constexpr int KEY_BACKSPACE = 8;
inline constexpr int KEY_ENTER = 13;
inline constexpr int KEY_ESCAPE = 27;
inline constexpr int KEY_END = -1;

struct con_cell {
  uint8_t ch = ' ';
  uint8_t fg = LIGHTGRAY;
  uint8_t bg = BLACK;
};

struct CONSOLE {
  con_cell cells[CON_ROWS][CON_COLS];
  int x = 1, y = 1;  // cursor, 1-based
  int fg = LIGHTGRAY, bg = BLACK;
  // terminal backend
  bool terminal = false;  // output goes to standard output, keys come from standard input
  bool utf8 = false;
  std::string out;        // pending output, written before each key read and at exit
  int term_x = 0, term_y = 0;  // where the terminal's cursor is known to be (0: unknown)
  int term_fg = -1, term_bg = -1;
  bool last_cr = false;   // the previous input byte was CR (a following LF is dropped)
  int pending = -1;       // one input byte read ahead
  // scripted keys (tests): used when the backend is not the terminal. key_hook, when set,
  // runs before the n-th scripted key (from 1) is handed out, as another program would
  // act while the sysop types.
  std::deque<int> script;
  int keys_read = 0;
  void (*key_hook)(int n) = nullptr;
};
extern CONSOLE CON;

// Fresh console with the screen model only; keys come from CON.script (then KEY_END).
void con_reset();
void con_add_keys(std::string_view keys);
// Switch to the terminal: raw mode on standard input when it is a terminal, restored at exit
// and on SIGINT/SIGTERM/SIGHUP (which end the program with exit code 0).
void con_open_terminal();
// Write pending output, home the terminal's colours and leave raw mode.
void con_close_terminal();
void con_flush();

void con_clear();                 // clear with the current colours, cursor to (1, 1)
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();
void con_color(int fg, int bg);
void con_write(std::string_view cp437);
void con_write(char c);
void con_writeln(std::string_view cp437 = {});
void con_clreol();                // blank from the cursor to column 80; cursor stays
// One key, not echoed. At the end of input: KEY_END.
int con_readkey();
// A line typed with echo, ended by Enter (the cursor then goes to the start of the next
// row); Backspace removes the last character. At most max characters are kept.
std::string con_readline(int max = 255);

// The text of row y (1-based), columns 1..80, as CP437 bytes.
std::string con_row(int y);
const con_cell& con_cell_at(int x, int y);  // 1-based, clamped into the screen
