// The map window: seven fixed views of the 116 x 33 grid, the drawing of one cell, full
// redraws, the highlight overlay, restoring the map under a pop-up window, and the train
// markers.
//
// Screen geometry: map row r, column c appear at screen column c - left + 1, row
// r - top + 1; the window covers rows 1..18 and columns 1..79 (rows 19..23 are the
// status area).
#pragma once

#include <cstdint>

#include "gamedb/map.h"

// How one cell is drawn: a CP437 character in foreground (0..31, 16 and up blinking) on
// background (0..7).
struct cell_look {
  uint8_t ch = ' ';
  uint8_t fg = 7;
  uint8_t bg = 0;
};

// The seven views: key "1".."6" and the centre view "0" (which reports zone 5).
struct map_zone {
  char key;
  int top;
  int left;
  int zone;
};
inline constexpr map_zone MAP_ZONES[] = {
    {'1', 1, 1, 1},  {'2', 1, 19, 2},  {'3', 1, 38, 3}, {'4', 16, 1, 4},
    {'5', 16, 19, 5}, {'6', 16, 38, 6}, {'0', 9, 19, 5},
};
inline constexpr int WINDOW_ROWS = 18;
inline constexpr int WINDOW_COLS = 79;

// Moves the window origin to the view named by key; any other key changes nothing.
void SETMAPLIMITS(char key, int& top, int& left, int& zone);
// The view of zone z (0..6; 0: the centre view) as its zone key selects it.
void view_zone(int z, int& top, int& left, int& zone);
// Picks a zone 1..6 that shows map cell (c, r), starting from zone z (0: none yet).
void SETSST(int c, int r, int& z);
// The blinking highlight colour of railroad n (always 16..31).
int SHOWCOLOR(int n);
// The track rule: track code t drawn as its glyph in light grey, or as the highlighted
// railroad's own glyph in its highlight colour; blank when t is 0.
void SHOWRAIL(int t, bool highlight, uint8_t dispch, int hirr, uint8_t& ch, uint8_t& fg);
// Everything SHOWSPACE decides for a cell value, without drawing it.
cell_look look_of_cell(bool destination, bool highlight, uint8_t dispch, int hirr, int16_t v);

// Where the trains of the game stand: for player p (1..6) and train t (1..9) the bytes
// column, row, type, railroad and destination city; all 0 where there is no train.
using LAYOUTARR = arr1<arr1<arr1<uint8_t, 5>, 9>, 6>;

// What the map drawing needs of the command loop's view.
struct map_view {
  int top = 9, left = 19;  // window origin: first map row and column shown
  int zone = 0;            // zone number 1..6 (0 before the first zone key)
  bool highlight = false;  // draw the display array over the map
  int hirr = 0;            // highlighted railroad (0 none, 99 a placeholder)
  int destx = 0, desty = 0;  // the city drawn blinking
};

// Draws one cell at the cursor (SET_COLOR, then SWRITEC). row and column are the cell's
// map position (for the caller's bookkeeping; the drawing uses the cursor).
void SHOWSPACE(bool destination, bool highlight, uint8_t dispch, int hirr, int row, int column,
               int16_t& v);
// Clears the screen and draws the whole 18 x 79 window; cursor at column 1, row 19.
void SHOWMAP(STRARRAY& trkmap, TRKARRAY& disp, int top, int left, int destx, int desty,
             bool highlight, int hirr);
// Redraws only the window's cells whose display character is above 32; cursor at
// column 1, row 19.
void OVERLAYMAP(STRARRAY& trkmap, TRKARRAY& disp, int& top, int& left, int& destx, int& desty,
                bool highlight, int& hirr);
// Restores the map under a pop-up window of rows w .. w + h + 1, columns 3..78.
void UNWINDOW(STRARRAY& trkmap, TRKARRAY& disp, int& top, int& left, int& destx, int& desty,
              bool highlight, int& hirr, int w, int h);
// Clears every train marker of the map and marks each train of game g outside a city
// with its player's number (the highest player wins a shared cell); fills the layout.
void UPDATEMAP(STRARRAY& trkmap, LAYOUTARR& layout, int g, DATAFILE& trainfile,
               INDEXFILE& trainindex);
// Sets the marker digit of one cell (other digits kept).
void set_marker(STRARRAY& trkmap, int column, int row, int player);
