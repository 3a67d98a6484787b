// Map grid files and cell codes.
//
// The map is 33 rows by 116 columns; row 1 is the north, column 1 the west.
//
// Map file (the base map "VEL\Data\MAP00.vel" and each game's "VEL\Data\MAPnn.dat"):
// exactly 33 records of RECFORMSIZE = 116 * 2 = 232 bytes, nothing else (7656 bytes).
// Record r (1..33, in file order) is row r; element j (1..116) of a record is column j, a
// 16-bit signed little-endian integer.
//
// A cell value v (0..32767) is read as decimal digits:
//   d5 = v div 10000                 weather: 0 clear, 1 snow, 2 flood
//   d4 = v div 1000 - 10 d5          marker: 0 none, 1..6 a train of that player (memory)
//   d3 = v div 100 - 10 (v div 1000) terrain: 0 water, 1 land, 2 water with track,
//                                     3 mountains, 4/7/8 shore, 9 city (5, 6: blank)
//   t  = v - 10000 d5 - 1000 d4 - 100 d3   track code 0..99 (99: the city mark)
// Track code: a base-3 number whose digits from the lowest are the west, south, east and
// north sides (0 closed, 1 single line, 2 double line); GETGRAFX gives its CP437
// box-drawing character, a blank for codes without one.
//
// Writing a map file (a new game's copy, the turn's weather) goes to a temporary name in
// the same directory and is renamed into place: a reader sees the old map or the new one.
// Failures of map-file operations end the program with the run-time I/O error line
// (platform/rterr.h): a missing file 2, a short file 100, a failed write 101.
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/records.h"

inline constexpr int MAPROWS = 33;
inline constexpr int MAPCOLS = 116;
inline constexpr int RECFORMSIZE = MAPCOLS * 2;           // 232
inline constexpr int MAPFILESIZE = MAPROWS * RECFORMSIZE;  // 7656

using LINARRAY = arr1<int16_t, MAPCOLS>;  // one map row
struct RECFORM {                           // one record of a map file
  LINARRAY LINESET;
};
using STRARRAY = arr1<LINARRAY, MAPROWS>;            // the grid: TRKMAP[row][column]
using TRKARRAY = arr1<arr1<uint8_t, MAPCOLS>, MAPROWS>;  // track image: [row][column]

// Splits a cell value into weather, marker, terrain and track code.
void UNPACK(int16_t& d5, int16_t& d4, int16_t& d3, int16_t& t, int16_t v);
// Joins them: v = 10000 d5 + 1000 d4 + 100 d3 + t.
void PACK(int16_t d5, int16_t d4, int16_t d3, int16_t t, int16_t& v);
// The screen character (CP437) of a track code; 32 (blank) for codes without one.
void GETGRAFX(uint8_t& ch, int code);

// Reads a map file (DOS-style name, resolved ignoring case) into the grid: records 1..33;
// more are ignored, fewer end the program with run-time error 100.
void READMAP(STRARRAY& trkmap, const std::string& filemapname);
// Writes a grid as a map file (temporary name, then renamed into place).
void write_map(const std::string& filemapname, const STRARRAY& trkmap);
// Copies the base map of root to the map file of game g (the copy UPMASTREC makes).
void copy_base_map(const std::string& gamefilepath, int g);

// The game number in a map file name: "05", "12" (a number above 99 in all its digits).
std::string game_map_text(int g);
// gamefilepath + "VEL\Data\MAP" + game_map_text(g) + ".dat"
std::string game_map_name(const std::string& gamefilepath, int g);
// gamefilepath + "VEL\Data\MAP00.vel"
std::string base_map_name(const std::string& gamefilepath);

// A row of a map file from / to its 232 bytes.
void decode_row(const uint8_t* buf, LINARRAY& row);
void encode_row(const LINARRAY& row, uint8_t* buf);
