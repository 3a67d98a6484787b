// The world of the installation: the map of North America, its cities, products and
// railroads, read from the plain-text sources in data/world/ (see data/world/README), the
// track laid from the railroads' routes, and the installation files made from it.
//
//   world_read     sources -> world_sources (cities placed on the grid)
//   world_lay      world_sources -> world_layout (track cell by cell, map cell codes)
//   world_install  world_layout -> ROOT/VEL/DATA (base map, Track, Table, Game)
//   world_check    an installation on disk -> every breach of the rules (world_check.cc)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gamedb/records.h"
#include "gamedb/rules.h"

inline constexpr int WROWS = 33;
inline constexpr int WCOLS = 116;
inline constexpr int FIRSTCITY = 101;
inline constexpr int LASTCITY = 173;
inline constexpr int NPRODUCTS = 20;
inline constexpr int NRAILROADS = 32;

struct world_city {
  int number = 0;
  std::string name;
  double lat = 0, lon = 0;
  std::vector<int> products;  // product numbers, at most four
  int col = 0, row = 0;       // the map cell it was placed on
  int line = 0;               // source line
};

struct world_product {
  int number = 0;
  std::string name;
  int value = 0;               // value and urgency (VALUES[6])
  std::vector<int> dests;      // city numbers, 0 = any; at most five
  int line = 0;
};

// A point of a route: a city, or a waypoint given by latitude and longitude.
struct world_point {
  int city = 0;  // city number, 0 for a waypoint
  double lat = 0, lon = 0;
  std::string label;
  int col = 0, row = 0;
};

struct world_railroad {
  int number = 0;
  std::string abbr, name;
  int v1 = 0, v2 = 0;  // price base parts: base = 20 * v2 + v1
  int zone = 0;
  std::vector<std::vector<world_point>> legs;  // the first leg first
  int line = 0;
};

struct world_sources {
  std::array<std::string, WROWS> terrain;  // one character per cell, row 1 first
  std::vector<world_city> cities;          // by number, 101..
  std::vector<world_product> products;     // by number, 1..
  std::vector<world_railroad> railroads;   // by number, 1..
};

// Terrain digit of a source character; -1 for a character that is not terrain.
int terrain_digit(char c);

// Map column and row of a latitude and longitude (may lie outside 1..116, 1..33).
void world_cell_of(double lat, double lon, int& col, int& row);

// Reads dir/terrain.txt, cities.txt, products.txt, railroads.txt and routes.txt, checks
// them and places the cities and route points on the grid. Every fault found is appended
// to errors as "file:line: text"; true when there was none.
bool world_read(const std::string& dir, world_sources& w, std::vector<std::string>& errors);

// One railroad's track in one cell.
struct world_track {
  int rr = 0;
  int arms = 0;  // ARM_* bits; in a city cell the sides its line uses
};

struct world_layout {
  int terrain[WROWS + 1][WCOLS + 1] = {};  // terrain digit, 1-based; 2 for a bridge, 9 a city
  int city[WROWS + 1][WCOLS + 1] = {};     // city number or 0
  std::vector<world_track> track[WROWS + 1][WCOLS + 1];  // by railroad number
  std::vector<std::vector<std::pair<int, int>>> line;    // line[r]: cells (col, row) laid
};

// Lays the track of every railroad over the terrain (see world_layout.cc for the rules).
// Faults (a route that cannot be laid, a city with more railroads than its cell holds) go
// to errors; true when there was none.
bool world_lay(const world_sources& w, world_layout& lay, std::vector<std::string>& errors);

// The map cell code of (col, row): terrain digit and track code (99 in a city).
int16_t world_cell_code(const world_layout& lay, int col, int row);

// The track records of the layout, cell by cell (rows 1..33, columns 1..116, slot 1
// then 2): slot 1 of a city cell names the city (glyph 4); the railroads follow in number
// order, two to a record; in a city cell every railroad's glyph is 4.
std::vector<TRACKREC> world_track_records(const world_layout& lay);
// The reference table: cities "C", products "P", railroads "N", in that order.
std::vector<TABLEREC> world_table_records(const world_sources& w);

// The zone (1..6) whose view shows the most cells of railroad r's line (among equals the
// one whose centre lies nearest the line's), and how many cells each zone shows.
int world_best_zone(const world_layout& lay, int r, int counts[7]);

// Writes the installation under root (VEL/DATA with the base map, Track.dat and its three
// indexes, Table.dat and Table.IX, Game.dat and Game.IX with the master record; VEL/Help
// and VEL/Menu). An existing installation is refused unless force is set; with force its
// database files are removed first. false with error set on failure.
bool world_install(const std::string& root, const world_sources& w, const world_layout& lay,
                   bool force, std::string& error);

// The map as text, one character per cell, 33 lines: "~" water, "." land, "^" mountains,
// the shore characters of the sources, "*" a city, "=" a bridge without a drawable glyph;
// track cells show their glyph (unicode: the box-drawing character; otherwise "#").
std::string world_text_map(const world_layout& lay, bool unicode);

// Counts for the closing summary.
struct world_stats {
  int cities = 0;
  int track_cells = 0;   // cells with track, cities included
  int shared_cells = 0;  // cells with two or more railroads
  int per_zone[7] = {};  // railroads whose table zone is z
  int cheapest_rr = 0, cheapest_base = 0, dearest_rr = 0, dearest_base = 0;
  int track_records = 0;
};
world_stats world_summary(const world_sources& w, const world_layout& lay);

// The rules the game plays by (glyph openings, the move rule, abbreviations): gamedb/rules.h.

// ---- checking an installation (world_check.cc)

// One breach of the rules: the rule's tag and a line of text. Tags: files, store,
// track-index, slots, city-cell, glyph, terrain, columns, cities, products, railroads,
// abbreviation, zone, city-line, connected, drivable, two-cities, storms, master.
struct world_breach {
  std::string rule;
  std::string text;
};
// Validates the installation under root and returns every breach found (none: valid).
// Opens the files through the store without creating or changing anything.
std::vector<world_breach> world_check(const std::string& root);
