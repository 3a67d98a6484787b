// The delay check of a move (TRAINDELAY): another train standing on the moving train's
// railroad in the cell moved to holds it up, once per visit of the train screen.
//
// The layout (LAYOUTARR, filled by UPDATEMAP when the train screen is entered) gives for
// player p and train t the bytes column, row, type, railroad and destination city; a
// meeting sets the met entry's railroad byte to 0, and so does the moving train's own
// entry, so that it never meets itself.
#include <cstdio>
#include <string>

#include "game/bank.h"
#include "game/helpers.h"
#include "game/train.h"
#include "game/train_rules.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"

namespace {
enum { L_COLUMN = 1, L_ROW, L_TYPE, L_RAILROAD, L_DEST };
}

void TRAINDELAY(int& column, int& row, int winrow, int& winheight, int player, int trainno,
                LAYOUTARR& layout, const TRAINREC& tr, int& cost, bool& delayed) {
  delayed = false;
  int delay = 0;
  if (player >= 1 && player <= 6 && trainno >= 1 && trainno <= 9) {
    layout[player][trainno][L_RAILROAD] = 0;
  }
  const int railroad = train_railroad(tr);
  int met_player = 0, met_train = 0, met_type = 0, met_dest = 0;
  for (int p = 1; p <= 6 && met_player == 0; p++) {
    for (int t = 1; t <= 9; t++) {
      auto& e = layout[p][t];
      if (e[L_RAILROAD] != railroad || e[L_COLUMN] != column || e[L_ROW] != row) continue;
      delay = train_delay(train_kind(tr), e[L_TYPE]);
      e[L_RAILROAD] = 0;
      met_player = p;
      met_train = t;
      met_type = e[L_TYPE];
      met_dest = e[L_DEST];
      break;
    }
  }
  if (delay == 0) return;

  cost = delay;
  winheight = 2;
  WINDOWCLEAR(winrow, winheight, 4);
  std::string engine;
  SHOWENGINE(met_type, met_player, engine);
  TABLEREC city;
  bool found = false;
  if (met_dest != 0) {
    found = FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('C', met_dest), city);
  }
  char minutes[8];
  std::snprintf(minutes, sizeof minutes, "%2d", delay_minutes(delay));
  SGOTO_XY(5, winrow + 1);
  SWRITE(std::string("Delayed for ") + minutes + " minutes by " + engine + " no." +
         std::to_string(met_train) + " bound for " +
         (found ? city.DATANAME.str() + "." : std::string("parts unknown.")));
  SGOTO_XY(20, winrow + 2);
  SWRITE("Press ENTER to Continue.");
  column = tr.XCOORD;
  row = tr.YCOORD;
  delayed = true;
  READCHAR();
}
