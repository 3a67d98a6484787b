// "J": the caller's switch rate (SETRATES), written back as a change of the record read
// again, then the shared files flushed as after a purchase.
#include "game/commands.h"
#include "game/train.h"
#include "gamedb/gamedb.h"

void rate_screen(control_state& cs) {
  cs.winrow = 2;
  cs.winheight = 13;
  GAMEREC before = read_player(cs);
  GAMEREC after = before;
  SETRATES(cs.winrow, cs.winheight, after);
  restore_window(cs);
  write_player_change(cs.game, cs.player, before, after);
  flush_railroads();
  flush_trains(cs);
}
