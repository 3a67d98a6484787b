// VELTURN's ABORT, its turn's sets and its forms of the record routines on the handles in
// GDB.
#include "turn/database.h"

#include "platform/lock.h"
#include "store/store.h"

namespace velturn {
void ABORT(const std::string& msg) {
  abort_to_stderr(msg, KS.EXITCODE);  // 1, or 3 once a turn took effect (turn/turn.h)
}

void open_turn_sets() {
  for (fileset_id id : {fileset_id::GAME, fileset_id::RAILROAD, fileset_id::TABLE,
                        fileset_id::TRAIN, fileset_id::MARKET})
    open_database(id);
}

void close_turn_sets() {
  for (fileset_id id : {fileset_id::RAILROAD, fileset_id::TABLE, fileset_id::TRAIN,
                        fileset_id::MARKET, fileset_id::GAME})
    close_database(id);
}

void put_railroad(const TAKEYSTR& key, const RAILROADREC& rec) {
  if (!::UPDATERAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rec, key))
    ::ADDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rec);
}

void GETTRAIN(const TAKEYSTR& key, TRAINREC& rec, int32_t& recno, bool& found) {
  found = find_rec(GDB.TRAINFILE, GDB.TRAININDEX, key, rec, recno);
}

bool UPDATETRAIN(const TRAINREC& rec, int32_t recno) {
  return ::UPDATETRAIN(rec, GDB.TRAINFILE, GDB.TRAININDEX, recno);
}

void GETMASTREC(int& newest) {
  int next;
  ::GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, newest, next);
}

void FINDXTABLE(const TAKEYSTR& key, TABLEREC& r, bool& found) {
  ::FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, key, r, found);
}

}  // namespace velturn
