// The weather over a map in memory: seasons, storms in their order of draws, the ragged
// edge, floods only where the terrain allows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "platform/rng.h"
#include "turn/weather.h"

using namespace velturn;

namespace {

// A base map with every terrain digit, marker digits and track codes, and no weather.
WEATHERGRID varied_map() {
  WEATHERGRID m{};
  for (int i = 1; i <= MAPROWS; ++i)
    for (int j = 1; j <= MAPCOLS; ++j)
      m[i][j] =
          static_cast<int16_t>(1000 * ((i + j) % 7) + 100 * ((i * 3 + j) % 10) + (i * j) % 100);
  return m;
}

WEATHERGRID uniform_map(int terrain) {
  WEATHERGRID m{};
  for (int i = 1; i <= MAPROWS; ++i)
    for (int j = 1; j <= MAPCOLS; ++j) m[i][j] = static_cast<int16_t>(100 * terrain + 10);
  return m;
}

int d5(int16_t v) { return v / 10000; }
int d3(int16_t v) { return v / 100 % 10; }

// The weather's re-seed under VEL_SEED = 1000 for game n.
void seed(int n) {
  setenv("VEL_SEED", "1000", 1);
  rng_reseed_weather(n);
}

// The generator as the platform fixes it, to replay the stated order of draws.
struct reference_rng {
  std::mt19937 gen;
  explicit reference_rng(uint32_t s) : gen(s) {}
  int random(int k) {
    uint64_t span = uint64_t(1) << 32, limit = span - span % k, x;
    do x = gen(); while (x >= limit);
    return static_cast<int>(x % k);
  }
};

double storm_distance(int i, int j, const SNOWSTORM& s) {
  double dc = (j - s.COL) / 3.0, dr = i - s.ROW;
  return std::sqrt(dc * dc + dr * dr);
}

TEST(TurnWeather, SeasonOfTurnCounter) {
  struct Case {
    int counter, season;
  } cases[] = {{0, 0}, {1, 1}, {8, 8}, {9, 1}, {13, 5}, {16, 8}, {17, 1}, {255, 7}};
  for (const Case& c : cases) {
    int counter = c.counter;
    EXPECT_EQ(weather_season(counter), c.season) << c.counter;
    EXPECT_EQ(counter, c.season) << "the reduction is stored back";
  }
}

TEST(TurnWeather, ClearSeasonsLeaveTheBaseMap) {
  struct Case {
    int counter;
    const char* forecast;
  } cases[] = {{0, "Generally Clear."},
               {1, "Generally Clear."},
               {2, "Generally Clear."},
               {3, "Generally Clear."},
               {4, "Chance of snow in Canada or flooding in the southern US."},
               {11, "Generally Clear."},
               {12, "Chance of snow in Canada or flooding in the southern US."}};
  for (const Case& c : cases) {
    seed(c.counter);
    WEATHERGRID map = varied_map();
    SNOWXTABLE storms;
    int counter = c.counter;
    EXPECT_EQ(weather_over(map, counter, storms), c.forecast);
    EXPECT_TRUE(map == varied_map()) << "counter " << c.counter;
    for (const SNOWSTORM& s : storms) EXPECT_EQ(s.RADIUS, 0);
  }
  // Season 5 with no storm drawn leaves the map too.
  int found = 0;
  for (int n = 0; n < 40 && found < 3; ++n) {
    reference_rng ref(1000 + n);
    int first = ref.random(3), second = ref.random(3);
    if (first != second) continue;
    ++found;
    seed(n);
    WEATHERGRID map = varied_map();
    SNOWXTABLE storms;
    int counter = 5;
    EXPECT_EQ(weather_over(map, counter, storms), "A few snow showers in the northern latitudes.");
    EXPECT_TRUE(map == varied_map());
  }
  EXPECT_EQ(found, 3);
}

// The storm table follows the stated draws: the count, then row, column, radius per storm.
TEST(TurnWeather, StormsDrawnInTheStatedOrder) {
  for (int n = 0; n < 30; ++n) {
    for (int season : {5, 6, 7}) {
      reference_rng ref(1000 + n);
      int count;
      if (season == 5) {
        int first = ref.random(3);
        count = ref.random(3) - first;
      } else if (season == 6) {
        count = ref.random(3) + 1;
      } else {
        count = ref.random(2) + 5;
      }
      SNOWXTABLE want{};
      for (int k = 1; k <= count; ++k) {
        want[k - 1].ROW = static_cast<int16_t>(k * ref.random(4) - k - 7);
        want[k - 1].COL = static_cast<int16_t>(ref.random(116) + k + 3);
        want[k - 1].RADIUS = static_cast<int16_t>(ref.random(6) + 13 - k);
      }
      seed(n);
      WEATHERGRID map = varied_map();
      SNOWXTABLE got;
      int counter = season;
      weather_over(map, counter, got);
      if (count < 0) continue;  // rain in season 5: checked elsewhere
      for (int k = 0; k < MAXSTORMS; ++k) {
        EXPECT_EQ(got[k].ROW, want[k].ROW) << "seed " << n << " season " << season << " k " << k;
        EXPECT_EQ(got[k].COL, want[k].COL);
        EXPECT_EQ(got[k].RADIUS, want[k].RADIUS);
      }
    }
  }
}

// Up to three snow storms reach no further south than row 14; five or six reach row 17.
TEST(TurnWeather, SnowStaysInTheNorth) {
  struct Case {
    int season, last_row;
    const char* forecast;
  } cases[] = {{5, 14, "A few snow showers in the northern latitudes."},
               {6, 14, "Heavy snow fall over most of Northern US and Canada."},
               {7, 17, "Some Flooding could occur along the Gulf and/or Mississipi river valleys."}};
  for (const Case& c : cases) {
    int snowed = 0, deepest = 0;
    for (int n = 0; n < 120; ++n) {
      seed(n);
      WEATHERGRID base = varied_map(), map = base;
      SNOWXTABLE storms;
      int counter = c.season;
      EXPECT_EQ(weather_over(map, counter, storms), c.forecast);
      if (storms[0].RADIUS > 0 && storms[0].ROW > 16) continue;  // rain storms of season 5
      for (int i = 1; i <= MAPROWS; ++i)
        for (int j = 1; j <= MAPCOLS; ++j) {
          int16_t v = map[i][j], b = base[i][j];
          EXPECT_EQ(v % 10000, b % 10000) << "only the weather digit changes";
          if (v != b) {
            EXPECT_EQ(d5(v), 1);
            ++snowed;
            if (i > deepest) deepest = i;
          }
        }
    }
    EXPECT_GT(snowed, 0) << "season " << c.season;
    EXPECT_LE(deepest, c.last_row) << "season " << c.season;
    EXPECT_GE(deepest, c.last_row - 4) << "season " << c.season;
  }
}

// Snow marks every cell well inside a storm whatever its terrain or weather; the ragged
// edge is at most one row wide; storms north or east of the map change only cells in it.
TEST(TurnWeather, SnowCoversItsRadiusWithARaggedEdge) {
  seed(1);
  struct Case {
    SNOWSTORM storm;
  } cases[] = {{{10, 50, 5}}, {{-5, 125, 10}}, {{1, 1, 3}}, {{-40, 60, 12}}};
  for (const Case& c : cases) {
    WEATHERGRID base = varied_map();
    base[10][50] = 20910;  // a flooded city cell at the first storm's centre
    WEATHERGRID map = base;
    SNOWXTABLE storms{};
    storms[2] = c.storm;  // any slot counts
    SNOW(map, storms, false);
    for (int i = 1; i <= MAPROWS; ++i)
      for (int j = 1; j <= MAPCOLS; ++j) {
        double d = storm_distance(i, j, c.storm);
        int16_t v = map[i][j], b = base[i][j];
        if (d <= c.storm.RADIUS - 1) {
          EXPECT_EQ(d5(v), 1) << i << "," << j;
          EXPECT_EQ(v % 10000, b % 10000);
        } else if (d > c.storm.RADIUS) {
          EXPECT_EQ(v, b) << i << "," << j;
        }
      }
  }
}

TEST(TurnWeather, RainstormFloodsOnlyLandAndMountains) {
  seed(7);
  const int tries = 40000;
  for (int terrain = 0; terrain <= 9; ++terrain) {
    int floods = 0;
    for (int t = 0; t < tries; ++t) {
      int16_t cell = static_cast<int16_t>(3000 + 100 * terrain + 42);
      RAINSTORM(cell);
      if (cell != 3000 + 100 * terrain + 42) {
        EXPECT_EQ(cell, 23000 + 100 * terrain + 42);
        ++floods;
      }
    }
    double p = terrain == 1 ? 0.25 : terrain == 3 ? 0.125 : 0.0;
    double sigma = std::sqrt(tries * p * (1 - p));
    EXPECT_NEAR(floods, tries * p, 5 * sigma + 0.5) << "terrain " << terrain;
  }
}

// Whole rain seasons: centres on open land, floods only on terrain 1 and 3, and a cell
// well inside exactly one storm floods with about the stated chance.
TEST(TurnWeather, RainSeasonFloodsWithTheStatedChances) {
  long hit1 = 0, flood1 = 0, hit3 = 0, flood3 = 0;
  for (int n = 0; n < 400; ++n) {
    seed(n);
    WEATHERGRID base = varied_map(), map = base;
    SNOWXTABLE storms;
    int counter = 8;
    EXPECT_EQ(weather_over(map, counter, storms), "Generally Clear.");
    int active = 0;
    for (const SNOWSTORM& s : storms) {
      if (s.RADIUS <= 0) continue;
      ++active;
      EXPECT_EQ(d3(base[s.ROW][s.COL]), 1);
      EXPECT_GE(s.ROW, 17);
      EXPECT_LE(s.ROW, 29);
      EXPECT_GE(s.COL, 60);
      EXPECT_LE(s.COL, 109);
      EXPECT_GE(s.RADIUS, 1);
      EXPECT_LE(s.RADIUS, 4);
    }
    EXPECT_GE(active, 1);
    EXPECT_LE(active, 3);
    for (int i = 1; i <= MAPROWS; ++i)
      for (int j = 1; j <= MAPCOLS; ++j) {
        int16_t v = map[i][j], b = base[i][j];
        if (v != b) {
          ASSERT_TRUE(d3(b) == 1 || d3(b) == 3) << i << "," << j;
          ASSERT_EQ(v, b + 20000);
        }
        int sure = 0, near = 0;
        for (const SNOWSTORM& s : storms) {
          if (s.RADIUS <= 0) continue;
          double d = storm_distance(i, j, s);
          if (d <= s.RADIUS) ++near;
          if (d <= s.RADIUS - 1) ++sure;
        }
        if (sure == 1 && near == 1) {
          if (d3(b) == 1) {
            ++hit1;
            flood1 += v != b;
          } else if (d3(b) == 3) {
            ++hit3;
            flood3 += v != b;
          }
        }
      }
  }
  ASSERT_GT(hit1, 1000);
  ASSERT_GT(hit3, 1000);
  EXPECT_NEAR(double(flood1) / hit1, 0.25, 5 * std::sqrt(0.25 * 0.75 / hit1));
  EXPECT_NEAR(double(flood3) / hit3, 0.125, 5 * std::sqrt(0.125 * 0.875 / hit3));
}

// Without open land where rain storms form, each storm is dropped after a bounded number of
// redraws and the map stays as it was.
TEST(TurnWeather, RainWithoutOpenLandIsDropped) {
  for (int n = 0; n < 3; ++n) {
    seed(n);
    WEATHERGRID map = uniform_map(3);
    SNOWXTABLE storms;
    int counter = 16;
    EXPECT_EQ(weather_over(map, counter, storms), "Generally Clear.");
    EXPECT_EQ(counter, 8);
    EXPECT_TRUE(map == uniform_map(3));
    for (const SNOWSTORM& s : storms) EXPECT_EQ(s.RADIUS, 0);
  }
}

}  // namespace
