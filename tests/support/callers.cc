/*
 * Drives the door program through a pseudo-terminal as a caller would, and reads the
 * installation's files through the game's own record routines. A visit starts the door on a node
 * directory, answers its screens one at a time up to the command prompt, and is ended by
 * caller_leave on the same session. Each step waits for its expected text before a key is sent,
 * and the first wait that fails ends the sequence with the screen in why. The database half works
 * on global file state in GDB besides its own handles, so its lookups hold only between
 * constructor and destructor.
 */
#include "tests/support/callers.h"

#include <filesystem>

#include "game/database.h"
#include "gamedb/mail.h"
#include "gamedb/market.h"
#include "platform/lock.h"
#include "tests/support.h"
#include "tests/support/door_view.h"

bool start_caller(e2e_session& s, const install& in, const std::string& name, int node,
                  const std::vector<std::string>& env) {
  // With root "/x" and node 3 the door runs in "/x/node3". Two callers at once need different
  // nodes, or the second overwrites the first one's drop file.
  const std::string dir = in.root + "/node" + std::to_string(node);
  std::filesystem::create_directories(dir);
  e2e_write_file(dir + "/DOOR32.SYS", door32_sys(name, node, 60));
  e2e_write_file(dir + "/VEL.CTL", "INACTIVITY 120\nSTATUSLINE no\n");
  e2e_options o;
  o.cwd = dir;
  o.cp437 = true;
  o.env = env;
  return e2e_start_pty(s, e2e_bin("velgame"), {"-D", dir, "/Z" + in.root}, o);
}

namespace {

// The limit is for one wait, not for a whole visit.
constexpr int CALLER_WAIT_MS = 15000;
constexpr const char* LOOP_PROMPT = "Enter map zone (0-6),T(rain),F(ind),L(ist),H(elp),E(nd) >";

// why is written only on failure; after a success it keeps whatever it held.
bool expect(e2e_session& s, const std::string& text, std::string& why) {
  if (e2e_wait_text(s, text, CALLER_WAIT_MS)) return true;
  why = "no \"" + text + "\"\n" + e2e_dump(s);
  return false;
}

bool at_loop_prompt(e2e_session& s, std::string& why) {
  if (e2e_wait_text_at(s, 22, 3, LOOP_PROMPT, CALLER_WAIT_MS)) return true;
  why = "no command prompt\n" + e2e_dump(s);
  return false;
}

// Past the intro screen to the game list; once a second game is open, the caller picks
// game 1 first.
bool past_intro_screen(e2e_session& s, std::string& why) {
  if (!expect(s, "Press any key to continue", why)) return false;
  e2e_send(s, " ");
  // Either screen may follow the key, so both are looked for in turn with a zero timeout; waiting
  // for one alone would use up the limit when the other came.
  const int64_t until = e2e_now_ms() + CALLER_WAIT_MS;
  while (e2e_now_ms() < until) {
    e2e_pump(s, 10);
    if (e2e_wait_text(s, "Company Name", 0)) return true;
    if (e2e_wait_text(s, "Enter Current Game no:", 0)) {
      e2e_settle(s, 30, 1000);
      e2e_send(s, "1\r");
      return expect(s, "Company Name", why);
    }
  }
  // Reached when neither text came in time: it waits once more for the list and, failing that,
  // puts the screen in why. After the key this can take about 30 seconds in all.
  return expect(s, "Company Name", why);
}

}  // namespace

bool caller_enrol(e2e_session& s, const install& in, const std::string& name, int node,
                  const std::string& company, const std::vector<std::string>& env,
                  std::string& why) {
  if (!start_caller(s, in, name, node, env)) {
    why = "the door did not start";
    return false;
  }
  return enrol_started(s, company, why);
}

bool enrol_started(e2e_session& s, const std::string& company, std::string& why) {
  if (!past_intro_screen(s, why) || !expect(s, "Do you want to read about the game?", why)) return false;
  e2e_send(s, "N");
  if (!expect(s, "? [Y/N] >", why)) return false;
  e2e_send(s, "Y");
  if (!expect(s, "Enter your own Railroad Trust Co. Name", why)) return false;
  e2e_send(s, company + "\r");
  return at_loop_prompt(s, why);
}

bool caller_visit(e2e_session& s, const install& in, const std::string& name, int node,
                  const std::vector<std::string>& env, std::string& why) {
  if (!start_caller(s, in, name, node, env)) {
    why = "the door did not start";
    return false;
  }
  if (!past_intro_screen(s, why) || !expect(s, " Press any key to continue", why)) return false;
  e2e_send(s, " ");
  return at_loop_prompt(s, why);
}

// Needs a door standing at its command prompt, where "E" ends it. A timeout and a nonzero exit
// code both give false, told apart by why.
bool caller_leave(e2e_session& s, std::string& why) {
  e2e_send(s, "E");
  int code = -1;
  if (!e2e_wait_exit(s, CALLER_WAIT_MS, code)) {
    why = "the door did not end\n" + e2e_dump(s);
    return false;
  }
  if (code != 0) why = "exit code " + std::to_string(code);
  return code == 0;
}

// root has no trailing separator, so one is added here. TRACK and TABLE are opened without handles
// of their own, and their lookups go through GDB; the other three use this object's members.
database::database(const install& in) {
  open_as_door(in.root + "/");
  velgame::open_database(fileset_id::TRACK);
  velgame::open_database(fileset_id::TABLE);
  velgame::open_database(fileset_id::TRAIN, trainfile, trainindex);
  velgame::open_database(fileset_id::MAIL, mailfile, mailindex);
  velgame::open_database(fileset_id::MARKET, marketfile, marketindex);
}

// The sets are closed before the door's own state, and the lock layer goes off last, so that it is
// still on during every close.
database::~database() {
  velgame::close_database(fileset_id::MARKET, marketfile, marketindex);
  velgame::close_database(fileset_id::MAIL, mailfile, mailindex);
  velgame::close_database(fileset_id::TRAIN, trainfile, trainindex);
  velgame::close_database(fileset_id::TRACK);
  velgame::close_database(fileset_id::TABLE);
  close_as_door();
  lock_layer_off();
}

// Look at found before using the record returned.
GAMEREC database::game(int g, int p, bool& found) {
  GAMEREC r;
  found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, p), r);
  return r;
}

bool database::train(int g, int p, int t, TRAINREC& tr) {
  int32_t recno = 0;
  bool found = GETTRAIN(trainfile, trainindex, g, p, t, tr, recno);
  return found;
}

TABLEREC database::table(char kind, int n) {
  TABLEREC t;
  (void)FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key(kind, n), t);  // as it was when missing
  return t;
}

// The same owner key is looked up in both track indexes, with disp passed on from the first
// listing to the second. It is not cleared here.
void database::line_of(int r, TRKARRAY& disp) {
  TAKEYSTR code = track_owner_key(r);
  LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, code, disp);
  LISTRR_2(GDB.TRACKRR2INDEX, GDB.TRACKFILE, code, disp);
}

bool database::railroad(int g, int r, RAILROADREC& rr) {
  bool found = find_railroad(rr_key(g, r), rr);
  return found;
}

bool database::market(int g, int p, int n, MARKETREC& m) {
  bool found = FINDMARKET(marketfile, marketindex, market_key(g, p, n), m);
  return found;
}

bool database::mail(int g, int to, int from, int line, MAILREC& m) {
  int32_t ref = 0;
  bool found = FINDMAIL(mailfile, mailindex, mail_key(g, to, from, line), m, ref);
  return found;
}
