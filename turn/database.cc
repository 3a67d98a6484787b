// VELTURN's open and close procedures of its sets, its ABORT and its forms of the record
// routines on the handles in GDB.
#include "turn/database.h"

#include "gamedb/filesets.h"
#include "platform/lock.h"
#include "store/store.h"

namespace {

const fileset& SET_GAME = fileset_of(fileset_id::GAME);
const fileset& SET_RAILROAD = fileset_of(fileset_id::RAILROAD);
const fileset& SET_TABLE = fileset_of(fileset_id::TABLE);
const fileset& SET_TRAIN = fileset_of(fileset_id::TRAIN);
const fileset& SET_MARKET = fileset_of(fileset_id::MARKET);

}  // namespace

namespace velturn {
void ABORT(const std::string& msg) {
  abort_to_stderr(msg, KS.EXITCODE);  // 1, or 3 once a turn took effect (turn/turn.h)
}

void OPENDATABASE() { open_procedure(SET_GAME, ABORT, CLEANUP); }
void CLEANUP() { close_set(SET_GAME); }
void OPENDATABASE2() { open_procedure(SET_RAILROAD, ABORT, CLEANUP2); }
void CLEANUP2() { close_set(SET_RAILROAD); }
void OPENDATABASE3() { open_procedure(SET_TABLE, ABORT, CLEANUP3); }
void CLEANUP3() { close_set(SET_TABLE); }
void OPENDATABASE4() { open_procedure(SET_TRAIN, ABORT, CLEANUP4); }
void CLEANUP4() { close_set(SET_TRAIN); }
void OPENDATABASE5() { open_procedure(SET_MARKET, ABORT, CLEANUP5); }
void CLEANUP5() { close_set(SET_MARKET); }

void open_turn_sets() {
  OPENDATABASE();
  OPENDATABASE2();
  OPENDATABASE3();
  OPENDATABASE4();
  OPENDATABASE5();
}

void close_turn_sets() {
  CLEANUP2();
  CLEANUP3();
  CLEANUP4();
  CLEANUP5();
  CLEANUP();
}

void FINDRAILROAD(const TAKEYSTR& key, RAILROADREC& rec, bool& found) {
  ::FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rec, key, found);
}

void ADDUPRAILROAD(const TAKEYSTR& key, const RAILROADREC& rec, bool& found) {
  ::UPDATERAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rec, key, found);
  if (!found) ::ADDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rec);
}

void GETTRAIN(const TAKEYSTR& key, TRAINREC& rec, int32_t& recno, bool& found) {
  found = find_rec(GDB.TRAINFILE, GDB.TRAININDEX, key, rec, recno);
}

void UPDATETRAIN(const TRAINREC& rec, int32_t recno, bool& done) {
  ::UPDATETRAIN(rec, GDB.TRAINFILE, GDB.TRAININDEX, recno, done);
}

void FINDGAME(const TAKEYSTR& key, GAMEREC& r, bool& found) {
  ::FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, found, key, r);
}

void UPDATEGAME(const TAKEYSTR& key, const GAMEREC& r, bool& found) {
  ::UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, found, key, r);
}

void GETMASTREC(int& newest) {
  int next;
  ::GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, newest, next);
}

void FINDXTABLE(const TAKEYSTR& key, TABLEREC& r, bool& found) {
  ::FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, key, r, found);
}

}  // namespace velturn
