// VELGAME's database procedures: its ABORT (the database layer's abort hook while VELGAME
// runs) and the layer's open and close on that ABORT. The sets, the layer and the record
// routines: gamedb/gamedb.h.
#pragma once

#include <string>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"

namespace velgame {
// Ends any critical region and halts with exit code 0; the message goes to standard error
// (never to the caller's screen).
[[noreturn]] void ABORT(const std::string& msg);

// Set id into GDB's handles (Game, Track, RailRoad, Table), or into a command's own
// (Train, Mail, Market); close_database closes it again.
inline void open_database(fileset_id id) { ::open_database(id, ABORT); }
inline void open_database(fileset_id id, DATAFILE& f, INDEXFILE& ix) {
  ::open_database(id, ABORT, f, ix);
}
using ::close_database;
// A command's own handles of set id, open while this lives.
struct command_set : set_handle {
  explicit command_set(fileset_id id) : set_handle(id, ABORT) {}
};

}  // namespace velgame
