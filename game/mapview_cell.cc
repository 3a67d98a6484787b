// The pure part of the map view: zones, the zone that shows a cell, highlight colours and
// the drawing table of one cell. Nothing here writes to the screen.
#include "game/mapview.h"

#include "game/helpers.h"

void SETMAPLIMITS(char key, int& top, int& left, int& zone) {
  for (const map_zone& z : MAP_ZONES) {
    if (z.key == key) {
      top = z.top;
      left = z.left;
      zone = z.zone;
      return;
    }
  }
}

void view_zone(int z, int& top, int& left, int& zone) {
  SETMAPLIMITS(static_cast<char>('0' + z), top, left, zone);
}

// A cell the current zone shows stays in that zone unless it lies in the outer columns;
// the centre view "0" is never chosen.
void SETSST(int c, int r, int& z) {
  if (z == 0) z = r > 25 ? 5 : 2;
  if (r < 17 && z >= 4 && z <= 6) z -= 3;
  if (r > 17 && z >= 1 && z <= 3) z += 3;
  bool upper = z <= 3;
  if (c < 20) z = upper ? 1 : 4;
  if (c > 96) z = upper ? 3 : 6;
  if (c > 78 && (z == 1 || z == 4)) z += 1;
  if (c <= 38 && (z == 3 || z == 6)) z -= 1;
}

namespace {
// Railroads whose number would give a colour too close to another's take a stand-in first.
struct colour_swap {
  int from, to;
};
constexpr colour_swap NUMBER_SWAPS[] = {{2, 6}, {11, 0}, {19, 28}, {23, 18}};
// Colours dark on the map's backgrounds are moved to their bright partners.
constexpr colour_swap COLOUR_SWAPS[] = {{0, 8}, {1, 9},  {2, 10}, {3, 11},
                                        {6, 14}, {7, 15}, {8, 4},  {11, 12}};

// The terrain digit's character and colours before track, weather and markers.
struct terrain_look {
  int d3;
  bool track;  // drawn by the track rule on this background
  uint8_t ch, fg, bg;
};
constexpr terrain_look TERRAIN[] = {
    {0, false, ' ', 7, 1},  // water: the track code is not drawn
    {1, true, ' ', 7, 2},   // open land
    {2, true, ' ', 7, 1},   // water crossed by track
    {3, true, ' ', 7, 6},   // mountains
    {4, false, 220, 1, 6},  // shore: water below, mountains above
    {5, false, ' ', 0, 0},  // no drawing of its own
    {6, false, ' ', 0, 0},
    {7, false, 220, 1, 2},  // shore: water below, land above
    {8, false, 220, 2, 1},  // shore: land below, water above
    {9, false, 4, 0, 7},    // city
};
}  // namespace

int SHOWCOLOR(int n) {
  for (const colour_swap& s : NUMBER_SWAPS) {
    if (n == s.from) {
      n = s.to;
      break;
    }
  }
  n %= 16;
  if (n < 0) n += 16;
  for (const colour_swap& s : COLOUR_SWAPS) {
    if (n == s.from) {
      n = s.to;
      break;
    }
  }
  return n + 16;
}

void SHOWRAIL(int t, bool highlight, uint8_t dispch, int hirr, uint8_t& ch, uint8_t& fg) {
  if (t <= 0) {
    ch = ' ';
    return;
  }
  GETGRAFX(ch, t);
  fg = 7;
  if (highlight && dispch > 32 && hirr < 99) {
    ch = dispch;
    fg = static_cast<uint8_t>(SHOWCOLOR(hirr));
  }
}

cell_look look_of_cell(bool destination, bool highlight, uint8_t dispch, int hirr, int16_t v) {
  int16_t d5, d4, d3, t;
  UNPACK(d5, d4, d3, t, v);
  cell_look k;
  const terrain_look* row = nullptr;
  for (const terrain_look& tl : TERRAIN) {
    if (tl.d3 == d3) row = &tl;
  }
  if (row == nullptr) row = &TERRAIN[5];  // a value outside 0..32767: a black blank
  k.ch = row->ch;
  k.fg = row->fg;
  k.bg = row->bg;
  if (row->track) SHOWRAIL(t, highlight, dispch, hirr, k.ch, k.fg);
  switch (d3) {
    case 1:
      if (d5 == 1) {
        k.bg = 7;
        if (k.fg == 7) k.fg = 15;
      } else if (d5 == 2) {
        k.bg = 3;
        if (k.fg == 7) k.fg = 0;
      }
      break;
    case 3:
      if (d5 == 1 || d5 == 2) {
        if (t > 0) {
          if (k.fg == 7) k.fg = d5 == 1 ? 15 : 0;
        } else {
          k.ch = 176;
          k.fg = 15;
        }
      }
      break;
    case 7:
      if (d5 > 0) k.bg = 7;
      break;
    case 8:
      if (d5 > 0) k.fg = 7;
      break;
    case 9:
      if (destination) k.fg = 31;
      break;
    default:
      break;
  }
  if (d4 >= 1 && d4 <= 6) {
    int fg = k.fg, bg = k.bg;
    SETCOMPANYCOLOR(d4, fg, bg);
    k.fg = static_cast<uint8_t>(fg);
    k.bg = static_cast<uint8_t>(bg);
  }
  return k;
}
