// Menu choice 3: the repair of every set (util/repair.cc), with the Game set the utility
// keeps open closed around it and nothing shown on the screen.
#include "gamedb/gamedb.h"
#include "util/console.h"
#include "util/database.h"
#include "util/velutil.h"

void REBUILD_VITAL() {
  con_flush();
  velutil::close_database(fileset_id::GAME);  // the repair replaces Game.dat's header and Game.IX under it
  velutil_repair_all(true);
  velutil::open_database(fileset_id::GAME);
}
