// VELTURN's database procedures: its ABORT (the database layer's abort hook while VELTURN
// runs), the layer's open and close on that ABORT and the five sets of a turn run. The
// record routines (on the turn's handles in GDB): gamedb/gamedb.h.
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

// Writes rec over the record with key in GDB's RailRoad set when it exists, else adds rec
// and its key. (ADDUPRAILROAD in gamedb is another thing: it changes a railroad's
// treasury and owner.)
void put_railroad(const TAKEYSTR& key, const RAILROADREC& rec);
}  // namespace velturn
