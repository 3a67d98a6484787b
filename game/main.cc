// VELGAME: the door, started by the BBS once per caller. The main block takes the visit
// from the command line to the return to the BBS: root path, door kit, intro screen,
// database, welcome banner, game selection and enrolment, the game's map and command
// loop, and the close of the database. Exit code 0 on every path.
#include <cstdio>
#include <string>
#include <vector>

#include "game/database.h"
#include "game/enrol.h"
#include "game/helpers.h"
#include "game/play.h"
#include "game/startup.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "platform/door.h"
#include "platform/lock.h"
#include "platform/rng.h"
#include "platform/stdfds.h"
#include "platform/visit_lock.h"


namespace {

// Closes the sets opened at start-up, each inside its own critical region.
void close_database() {
  velgame::close_database(fileset_id::TRACK);
  velgame::close_database(fileset_id::RAILROAD);
  velgame::close_database(fileset_id::TABLE);
  velgame::close_database(fileset_id::GAME);
}

void return_without_play() {
  SGOTO_XY(33, 21);
  SWRITELN("Returning to BBS");
  close_database();
}

// The line a caller reads whose company is being played on another node.
constexpr const char* PLAYED_ELSEWHERE =
    "Your company is being played on another node. Try again when that visit ends.";

void play() {
  // One visit at a time per company: the lock is held until the door ends.
  if (visit_lock_take(GS.GAMEFILEPATH, GS.SELECTGAME, GS.PLAYERNO) == visit_lock_result::HELD) {
    SET_COLOR(14, 0);
    SGOTO_XY(1, 19);
    SWRITELN(PLAYED_ELSEWHERE);
    SET_COLOR(7, 0);
    SGOTO_XY(10, 20);
    PAUSE();
    return_without_play();
    return;
  }
  GS.GAMENO = game_map_text(GS.SELECTGAME);
  GS.FILEMAPNAME = game_map_name(GS.GAMEFILEPATH, GS.SELECTGAME);
  {
    // the game's values and its map of one turn: a turn may have run since the game list
    critical_region region;
    read_game_values(GDB.GAMEFILE, GDB.GAMEINDEX, GS.SELECTGAME, GS.TURNNO, GS.BEGINNO,
                     GS.SOLDOUT, GS.WINNER, GS.RATEX);
    GAMEREC ctl;
    bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(GS.SELECTGAME, 0), ctl);
    GS.TURNS = found ? game_turns_run(ctl) : -1;
    READMAP(GS.TRKMAP, GS.FILEMAPNAME);
  }
  GS.TRAINNO = 1;
  GAMECONTROL(GS.TRKMAP, GS.SELECTGAME, GS.PLAYERNO, GS.TRAINNO, GS.TURNNO, GS.BEGINNO,
              GS.COMPANYNAME, GS.RATEX, GS.SOLDOUT);
  close_database();
  SGOTO_XY(1, 22);
  SET_COLOR(0, 7);
  SWRITELN(" Exit Ironvale ");
  SET_COLOR(7, 0);
  SCLRSCR();
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_fds();
  GS = game_state{};
  GS.GAMEFILEPATH = root_path_of(door_game_params(argc, argv));
  door_set_args(argc, argv);
  door_set_root(GS.GAMEFILEPATH);
  INITDOORDRIVER("VEL.CTL");
  DV_AWARE_ON();
  show_intro(GS.GAMEFILEPATH);

  gamedb_init(vel_program::VELGAME, GS.GAMEFILEPATH);  // the sixteen file names
  if (const std::string w = data_owner_warning(GS.GAMEFILEPATH); !w.empty()) door_warn(w);
  GDB.ABORT = velgame::ABORT;
  lock_layer_on(GS.GAMEFILEPATH.c_str());
  lock_commit_to_log();
  door_set_wait_work(lock_read_ahead);
  velgame::open_database(fileset_id::GAME);
  velgame::open_database(fileset_id::TRACK);
  velgame::open_database(fileset_id::RAILROAD);
  velgame::open_database(fileset_id::TABLE);
  rng_randomize();
  show_banner();

  LOADPARM(GDB.GAMEFILE, GDB.GAMEINDEX, GS.PLAYER, GS.COMPANYNAME, GS.RATEX, GS.SELECTGAME,
           GS.PLAYERNO, GS.WINNER, GS.TURNNO, GS.BEGINNO, GS.NEWX, GS.SOLDOUT);
  if (GS.NEWX == 'Y') {
    ADDPROCESS(GDB.GAMEFILE, GDB.GAMEINDEX, GS.SELECTGAME, GS.PLAYERNO, GS.PLAYER,
               GS.COMPANYNAME, GS.NEWX, GS.TURNNO, GS.BEGINNO);
    flush_set(GDB.GAMEFILE, GDB.GAMEINDEX);
  } else {
    SGOTO_XY(10, 20);
    PAUSE();
  }
  if (GS.NEWX == 'N') {
    play();
  } else {
    return_without_play();
  }
  door_shutdown();
  return 0;
}
