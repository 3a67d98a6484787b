// The command loop (GAMECONTROL), its services to the screens, the status area and the
// railroad list. What each key does: game/commands.cc.
#include "game/database.h"
#include "game/control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "game/commands.h"
#include "game/helpers.h"
#include "game/play.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/lock.h"

namespace {

// Pads on the left but does not cut at width: 5 in width 3 gives two spaces and "5", while 1234
// keeps its four digits.
std::string right_aligned(int n, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%*d", width, n);
  return buf;
}

// An empty string counts as blank too, like the four spaces GAMECONTROL puts into abbrx.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The winner of the game, read afresh (the turn processor may decide it during a visit).
void read_winner(control_state& cs) {
  int winner = 0, last = 0, first = 0, goal = 0, limit = 0;
  bool bought = false;
  GETGAME0(GDB.GAMEFILE, GDB.GAMEINDEX, cs.game, winner, last, first, goal, limit, bought);
  cs.winner = static_cast<uint8_t>(winner);
  cs.winner_company.clear();
  // Winner 0 means undecided; the company name was cleared just before, so no earlier name is left
  // behind.
  if (winner == 0) return;
  GAMEREC r;
  bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(cs.game, winner), r);
  cs.winner_company = found ? r.COMPANY.str() : "player " + std::to_string(winner);
}

void show_status(control_state& cs) {
  SET_COLOR(7, 0);
  TITLELINE(cs.rrname, cs.view.hirr, cs.turnno, cs.rrabbr, cs.abbrx, *cs.companyname);
  if (cs.winner != 0) {
    std::string text = " The game is over: won by " + cs.winner_company + " ";
    // Cut to 76 characters to stay inside the row: the longest text then starts at column (80 -
    // 76) / 2 = 2. It has to follow TITLELINE, which blanks row 21.
    if (text.size() > 76) text.resize(76);
    SGOTO_XY(static_cast<int>((80 - text.size()) / 2), 21);
    SET_COLOR(14, 0);
    SWRITE(text);
    SET_COLOR(7, 0);
  }
}

char read_command() {
  SGOTO_XY(20, 20);
  SWRITE_RUN(' ', 45);
  SET_COLOR(14, 0);
  SGOTO_XY(3, 22);
  SWRITE(loop_prompt());
  for (;;) {
    const command_row* row = command_of(READCHAR());
    // Typing a handed-over key such as '~' is ignored here because its row has prompt false. The
    // row's key is returned, so Escape becomes 'Q'.
    if (row != nullptr && row->prompt) return row->key;
  }
}

// The control record's turn count now.
int turn_count(int game) {
  GAMEREC ctl;
  bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(game, 0), ctl);
  // -1 matches no count from 0 up, so take_up_turn loads the turn once the record can be found.
  return found ? game_turns_run(ctl) : -1;
}

void run_command(control_state& cs) {
  const command_row* row = command_of(cs.command);
  if (row == nullptr) return;
  if (!row->in_won_game) {
    read_winner(cs);
    if (cs.winner != 0) {
      // The blank has no row, so the loop prompts next. If KEY_TRAIN_AGAIN stayed in cs.command,
      // the loop would run and refuse it again without end, as it reads no key for a handed-over
      // command.
      cs.command = ' ';  // refused: nothing is handed on, nothing moves
      cs.redraw = false;
      return;
    }
  }
  row->run(cs);
}

}  // namespace

GAMEREC read_player(control_state& cs) {
  GAMEREC r;
  // a missing record reads blank; what the screens write goes through routines that read
  // the record again and create no missing one
  (void)FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(cs.game, cs.player), r);
  return r;
}

void draw_map(control_state& cs, bool overlay) {
  map_view& v = cs.view;
  if (overlay) {
    OVERLAYMAP(*cs.trkmap, cs.disp, v.top, v.left, v.destx, v.desty, v.highlight, v.hirr);
  } else {
    SHOWMAP(*cs.trkmap, cs.disp, v.top, v.left, v.destx, v.desty, v.highlight, v.hirr);
  }
}

// Repaints what the screen's window covered, so winrow and winheight must describe the window as
// it was really opened; BUYNEWSTUF updates the height for this. Clearing redraw spares the loop a
// second drawing.
void restore_window(control_state& cs) {
  map_view& v = cs.view;
  UNWINDOW(*cs.trkmap, cs.disp, v.top, v.left, v.destx, v.desty, v.highlight, v.hirr,
           cs.winrow, cs.winheight);
  cs.redraw = false;
  SGOTO_XY(1, 19);
}

// Draws the map cell (c, r) where the window shows it.
void draw_cell_at(control_state& cs, int c, int r) {
  map_view& v = cs.view;
  // The map bounds come first because disp and trkmap are indexed with r and c below; the second
  // test drops cells outside the window. With left = 19, map column 19 lands on screen column 1.
  if (c < 1 || c > MAPCOLS || r < 1 || r > MAPROWS) return;
  int x = c - v.left + 1, y = r - v.top + 1;
  if (x < 1 || x > WINDOW_COLS || y < 1 || y > WINDOW_ROWS) return;
  SGOTO_XY(x, y);
  SHOWSPACE(c == v.destx && r == v.desty, v.highlight, cs.disp[r][c], v.hirr, r, c,
            (*cs.trkmap)[r][c]);
}

namespace {
void end_held_region() { DV_END_CRITICAL(); }
}  // namespace

void hold_region_until_next_wait() {
  door_run_idle_hook();  // one held region at a time
  // The region is still open on return; end_held_region closes it when the idle hook runs.
  DV_BEGIN_CRITICAL();
  door_set_idle_hook(end_held_region);
}

// GAMECONTROL calls this after a key is typed and before its command runs, so the command works on
// the new turn. Returns false, with nothing changed, when the count is the same or the control
// record is missing.
bool take_up_turn(control_state& cs) {
  GAMEREC ctl;
  static STRARRAY fresh;  // the map file of the turn (7.6 KB: not on the stack)
  {
    critical_region region;  // the control record and the map of the same turn
    bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(cs.game, 0), ctl);
    if (!found || game_turns_run(ctl) == cs.turns) return false;
    READMAP(fresh, game_map_name(GS.GAMEFILEPATH, cs.game));
  }
  cs.turns = game_turns_run(ctl);
  cs.turnno = game_end_day(ctl);
  cs.beginno = game_first_day(ctl);
  *cs.soldout = ctl.BOUGHTYES;
  // the weather digit of every cell from the turn's map; marker, terrain and track stay
  for (int r = 1; r <= MAPROWS; r++) {
    for (int c = 1; c <= MAPCOLS; c++) {
      int16_t w, d4, d3, t, nw;
      // Only nw is kept from the new map: the second UNPACK overwrites the other three digits with
      // the cell's own. New digits 3,1,2,4 over a cell of 1,5,2,4 give 3,5,2,4.
      UNPACK(nw, d4, d3, t, fresh[r][c]);
      int16_t& cell = (*cs.trkmap)[r][c];
      UNPACK(w, d4, d3, t, cell);
      if (w != nw) PACK(nw, d4, d3, t, cell);
    }
  }
  read_winner(cs);
  draw_map(cs, false);
  show_status(cs);
  // Forgets what was remembered from the old turn; -100000 is outside the int16_t range a bank is
  // stored in, so it equals no real bank.
  cs.lastbank = -100000;
  cs.lastrr = cs.lastdest = 0;
  cs.cityshown = false;
  return true;
}

void flush_railroads() { flush_set(GDB.RAILROADFILE, GDB.RAILROADINDEX); }
void flush_trains(control_state& cs) { flush_set(cs.trainfile, cs.trainindex); }

// Paints rows 19 to 23 from the top down, each part going on from where the cursor was left.
// Number 0 means no railroad is selected and leaves out its name and number.
void TITLELINE(const std::string& name, int number, int16_t turnno, const std::string& abbr,
               const std::string abbrx[4], const std::string& companyname) {
  SGOTO_XY(1, 19);
  SET_COLOR(7, 0);
  SWRITEC('\xDB');
  if (number != 0) {
    SET_COLOR(0, 7);
    SWRITE(" ");
    SWRITE(abbr);
    SWRITE(" ");
    // Centres the name: the block, the spaces and a four-letter abbreviation fill columns 1 to 7.
    // A name of 20 gives n = 30, so 22 bars and a space put it at column 31. Names over 62
    // characters get no bars.
    int n = (80 - static_cast<int>(name.size())) / 2;
    if (n >= 9) SWRITE_RUN('\xDC', static_cast<size_t>(n - 8));
    SWRITE(" ");
    SWRITE(name);
    SWRITE(" ");
  }
  SET_COLOR(7, 0);
  WRITETOEOL('\xDF');
  SGOTO_XY(67, 19);
  SET_COLOR(0, 7);
  SWRITE(" End Day:" + right_aligned(turnno, 3));
  SET_COLOR(7, 0);
  ENDOFDISP();
  // row 20
  if (number != 0) SWRITE(" No:" + right_aligned(number, 2) + "   ");
  WRITETOEOL(' ');
  ENDOFDISP();
  // A blank first entry drops the whole line; later blank ones are just passed over.
  if (!blank(abbrx[0])) {
    char buf[80];  // "Switch RRs : " and four abbreviations of at most 4 with commas
    size_t len = 0;
    auto add = [&](std::string_view piece) {
      const size_t k = std::min(piece.size(), sizeof buf - len);
      std::memcpy(buf + len, piece.data(), k);
      len += k;
    };
    add("Switch RRs : ");
    bool first = true;
    for (int i = 0; i < 4; i++) {
      if (blank(abbrx[i])) continue;
      if (!first) add(",");
      add(abbrx[i]);
      first = false;
    }
    const std::string_view text(buf, len);
    SGOTO_XY((80 - static_cast<int>(text.size())) / 2, 20);
    SWRITE(text);
    // The centred text put the cursor on row 20, so it has to move down before the next rows are
    // wiped.
    SGOTO_XY(2, 21);
  }
  // rows 21 and 22
  WRITETOEOL(' ');
  ENDOFDISP();
  WRITETOEOL(' ');
  ENDOFDISP();
  // row 23
  int n = (80 - static_cast<int>(companyname.size())) / 2;
  // The run is n - 2 here, against n - 8 above, because no abbreviation stands before the name.
  if (n >= 3) SWRITE_RUN('\xDC', static_cast<size_t>(n - 2));
  SET_COLOR(0, 7);
  SWRITE(" ");
  SWRITE(companyname);
  SWRITE(" ");
  SET_COLOR(7, 0);
  WRITETOEOL('\xDC');
  SWRITEC('\xDB');
}

// Walks the table index forward over the 'N' keys and prints two railroads a line; second tells
// which half comes next.
void LISTRRNAME(bool numbers) {
  SET_COLOR(7, 0);
  SCLRSCR();
  SWRITELN();
  SGOTO_XY(1, 1);
  const std::string head = numbers ? "No.  " : "Abbr.";
  SWRITELN(head + "Railroad Name                   " + head + "Railroad Name");
  SET_FOREGROUND(14);
  CLEARKEY(GDB.TABLEINDEX);
  TAKEYSTR key = key_of_bytes({'N', ' '});
  int32_t recno = 0;
  SEARCHKEY(GDB.TABLEINDEX, recno, key);
  bool second = false;
  while (KS.OK) {
    // The length is tested first so that both key bytes exist; another first letter or a number
    // above 99 ends the list.
    if (key.LEN < 2 || key.CH[0] != 'N' || key.CH[1] > KEYCH(99)) break;
    TABLEREC t;
    read_rec(GDB.TABLEFILE, recno, t);
    std::string name = t.DATANAME.str();
    name.resize(36, ' ');
    // The number comes from the key's second byte, the abbreviation from the record.
    std::string entry = (numbers ? right_aligned(KEYNUM(key.CH[1]), 2) : t.DATA4.str()) + " " + name;
    if (!second) {
      SWRITE(entry);
      SWRITE(" ");
    } else {
      SGOTO_XY(38, WHEREY());
      SWRITELN(entry);
    }
    second = !second;
    NEXTKEY(GDB.TABLEINDEX, recno, key);
  }
  // An odd count leaves the last line open, so it is ended before the pause.
  if (second) SWRITELN();
  PAUSE();
}

void GAMECONTROL(STRARRAY& TRKMAP, uint8_t SELECTGAME, uint8_t PLAYERNO, uint8_t TRAINNO,
                 int16_t TURNNO, int16_t BEGINNO, std::string& COMPANYNAME, DAT6BBB& RATEX,
                 bool& SOLDOUT) {
  control_state cs;
  // The map, company name, rates and sold-out flag are held by pointer, so take_up_turn changes
  // the caller's map and flag; the day numbers are copies.
  cs.trkmap = &TRKMAP;
  cs.game = SELECTGAME;
  cs.player = PLAYERNO;
  cs.trainno = TRAINNO;
  cs.turnno = TURNNO;
  cs.beginno = BEGINNO;
  cs.companyname = &COMPANYNAME;
  cs.ratex = &RATEX;
  cs.soldout = &SOLDOUT;
  for (int r = 1; r <= MAPROWS; r++) {
    for (int c = 1; c <= MAPCOLS; c++) cs.disp[r][c] = ' ';
  }

  // Opened before IDTRAINS and UPDATEMAP, which read the trains, and closed only after the loop.
  velgame::open_database(fileset_id::TRAIN, cs.trainfile, cs.trainindex);
  IDTRAINS(cs.trainfile, cs.trainindex, cs.slots, cs.fleetindex, cs.game, cs.player);
  cs.view.top = 9;
  cs.view.left = 19;
  cs.view.zone = 0;
  SET_COLOR(14, 0);
  for (std::string& a : cs.abbrx) a = "    ";
  UPDATEMAP(TRKMAP, cs.layout, cs.game, cs.trainfile, cs.trainindex);
  SHOWMAP(TRKMAP, cs.disp, cs.view.top, cs.view.left, cs.view.destx, cs.view.desty, false, 25);
  cs.view.hirr = 0;
  cs.rrabbr.clear();
  cs.rrname.clear();
  read_winner(cs);
  show_status(cs);
  // the turn the values handed in belong to (play reads them with the map, GS.TURNS)
  cs.turns = GS.TURNS >= 0 ? GS.TURNS : turn_count(cs.game);

  while (cs.view.top >= 1) {
    const command_row* handed = command_of(cs.command);
    // Only a row with prompt false runs without a key. KEY_TRAIN left in cs.command therefore
    // leads back to the prompt.
    if (handed == nullptr || handed->prompt) {
      cs.command = read_command();
      take_up_turn(cs);
    }
    cs.hastrains = true;
    run_command(cs);
    SETMAPLIMITS(cs.command, cs.view.top, cs.view.left, cs.view.zone);
    if (cs.view.top >= 1) {
      // Looked up again because the routine may have changed cs.command; the row of the command
      // left there decides between overlay and whole map.
      const command_row* done = command_of(cs.command);
      if (cs.redraw) draw_map(cs, done != nullptr && done->overlay);
      show_status(cs);
      // Written after show_status, which would blank row 21.
      if (!cs.hastrains) {
        SGOTO_XY(27, 21);
        SWRITE("This company has no trains.");
      }
    }
    // A routine's request to skip the redraw holds for one pass only.
    cs.redraw = true;
  }
  velgame::close_database(fileset_id::TRAIN, cs.trainfile, cs.trainindex);
}
