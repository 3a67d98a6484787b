// The game's rules that the world must satisfy, as the builder and the checker read them:
// glyph openings, the move rule between neighbouring cells, the railroad abbreviations of
// the door's railroad entry, and track codes of single-line arms.
#include <cctype>

#include "gamedb/map.h"
#include "tools/world.h"

namespace {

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

// Railroad entries in the order they are tried; "?" stands for any character. The letters
// are read one by one: after "S" a second letter other than A, P or L leaves the third to
// decide ("O" selects 25, anything else 26).
struct abbrev_rule {
  const char* pattern;
  int number;
};

constexpr abbrev_rule ABBREVIATIONS[] = {
    {"AT", 1},   {"AC", 2},  {"BO", 3},  {"BM", 4},  {"CNW", 8}, {"CN", 5},  {"CP", 6},
    {"CO", 7},   {"CB", 9},  {"CM", 10}, {"CR", 11}, {"DH", 12}, {"DR", 13}, {"GM", 14},
    {"GN", 15},  {"I", 16},  {"L", 17},  {"M", 18},  {"NYC", 19}, {"NY", 20}, {"NW", 21},
    {"NP", 22},  {"P", 23},  {"SA", 24}, {"SP", 27}, {"SL", 28}, {"S?O", 25}, {"S", 26},
    {"T", 29},   {"U", 30},  {"WP", 31}, {"WC", 32},
};

}  // namespace

int glyph_openings(uint8_t glyph) {
  if (glyph == 4) return ARM_N | ARM_E | ARM_S | ARM_W;
  for (const glyph_sides& g : GLYPH_SIDES) {
    if (g.glyph == glyph) return g.open;
  }
  return 0;
}

bool world_validatemove(char command, uint8_t from, uint8_t to) {
  for (const direction_key& d : DIRECTIONS) {
    if (d.command == command) {
      return (glyph_openings(from) & d.toward) != 0 && (glyph_openings(to) & d.from) != 0;
    }
  }
  return false;
}

int world_abbrev_number(const std::string& text) {
  std::string t = text + "    ";
  t.resize(4);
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

int arms_code(int arms) {
  return ((arms & ARM_W) ? 1 : 0) + ((arms & ARM_S) ? 3 : 0) + ((arms & ARM_E) ? 9 : 0) +
         ((arms & ARM_N) ? 27 : 0);
}

uint8_t arms_glyph(int arms) {
  uint8_t ch = 32;
  GETGRAFX(ch, arms_code(arms));
  return ch;
}
