// Drawing the map window: whole redraws, the highlight overlay, restoring the rows under a
// pop-up window, and the train markers.
#include "game/mapview.h"

#include "gamedb/gamedb.h"
#include "platform/door.h"

namespace {
// Turns trkmap cells into coloured characters, each passing through draw_cell and SHOWSPACE to
// look_of_cell. The drawing loops differ in which cells they visit and how they place the cursor.
// UPDATEMAP and set_marker draw nothing: they change the marker digit in trkmap, which shows when
// the cell is next drawn. Cell arrays are 1-based and indexed row first.
bool in_map(int column, int row) {
  return column >= 1 && column <= MAPCOLS && row >= 1 && row <= MAPROWS;
}

// Draws map cell (c, r) at the cursor; cells outside the grid (a window origin out of
// range) are drawn as black blanks.
void draw_cell(STRARRAY& trkmap, TRKARRAY& disp, int c, int r, int destx, int desty,
               bool highlight, int hirr) {
  if (!in_map(c, r)) {
    // A blank is still written because SHOWMAP and UNWINDOW rely on each cell moving the cursor
    // one column; skipping it would shift the rest of the row left.
    SET_COLOR(0, 0);
    SWRITEC(' ');
    return;
  }
  SHOWSPACE(c == destx && r == desty, highlight, disp[r][c], hirr, r, c, trkmap[r][c]);
}
}  // namespace

void SHOWSPACE(bool destination, bool highlight, uint8_t dispch, int hirr, int /*row*/,
               int /*column*/, int16_t& v) {
  cell_look k = look_of_cell(destination, highlight, dispch, hirr, v);
  SET_COLOR(k.fg, k.bg);
  SWRITEC(static_cast<char>(k.ch));
}

void SHOWMAP(STRARRAY& trkmap, TRKARRAY& disp, int top, int left, int destx, int desty,
             bool highlight, int hirr) {
  SET_BACKGROUND(0);
  SCLRSCR();
  SWRITELN();
  SGOTO_XY(1, 1);
  DK.CURRENT_FOREGROUND = 31;  // the next colour change goes out in full
  SET_COLOR(7, 0);
  for (int r = top; r <= top + WINDOW_ROWS - 1; r++) {
    for (int c = left; c <= left + WINDOW_COLS - 1; c++) {
      draw_cell(trkmap, disp, c, r, destx, desty, highlight, hirr);
    }
    if (DK.SLOWOK) DELAY(2001);
    SWRITELN();
    SET_COLOR(7, 0);
  }
  SGOTO_XY(1, 19);
}

void OVERLAYMAP(STRARRAY& trkmap, TRKARRAY& disp, int& top, int& left, int& destx, int& desty,
                bool highlight, int& hirr) {
  for (int r = top; r <= top + WINDOW_ROWS - 1; r++) {
    for (int c = left; c <= left + WINDOW_COLS - 1; c++) {
      // The bounds test comes first so that disp is not indexed outside the grid.
      if (!in_map(c, r) || disp[r][c] <= 32) continue;
      SGOTO_XY(c - left + 1, r - top + 1);
      draw_cell(trkmap, disp, c, r, destx, desty, highlight, hirr);
    }
  }
  SGOTO_XY(1, 19);
}

void UNWINDOW(STRARRAY& trkmap, TRKARRAY& disp, int& top, int& left, int& destx, int& desty,
              bool highlight, int& hirr, int w, int h) {
  SGOTO_XY(3, w);
  SET_COLOR(7, 0);
  // Covers h + 2 rows: w = 10 and h = 4 give screen rows 10 to 15, and with top = 17 screen row 10
  // shows map row 26.
  for (int y = w; y <= w + h + 1; y++) {
    int r = y + top - 1;
    for (int x = 3; x <= 78; x++) {
      draw_cell(trkmap, disp, x + left - 1, r, destx, desty, highlight, hirr);
    }
    if (DK.SLOWOK) DELAY(1800);
    SGOTO_XY(3, y + 1);
  }
}

void set_marker(STRARRAY& trkmap, int column, int row, int player) {
  if (!in_map(column, row)) return;
  int16_t d5, d4, d3, t;
  UNPACK(d5, d4, d3, t, trkmap[row][column]);
  PACK(d5, static_cast<int16_t>(player), d3, t, trkmap[row][column]);
}

void UPDATEMAP(STRARRAY& trkmap, LAYOUTARR& layout, int g, DATAFILE& trainfile,
               INDEXFILE& trainindex) {
  layout = LAYOUTARR{};
  // Old markers are cleared before new ones are set, or a train that moved would leave its colour
  // behind.
  for (int r = 1; r <= MAPROWS; r++) {
    for (int c = 1; c <= MAPCOLS; c++) {
      if (trkmap[r][c] < 1000) continue;
      int16_t d5, d4, d3, t;
      UNPACK(d5, d4, d3, t, trkmap[r][c]);
      if (d4 > 0) PACK(d5, 0, d3, t, trkmap[r][c]);
    }
  }
  for (int p = 1; p <= 6; p++) {
    for (int tn = 1; tn <= 9; tn++) {
      TRAINREC tr;
      int32_t recno = 0;
      bool found = GETTRAIN(trainfile, trainindex, g, p, tn, tr, recno);
      if (!found) continue;
      layout[p][tn][1] = tr.XCOORD;
      layout[p][tn][2] = tr.YCOORD;
      layout[p][tn][3] = train_kind(tr);
      layout[p][tn][4] = train_railroad(tr);
      layout[p][tn][5] = train_destination(tr);
      // The layout entry is already filled here, so a train off the map is still recorded and only
      // goes without a marker.
      if (!in_map(tr.XCOORD, tr.YCOORD)) continue;
      int16_t d5, d4, d3, t;
      UNPACK(d5, d4, d3, t, trkmap[tr.YCOORD][tr.XCOORD]);
      // City cells get no marker; where two players' trains share a cell, the higher player number
      // wins, being set last.
      if (d3 != 9) set_marker(trkmap, tr.XCOORD, tr.YCOORD, p);
    }
  }
}
