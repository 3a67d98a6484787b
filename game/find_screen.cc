// The find screens: "F" highlights a railroad's track and moves the view to its zone, "O"
// highlights it over the view as it is, and the train screen's find does the same as "O"
// and then goes back to the train.
#include "game/commands.h"
#include "game/helpers.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"

namespace {

// Asks for a railroad and highlights its track. Returns its table zone (0 when it has no
// table entry), or -1 when the caller entered none: then nothing changes.
int find_railroad(control_state& cs, bool overlay) {
  map_view& v = cs.view;
  const int before = v.hirr;
  v.hirr = 99;  // a placeholder while the caller answers: no highlight colour
  const bool redrawn = !cs.firstfind && overlay;
  if (redrawn) draw_map(cs, true);
  SET_COLOR(7, 0);
  SGOTO_XY(3, 22);
  SWRITE("Enter Railroad code no. or Abbr.");
  int x = WHEREX();
  SWRITE(std::string(36, ' '));
  SGOTO_XY(x, 22);
  uint8_t n = 0;
  ENTERNUM100(n, 35);  // the answer stays in the blanks, right of the ">"
  if (n == 0) {
    // nothing changes: the highlight the caller had stays as it was
    v.hirr = before;
    if (redrawn) draw_map(cs, true);
    cs.redraw = false;
    return -1;
  }
  TAKEYSTR code = key_of_bytes({' ', KEYCH(n)});
  int zone = 0, second = 0, first = 0;
  bool found = false;
  KEY4 abbr;
  STRING36 name;
  found = FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, code, zone, second, first, abbr, name);
  cs.rrabbr = abbr.str();
  cs.rrname = name.str();
  v.hirr = n;
  if (found) {
    LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, code, cs.disp);
    LISTRR_2(GDB.TRACKRR2INDEX, GDB.TRACKFILE, code, cs.disp);
    v.highlight = true;
    cs.firstfind = false;
  } else {
    v.highlight = false;  // a railroad without a table entry highlights nothing
  }
  return zone;
}

}  // namespace

void find_screen(control_state& cs) {
  const int zone = find_railroad(cs, false);
  // a zone outside 0..6 keeps the view where it is; the loop redraws the map either way
  if (zone >= 0 && zone <= 6) view_zone(zone, cs.view.top, cs.view.left, cs.view.zone);
}

void overlay_screen(control_state& cs) { find_railroad(cs, true); }

void find_from_train(control_state& cs) {
  cs.command = KEY_TRAIN_AGAIN;
  find_railroad(cs, true);
}
