// The local console VELUTIL draws on: an 80 x 25 text screen with the 16 PC colours and
// the keyboard. A thin layer over the door kit's local console mode (platform/door.h),
// which keeps the screen model (WHEREX / WHEREY read it), shows it on the terminal with
// ANSI sequences in CP437 or UTF-8, reads keys in raw mode and restores the terminal on
// every way out. Tests use the kit's memory transport: scripted keys, the same model.
#pragma once

#include <cstdint>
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

// Keys as the kit delivers them: Backspace (and DEL) 8, Enter 13, Escape 27, the cursor
// keys 5, 24, 4, 19.
inline constexpr int KEY_BACKSPACE = 8;
inline constexpr int KEY_ENTER = 13;
inline constexpr int KEY_ESCAPE = 27;

struct con_cell {
  uint8_t ch = ' ';
  uint8_t fg = LIGHTGRAY;
  uint8_t bg = BLACK;
};

struct CONSOLE {
  // Runs before the n-th key (from 1) is read: tests act there as another program would
  // while the sysop types.
  int keys_read = 0;
  void (*key_hook)(int n) = nullptr;
  void (*end_of_input)() = nullptr;  // con_open_terminal's: runs when the input ends
};
extern CONSOLE CON;

// The terminal: standard input and output. end_of_input runs when the input ends or a
// signal ends the program (the program then exits with code 0).
void con_open_terminal(void (*end_of_input)());
void con_close_terminal();  // pending output written, the terminal restored
void con_flush();

// Tests: the memory transport with scripted keys. At the end of the script the kit ends
// the visit through its ENDHOOK, which tests make throw.
void con_reset(std::string_view keys = {});
void con_add_keys(std::string_view keys);
size_t con_keys_left();

void con_clear();  // clear, cursor to (1, 1)
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();
void con_color(int fg, int bg);
void con_write(std::string_view cp437);
void con_write(char c);
void con_writeln(std::string_view cp437 = {});
void con_clreol();  // blank from the cursor to column 80; cursor stays
int con_readkey();  // one key, not echoed
// A line typed with echo, ended by Enter (the cursor then goes to the next row).
std::string con_readline();

// The text of row y (1-based), columns 1..80, as CP437 bytes, and one cell.
std::string con_row(int y);
con_cell con_cell_at(int x, int y);
