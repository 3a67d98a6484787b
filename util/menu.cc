// VELUTIL's screen: the game-number prompt, the menu, the player list and the three
// changes of a game's records.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "util/database.h"
#include "gamedb/gamedb.h"
#include "platform/dosname.h"
#include "platform/rng.h"
#include "platform/lock.h"
#include "platform/rterr.h"
#include "util/console.h"
#include "util/velutil.h"
#include "store/sysio.h"

velutil_state VU;

namespace {

constexpr char FULLBLOCK = static_cast<char>(219);
constexpr char LOWERHALF = static_cast<char>(220);
constexpr int NAMELEN = 30;

// The console's pending output goes out before every store call, so that a fatal report
// or ABORT written straight to the terminal lands after what is already on the screen.
// Player p of game g (p 0: the control record); false when missing.
[[nodiscard]] bool console_read_game(int g, int p, GAMEREC& r) {
  con_flush();
  return find_game(game_key(g, p), r);
}

// Rewrites one field of a game record. The record is read again inside the region that
// writes it, so the rest of it stays as other programs left it.
template <class CHANGE>
void change_game(int g, int p, CHANGE change) {
  con_flush();
  critical_region region;
  GAMEREC r;
  bool found = false;
  found = find_game(game_key(g, p), r);
  if (!found) return;
  change(r);
  (void)update_game(to_key(r.CODE), r);  // read in this region
}

void write_at(int x, int y, std::string_view s) {
  con_gotoxy(x, y);
  con_write(s);
}

// NEW_PLAYER and NEW_COMPANY: which prompt, heading and field.
struct name_change {
  const char* prompt;
  int headx;
  const char* heading;
  STRING30 GAMEREC::*field;
};
const name_change PLAYER_CHANGE = {"Enter Player Number >", 16,
                                   "Enter name exactly as your BBS formats it.", &GAMEREC::PLAYER};
const name_change COMPANY_CHANGE = {"        Enter Number >", 22, "Enter new Company name",
                                    &GAMEREC::COMPANY};

void change_name(int g, const name_change& c) {
  write_at(20, 21, c.prompt);
  int k = util_readkey();
  if (k < '1' || k > '6') {
    con_gotoxy(1, 23);
    return;
  }
  int p = k - '0';
  GAMEREC r;
  const bool found = console_read_game(g, p, r);
  con_color(WHITE, BLACK);
  write_at(c.headx, 20, c.heading);
  write_at(20, 21, std::string(NAMELEN, ' '));
  con_color(YELLOW, BLACK);
  write_at(20, 21, (r.*c.field).str());
  if (!found) return;
  con_color(YELLOW, BLUE);
  write_at(20, 22, std::string(NAMELEN, ' '));
  std::string text;
  bool esc = false;
  FRAMEENTRY(NAMELEN, 19, 22, text, esc);
  if (esc) return;
  change_game(g, p, [&](GAMEREC& fresh) { (fresh.*c.field).set(text); });
}

// The input ended (or a signal ends the utility): the Game set is closed on the way out.
void end_of_input() {
  velutil::close_database(fileset_id::GAME);
  dv_end_all();
}

[[noreturn]] void script_abort(const std::string& msg) {
  dv_end_all();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::exit(1);
}

}  // namespace

int util_readkey() { return con_readkey(); }

void VAL(const std::string& s, int& value, int& err) {
  value = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t digits = i;
  long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') break;
    v = v * 10 + (s[i] - '0');
    if (v > 32768) break;
  }
  if (i == digits || i < s.size() || v > (neg ? 32768 : 32767)) {
    err = static_cast<int>(i < s.size() ? i + 1 : s.size() + 1);
    return;
  }
  value = static_cast<int>(neg ? -v : v);
  err = 0;
}

void WRITETOEOL(char c) {
  while (con_wherex() < 79) con_write(c);
}

void ENDOFDISP() {
  con_write(FULLBLOCK);
  con_writeln();
  con_write(FULLBLOCK);
}

void FRAMEENTRY(int m, int x, int y, std::string& text, bool& esc) {
  std::string buf(static_cast<size_t>(m), ' ');
  int n = 0;
  for (;;) {
    con_gotoxy(n < m ? x + n + 1 : x + n, y);
    int k = util_readkey();
    if (k >= 32 && k <= 126) {
      if (n < m) {
        buf[static_cast<size_t>(n++)] = static_cast<char>(k);
        con_gotoxy(x + n, y);
        con_write(static_cast<char>(k));
      }
    } else if (k == KEY_BACKSPACE) {
      if (n > 0) {
        con_gotoxy(x + n, y);
        con_write(' ');
        n--;
        con_gotoxy(x + n, y);
      }
    } else if (k == KEY_ENTER) {
      break;
    } else if (k == KEY_ESCAPE) {
      esc = true;
      break;
    }
  }
  text = buf.substr(0, static_cast<size_t>(n));
}

void MAIN_MENU(const std::string& title, int g) {
  con_color(LIGHTGRAY, BLACK);
  con_clear();
  con_write(FULLBLOCK);
  con_color(BLACK, LIGHTGRAY);
  int w = (80 - static_cast<int>(title.size())) / 2;
  if (w >= 2) con_write(std::string(static_cast<size_t>(w - 1), LOWERHALF));
  con_write(" " + title + " ");
  WRITETOEOL(LOWERHALF);
  con_color(LIGHTGRAY, BLACK);
  for (int i = 0; i < 8; i++) {
    ENDOFDISP();
    WRITETOEOL(' ');
  }
  ENDOFDISP();
  WRITETOEOL(LOWERHALF);
  con_write(FULLBLOCK);
  con_writeln();
  char num[8];
  std::snprintf(num, sizeof num, "%2d", g);
  con_color(BLACK, LIGHTGRAY);
  write_at(34, 10, std::string(" GAME NO. ") + num + " ");
  con_color(YELLOW, BLACK);
  write_at(30, 4, "1)  Change Player");
  write_at(30, 5, "2)  Change Company Name");
  write_at(30, 6, "3)  Rebuild Index Files");
  write_at(30, 7, "4)  Change Days per Turn");
  write_at(30, 8, "Q)  Quit");
  LISTGAMES(g);
  write_at(20, 21, "Enter Selection  >");
}

void LISTGAMES(int g) {
  con_color(WHITE, BLACK);
  write_at(1, 12, "   No.   Player");
  write_at(42, 12, "Company Name");
  con_color(YELLOW, BLACK);
  int row = 13;
  for (int p = 1; p <= MAXPLAYERS; p++) {
    GAMEREC r;
    const bool found = console_read_game(g, p, r);
    if (!found) continue;
    write_at(5, row, std::to_string(p));
    write_at(10, row, r.PLAYER.str());
    write_at(42, row, r.COMPANY.str());
    row++;
  }
}

void NEW_PLAYER(int g) { change_name(g, PLAYER_CHANGE); }

void NEW_COMPANY(int g) { change_name(g, COMPANY_CHANGE); }

void CHANGE_DAYS(int g) {
  con_gotoxy(20, 21);
  GAMEREC r;
  const bool found = console_read_game(g, 0, r);
  if (!found) return;
  con_color(WHITE, BLACK);
  write_at(16, 21, "Enter Days per Turn (3-30)");
  con_color(YELLOW, BLUE);
  write_at(20, 22, "  ");
  int days = 0;
  for (;;) {
    std::string text;
    bool esc = false;
    FRAMEENTRY(2, 19, 22, text, esc);
    int err = 0;
    VAL(text, days, err);
    if (err != 0) days = 0;
    if (esc) return;
    if (days >= 3 && days <= 30) break;
  }
  change_game(g, 0, [&](GAMEREC& fresh) { game_days_per_turn(fresh) = static_cast<uint8_t>(days); });
}

int velutil_main(const std::vector<std::string>& args) {
  if (const std::string seed = rng_env_problem(); !seed.empty()) {
    std::fprintf(stderr, "velutil: %s.\n", seed.c_str());
    return 1;
  }
  velutil_options o = velutil_parse_args(args);
  gamedb_init(vel_program::VELUTIL, o.GAMEFILEPATH);
  if (const std::string w = data_owner_warning(o.GAMEFILEPATH); !w.empty()) {
    std::fprintf(stderr, "velutil: %s\n", w.c_str());
  }
  GDB.ABORT = velutil::ABORT;
  // A script's log gets a plain line and a failing exit code, not the screen's stop.
  if (o.check || o.rebuild) GDB.ABORT = script_abort;
  // ... and so does a run-time error (a file that cannot be read, a lock waited on too long).
  if (o.check || o.rebuild) rt_set_exit_code(1);
  // A check or repair that cannot start must not look like a clean one to a script.
  if ((o.check || o.rebuild) && !velutil_data_dir_exists()) return 1;
  if (o.check) {
    // Read-only: without a lock file or a journal there is nobody to keep out and nothing
    // to roll back, and the check must not create a lock file. A journal alone (its lock
    // file's name lost in a power cut) may be live: the layer goes on and rolls it back.
    std::string lock, journal, error;
    if ((dos_resolve(GDB.GAMEFILEPATH + "VEL\\DATA\\VEL.LCK", lock, error) &&
         sys_access(lock.c_str(), F_OK) == 0) ||
        (dos_resolve(GDB.GAMEFILEPATH + "VEL\\DATA\\VEL.JNL", journal, error) &&
         sys_access(journal.c_str(), F_OK) == 0))
      lock_layer_on(GDB.GAMEFILEPATH.c_str());
    return velutil_check();
  }
  lock_layer_on(GDB.GAMEFILEPATH.c_str());
  DV_AWARE_ON();
  if (o.rebuild) return velutil_repair();
  VU = velutil_state{};
  con_open_terminal(end_of_input);
  con_color(LIGHTGRAY, BLACK);
  con_clear();
  con_flush();
  velutil::open_database(fileset_id::GAME);
  do {
    con_color(LIGHTGRAY, BLACK);
    write_at(28, 3, "Select Game number >");
    VU.S = con_readline();
    VAL(VU.S, VU.A, VU.E);
    if (VU.E != 0 || VU.A < 1 || VU.A > 99) {
      // An unusable game number ends the utility at once; the Game set holds no changes
      // that a close would still have to write.
      con_gotoxy(1, 23);
      con_close_terminal();
      dv_end_all();
      return 0;
    }
    VU.GAMENO = VU.A;
    MAIN_MENU(" VEL UTILITY 1.10", VU.GAMENO);
    VU.C = util_readkey();
    switch (VU.C) {
      case '1': NEW_PLAYER(VU.GAMENO); break;
      case '2': NEW_COMPANY(VU.GAMENO); break;
      case '3': REBUILD_VITAL(); break;
      case '4': CHANGE_DAYS(VU.GAMENO); break;
      case 'Q': case 'q': case 'E': case 'e': VU.EXITOK = true; break;
      default: break;
    }
  } while (!VU.EXITOK);
  con_flush();
  velutil::close_database(fileset_id::GAME);
  dv_end_all();
  con_close_terminal();
  return 0;
}
