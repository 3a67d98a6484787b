// The train screen as the loop runs it: "T" asks which train, then MOVERR carries out one
// command of the screen at a time until the caller leaves it; the bank changes of each
// step are applied to the stored player record at once. When the caller asks for a find
// there, the loop runs the overlay find and comes back here without asking again.
#include "game/commands.h"
#include "game/helpers.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"

namespace {

void run_train_screen(control_state& cs, bool ask) {
  bool any = false;
  for (int t = 1; t <= 4; t++) any = any || cs.slots[t] != 0;
  if (!any) {
    cs.hastrains = false;
    cs.redraw = false;
    return;
  }
  SET_COLOR(7, 0);
  SGOTO_XY(3, 22);
  SWRITE_RUN(' ', 56);
  if (ask) {
    for (std::string& a : cs.abbrx) a = "    ";
    SET_FOREGROUND(14);
    SGOTO_XY(23, 22);
    SWRITE_RUN(' ', 44);
    SGOTO_XY(3, 22);
    SWRITE("Enter Train No. ");
    SHOWTRAINSELECT(cs.slots);
    SWRITE(" >");
    UPDATEMAP(*cs.trkmap, cs.layout, cs.game, cs.trainfile, cs.trainindex);
    int t = 0;
    do {
      char k = READCHAR();
      if (k == 27) {  // Escape: no train, the screen is left as it was
        SGOTO_XY(3, 22);
        SWRITE_RUN(' ', 74);
        cs.command = KEY_TRAIN;
        cs.redraw = false;
        return;
      }
      t = (k >= '1' && k <= '4') ? k - '0' : 1;
    } while (cs.slots[t] == 0);
    cs.trainno = static_cast<uint8_t>(t);
    SGOTO_XY(3, 22);
    SWRITE_RUN(' ', 74);
    cs.newcity = true;
  }
  cs.command = KEY_TRAIN;
  cs.lastbank = -100000;
  // the status area was drawn again since the last step: rows 20 to 22 show nothing yet
  cs.lastrr = cs.lastdest = 0;
  cs.cityshown = false;
  GS.HOLDAFTERKEY = true;
  for (;;) {
    GAMEREC rec = read_player(cs);
    cs.bank = player_bank(rec);
    cs.bankbase = cs.bank;
    SET_COLOR(7, 0);
    MOVERR(cs);
    char key = cs.command;
    // the train has left its previous cell: take its mark off there
    if (cs.prevx >= 1 && cs.prevx <= MAPCOLS && cs.prevy >= 1 && cs.prevy <= MAPROWS) {
      int16_t& cell = (*cs.trkmap)[cs.prevy][cs.prevx];
      int16_t d5, d4, d3, t;
      UNPACK(d5, d4, d3, t, cell);
      if (cell >= 1000 && d4 == cs.player) set_marker(*cs.trkmap, cs.prevx, cs.prevy, 0);
      draw_cell_at(cs, cs.prevx, cs.prevy);
    }
    if (cs.bank != cs.lastbank) {
      SET_COLOR(7, 0);
      SGOTO_XY(3, 21);
      SWRITE("BANK:");
      SHOW100K(cs.bank);
      cs.lastbank = cs.bank;
    }
    // the step wrote its own changes with the records they belong to (bankbase); any
    // rest is applied here
    if (cs.bank != cs.bankbase) apply_bank_difference(cs.game, cs.player, cs.bank - cs.bankbase);
    if (cs.bank != player_bank(rec)) {
      flush_railroads();
      flush_trains(cs);
    }
    // the key's row says whether the screen stays, is left, or hands the loop a find
    const train_command_row* row = train_command_of(key);
    const train_after after = row != nullptr ? row->after : train_after::stay;
    if (after == train_after::leave) {
      cs.command = KEY_TRAIN;
      break;
    }
    if (after == train_after::find) {
      cs.command = KEY_FIND_FROM_TRAIN;
      break;
    }
  }
  GS.HOLDAFTERKEY = false;  // the last key's region ends at the loop's next wait
  set_marker(*cs.trkmap, cs.trainx, cs.trainy, cs.player);
  draw_cell_at(cs, cs.trainx, cs.trainy);
  cs.redraw = false;
  flush_trains(cs);
  UPDATEMAP(*cs.trkmap, cs.layout, cs.game, cs.trainfile, cs.trainindex);
  SGOTO_XY(1, 19);
}

}  // namespace

void train_screen(control_state& cs) { run_train_screen(cs, true); }
void train_screen_again(control_state& cs) { run_train_screen(cs, false); }
