// Stand-in for the train screen's one step until the train screen lands (delete this file
// then): reads the train, leaves it where it is and ends the train screen at once.
#include "game/control.h"
#include "gamedb/gamedb.h"

void MOVERR(control_state& cs) {
  TRAINREC tr;
  int32_t recno = 0;
  bool found = false;
  GETTRAIN(tr, cs.trainfile, cs.trainindex, recno, cs.game, cs.player, cs.trainno, found);
  if (found) {
    cs.trainx = cs.prevx = tr.XCOORD;
    cs.trainy = cs.prevy = tr.YCOORD;
  }
  cs.command = 'Q';
}
