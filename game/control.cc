// The command loop: GAMECONTROL, the status area and the railroad list.
#include "game/control.h"

#include <cstdio>

#include "game/helpers.h"
#include "game/play.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/lock.h"

namespace {

std::string right_aligned(int n, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%*d", width, n);
  return buf;
}

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

void flush_railroads() { flush_set(GDB.RAILROADFILE, GDB.RAILROADINDEX); }
void flush_trains(control_state& cs) { flush_set(cs.trainfile, cs.trainindex); }

bool command_key(char k) {
  static const char KEYS[] = "0123456WTFOILAH?DNMBSCXRJEQ";
  for (const char* p = KEYS; *p; p++) {
    if (*p == k) return true;
  }
  return false;
}

// The commands that play on; a won game refuses them.
bool plays_on(char k) {
  static const char KEYS[] = "TBSCXRJ`";
  for (const char* p = KEYS; *p; p++) {
    if (*p == k) return true;
  }
  return false;
}

GAMEREC read_player(control_state& cs) {
  GAMEREC r;
  bool found = false;
  FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, found, game_key(cs.game, cs.player), r);
  return r;
}

// The winner of the game, read afresh (the turn processor may decide it during a visit).
void read_winner(control_state& cs) {
  int winner = 0, last = 0, first = 0, goal = 0, limit = 0;
  bool bought = false;
  GETGAME0(GDB.GAMEFILE, GDB.GAMEINDEX, cs.game, winner, last, first, goal, limit, bought);
  cs.winner = static_cast<uint8_t>(winner);
  cs.winner_company.clear();
  if (winner == 0) return;
  GAMEREC r;
  bool found = false;
  FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, found, game_key(cs.game, winner), r);
  cs.winner_company = found ? r.COMPANY.str() : "player " + std::to_string(winner);
}

void show_status(control_state& cs) {
  SET_COLOR(7, 0);
  TITLELINE(cs.rrname, cs.view.hirr, cs.turnno, cs.rrabbr, cs.abbrx, *cs.companyname);
  if (cs.winner != 0) {
    std::string text = " The game is over: won by " + cs.winner_company + " ";
    if (text.size() > 76) text.resize(76);
    SGOTO_XY(static_cast<int>((80 - text.size()) / 2), 21);
    SET_COLOR(14, 0);
    SWRITE(text);
    SET_COLOR(7, 0);
  }
}

void draw_map(control_state& cs, bool overlay) {
  map_view& v = cs.view;
  if (overlay) {
    OVERLAYMAP(*cs.trkmap, cs.disp, v.top, v.left, v.destx, v.desty, v.highlight, v.hirr);
  } else {
    SHOWMAP(*cs.trkmap, cs.disp, v.top, v.left, v.destx, v.desty, v.highlight, v.hirr);
  }
}

void restore_window(control_state& cs) {
  map_view& v = cs.view;
  UNWINDOW(*cs.trkmap, cs.disp, v.top, v.left, v.destx, v.desty, v.highlight, v.hirr,
           cs.winrow, cs.winheight);
  cs.redraw = false;
  SGOTO_XY(1, 19);
}

char read_command() {
  SGOTO_XY(20, 20);
  SWRITE(std::string(45, ' '));
  SET_COLOR(14, 0);
  SGOTO_XY(3, 22);
  SWRITE("Enter map zone (0-6),T(rain),F(ind),L(ist),H(elp),E(nd) >");
  for (;;) {
    char k = READCHAR();
    if (k == 27) k = 'Q';
    if (command_key(k)) return k;
  }
}

// "F", "O" and the train screen's "~": ask for a railroad and highlight its track.
void find_railroad(control_state& cs) {
  map_view& v = cs.view;
  if (cs.command == '~') cs.command = '`';
  const bool overlay = cs.command == 'O' || cs.command == '`';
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
    return;
  }
  TAKEYSTR code = key_of_bytes({' ', KEYCH(n)});
  int zone = 0, second = 0, first = 0;
  bool found = false;
  KEY4 abbr;
  STRING36 name;
  FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, code, zone, second, first, found, abbr, name);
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
  if (cs.command == 'F') cs.command = (zone >= 0 && zone <= 6) ? static_cast<char>('0' + zone) : 'W';
}

// Draws the map cell (c, r) where the window shows it.
void draw_cell_at(control_state& cs, int c, int r) {
  map_view& v = cs.view;
  if (c < 1 || c > MAPCOLS || r < 1 || r > MAPROWS) return;
  int x = c - v.left + 1, y = r - v.top + 1;
  if (x < 1 || x > WINDOW_COLS || y < 1 || y > WINDOW_ROWS) return;
  SGOTO_XY(x, y);
  SHOWSPACE(c == v.destx && r == v.desty, v.highlight, cs.disp[r][c], v.hirr, r, c,
            (*cs.trkmap)[r][c]);
}

void train_screen(control_state& cs) {
  bool any = false;
  for (int t = 1; t <= 4; t++) any = any || cs.slots[t] != 0;
  if (!any) {
    cs.hastrains = false;
    cs.redraw = false;
    return;
  }
  SET_COLOR(7, 0);
  SGOTO_XY(3, 22);
  SWRITE(std::string(56, ' '));
  if (cs.command == 'T') {
    for (std::string& a : cs.abbrx) a = "    ";
    SET_FOREGROUND(14);
    SGOTO_XY(23, 22);
    SWRITE(std::string(44, ' '));
    SGOTO_XY(3, 22);
    SWRITE("Enter Train No. ");
    SHOWTRAINSELECT(cs.slots);
    SWRITE(" >");
    UPDATEMAP(*cs.trkmap, cs.layout, cs.game, cs.trainfile, cs.trainindex);
    int t = 0;
    do {
      char k = READCHAR();
      t = (k >= '1' && k <= '4') ? k - '0' : 1;
    } while (cs.slots[t] == 0);
    cs.trainno = static_cast<uint8_t>(t);
    SGOTO_XY(3, 22);
    SWRITE(std::string(74, ' '));
    cs.newcity = true;
  } else {
    cs.command = 'T';
  }
  cs.lastbank = -100000;
  for (;;) {
    GAMEREC rec = read_player(cs);
    cs.bank = rec.DATA1[1];
    const int16_t start = cs.bank;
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
    if (cs.bank != start) {
      apply_bank_difference(cs.game, cs.player, cs.bank - start);
      flush_railroads();
      flush_trains(cs);
    }
    if (key == 27) key = 'Q';
    if (key == '0' || key == 'E' || key == 'Q') {
      cs.command = 'T';
      break;
    }
    if (key == '~') {
      cs.command = '~';
      break;
    }
  }
  set_marker(*cs.trkmap, cs.trainx, cs.trainy, cs.player);
  draw_cell_at(cs, cs.trainx, cs.trainy);
  cs.redraw = false;
  flush_trains(cs);
  UPDATEMAP(*cs.trkmap, cs.layout, cs.game, cs.trainfile, cs.trainindex);
  SGOTO_XY(1, 19);
}

// "B": the bank's sales screen, at most one purchase a turn.
void buy_screen(control_state& cs) {
  cs.winrow = 4;
  cs.winheight = 9;
  GAMEREC before = read_player(cs);
  if (before.BOUGHTYES) {
    cs.redraw = false;
    return;
  }
  velgame::COUNTSOLD(cs.game, cs.sold);
  GAMEREC after = before;
  BUYNEWSTUF(GDB.GAMEFILE, cs.trainfile, GDB.GAMEINDEX, cs.trainindex, cs.winrow, cs.winheight,
             cs.game, cs.player, cs.beginno, cs.sold, after, cs.slots);
  restore_window(cs);
  write_player_change(cs.game, cs.player, before, after);
  flush_railroads();
  flush_trains(cs);
}

// "S": the scrap screen.
void scrap_screen(control_state& cs) {
  cs.winrow = 4;
  cs.winheight = 4;
  GAMEREC before = read_player(cs);
  GAMEREC after = before;
  SCRAPTRAIN(cs.trainfile, cs.trainindex, cs.winrow, cs.winheight, cs.game, cs.player,
             cs.fleetindex, after, cs.slots);
  restore_window(cs);
  write_player_change(cs.game, cs.player, before, after);
  flush_trains(cs);
}

void run_command(control_state& cs) {
  if (plays_on(cs.command)) {
    read_winner(cs);
    if (cs.winner != 0) {
      if (cs.command == '`') cs.command = 'T';
      cs.redraw = false;
      return;
    }
  }
  switch (cs.command) {
    case 'T':
    case '`':
      train_screen(cs);
      break;
    case 'F':
    case 'O':
    case '~':
      find_railroad(cs);
      break;
    case 'I':  // the railroad found stays in the status area
      cs.view.highlight = false;
      break;
    case 'L':
      LISTRRNAME(true);
      break;
    case 'A':
      LISTRRNAME(false);
      break;
    case 'H':
    case '?':
      HELP('1', GS.GAMEFILEPATH);
      break;
    case 'D':
      HELP('3', GS.GAMEFILEPATH);
      break;
    case 'N':
      NEWS(cs.game, GS.GAMEFILEPATH);
      break;
    case 'B':
      buy_screen(cs);
      break;
    case 'S':
      scrap_screen(cs);
      break;
    case 'M':  // mail, the market and the rates come with their own screens
    case 'C':
    case 'X':
    case 'R':
    case 'J':
      cs.redraw = false;
      break;
    case 'E':
    case 'Q':
      cs.view.top = 0;
      break;
    default:  // a zone key or "W": the cycle moves the view and redraws
      break;
  }
}

}  // namespace

void TITLELINE(const std::string& name, int number, int16_t turnno, const std::string& abbr,
               const std::string abbrx[4], const std::string& companyname) {
  SGOTO_XY(1, 19);
  SET_COLOR(7, 0);
  SWRITEC('\xDB');
  if (number != 0) {
    SET_COLOR(0, 7);
    SWRITE(" " + abbr + " ");
    int n = (80 - static_cast<int>(name.size())) / 2;
    if (n >= 9) SWRITE(std::string(n - 8, '\xDC'));
    SWRITE(" " + name + " ");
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
  if (!blank(abbrx[0])) {
    std::string text = "Switch RRs : ";
    bool first = true;
    for (int i = 0; i < 4; i++) {
      if (blank(abbrx[i])) continue;
      if (!first) text += ",";
      text += abbrx[i];
      first = false;
    }
    SGOTO_XY((80 - static_cast<int>(text.size())) / 2, 20);
    SWRITE(text);
    SGOTO_XY(2, 21);
  }
  // rows 21 and 22
  WRITETOEOL(' ');
  ENDOFDISP();
  WRITETOEOL(' ');
  ENDOFDISP();
  // row 23
  int n = (80 - static_cast<int>(companyname.size())) / 2;
  if (n >= 3) SWRITE(std::string(n - 2, '\xDC'));
  SET_COLOR(0, 7);
  SWRITE(" " + companyname + " ");
  SET_COLOR(7, 0);
  WRITETOEOL('\xDC');
  SWRITEC('\xDB');
}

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
    if (key.LEN < 2 || key.CH[0] != 'N' || key.CH[1] > KEYCH(99)) break;
    TABLEREC t;
    read_rec(GDB.TABLEFILE, recno, t);
    std::string name = t.DATANAME.str();
    name.resize(36, ' ');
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
  if (second) SWRITELN();
  PAUSE();
}

void GAMECONTROL(STRARRAY& TRKMAP, uint8_t SELECTGAME, uint8_t PLAYERNO, uint8_t TRAINNO,
                 int16_t TURNNO, int16_t BEGINNO, std::string& COMPANYNAME, DAT6BBB& RATEX,
                 bool& SOLDOUT) {
  control_state cs;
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

  velgame::OPENDATABASE4(cs.trainfile, cs.trainindex);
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

  while (cs.view.top >= 1) {
    if (cs.command != '~' && cs.command != '`') cs.command = read_command();
    cs.hastrains = true;
    run_command(cs);
    SETMAPLIMITS(cs.command, cs.view.top, cs.view.left, cs.view.zone);
    if (cs.view.top >= 1) {
      if (cs.redraw) draw_map(cs, cs.command == 'O' || cs.command == '`');
      show_status(cs);
      if (cs.command == 'T' && !cs.hastrains) {
        SGOTO_XY(27, 21);
        SWRITE("This company has no trains.");
      }
    }
    cs.redraw = true;
  }
  velgame::CLEANUP4(cs.trainfile, cs.trainindex);
}
