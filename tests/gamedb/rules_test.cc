// The shared game rules: cell codes and glyphs, the move rule, the railroad abbreviations,
// the speed rule and the engine names.
#include "gamedb/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/rng.h"

namespace {

TEST(CellCode, UnpackAndPack) {
  struct ccase {
    int16_t v, d5, d4, d3, t;
  };
  // v splits by decimal places as d5 * 10000 + d4 * 1000 + d3 * 100 + t: 20199 gives 2, 0, 1 and
  // 99.
  const ccase cases[] = {
      {12345, 1, 2, 3, 45}, {931, 0, 0, 9, 31}, {10, 0, 0, 0, 10}, {210, 0, 0, 2, 10},
      {0, 0, 0, 0, 0},      {29999, 2, 9, 9, 99}, {20199, 2, 0, 1, 99}, {32767, 3, 2, 7, 67},
  };
  for (const ccase& c : cases) {
    int16_t d5, d4, d3, t, v;
    UNPACK(d5, d4, d3, t, c.v);
    EXPECT_EQ(d5, c.d5) << c.v;
    EXPECT_EQ(d4, c.d4) << c.v;
    EXPECT_EQ(d3, c.d3) << c.v;
    EXPECT_EQ(t, c.t) << c.v;
    EXPECT_EQ(cell_terrain(c.v), c.d3) << c.v;
    PACK(d5, d4, d3, t, v);
    EXPECT_EQ(v, c.v);
  }
  // Changing one digit between UNPACK and PACK changes only that digit.
  int16_t d5, d4, d3, t, v;
  UNPACK(d5, d4, d3, t, 20199);
  PACK(d5, 4, d3, t, v);
  EXPECT_EQ(v, 24199);
}

TEST(CellCode, TrackGlyphs) {
  struct gcase {
    int code;
    int ch;
  };
  const gcase cases[] = {
      {4, 191},  {10, 196}, {20, 205}, {30, 179}, {40, 197}, {60, 186}, {80, 206}, {99, 4},
      {13, 194}, {45, 212}, {78, 204}, {1, 32},   {19, 32},  {0, 32},   {11, 32},  {98, 32},
  };
  for (const gcase& c : cases) {
    uint8_t ch = 0;
    GETGRAFX(ch, c.code);
    EXPECT_EQ(ch, c.ch) << "code " << c.code;
  }
  int drawn = 0;
  // The range runs past both ends of 0 to 99, and ch starts without a value, so GETGRAFX has to
  // set it for codes that draw nothing as well.
  for (int code = -5; code <= 200; code++) {
    uint8_t ch;
    GETGRAFX(ch, code);
    if (ch != 32) drawn++;
  }
  EXPECT_EQ(drawn, 41) << "40 box-drawing shapes and the city mark";
}

TEST(Abbreviations, FirstMatchingRowWins) {
  // Case does not matter, and letters after a match are ignored: CNX gives 5 like CN. CNW gives 8,
  // so its row has to come before the shorter CN. 0 means no match, also for empty text.
  struct {
    const char* text;
    int number;
  } cases[] = {
      {"nyc", 19}, {"ny", 20},  {"NYNH", 20}, {"snoopy", 25}, {"SOO", 25}, {"SOU", 26},
      {"SX", 26},  {"S", 26},   {"SAL", 24},  {"SP", 27},     {"SL", 28},  {"CNW", 8},
      {"CN", 5},   {"CNX", 5},  {"u", 30},    {"AT", 1},      {"AX", 0},   {"B", 0},
      {"WC", 32},  {"W", 0},    {"", 0},      {"12", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(abbrev_number(c.text), c.number) << c.text;
}

TEST(Moves, GlyphsMustOpenTowardEachOther) {
  struct mcase {
    char command;
    uint8_t from, to;
    bool ok;
  };
  // The command is a keypad digit: 8 up, 2 down, 4 left, 6 right. Both glyphs need an arm on the
  // side they share. 191 opens south and 217 north, so going down from 191 works and the reverse
  // does not.
  const mcase cases[] = {
      {'6', 196, 196, true},  {'6', 196, 179, false}, {'4', 4, 196, true},
      {'8', 179, 4, true},    {'S', 4, 4, false},     {'2', 191, 217, true},  // down into
      {'2', 217, 191, false}, {'5', 197, 197, false}, {'6', 32, 196, false},
  };
  for (const mcase& c : cases) {
    // Starts as the wrong answer, so a VALIDATEMOVE that left ok untouched would fail.
    bool ok = !c.ok;
    VALIDATEMOVE(c.command, c.from, c.to, ok);
    EXPECT_EQ(ok, c.ok) << c.command << " " << int(c.from) << " -> " << int(c.to);
  }
  // From the junction glyph every glyph open to the west accepts a move east.
  for (int g = 0; g < 256; g++) {
    bool west = (glyph_openings(static_cast<uint8_t>(g)) & ARM_W) != 0;
    EXPECT_EQ(move_allowed('6', 4, static_cast<uint8_t>(g)), west) << g;
  }
}

TEST(TrainSpeed, RangesByTerrainAndWeather) {
  rng_seed(12345);
  struct row {
    int type, weather, terrain, lo, hi;
  };
  // Without weather, terrains 1 and 2 give 45, 58 or 71 by type, plus or minus 5; terrains 3 and 9
  // are slower with a spread of 4. Weather keeps three quarters, truncated: 66 to 76 becomes 49 to
  // 57.
  const row cases[] = {
      {1, 0, 1, 40, 50},  {1, 0, 2, 40, 50},  {2, 0, 1, 53, 63},  {3, 0, 2, 66, 76},
      {1, 0, 3, 37, 45},  {2, 0, 3, 46, 54},  {3, 0, 3, 55, 63},  {1, 0, 9, 33, 41},
      {2, 0, 9, 38, 46},  {3, 0, 9, 43, 51},  {3, 1, 1, 49, 57},  {1, 2, 3, 27, 33},
      {2, 1, 9, 28, 34},
  };
  for (const row& c : cases) {
    int seen_lo = 1000, seen_hi = -1000;
    // Both ends must really turn up. On terrain 1 an end needs one pair of draws out of 36, and
    // the fixed seed keeps the outcome repeatable.
    for (int i = 0; i < 2000; i++) {
      int16_t s = 0;
      TRAINSPEED(c.type, c.weather, c.terrain, s);
      seen_lo = std::min<int>(seen_lo, s);
      seen_hi = std::max<int>(seen_hi, s);
    }
    EXPECT_EQ(seen_lo, c.lo) << "type " << c.type << " terrain " << c.terrain;
    EXPECT_EQ(seen_hi, c.hi) << "type " << c.type << " terrain " << c.terrain;
  }
}

TEST(TrainSpeed, OtherTerrainKeepsTheSpeedButWeatherStillSlows) {
  rng_seed(7);
  for (int terrain : {0, 4, 5, 6, 7, 8}) {
    int16_t s = 40;
    TRAINSPEED(1, 0, terrain, s);
    EXPECT_EQ(s, 40) << terrain;
    // With 41 the product 30.75 tells truncation from rounding; 40 would give exactly 30.
    s = 41;
    TRAINSPEED(1, 1, terrain, s);
    EXPECT_EQ(s, 30) << terrain;  // Trunc(41 * 0.75) = 30
  }
}

TEST(TrainSpeed, DrawsTwiceInOrder) {
  // speed = base - first draw + second draw
  rng_seed(99);
  int r1 = static_cast<int>(rng_random(6));
  int r2 = static_cast<int>(rng_random(6));
  // Seeding again replays the two draws just read; otherwise TRAINSPEED would use the third and
  // fourth.
  rng_seed(99);
  int16_t s = 0;
  TRAINSPEED(2, 0, 1, s);
  EXPECT_EQ(s, 58 - r1 + r2);
}

TEST(Engines, NamesByTypeAndPlayer) {
  struct row {
    int type, player;
    const char* name;
  };
  // Type 3 is named by player, 1 to 6; players 0 and 7 fall back to Freight, as do types 0 and 9.
  const row cases[] = {{1, 1, "Freight"},     {2, 3, "Express"},     {3, 1, "Super Chief"},
                       {3, 2, "Cannon Ball"}, {3, 3, "Lightning"},   {3, 4, "Zephyr"},
                       {3, 5, "Silver Streak"}, {3, 6, "Comet"},    {3, 7, "Freight"},
                       {3, 0, "Freight"},     {0, 1, "Freight"},     {9, 2, "Freight"}};
  for (const row& c : cases) {
    std::string n;
    SHOWENGINE(c.type, c.player, n);
    EXPECT_EQ(n, c.name) << c.type << "/" << c.player;
  }
}

}  // namespace
