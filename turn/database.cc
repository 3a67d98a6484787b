// VELTURN's ABORT, its turn's sets and the rewrite-or-add of a railroad record.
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
  if (!update_railroad(key, rec)) add_railroad(rec);
}

}  // namespace velturn
