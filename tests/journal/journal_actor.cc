// One of VELGAME's multi-record changes made without a caller, for the crash sweeps:
//   journal_actor /Z<root> enrol [NAME]  a caller joins the newest game (the sixth player
//                                   opens the next game: control record and map)
//   journal_actor /Z<root> accept   player 2 of game 1 accepts player 1's bid on its offer
//   journal_actor /Z<root> buy      player 1 of game 2 buys train 1 of type 1 from the bank
//   journal_actor /Z<root> deliver  train 1 of player 1 of game 1 arrives and delivers: in one
//                                   region it steps, its schedule is cleared and the player's
//                                   bank paid, the two records a delivery on the train screen
//                                   changes
//   journal_actor /Z<root> steps N  train 1 of player 1 of game 1 takes N steps east, each
//                                   a change of its record alone in a region of its own, as
//                                   the train screen makes a step that delivers nothing
//   journal_actor /Z<root> train    prints that train's column and clock ("x X clock C")
// A last argument "dies" makes it kill itself (SIGKILL) once the change is made, before it
// ends as the door ends: what it committed to the door's log is then only there.
// Opens the sets as the door does, makes the change through the door's own routines,
// flushes and closes as the door does after it, and exits 0. A fatal error ends it with
// exit code 9 (the door returns to the BBS with 0), so that the sweeps see it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/bank.h"
#include "game/database.h"
#include "game/enrol.h"
#include "gamedb/market.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/lock.h"
#include "platform/rng.h"
#include "platform/rterr.h"
#include "store/store.h"
#include "tests/support/door_view.h"

namespace {

// One step of a train east along its row (the column wraps), a quarter hour later.
void step_east(TRAINREC& t) {
  t.XCOORD = static_cast<uint8_t>(t.XCOORD % 115 + 1);
  train_clock(t) = static_cast<int16_t>(train_clock(t) + 15);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strncmp(argv[1], "/Z", 2) != 0) {
    std::fprintf(stderr, "usage: journal_actor /Z<root> enrol|accept\n");
    return 2;
  }
  const std::string root = argv[1] + 2;
  const std::string what = argv[2];
  KS.EXITCODE = 9;
  rt_set_exit_code(9);
  GS.GAMEFILEPATH = root;
  gamedb_init(vel_program::VELGAME, root);
  lock_layer_on(GDB.GAMEFILEPATH.c_str());
  lock_commit_to_log();
  velgame::open_database(fileset_id::GAME);
  velgame::open_database(fileset_id::RAILROAD);
  velgame::open_database(fileset_id::TABLE);
  rng_randomize();
  int rc = 0;
  if (what == "enrol") {
    uint8_t g = 0, p = 0;
    int16_t turnno = 0, beginno = 0;
    int newest = 0, next = 0;
    master_with_a_game(GDB.GAMEFILE, GDB.GAMEINDEX, newest, next);  // a fresh database: game 1
    enrol_result r = enrol_with_first_train(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEFILEPATH,
                                            argc > 3 ? argv[3] : "NEW CALLER",
                                            argc > 3 ? std::string(argv[3]) + " LINES" : "NEWCOMER LINES",
                                            101, 40, 12, g, p,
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
    velgame::open_database(fileset_id::MARKET, mf, mi);
    GAMEREC seller;
    sale_result r = accept_bid(mf, mi, GDB.GAMEFILE, GDB.GAMEINDEX, GDB.RAILROADFILE,
                               GDB.RAILROADINDEX, 1, 2, 1, seller);
    {
      critical_region region;
      FLUSHFILE(GDB.GAMEFILE);
    }
    flush_set(GDB.RAILROADFILE, GDB.RAILROADINDEX);
    velgame::close_database(fileset_id::MARKET, mf, mi);
    rc = r.outcome == sale_outcome::SOLD ? 0 : 1;
  } else if (what == "buy") {
    trains ts;
    GAMEREC rec;
    TRAINSLOTSARR slots{};
    purchase_outcome r =
        buy_train(GDB.GAMEFILE, GDB.GAMEINDEX, ts.f, ts.ix, 2, 1, 1, 1, 1, rec, slots);
    flush_set(ts.f, ts.ix);
    {
      critical_region region;
      FLUSHFILE(GDB.GAMEFILE);
    }
    rc = r == purchase_outcome::BOUGHT ? 0 : 1;
    if (rc) std::printf("purchase outcome %d\n", static_cast<int>(r));
  } else if (what == "deliver") {
    trains ts;
    {
      critical_region region;
      TRAINREC t;
      GAMEREC player;
      int32_t recno = 0;
      bool ok = GETTRAIN(ts.f, ts.ix, 1, 1, 1, t, recno) &&
                FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 1), player);
      if (ok) {  // the train and the player both there: the delivery is written
        step_east(t);  // the step that arrives
        train_destination(t) = 0;
        train_due_day(t) = train_due_time(t) = train_revenue(t) = train_bonus(t) = 0;
        ok = UPDATETRAIN(t, ts.f, ts.ix, recno);
        player_bank(player) = static_cast<int16_t>(player_bank(player) + 35);
        ok = UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 1), player) && ok;
      }
      rc = ok ? 0 : 1;
    }
    {
      critical_region region;
      FLUSHFILE(GDB.GAMEFILE);
    }
  } else if (what == "steps" && argc > 3) {
    trains ts;
    for (int n = std::atoi(argv[3]); n > 0 && rc == 0; n--) {
      TRAINREC t;
      int32_t recno = 0;
      bool found = false, ok = false;
      critical_region region;
      found = GETTRAIN(ts.f, ts.ix, 1, 1, 1, t, recno);
      if (!found) {
        rc = 1;
        break;
      }
      step_east(t);
      ok = UPDATETRAIN(t, ts.f, ts.ix, recno);
      if (!ok) rc = 1;
    }
  } else if (what == "train") {
    trains ts;
    {
      critical_region region;
      TRAINREC t;
      int32_t recno = 0;
      bool found = GETTRAIN(ts.f, ts.ix, 1, 1, 1, t, recno);
      if (found) std::printf("x %d clock %d\n", t.XCOORD, train_clock(t));
      rc = found ? 0 : 1;
    }
  } else {
    rc = 2;
  }
  if (std::strcmp(argv[argc - 1], "dies") == 0) {
    std::fflush(stdout);
    raise(SIGKILL);
  }
  velgame::close_database(fileset_id::TABLE);
  velgame::close_database(fileset_id::RAILROAD);
  velgame::close_database(fileset_id::GAME);
  lock_layer_off();
  return rc;
}
