// The weather of one game's map, redrawn every turn over the base map.
//
// Of a cell's digits (gamedb/rules.h) only the weather digit d5 is ever changed here; the
// terrain digit d3 decides where rain floods.
//
// Seasons follow an eight-turn cycle of the game's turn counter: 1-4 clear, 5 mixed
// (-2..2 storms), 6 light snow (1..3), 7 heavy snow (5..6), 8 floods (1..3 rain storms).
// The forecast returned describes the season after the one drawn.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gamedb/gamedb.h"
#include "gamedb/rules.h"

namespace velturn {

// VELTURN's UNPACK: the terrain digit of a cell value only.
inline int16_t UNPACK(int16_t v) { return cell_terrain(v); }

inline constexpr int MAXSTORMS = 6;
// A rain storm's centre is redrawn until it falls on open land; a map without open land in
// rows 17..29, columns 60..109 would loop for ever, so past this many draws the storm is
// dropped.
inline constexpr int RAINREDRAWS = 10000;

// THEMAP[row][col], row 1 in the north, column 1 in the west.
using WEATHERGRID = STRARRAY;

struct SNOWSTORM {
  int16_t ROW = 0;     // centre row (may lie north of the map)
  int16_t COL = 0;     // centre column
  int16_t RADIUS = 0;  // active when above 0
};
using SNOWXTABLE = std::array<SNOWSTORM, MAXSTORMS>;

void MAKESNOW(int16_t& cell);            // d5 := 1, whatever the cell held
void RAINSTORM(int16_t& cell);           // floods terrain 1 with chance 1/4, 3 with 1/8
// Lays every active storm over the map: cell by cell, row-major, storm by storm, one random
// real u per active storm and cell; a cell is hit when its distance (a column counting a
// third of a row) is at most radius - u.
void SNOW(WEATHERGRID& map, const SNOWXTABLE& storms, bool rain);

// The season of a turn counter: reduced by 8 while above 8, stored back.
int weather_season(int& counter);
// Draws this turn's storms over the map (already holding the base map) and returns the
// forecast. The storm table is filled for inspection. Does no file work and no seeding.
std::string weather_over(WEATHERGRID& map, int& counter, SNOWXTABLE& storms);

// The whole weather of game game's turn: re-seed the generator for the game, draw the
// weather over map (holding the base map on entry, this turn's map on return) and return
// the forecast. The caller writes the game's map file (root + "VEL\Data\MAP" + nn +
// ".dat") from it.
std::string WEATHER(WEATHERGRID& map, int game, int& counter);

}  // namespace velturn
