/*
 * Draws one game's weather for a turn onto a map that already holds the base map. The turn counter
 * picks a season, the season gives a signed storm count, and its sign chooses snow (positive) or
 * rain (negative). Storm centres and radii are drawn first, then laid over the grid cell by cell.
 * All randomness comes from one shared generator, so the order of draws decides the result.
 */
#include "turn/weather.h"

#include <cmath>

#include "platform/rng.h"

namespace velturn {

static int random_below(int k) { return static_cast<int>(rng_random(static_cast<uint32_t>(k))); }

static void set_weather(int16_t& cell, int weather) {
  int16_t d5, d4, d3, t;
  ::UNPACK(d5, d4, d3, t, cell);
  ::PACK(static_cast<int16_t>(weather), d4, d3, t, cell);
}

void MAKESNOW(int16_t& cell) { set_weather(cell, 1); }

void RAINSTORM(int16_t& cell) {
  int d3 = UNPACK(cell);
  // Draws only for terrain 1 and 3, in that order of tests.
  if ((d3 == 1 && random_below(4) == 1) || (d3 == 3 && random_below(8) == 1)) set_weather(cell, 2);
}

void SNOW(WEATHERGRID& map, const SNOWXTABLE& storms, bool rain) {
  for (int i = 1; i <= MAPROWS; ++i) {
    for (int j = 1; j <= MAPCOLS; ++j) {
      for (const SNOWSTORM& s : storms) {
        if (s.RADIUS <= 0) continue;
        double dc = (j - s.COL) / 3.0;
        double dr = i - s.ROW;
        double d = std::sqrt(dc * dc + dr * dr);
        // Drawn before the distance test, even for cells far out of reach, so the test's outcome
        // never shifts the sequence. It frays the rim: with radius 5, distance 4 is always hit,
        // 4.25 only when u is at most 0.75.
        double u = rng_real();
        if (d <= s.RADIUS - u) {
          int16_t& cell = map[i][j];
          if (rain) RAINSTORM(cell);
          else MAKESNOW(cell);
        }
      }
    }
  }
}

// 9 becomes 1 and 16 becomes 8; 0 stays 0 and falls to the clear default.
int weather_season(int& counter) {
  while (counter > 8) counter -= 8;
  return counter;
}

static const char* const CLEAR = "Generally Clear.";

std::string weather_over(WEATHERGRID& map, int& counter, SNOWXTABLE& storms) {
  storms = SNOWXTABLE{};
  int n = 0;
  std::string forecast;
  switch (weather_season(counter)) {
    case 4:
      forecast = "Chance of snow in Canada or flooding in the southern US.";
      break;
    case 5: {
      int first = random_below(3);
      int second = random_below(3);
      // Ranges from -2 to 2; a negative difference means rain, 0 no storm.
      n = second - first;
      forecast = "A few snow showers in the northern latitudes.";
      break;
    }
    case 6:
      n = random_below(3) + 1;
      forecast = "Heavy snow fall over most of Northern US and Canada.";
      break;
    case 7:
      n = random_below(2) + 5;
      forecast = "Some Flooding could occur along the Gulf and/or Mississipi river valleys.";
      break;
    case 8:
      n = -1 - random_below(3);
      forecast = CLEAR;
      break;
    default:  // 1, 2, 3 and a counter of 0
      forecast = CLEAR;
      break;
  }
  if (n > 0) {
    for (int k = 1; k <= n; ++k) {
      SNOWSTORM& s = storms[k - 1];
      // For k = 6 this gives rows -13 to 5, so later storms can reach further south.
      s.ROW = static_cast<int16_t>(k * random_below(4) - k - 7);
      s.COL = static_cast<int16_t>(random_below(116) + k + 3);
      s.RADIUS = static_cast<int16_t>(random_below(6) + 13 - k);
    }
    SNOW(map, storms, false);
  } else if (n < 0) {
    for (int k = 1; k <= -n; ++k) {
      SNOWSTORM& s = storms[k - 1];
      bool placed = false;
      for (int tries = 0; tries < RAINREDRAWS && !placed; ++tries) {
        s.ROW = static_cast<int16_t>(random_below(13) + 17);
        s.COL = static_cast<int16_t>(random_below(50) + 60);
        s.RADIUS = static_cast<int16_t>(random_below(4) + 1);
        placed = UNPACK(map[s.ROW][s.COL]) == 1;
      }
      // A zero radius makes SNOW skip the slot.
      if (!placed) s = SNOWSTORM{};
    }
    SNOW(map, storms, true);
  }
  return forecast;
}

std::string WEATHER(WEATHERGRID& map, int game, int& counter) {
  rng_reseed_weather(game);
  SNOWXTABLE storms;
  return weather_over(map, counter, storms);
}

}  // namespace velturn
