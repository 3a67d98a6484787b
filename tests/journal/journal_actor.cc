// One of VELGAME's multi-record changes made without a caller, for the crash sweeps:
//   journal_actor /Z<root> enrol    a caller joins the newest game (the sixth player opens
//                                   the next game: control record and map)
//   journal_actor /Z<root> accept   player 2 of game 1 accepts player 1's bid on its offer
// Opens the sets as the door does, makes the change through the door's own routines,
// flushes and closes as the door does after it, and exits 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "game/database.h"
#include "game/enrol.h"
#include "gamedb/market.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/lock.h"
#include "platform/rng.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strncmp(argv[1], "/Z", 2) != 0) {
    std::fprintf(stderr, "usage: journal_actor /Z<root> enrol|accept\n");
    return 2;
  }
  const std::string root = argv[1] + 2;
  const std::string what = argv[2];
  GS.GAMEFILEPATH = root;
  gamedb_init(vel_program::VELGAME, root);
  lock_layer_on(GDB.GAMEFILEPATH.c_str());
  velgame::OPENDATABASE();
  velgame::OPENDATABASE2();
  velgame::OPENDATABASE3();
  rng_randomize();
  int rc = 0;
  if (what == "enrol") {
    uint8_t g = 0, p = 0;
    int16_t turnno = 0, beginno = 0;
    enrol_result r = enrol_with_first_train(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH,
                                            "NEW CALLER", "NEWCOMER LINES", 101, 40, 12, g, p,
                                            turnno, beginno);
    {
      critical_region region;
      FLUSHFILE(GDB.GAMEFILE);
    }
    {
      critical_region region;
      FLUSHINDEX(GDB.GAMEINDEX);
    }
    rc = r == enrol_result::ENROLLED ? 0 : 1;
  } else if (what == "accept") {
    DATAFILE mf;
    INDEXFILE mi;
    velgame::OPENDATABASE6(mf, mi);
    GAMEREC seller;
    sale_result r = accept_bid(mf, mi, GDB.GAMEFILE, GDB.GAMEINDEX, GDB.RAILROADFILE,
                               GDB.RAILROADINDEX, 1, 2, 1, seller);
    {
      critical_region region;
      FLUSHFILE(GDB.GAMEFILE);
    }
    flush_set(GDB.RAILROADFILE, GDB.RAILROADINDEX);
    velgame::CLEANUP6(mf, mi);
    rc = r.outcome == sale_outcome::SOLD ? 0 : 1;
  } else {
    rc = 2;
  }
  velgame::CLEANUP3();
  velgame::CLEANUP2();
  velgame::CLEANUP();
  lock_layer_off();
  return rc;
}
