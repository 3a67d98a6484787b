// Map grid files.
//
// The map is 33 rows by 116 columns; row 1 is the north, column 1 the west.
//
// Map file (the base map "VEL\Data\MAP00.vel" and each game's "VEL\Data\MAPnn.dat"):
// exactly 33 records of RECFORMSIZE = 116 * 2 = 232 bytes, nothing else (7656 bytes).
// Record r (1..33, in file order) is row r; element j (1..116) of a record is column j, a
// 16-bit signed little-endian integer.
//
// A cell value is read as decimal digits (weather, marker, terrain, track code): UNPACK,
// PACK and GETGRAFX in gamedb/rules.h.
//
// Writing a map file (a new game's copy, the turn's weather) goes to a temporary name in
// the same directory and is renamed into place: a reader sees the old map or the new one.
// Failures of map-file operations end the program with the run-time I/O error line
// (platform/rterr.h): a missing file 2, a short file 100, a failed write 101.
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/records.h"
#include "gamedb/rules.h"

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

// Reads a map file (DOS-style name, resolved ignoring case) into the grid: records 1..33;
// more are ignored, fewer end the program with run-time error 100.
void READMAP(STRARRAY& trkmap, const std::string& filemapname);
// Writes a grid as a map file (temporary name, then renamed into place).
void write_map(const std::string& filemapname, const STRARRAY& trkmap);
// The same to a host path already resolved (a program that resolves its names before the
// critical region that writes them).
void write_map_host(const std::string& host, const STRARRAY& trkmap);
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
