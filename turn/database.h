// VELTURN's database procedures: its ABORT (the database layer's abort hook while VELTURN
// runs), the layer's open and close on that ABORT, and its forms of the record routines on
// the handles in GDB. The sets and their procedures: gamedb/gamedb.h.
#pragma once

#include <string>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"

namespace velturn {
// Halts with exit code 1 (a batch program); the message goes to standard error.
[[noreturn]] void ABORT(const std::string& msg);

// Set id into GDB's handles; close_database closes it again.
inline void open_database(fileset_id id) { ::open_database(id, ABORT); }
using ::close_database;
// The five sets of a turn run: opened Game, RailRoad, Table, Train, Market; closed
// RailRoad, Table, Train, Market, Game.
void open_turn_sets();
void close_turn_sets();

using ::INITGAME;
// On the handles in GDB (the Game set's FINDGAME and UPDATEGAME: find_game, update_game).
// GAMENO of the master record (the newest game), or 0.
void GETMASTREC(int& newest);
// Writes rec over the record with key when it exists, else adds rec and its key.
// (ADDUPRAILROAD in gamedb is another thing: it changes a railroad's treasury and owner.)
void put_railroad(const TAKEYSTR& key, const RAILROADREC& rec);
// The train with key (find_rec); recno is its record when found.
void GETTRAIN(const TAKEYSTR& key, TRAINREC& rec, int32_t& recno, bool& found);
[[nodiscard]] bool UPDATETRAIN(const TRAINREC& rec, int32_t recno);
// On GDB.TABLEFILE / GDB.TABLEINDEX.
void FINDXTABLE(const TAKEYSTR& key, TABLEREC& r, bool& found);
}  // namespace velturn
