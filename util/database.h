// VELUTIL's database procedures: the open and close procedure of each set it uses, its
// ABORT (the database layer's abort hook while VELUTIL runs) and its forms of the record
// routines on the handles in GDB. The sets and their procedures: gamedb/gamedb.h.
#pragma once

#include <string>

#include "gamedb/gamedb.h"

namespace velutil {
// Cursor to column 1 of row 24, clear to the end of the line, the message followed by
// " terminating execution" (no line end), end any critical region, halt with exit code 0.
// Written to standard output as ANSI sequences.
[[noreturn]] void ABORT(const std::string& msg);

void OPENDATABASE();   // Game
void CLEANUP();
void OPENDATABASE2();  // RailRoad
void CLEANUP2();
void OPENDATABASE4();  // Train  (GDB.TRAINFILE, GDB.TRAININDEX)
void CLEANUP4();

using ::INITGAME;
// Builds the key #(g) #(p) and looks up and reads inside one critical region.
void FINDGAME(int g, int p, GAMEREC& r, bool& found);
// Key from r.CODE; lookup and rewrite inside one critical region.
void UPDATEGAME(const GAMEREC& r, bool& found);
}  // namespace velutil
