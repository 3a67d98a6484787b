// VELUTIL's open and close procedures of its sets, its ABORT and its forms of the record
// routines on the handles in GDB.
#include "util/database.h"

#include <cstdio>
#include <cstdlib>

#include "gamedb/filesets.h"
#include "platform/lock.h"

namespace {

const fileset& SET_GAME = fileset_of(fileset_id::GAME);
const fileset& SET_RAILROAD = fileset_of(fileset_id::RAILROAD);
const fileset& SET_TRAIN = fileset_of(fileset_id::TRAIN);

}  // namespace

namespace velutil {
void ABORT(const std::string& msg) {
  std::printf("\x1b[24;1H\x1b[K%s terminating execution", msg.c_str());
  std::fflush(stdout);
  dv_end_all();
  std::exit(0);
}

void OPENDATABASE() { open_procedure(SET_GAME, ABORT, CLEANUP); }
void CLEANUP() { close_set(SET_GAME); }
void OPENDATABASE2() { open_procedure(SET_RAILROAD, ABORT, CLEANUP2); }
void CLEANUP2() { close_set(SET_RAILROAD); }
void OPENDATABASE4() { open_procedure(SET_TRAIN, ABORT, CLEANUP4); }
void CLEANUP4() { close_set(SET_TRAIN); }

void FINDGAME(int g, int p, GAMEREC& r, bool& found) {
  ::FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, found, game_key(g, p), r);
}

void UPDATEGAME(const GAMEREC& r, bool& found) {
  ::UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, found, to_key(r.CODE), r);
}

}  // namespace velutil
