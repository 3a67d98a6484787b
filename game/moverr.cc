// The train screen's one step (MOVERR), its command table and its help (TRAINHELP).
//
// Rows below the map while a train is driven:
//   20  "ON: " and the railroad (or "Roundhouse"), the engine name in the player's
//       colour, the city the train stands in (ending at column 77, 7 on 1)
//   21  "BANK:" after a delivery, the verdict at column 33, "Products Delivered" at 60;
//       otherwise "Destination: " and the city (ending at column 77)
//   22  "Enter Train Command >" and the key, "Due:" at 35, "Date:" and " Speed:" at 55
//
// Money. The step changes the company's bank working value (cs.bank): a delivery paid, a
// switching fee, use fees. Each change is written to the player record as a difference,
// in the same region as the train record that goes with it (the delivery cleared, the
// move committed), so that a caller who hangs up at the next key loses no payment and
// pays no fee twice; cs.bankbase follows what has been written, and the loop applies any
// rest after the step.
#include <cstdio>
#include <string>

#include "game/commands.h"

#include "game/bank.h"
#include "game/control.h"
#include "game/helpers.h"
#include "game/mapview.h"
#include "gamedb/rules.h"
#include "game/state.h"
#include "game/track_cells.h"
#include "game/train.h"
#include "game/train_rules.h"
#include "game/database.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/lock.h"
#include "platform/rng.h"

namespace {

constexpr int CITYTERRAIN = 9;
constexpr int JUNCTION = 4;  // the glyph of a city cell, open on all sides

struct cell_digits {
  int16_t weather = 0, marker = 0, terrain = 0, code = 0;
  uint8_t glyph = ' ';
};

cell_digits decode_cell(const control_state& cs, int column, int row) {
  cell_digits d;
  UNPACK(d.weather, d.marker, d.terrain, d.code, (*cs.trkmap)[row][column]);
  GETGRAFX(d.glyph, d.code);
  return d;
}

bool on_map(int column, int row) {
  return column >= 1 && column <= MAPCOLS && row >= 1 && row <= MAPROWS;
}

// Writes the bank working value's change since the last write to the player record.
// Called inside the region of the record write that goes with it.
void settle_bank(control_state& cs) {
  if (cs.bank == cs.bankbase) return;
  apply_bank_difference(cs.game, cs.player, cs.bank - cs.bankbase);
  cs.bankbase = cs.bank;
}

void write_train(const TRAINREC& tr, control_state& cs, int32_t recno) {
  (void)UPDATETRAIN(tr, cs.trainfile, cs.trainindex, recno);  // a failed write is fatal
}

void player_colour(int player) {
  int fore = 7, back = 0;
  SETCOMPANYCOLOR(player, fore, back);
  SET_COLOR(fore, back);
}

// Row 20: the railroad and the engine.
void show_railroad_line(const control_state& cs, const TRAINREC& tr) {
  SET_COLOR(7, 0);
  SGOTO_XY(3, 20);
  SWRITE("ON: ");
  SWRITE_RUN(' ', 72);
  STRING36 rrname;
  std::string_view name = "Roundhouse";
  if (train_railroad(tr) < FIRST_ROUNDHOUSE) {
    rrname = railroad_name(train_railroad(tr));
    name = rrname.view();
  }
  SGOTO_XY(7, 20);
  SWRITE(name);
  static std::string engine;  // kept: its room is reused from step to step
  SHOWENGINE(train_kind(tr), cs.player, engine);
  const int namelen = static_cast<int>(name.size());
  if (train_kind(tr) == 3 && namelen + 9 < 39) engine += " Express";
  int x = (80 - static_cast<int>(engine.size())) / 2 + 1;
  if (namelen + 9 > x) x = namelen + 9;
  player_colour(cs.player);
  SGOTO_XY(x, 20);
  SWRITE(engine);
}

// A delivery that has arrived is paid: row 21 shows the bank and the verdict, row 22 the
// due date, and the train is written free for its next shipment.
void settle_delivery(control_state& cs, TRAINREC& tr, int32_t recno) {
  const int32_t due = static_cast<int32_t>(train_due_day(tr)) * 2400 + train_due_time(tr);
  const int32_t now = static_cast<int32_t>(train_day(tr)) * 2400 + train_clock(tr);
  const delivery_payment pay = delivery_pay(now, due, train_revenue(tr), train_bonus(tr));
  cs.bank = static_cast<int16_t>(cs.bank + pay.paid);
  SET_COLOR(7, 0);
  SGOTO_XY(3, 21);
  SWRITE("BANK:");
  SHOW100K(cs.bank);
  SGOTO_XY(33, 21);
  SWRITE(pay.verdict);
  SWRITE_RUN(' ', 12);
  SGOTO_XY(60, 21);
  SET_COLOR(8, 3);
  SWRITE("Products Delivered");
  SET_COLOR(7, 0);
  SWRITE(" ");
  SGOTO_XY(35, 22);
  SWRITE("Due:");
  int16_t dday = train_due_day(tr), dtime = train_due_time(tr);
  SHOWTIME(dday, dtime);
  train_destination(tr) = 0;
  for (int i = 1; i <= 4; i++) tr.SCHEDIII[i] = 0;
  cs.lastdest = 0;  // a later shipment to this same city shows its lines again
  critical_region region;
  write_train(tr, cs, recno);
  settle_bank(cs);
}

// The destination of the shipment carried: its name in row 21, its due date in row 22,
// and the map's blinking mark on it.
void show_destination(control_state& cs, const TRAINREC& tr) {
  SET_COLOR(7, 0);
  SGOTO_XY(60, 21);
  SWRITE_RUN(' ', 19);
  cs.lastdest = train_destination(tr);
  TABLEREC city;
  if (!find_table(table_key('C', train_destination(tr)), city)) return;
  SGOTO_XY(35, 22);
  SWRITE("Due:");
  int16_t dday = train_due_day(tr), dtime = train_due_time(tr);
  SHOWTIME(dday, dtime);
  SWRITE("    ");
  const std::string_view name = city.DATANAME.view().substr(0, 19);
  SGOTO_XY(65 - static_cast<int>(name.size()), 21);
  SET_COLOR(7, 0);
  SWRITE("Destination: ");
  SET_COLOR(8, 3);
  SWRITE(name);
  SET_COLOR(7, 0);
  cs.view.destx = city_map_column(city);
  cs.view.desty = city_map_row(city);
}

// "S": the shipments offered at the city where the train stands, and the one picked.
void schedule(control_state& cs, TRAINREC& tr, int32_t recno, int city) {
  cs.newcity = city != 0 && city != train_offer_city(tr);
  if (city == 0 || (train_destination(tr) != 0 && train_destination(tr) != city)) return;
  int destx = cs.view.destx, desty = cs.view.desty;
  SCHEDULERR(cs.turnno, train_railroad(tr), city, cs.winrow, cs.winheight, tr, destx, desty,
             cs.newcity);
  cs.view.destx = destx;
  cs.view.desty = desty;
  restore_window(cs);
  map_view& v = cs.view;
  const int x = v.destx - v.left + 1, y = v.desty - v.top + 1;
  if (on_map(v.destx, v.desty) && x >= 1 && x <= WINDOW_COLS && y >= 1 && y <= WINDOW_ROWS) {
    SGOTO_XY(x, y);
    SHOWSPACE(true, v.highlight, cs.disp[v.desty][v.destx], v.hirr, v.desty, v.destx,
              (*cs.trkmap)[v.desty][v.destx]);
  }
  train_offer_city(tr) = static_cast<uint8_t>(city);
  write_train(tr, cs, recno);
  SET_COLOR(7, 0);
  SGOTO_XY(33, 21);
  SWRITE_RUN(' ', 45);
  SGOTO_XY(33, 22);
  SWRITE_RUN(' ', 15);
}

// What the movement check decided.
struct move_check {
  bool allowed = false;
  bool switched = false;
  int fee = 0;           // the switching fee (the pending bank change is -fee)
  uint8_t newglyph = ' ';
  uint8_t railglyph = ' ';
  int weight = 0;
  cell_digits target;
};

// The movement check: may the train enter (x, y) with this command, and on which
// railroad; a move off its own railroad's track, or a turn at a junction, asks for a
// switch on the switching screen.
move_check check_move(control_state& cs, TRAINREC& tr, char key, int x, int y,
                      uint8_t oldglyph) {
  move_check m;
  m.railglyph = tr.RAILCHR;
  const train_move* mv = train_move_of(key);
  m.weight = mv ? mv->weight : 0;
  if (x < 2 || x > 115 || y < 1 || y > MAPROWS) return m;
  m.target = decode_cell(cs, x, y);
  m.newglyph = m.target.glyph;
  VALIDATEMOVE(key, oldglyph, m.newglyph, m.allowed);
  bool turning = false;
  if (m.allowed && m.newglyph == JUNCTION && oldglyph != JUNCTION) {
    bool continues = false;
    VALIDATEMOVE(key, tr.RAILCHR, JUNCTION, continues);
    turning = !continues;
    oldglyph = tr.RAILCHR;
  }
  if (m.target.weather > 1) m.allowed = false;  // a flood is never entered
  if (!m.allowed) return m;

  track_entry entries[4];
  if (turning) {
    track_entries(tr.XCOORD, tr.YCOORD, entries);
  } else {
    track_entries(x, y, entries);
  }
  int candidates[4] = {0, 0, 0, 0};
  uint8_t glyphs[4] = {' ', ' ', ' ', ' '};
  int n = 0;
  bool own = false;
  for (const track_entry& e : entries) {
    bool ok = false;
    if (turning) {
      VALIDATEMOVE(key, e.glyph, m.newglyph, ok);
    } else {
      VALIDATEMOVE(key, oldglyph, e.glyph, ok);
    }
    if (!ok) continue;
    candidates[n] = e.railroad;
    glyphs[n] = e.glyph;
    n++;
    if (e.railroad == train_railroad(tr)) {
      m.railglyph = e.glyph;
      own = true;
    }
  }
  const bool switch_needed = !own;
  const bool first_is_railroad = n > 0 && names_railroad(candidates[0]);
  if (!turning && !(first_is_railroad && switch_needed && train_day(tr) <= cs.turnno)) {
    return m;
  }
  cs.winheight = n + 3;
  int newrr = 0, fee = 0;
  int owners[4] = {0, 0, 0, 0};
  uint8_t newglyph = ' ';
  bool ok = true;
  SWITCHRR(train_railroad(tr), newrr, cs.winrow, cs.winheight, cs.game, cs.player, candidates,
           owners, *cs.ratex, glyphs, newglyph, fee, cs.abbrx, ok, *cs.soldout);
  if (newrr != 0) {
    train_railroad(tr) = static_cast<uint8_t>(newrr);
    m.newglyph = m.railglyph = newglyph;
    m.fee = fee;
    m.switched = true;
    train_track_use(tr) = static_cast<int16_t>(m.weight);
  } else {
    m.allowed = false;
  }
  restore_window(cs);
  return m;
}

// The move is made, paid for and written in one region: the switching fee, the new cell
// and glyphs, the clock, the speed in the new cell, the use fees when they fall due.
void commit(control_state& cs, TRAINREC& tr, int32_t recno, const move_check& m, int cost,
            bool delayed) {
  critical_region region;
  cs.bank = static_cast<int16_t>(cs.bank - m.fee);
  // a fee claims nothing, so it cannot fail
  if (m.switched) (void)addup_railroad(cs.game, train_railroad(tr), OWNER_KEPT, m.fee);
  tr.XCOORD = static_cast<uint8_t>(cs.trainx);
  tr.YCOORD = static_cast<uint8_t>(cs.trainy);
  // a held-up train stays in its cell and keeps that cell's glyphs: those of the cell it
  // did not enter would make its next move look like a turn at a junction
  if (!delayed) {
    tr.SWITCHCHR = m.newglyph;
    tr.RAILCHR = m.railglyph;
  }
  advance_clock(train_day(tr), train_clock(tr), cost);
  int weight = m.weight;
  if (delayed) {
    train_speed(tr) = 0;
    weight = 0;
  } else {
    TRAINSPEED(train_kind(tr), m.target.weather, m.target.terrain, train_speed(tr));
  }
  if (use_fees_due(train_track_use(tr), weight)) {
    cs.bank = static_cast<int16_t>(cs.bank - 1);
    int fee = static_cast<int>(rng_random(2));
    const int rr = train_railroad(tr);
    RAILROADREC r;
    bool found = false;
    if (names_railroad(rr)) found = find_railroad(rr_key(cs.game, rr), r);
    if (found && r.OWNER != OWNER_BANK) {
      cs.bank = static_cast<int16_t>(cs.bank - 1);
      fee += 1;
    }
    // a train still in its roundhouse names no railroad: nobody is credited
    if (names_railroad(rr)) (void)addup_railroad(cs.game, rr, OWNER_KEPT, fee);
  }
  write_train(tr, cs, recno);
  settle_bank(cs);
}

}  // namespace

// One step of the train screen: the train as read at its start, the cell it stands in and
// the city there, and the key read. The routines of the train screen's commands take it.
struct train_step {
  explicit train_step(control_state& c) : cs(c) {}
  control_state& cs;
  TRAINREC tr;
  int32_t recno = 0;
  bool placed = false;  // on the map (a train in its roundhouse is not)
  cell_digits here;     // the cell it stands in (blank in the roundhouse)
  int city = 0;         // the city of that cell, 0 for none
  char key = ' ';
};

namespace {

// The step's train, and where it stands; false when the caller has no such train.
bool read_train(train_step& st) {
  control_state& cs = st.cs;
  if (!GETTRAIN(cs.trainfile, cs.trainindex, cs.game, cs.player, cs.trainno, st.tr, st.recno))
    return false;
  cs.bankbase = cs.bank;
  cs.trainx = cs.prevx = st.tr.XCOORD;
  cs.trainy = cs.prevy = st.tr.YCOORD;
  st.placed = on_map(cs.trainx, cs.trainy);
  st.here = st.placed ? decode_cell(cs, cs.trainx, cs.trainy) : cell_digits{};
  return true;
}

// The zone that shows the train (a view whose origin is not that zone's is redrawn too)
// and the train's number on its cell; the pop-up windows of the step open in the half of
// the map the train is not in.
void bring_into_view(train_step& st) {
  control_state& cs = st.cs;
  map_view& v = cs.view;
  int zone = v.zone;
  SETSST(cs.trainx, cs.trainy, zone);
  int top = 0, left = 0, z = 0;
  SETMAPLIMITS(static_cast<char>('0' + zone), top, left, z);
  if (zone != v.zone || top != v.top || left != v.left) {
    SETMAPLIMITS(static_cast<char>('0' + zone), v.top, v.left, v.zone);
    SHOWMAP(*cs.trkmap, cs.disp, v.top, v.left, v.destx, v.desty, v.highlight, v.hirr);
    SET_COLOR(7, 0);
    TITLELINE(cs.rrname, v.hirr, cs.turnno, cs.rrabbr, cs.abbrx, *cs.companyname);
    cs.lastrr = cs.lastdest = 0;
  }
  const int screenrow = cs.trainy - v.top + 1;
  cs.winrow = screenrow <= 9 ? 10 : 1;
  SGOTO_XY(cs.trainx - v.left + 1, screenrow);
  player_colour(cs.player);
  SWRITE(std::to_string(cs.trainno));
}

// Rows 20 and 22: the train's date and speed, its railroad and engine when the railroad
// changed, and the city it stands in (the step's city).
void show_train_status(train_step& st) {
  control_state& cs = st.cs;
  TRAINREC& tr = st.tr;
  SET_COLOR(7, 0);
  SGOTO_XY(55, 22);
  SWRITE("Date:");
  SHOWTIME(train_day(tr), train_clock(tr));
  char speed[16];
  std::snprintf(speed, sizeof speed, " Speed:%2d", train_speed(tr));
  SWRITE(speed);

  if (train_railroad(tr) != cs.lastrr) {
    cs.lastrr = train_railroad(tr);
    show_railroad_line(cs, tr);
  }

  SET_COLOR(7, 0);
  if (cs.cityshown) {
    SGOTO_XY(59, 20);
    SWRITE_RUN(' ', 19);
    cs.cityshown = false;
  }
  static std::string cityname;  // kept: its room is reused from step to step
  cityname.clear();
  bool incity = false;
  if (st.placed) {
    incity =
        CHECKCITYYARD(GDB.TRACKXYINDEX, GDB.TRACKFILE, cs.trainx, cs.trainy, st.city, cityname);
  }
  if (incity) {
    SGOTO_XY(78 - static_cast<int>(cityname.size()), 20);
    SET_COLOR(7, 1);
    SWRITE(cityname);
    SET_COLOR(7, 0);
    cs.cityshown = true;
  }
}

// The shipment: paid when the train stands in its destination, its destination shown
// when it is not the one the screen shows.
void show_shipment(train_step& st) {
  control_state& cs = st.cs;
  TRAINREC& tr = st.tr;
  if (train_destination(tr) != 0 && st.city != 0 && train_destination(tr) == st.city)
    settle_delivery(cs, tr, st.recno);
  if (train_destination(tr) != 0 && train_destination(tr) != cs.lastdest) show_destination(cs, tr);
}

// The train command prompt and its key, left in cs.command too. A turn that ran while the
// screen waited is taken up first: the key is carried out on the new turn, with the train
// as the turn left it (its clock, its offers).
void read_train_command(train_step& st) {
  control_state& cs = st.cs;
  SET_COLOR(14, 0);
  SGOTO_XY(3, 22);
  SWRITE("Enter Train Command >");
  st.key = READCHAR();
  // a control key (Escape above all) is not echoed: the terminal would take it as a command
  SWRITEC(static_cast<unsigned char>(st.key) >= 32 ? st.key : ' ');
  cs.command = st.key;
  // a train gone meanwhile is not driven: the screen is left, as when it has no train
  if (take_up_turn(cs) &&
      !GETTRAIN(cs.trainfile, cs.trainindex, cs.game, cs.player, cs.trainno, st.tr, st.recno))
    st.key = cs.command = 'Q';
}

// The time a move costs: at the train's speed, or at a speed drawn for the cell it stands
// in when it stands still.
int move_cost(const train_step& st) {
  const TRAINREC& tr = st.tr;
  if (train_speed(tr) >= 1) return move_time_cost(st.key, train_speed(tr));
  int16_t fresh = 0;
  TRAINSPEED(train_kind(tr), st.here.weather, st.here.terrain, fresh);
  return move_time_cost(st.key, fresh);
}

// "8", "2", "4", "6": one cell along the track. A move that is refused (no track that way,
// a flood, a switch declined, a fee the bank cannot pay, a train past the turn's last day)
// changes nothing; one that is made may first be held up by a train on the same railroad,
// unless it enters a city.
void drive(train_step& st) {
  control_state& cs = st.cs;
  TRAINREC& tr = st.tr;
  const train_move* mv = train_move_of(st.key);
  if (mv == nullptr) return;
  int cost = move_cost(st);  // a hold-up adds to it
  cs.trainx += mv->dx;
  cs.trainy += mv->dy;

  move_check m = check_move(cs, tr, st.key, cs.trainx, cs.trainy, st.here.glyph);
  if (cs.bank - m.fee < 0 || train_day(tr) > cs.turnno) m.allowed = false;
  if (!m.allowed) return;

  const cell_digits at =
      on_map(cs.trainx, cs.trainy) ? decode_cell(cs, cs.trainx, cs.trainy) : st.here;
  bool delayed = false;
  if (at.terrain != CITYTERRAIN) {
    TRAINDELAY(cs.trainx, cs.trainy, cs.winrow, cs.winheight, cs.player, cs.trainno, cs.layout,
               tr, cost, delayed);
    if (delayed) restore_window(cs);
  }
  commit(cs, tr, st.recno, m, cost, delayed);
}

void schedule_here(train_step& st) { schedule(st.cs, st.tr, st.recno, st.city); }

// "H", "?": the train screen's help in a window over the map.
void train_help(train_step& st) {
  control_state& cs = st.cs;
  cs.winrow = 1;
  cs.winheight = 16;
  TRAINHELP(cs.winrow, cs.winheight);
  restore_window(cs);
}

// key, what the train screen does after the step, the routine of the step
constexpr train_command_row TRAIN_COMMANDS[] = {
    {'8', train_after::stay, drive},
    {'2', train_after::stay, drive},
    {'4', train_after::stay, drive},
    {'6', train_after::stay, drive},
    {'S', train_after::stay, schedule_here},
    {'H', train_after::stay, train_help},
    {'?', train_after::stay, train_help},
    {'F', train_after::find, nullptr},
    {'O', train_after::find, nullptr},
    {'0', train_after::leave, nullptr},
    {'E', train_after::leave, nullptr},
    {'Q', train_after::leave, nullptr},
};

}  // namespace

std::span<const train_command_row> train_commands() { return TRAIN_COMMANDS; }

const train_command_row* train_command_of(char key) { return key_row(train_commands(), key); }

void MOVERR(control_state& cs) {
  train_step st(cs);
  if (!read_train(st)) {
    cs.command = 'Q';  // nothing to drive: the loop leaves the train screen
    return;
  }
  bring_into_view(st);
  show_train_status(st);
  show_shipment(st);
  read_train_command(st);
  const train_command_row* row = train_command_of(st.key);
  if (row != nullptr && row->run != nullptr) row->run(st);
}

void TRAINHELP(int winrow, int winheight) {
  WINDOWCLEAR(winrow, winheight, 10);
  const std::vector<std::string> lines =
      text_file_lines(GS.GAMEFILEPATH + "VEl\\Help\\help2.txt", 71);
  size_t next = 0;
  for (int page = 1; page <= 5; page++) {
    int row = winrow;
    for (int i = 0; i < 15 && next < lines.size(); i++) {
      SGOTO_XY(5, ++row);
      SWRITE(lines[next++]);
    }
    SGOTO_XY(25, ++row);
    SET_FOREGROUND(14);
    SWRITE("-pause- [C]ontinue, [S]top");
    const char k = READCHAR();
    if (k == 'S' || k == 27 || next >= lines.size() || page == 5) break;
    WINDOWCLEAR(winrow, winheight, 10);
  }
}
