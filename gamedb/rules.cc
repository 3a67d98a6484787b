// The shared game rules.
#include "gamedb/rules.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/rng.h"

namespace {

// The track codes that have a box-drawing character, and that character (CP437).
struct track_glyph {
  uint8_t code;
  uint8_t ch;
};
// Keys are the base-3 sums read as decimal: 30 is 27 + 3, single lines north and south, giving
// 179, and 60 doubles both digits, giving 186. Four base-3 digits reach only 80, so 99 can't
// collide with a real track code.
constexpr track_glyph TRACK_GLYPHS[] = {
    {4, 191},  {5, 184},  {7, 183},  {8, 187},  {10, 196}, {12, 218}, {13, 194}, {15, 214},
    {16, 210}, {20, 205}, {21, 213}, {23, 209}, {24, 201}, {26, 203}, {28, 217}, {29, 190},
    {30, 179}, {31, 180}, {32, 181}, {36, 192}, {37, 193}, {39, 195}, {40, 197}, {45, 212},
    {47, 207}, {48, 198}, {50, 216}, {55, 189}, {56, 188}, {60, 186}, {61, 182}, {62, 185},
    {63, 211}, {64, 208}, {69, 199}, {70, 215}, {72, 200}, {74, 202}, {78, 204}, {80, 206},
    {99, 4},
};

struct glyph_sides {
  uint8_t glyph;
  int open;
};

// Open sides of the line-drawing characters (N, E, S, W where their lines leave the cell).
constexpr glyph_sides GLYPH_SIDES[] = {
    {179, ARM_N | ARM_S},         {186, ARM_N | ARM_S},
    {180, ARM_N | ARM_S | ARM_W}, {181, ARM_N | ARM_S | ARM_W},
    {182, ARM_N | ARM_S | ARM_W}, {185, ARM_N | ARM_S | ARM_W},
    {183, ARM_S | ARM_W},         {184, ARM_S | ARM_W},
    {187, ARM_S | ARM_W},         {191, ARM_S | ARM_W},
    {188, ARM_N | ARM_W},         {189, ARM_N | ARM_W},
    {190, ARM_N | ARM_W},         {217, ARM_N | ARM_W},
    {192, ARM_N | ARM_E},         {200, ARM_N | ARM_E},
    {211, ARM_N | ARM_E},         {212, ARM_N | ARM_E},
    {193, ARM_N | ARM_E | ARM_W}, {202, ARM_N | ARM_E | ARM_W},
    {207, ARM_N | ARM_E | ARM_W}, {208, ARM_N | ARM_E | ARM_W},
    {194, ARM_E | ARM_S | ARM_W}, {203, ARM_E | ARM_S | ARM_W},
    {209, ARM_E | ARM_S | ARM_W}, {210, ARM_E | ARM_S | ARM_W},
    {195, ARM_N | ARM_E | ARM_S}, {198, ARM_N | ARM_E | ARM_S},
    {199, ARM_N | ARM_E | ARM_S}, {204, ARM_N | ARM_E | ARM_S},
    {196, ARM_E | ARM_W},         {205, ARM_E | ARM_W},
    {197, ARM_N | ARM_E | ARM_S | ARM_W}, {206, ARM_N | ARM_E | ARM_S | ARM_W},
    {215, ARM_N | ARM_E | ARM_S | ARM_W}, {216, ARM_N | ARM_E | ARM_S | ARM_W},
    {201, ARM_E | ARM_S},         {213, ARM_E | ARM_S},
    {214, ARM_E | ARM_S},         {218, ARM_E | ARM_S},
};

struct direction_key {
  char command;
  int toward;  // the side of the cell the move leaves by
  int from;    // the side of the target cell it enters by
};

constexpr direction_key DIRECTIONS[] = {
    {'8', ARM_N, ARM_S},
    {'2', ARM_S, ARM_N},
    {'4', ARM_W, ARM_E},
    {'6', ARM_E, ARM_W},
};

// Railroad entries in the order they are tried; "?" stands for any character.
struct abbrev_rule {
  const char* pattern;
  int number;
};

// Order matters because a pattern matches as a prefix: CNW must stand before CN and NYC before NY,
// or the shorter row would win. SA, SP and SL precede S?O, so "SAO" gives 24 while "SOO" gives 25.
constexpr abbrev_rule ABBREVIATIONS[] = {
    {"AT", 1},   {"AC", 2},  {"BO", 3},  {"BM", 4},  {"CNW", 8}, {"CN", 5},  {"CP", 6},
    {"CO", 7},   {"CB", 9},  {"CM", 10}, {"CR", 11}, {"DH", 12}, {"DR", 13}, {"GM", 14},
    {"GN", 15},  {"I", 16},  {"L", 17},  {"M", 18},  {"NYC", 19}, {"NY", 20}, {"NW", 21},
    {"NP", 22},  {"P", 23},  {"SA", 24}, {"SP", 27}, {"SL", 28}, {"S?O", 25}, {"S", 26},
    {"T", 29},   {"U", 30},  {"WP", 31}, {"WC", 32},
};

// speed := base - R1 + R2, R1 and R2 drawn in that order from 0..span-1.
int16_t draw_speed(int base, uint32_t span) {
  // Separate statements fix which draw is subtracted; inside one expression the compiler could
  // call them in either order. The result lies within span - 1 of base: base 45 with span 6 gives
  // 40..50.
  int r1 = static_cast<int>(rng_random(span));
  int r2 = static_cast<int>(rng_random(span));
  return static_cast<int16_t>(base - r1 + r2);
}

}  // namespace

// The divisions of the design are floating-point quotients truncated toward zero; for
// integers that is exactly C++ integer division.
void UNPACK(int16_t& d5, int16_t& d4, int16_t& d3, int16_t& t, int16_t v) {
  // Worked through, 12345 gives d5 = 1, d4 = 12 - 10 = 2, d3 = 123 - 120 = 3 and t = 45. The track
  // code keeps the last two digits together.
  d5 = static_cast<int16_t>(v / 10000);
  d4 = static_cast<int16_t>(v / 1000 - 10 * d5);
  d3 = static_cast<int16_t>(v / 100 - 10 * (v / 1000));
  t = static_cast<int16_t>(v - 10000 * d5 - 1000 * d4 - 100 * d3);
}

void PACK(int16_t d5, int16_t d4, int16_t d3, int16_t t, int16_t& v) {
  // Nothing is range-checked here: a t of 105 would carry into the terrain digit, and a sum above
  // 32767 doesn't fit the int16_t. Callers must pass digits in the ranges UNPACK yields.
  v = static_cast<int16_t>(10000 * d5 + 1000 * d4 + 100 * d3 + t);
}

int16_t cell_terrain(int16_t v) {
  int16_t d5, d4, d3, t;
  UNPACK(d5, d4, d3, t, v);
  return d3;
}

void GETGRAFX(uint8_t& ch, int code) {
  ch = 32;
  // Each code occurs once in the table, so running on after a match can't change the result.
  for (const track_glyph& g : TRACK_GLYPHS) {
    if (g.code == code) ch = g.ch;
  }
}

uint8_t cell_glyph(int16_t v) {
  int16_t d5, d4, d3, t;
  UNPACK(d5, d4, d3, t, v);
  uint8_t ch = 32;
  GETGRAFX(ch, t);
  return ch;
}

int arms_code(int arms) {
  // The mask bits are not the code weights, hence the mapping side by side: ARM_N | ARM_S is mask
  // 10 but code 27 + 3 = 30, glyph 179. A single arm such as west gives code 1, which has no glyph
  // and ends up blank in arms_glyph.
  return ((arms & ARM_W) ? 1 : 0) + ((arms & ARM_S) ? 3 : 0) + ((arms & ARM_E) ? 9 : 0) +
         ((arms & ARM_N) ? 27 : 0);
}

uint8_t arms_glyph(int arms) {
  uint8_t ch = 32;
  GETGRAFX(ch, arms_code(arms));
  return ch;
}

int glyph_openings(uint8_t glyph) {
  // The city mark is no line-drawing character and has no row in GLYPH_SIDES, so it is answered
  // before the search.
  if (glyph == 4) return ARM_N | ARM_E | ARM_S | ARM_W;
  for (const glyph_sides& g : GLYPH_SIDES) {
    if (g.glyph == glyph) return g.open;
  }
  return 0;
}

bool move_allowed(char command, uint8_t from, uint8_t to) {
  for (const direction_key& d : DIRECTIONS) {
    if (d.command == command) {
      // Both cells must agree. Going north from 179 into 191 passes, since 179 is open north and
      // 191 south; going east from 179 fails whatever the target is.
      return (glyph_openings(from) & d.toward) != 0 && (glyph_openings(to) & d.from) != 0;
    }
  }
  return false;
}

void VALIDATEMOVE(char command, uint8_t from, uint8_t to, bool& ok) {
  ok = move_allowed(command, from, to);
}

int abbrev_number(const std::string& text) {
  // Padding to four characters keeps t[i] in bounds for the patterns, which are at most three
  // long. Empty text becomes four blanks, matches no row and yields 0. Leading blanks are not
  // skipped, so " AT" finds nothing.
  std::string t = text + "    ";
  t.resize(4);
  // The cast to unsigned char is required because toupper is undefined for negative values, which
  // a plain char above 127 can have.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const abbrev_rule& a : ABBREVIATIONS) {
    bool match = true;
    for (int i = 0; a.pattern[i] != 0; i++) {
      if (a.pattern[i] != '?' && a.pattern[i] != t[i]) {
        match = false;
        break;
      }
    }
    if (match) return a.number;
  }
  return 0;
}

void TRAINSPEED(int type, int weather, int terrain, int16_t& speed) {
  if (terrain == 1 || terrain == 2) {
    // speed is both input and output: only the terrains tested here overwrite it, so the caller
    // must set it beforehand. Type 2 on land has base 58 and draws 53..63.
    speed = draw_speed(type * 13 + 32, 6);
  } else if (terrain == 3) {
    speed = draw_speed(type * 9 + 32, 5);
  } else if (terrain == 9) {
    speed = draw_speed(type * 5 + 32, 5);
  }
  // Applied after the draw, and also to a speed that came in unchanged for other terrain.
  // Truncation drops the fraction: 58 becomes 43.5, then 43.
  if (weather > 0) speed = static_cast<int16_t>(std::trunc(speed * 0.75));
}

void SHOWENGINE(int type, int player, std::string& name) {
  static const char* const SUPER[] = {"Super Chief", "Cannon Ball", "Lightning",
                                      "Zephyr",      "Silver Streak", "Comet"};
  // Only type 3 looks at the player; with a player outside 1..6 it falls through to the freight
  // name, which keeps the index inside SUPER.
  if (type == 2) {
    name = "Express";
  } else if (type == 3 && player >= 1 && player <= 6) {
    name = SUPER[player - 1];
  } else {
    name = "Freight";
  }
}

std::string money_text(int amount) {
  if (amount == 0) return "0";
  // Single digits need their own form: amount / 10 would be 0 for -4 and lose the minus sign.
  if (amount < 10 && amount > -10) return "    " + std::to_string(amount) + "00,000";
  // The quotient truncates toward zero and carries the sign; abs keeps a second minus out of the
  // remainder. -99 splits into -9 and 9, giving "-9,900,000", then padded by one blank.
  const std::string t = std::to_string(amount / 10) + "," + std::to_string(std::abs(amount % 10)) + "00,000";
  return t.size() < 11 ? std::string(11 - t.size(), ' ') + t : t;
}

int company_color(int p) {
  static constexpr int COMPANY_COLORS[6] = {12, 9, 10, 15, 14, 11};
  return p >= 1 && p <= 6 ? COMPANY_COLORS[p - 1] : -1;
}

const char* palette_rgb(int color) {
  static constexpr const char* RGB[16] = {
      "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
      "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};
  // The mask keeps any int inside the 16 entries, so 17 wraps to colour 1.
  return RGB[color & 15];
}
