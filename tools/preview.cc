// velsetup --preview: the base map drawn cell by cell the way the door draws
// its map window (terrain, track, cities, weather, train markers), but whole:
// 33 rows of 116 columns. Highlights and the destination marker belong to a
// caller's visit and are not drawn.
#include "tools/preview.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/ansi.h"
#include "platform/cp437.h"
#include "platform/dosname.h"
#include "store/sysio.h"

namespace {

// How the door draws each terrain digit in clear weather. track: the cell's
// track character in light grey goes on the background; otherwise ch/fg.
struct terrain_look {
  bool track;
  unsigned char ch;
  int fg, bg;
  char plain;
};
const terrain_look terrain_looks[10] = {
    {false, ' ', 7, 1, ' '},  // 0 water
    {true, ' ', 7, 2, '.'},   // 1 open land
    {true, ' ', 7, 1, ' '},   // 2 water crossed by track
    {true, ' ', 7, 6, '^'},   // 3 mountains
    {false, 220, 1, 6, ','},  // 4 shore: water below, mountains above
    {false, ' ', 0, 0, ' '},  // 5 no drawing
    {false, ' ', 0, 0, ' '},  // 6 no drawing
    {false, 220, 1, 2, ','},  // 7 shore: water below, land above
    {false, 220, 2, 1, ','},  // 8 shore: land below, water above
    {false, 4, 0, 7, '#'},    // 9 city
};

// Foreground of each company's trains, players 1..6, on black.
const int company_fg[7] = {0, 12, 9, 10, 15, 14, 11};

struct drawn_cell {
  unsigned char ch;
  int fg, bg;
  char plain;
};

// One cell as the door's cell drawing colours it (no highlight, no
// destination marker).
drawn_cell draw_cell(int16_t v) {
  int16_t d5, d4, d3, t;
  UNPACK(d5, d4, d3, t, v);
  // A value outside 0..32767 has no terrain: a black blank, as in the door.
  const terrain_look& look = terrain_looks[(d3 >= 0 && d3 <= 9) ? d3 : 5];
  drawn_cell c{look.ch, look.fg, look.bg, look.plain};
  bool has_track = false;
  if (look.track && t > 0) {
    GETGRAFX(c.ch, t);
    has_track = c.ch != ' ';
  }
  bool snow = d5 == 1, flood = d5 == 2;
  switch (d3) {
    case 1:
      if (snow) c.bg = 7, c.fg = 15;
      if (flood) c.bg = 3, c.fg = 0;
      break;
    case 3:
      // A track code above 0 counts as track here even when it has no glyph.
      if ((snow || flood) && t > 0) c.fg = snow ? 15 : 0;
      if ((snow || flood) && t <= 0) c.ch = 176, c.fg = 15;
      break;
    case 7:
      if (d5 > 0) c.bg = 7;
      break;
    case 8:
      if (d5 > 0) c.fg = 7;
      break;
  }
  if (has_track) {
    int w = t % 3, s = t / 3 % 3, e = t / 9 % 3, n = t / 27 % 3;
    if (t == 99)
      c.plain = '#';
    else if (n == 0 && s == 0)
      c.plain = (w == 2 || e == 2) ? '=' : '-';
    else if (w == 0 && e == 0)
      c.plain = '|';
    else
      c.plain = '+';
  }
  if (d4 >= 1 && d4 <= 6) c.fg = company_fg[d4], c.bg = 0;
  return c;
}

}  // namespace

void preview_cell_look(int16_t v, unsigned char& ch, int& fg, int& bg) {
  drawn_cell c = draw_cell(v);
  ch = c.ch;
  fg = c.fg;
  bg = c.bg;
}

std::string preview_text(const STRARRAY& grid, bool plain) {
  std::string out;
  bool known = false;  // the terminal's colours are not known at the start
  int fg = 7, bg = 0;
  for (int r = 1; r <= MAPROWS; ++r) {
    for (int col = 1; col <= MAPCOLS; ++col) {
      drawn_cell c = draw_cell(grid[r][col]);
      if (plain) {
        out += c.plain;
        continue;
      }
      ansi_color_change(out, known, fg, bg, c.fg, c.bg);
      known = true;
      fg = c.fg;
      bg = c.bg;
      utf8_append(out, cp437_to_unicode(c.ch));
    }
    if (!plain) {
      ansi_color_change(out, known, fg, bg, 7, 0);
      fg = 7;
      bg = 0;
    }
    out += '\n';
  }
  return out;
}

int velsetup_preview(const char* root, bool plain) {
  std::string gamefilepath = root && *root ? root : ".";
  if (gamefilepath.back() != '/') gamefilepath += '/';
  std::string name = base_map_name(gamefilepath), path, error;
  if (!dos_resolve(name, path, error)) {
    std::fprintf(stderr, "velsetup: %s\n", error.c_str());
    return 1;
  }
  // The map reader ends the program on a missing or short file; a sysop's
  // tool says what is wrong and fails instead.
  struct stat st;
  if (sys_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "velsetup: no base map %s\n", path.c_str());
    return 1;
  }
  if (st.st_size < MAPFILESIZE) {
    std::fprintf(stderr, "velsetup: %s holds %lld bytes; a map is %d\n", path.c_str(),
                 static_cast<long long>(st.st_size), MAPFILESIZE);
    return 1;
  }
  if (st.st_size > MAPFILESIZE) {
    std::fprintf(stderr, "velsetup: %s: %lld bytes after the 33rd row are ignored\n",
                 path.c_str(), static_cast<long long>(st.st_size - MAPFILESIZE));
  }
  static STRARRAY grid;
  READMAP(grid, name);
  std::string text = preview_text(grid, plain);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "velsetup: cannot write the preview\n");
    return 1;
  }
  return 0;
}
