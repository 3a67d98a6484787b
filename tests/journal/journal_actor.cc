// One of VELGAME's multi-record changes made without a caller, for the crash sweeps:
//   journal_actor /Z<root> enrol    a caller joins the newest game (the sixth player opens
//                                   the next game: control record and map)
// Opens the sets as the door does, makes the change through the door's own routines,
// flushes and closes as the door does after it, and exits 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "game/database.h"
#include "game/enrol.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/lock.h"
#include "platform/rng.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strncmp(argv[1], "/Z", 2) != 0) {
    std::fprintf(stderr, "usage: journal_actor /Z<root> enrol\n");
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
  } else {
    rc = 2;
  }
  velgame::CLEANUP3();
  velgame::CLEANUP2();
  velgame::CLEANUP();
  lock_layer_off();
  return rc;
}
