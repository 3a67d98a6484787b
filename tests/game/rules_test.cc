// The pure rules of play: map zones, the drawing table of one cell, highlight colours,
// scrap values, the spending limit, prices and the bank's offer list.
#include <gtest/gtest.h>

#include <string>

#include "game/bank.h"
#include "game/mapview.h"
#include "platform/rng.h"

namespace {

TEST(MapZones, KeysSetOriginAndZone) {
  struct row {
    char key;
    int top, left, zone;
  };
  // A view is named by its top left cell: keys 1 to 6 pair row 1 or 16 with column 1, 19 or 38.
  // Key 0 starts at row 9, between the two bands, but reports zone 5, so the zone number alone
  // does not tell where the view begins.
  const row cases[] = {{'1', 1, 1, 1},  {'2', 1, 19, 2},  {'3', 1, 38, 3}, {'4', 16, 1, 4},
                       {'5', 16, 19, 5}, {'6', 16, 38, 6}, {'0', 9, 19, 5}};
  for (const row& c : cases) {
    int top = 0, left = 0, zone = 0;
    SETMAPLIMITS(c.key, top, left, zone);
    EXPECT_EQ(top, c.top) << c.key;
    EXPECT_EQ(left, c.left) << c.key;
    EXPECT_EQ(zone, c.zone) << c.key;
    // every view fits the grid
    EXPECT_LE(top + WINDOW_ROWS - 1, MAPROWS);
    EXPECT_LE(left + WINDOW_COLS - 1, MAPCOLS);
  }
}

TEST(MapZones, OtherKeysChangeNothing) {
  // The origin and zone are passed by reference and keep their values for a key that is no map
  // key, so the current view survives such a key.
  for (char key : {'7', '9', 'W', 'F', 'O', 'T', '~', '`'}) {
    int top = 3, left = 4, zone = 6;
    SETMAPLIMITS(key, top, left, zone);
    EXPECT_EQ(top, 3);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(zone, 6);
  }
}

TEST(MapZones, SetsstPicksAZoneShowingTheCell) {
  struct row {
    int c, r, from, want;
  };
  // A row is column, row, starting zone and expected zone, with 0 for no zone yet. Views overlap,
  // so row 17 fits both bands and the starting zone decides: 5 stays 5, 2 stays 2. The edge column
  // of a neighbouring view counts as outside: column 38 is the first of zone 3 yet goes to zone 2,
  // while 39 stays in 3; column 97 is the last of zone 2 yet goes to 3, while 96 goes to 2.
  const row cases[] = {
      {10, 30, 0, 4},   {100, 5, 2, 3},  {50, 17, 5, 5},  {50, 17, 2, 2},
      {50, 10, 0, 2},   {50, 26, 0, 5},  {50, 25, 0, 5},  {50, 10, 5, 2},
      {50, 20, 2, 5},   {80, 5, 1, 2},   {80, 30, 4, 5},  {38, 5, 3, 2},
      {39, 5, 3, 3},    {30, 30, 6, 5},  {19, 20, 6, 4},  {20, 20, 6, 5},
      {97, 2, 1, 3},    {96, 2, 1, 2},   {116, 33, 0, 6}, {1, 1, 0, 1},
  };
  for (const row& c : cases) {
    int z = c.from;
    SETSST(c.c, c.r, z);
    EXPECT_EQ(z, c.want) << "cell (" << c.c << "," << c.r << ") from zone " << c.from;
    // the chosen zone really shows the cell
    int top = 0, left = 0, zone = 0;
    // Zones 1 to 6 share their digit with the map key, so the chosen zone can be turned back into
    // an origin and checked against the cell.
    SETMAPLIMITS(static_cast<char>('0' + z), top, left, zone);
    EXPECT_GE(c.c, left);
    EXPECT_LE(c.c, left + WINDOW_COLS - 1);
    EXPECT_GE(c.r, top);
    EXPECT_LE(c.r, top + WINDOW_ROWS - 1);
  }
}

TEST(HighlightColour, TableAndAlwaysBlinking) {
  // A result is a colour from 0 to 15 plus 16, the blink bit of a text attribute: 25 is bright
  // blue, 9, blinking.
  EXPECT_EQ(SHOWCOLOR(1), 25);
  EXPECT_EQ(SHOWCOLOR(2), 30);
  EXPECT_EQ(SHOWCOLOR(4), 20);
  EXPECT_EQ(SHOWCOLOR(11), 24);
  EXPECT_EQ(SHOWCOLOR(19), 28);   // 19 -> 28 -> 12
  EXPECT_EQ(SHOWCOLOR(23), 26);   // 23 -> 18 -> 2 -> 10
  EXPECT_EQ(SHOWCOLOR(16), 24);   // 16 -> 0 -> 8
  EXPECT_EQ(SHOWCOLOR(24), 20);   // 24 -> 8 -> 4
  EXPECT_EQ(SHOWCOLOR(27), 28);   // 27 -> 11 -> 12
  for (int n = 1; n <= 99; n++) {
    int c = SHOWCOLOR(n);
    EXPECT_GE(c, 16) << n;
    EXPECT_LE(c, 31) << n;
    // 0 and 1 (black, blue) are always moved to their bright partners
    EXPECT_NE(c, 16 + 0) << n;
    EXPECT_NE(c, 16 + 1) << n;
  }
}

// The drawing table: one row per rule of the cell drawing.
TEST(CellDrawing, Table) {
  struct row {
    const char* what;
    // The value packs decimal fields: the last two digits are the track code, the hundreds the
    // terrain, the thousands a player's mark, the ten thousands 1 for snow or 2 for flood. So
    // 16110 is track code 10 on snowy land under the mark of player 6.
    int16_t v;
    bool dest, hl;
    // The glyph of a highlight comes from disp, its colour from the railroad number in hirr, with
    // the values SHOWCOLOR gives: railroad 4 is drawn in 20, railroad 1 in 25.
    uint8_t disp;
    int hirr;
    uint8_t ch, fg, bg;
  };
  // The cases also fix which rule wins. A player's mark from 1 to 6 sets that player's colour on
  // black, even over a highlight, while the highlight still supplies the glyph. A highlight
  // changes glyph and foreground but leaves the terrain's background. A foreground of 16 or more
  // blinks, so 31 is white, 15, blinking.
  const row cases[] = {
      {"water", 0, false, false, 0, 0, ' ', 7, 1},
      {"water hides its track code", 10, false, false, 0, 0, ' ', 7, 1},
      {"bridge: track on blue", 210, false, false, 0, 0, 196, 7, 1},
      {"land without track", 100, false, false, 0, 0, ' ', 7, 2},
      {"land with track", 130, false, false, 0, 0, 179, 7, 2},
      {"land with a code that has no glyph", 119, false, false, 0, 0, ' ', 7, 2},
      {"snowy land with track", 10110, false, false, 0, 0, 196, 15, 7},
      {"flooded land with track", 20110, false, false, 0, 0, 196, 0, 3},
      {"mountain without track", 300, false, false, 0, 0, ' ', 7, 6},
      {"mountain with track", 340, false, false, 0, 0, 197, 7, 6},
      {"snowy mountain with track", 10340, false, false, 0, 0, 197, 15, 6},
      {"flooded mountain with track", 20340, false, false, 0, 0, 197, 0, 6},
      {"snowy mountain without track", 10300, false, false, 0, 0, 176, 15, 6},
      {"flooded mountain without track", 20300, false, false, 0, 0, 176, 15, 6},
      {"shore under mountains", 400, false, false, 0, 0, 220, 1, 6},
      {"shore under land", 700, false, false, 0, 0, 220, 1, 2},
      {"snowy shore under land", 10700, false, false, 0, 0, 220, 1, 7},
      {"shore over water", 800, false, false, 0, 0, 220, 2, 1},
      {"snowy shore over water", 10800, false, false, 0, 0, 220, 7, 1},
      {"terrain 5", 500, false, false, 0, 0, ' ', 0, 0},
      {"terrain 6", 630, false, false, 0, 0, ' ', 0, 0},
      {"city", 999, false, false, 0, 0, 4, 0, 7},
      {"city with track code 31", 931, false, false, 0, 0, 4, 0, 7},
      {"destination city blinks white", 999, true, false, 0, 0, 4, 31, 7},
      {"destination flag only matters for a city", 130, true, false, 0, 0, 179, 7, 2},
      {"player 5 in a city: yellow diamond on black", 5999, false, false, 0, 0, 4, 14, 0},
      {"player 1 on land track", 1130, false, false, 0, 0, 179, 12, 0},
      {"player 2 on water", 2000, false, false, 0, 0, ' ', 9, 0},
      {"player 6 on snowy land", 16110, false, false, 0, 0, 196, 11, 0},
      {"marker 7 is no company", 7130, false, false, 0, 0, 179, 7, 2},
      {"highlight: the railroad's own glyph, blinking", 130, false, true, 186, 4, 186, 20, 2},
      {"highlight on a bridge", 210, false, true, 205, 1, 205, 25, 1},
      {"highlight on snowy land keeps its colour", 10130, false, true, 186, 4, 186, 20, 7},
      {"highlight on flooded mountain", 20340, false, true, 186, 2, 186, 30, 6},
      {"highlight needs track in the cell", 100, false, true, 186, 4, ' ', 7, 2},
      {"highlight needs a glyph above 32", 130, false, true, 32, 4, 179, 7, 2},
      {"highlight off", 130, false, false, 186, 4, 179, 7, 2},
      {"railroad 99 is the placeholder: no highlight", 130, false, true, 186, 99, 179, 7, 2},
      {"highlight does not reach water", 10, false, true, 186, 4, ' ', 7, 1},
      {"train over highlight keeps the glyph", 3130, false, true, 186, 4, 186, 10, 0},
  };
  for (const row& c : cases) {
    // The arguments do not follow the order of the row's fields: the cell value, first in the row,
    // is passed last.
    cell_look k = look_of_cell(c.dest, c.hl, c.disp, c.hirr, c.v);
    EXPECT_EQ(k.ch, c.ch) << c.what;
    EXPECT_EQ(k.fg, c.fg) << c.what;
    EXPECT_EQ(k.bg, c.bg) << c.what;
  }
}

TEST(Scrap, ValuesFollowTheFleetIndex) {
  struct row {
    int w, freight, express, super_express;
  };
  // The value falls as the fleet index rises: a freight train brings 37 at index 2, 30 at 4, 21 at
  // 8 and 16 at 12.
  const row cases[] = {{4, 30, 71, 116}, {12, 16, 45, 80}, {2, 37, 83, 131}, {8, 21, 55, 95}};
  for (const row& c : cases) {
    EXPECT_EQ(scrap_value(1, c.w), c.freight) << c.w;
    EXPECT_EQ(scrap_value(2, c.w), c.express) << c.w;
    EXPECT_EQ(scrap_value(3, c.w), c.super_express) << c.w;
  }
  // Train kinds run from 1 to 3; a kind on either side of that range is worth 0.
  EXPECT_EQ(scrap_value(0, 4), 0);
  EXPECT_EQ(scrap_value(4, 4), 0);
}

TEST(Bank, SpendingLimit) {
  struct row {
    int bank, limit;
  };
  // The limit is nine tenths of the bank, cut toward zero: 111 gives 99.9 and so 99, -5 gives -4.5
  // and so -4. The largest bank, 32767, times 9 is 294903, which no longer fits 16 bits, so the
  // sum needs a wider type.
  const row cases[] = {{200, 180}, {111, 99}, {166, 149}, {110, 99}, {0, 0}, {1, 0},
                       {-5, -4},   {32767, 29490}};
  for (const row& c : cases) EXPECT_EQ(spending_limit(c.bank), c.limit) << c.bank;
}

TEST(Bank, OfferListCompaction) {
  DAT6BBB l;
  for (int i = 1; i <= 6; i++) l[i] = static_cast<uint8_t>(10 + i);
  // The second argument is a position in the list, not a railroad number. Position 4 holds 14; the
  // entries behind it move down by one and a 0 fills the end, so the filled entries stay together.
  compact_offer_list(l, 4);
  const int want[] = {11, 12, 13, 15, 16, 0};
  for (int i = 1; i <= 6; i++) EXPECT_EQ(l[i], want[i - 1]) << i;
  EXPECT_EQ(offer_count(l), 5);
  compact_offer_list(l, 5);  // the last filled entry
  EXPECT_EQ(l[5], 0);
  EXPECT_EQ(offer_count(l), 4);
  // The list is now 11, 12, 13, 15, so removing the first entry has to move three others and
  // leaves three zeros.
  compact_offer_list(l, 1);
  const int want2[] = {12, 13, 15, 0, 0, 0};
  for (int i = 1; i <= 6; i++) EXPECT_EQ(l[i], want2[i - 1]) << i;
  compact_offer_list(l, 0);  // out of range: nothing
  compact_offer_list(l, 7);
  EXPECT_EQ(offer_count(l), 3);
}

}  // namespace
