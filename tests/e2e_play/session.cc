#include "game/database.h"
#include "tests/e2e_play/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gamedb/mail.h"
#include "gamedb/market.h"
#include "platform/cp437.h"
#include "platform/lock.h"

namespace {

void mkdirs(const std::string& p) {
  std::string cur;
  for (size_t i = 0; i <= p.size(); ++i) {
    if ((i == p.size() || p[i] == '/') && !cur.empty()) mkdir(cur.c_str(), 0755);
    if (i < p.size()) cur += p[i];
  }
}

std::string door32(const std::string& name, int node) {
  return "0\r\n-1\r\n38400\r\nTest BBS 1.0\r\n7\r\n" + name + "\r\nalias\r\n100\r\n60\r\n1\r\n" +
         std::to_string(node) + "\r\n";
}

}  // namespace

install make_install() {
  install in;
  in.root = e2e_tempdir("play");
  e2e_proc p;
  e2e_options o;
  int code = -1;
  EXPECT_TRUE(e2e_spawn(p, e2e_bin("velsetup"), {in.root}, o) && e2e_proc_wait(p, 60000, code));
  EXPECT_EQ(code, 0) << p.err;
  return in;
}

bool start_caller(e2e_session& s, const install& in, const std::string& name, int node,
                  const std::vector<std::string>& env) {
  const std::string dir = in.root + "/node" + std::to_string(node);
  mkdirs(dir);
  e2e_write_file(dir + "/DOOR32.SYS", door32(name, node));
  e2e_write_file(dir + "/VEL.CTL", "INACTIVITY 120\nSTATUSLINE no\n");
  e2e_options o;
  o.cwd = dir;
  o.cp437 = true;
  o.env = env;
  return e2e_start_pty(s, e2e_bin("velgame"), {"-D", dir, "/Z" + in.root}, o);
}

void past_intro(e2e_session& s) {
  ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, " ");
  ASSERT_TRUE(e2e_wait_text(s, "Company Name", WAIT_MS)) << e2e_dump(s);
}

bool at_prompt(e2e_session& s, int timeout) { return e2e_wait_text_at(s, 22, 3, PROMPT, timeout); }

void command(e2e_session& s, const std::string& keys) {
  const size_t before = s.received.size();
  e2e_send(s, keys);
  const int64_t until = e2e_now_ms() + WAIT_MS;
  while (e2e_now_ms() < until) {
    e2e_settle(s, 150, 2000);
    if (s.received.size() > before && at_prompt(s, 0)) return;
    bool answered = false;
    for (int r = 1; r <= 25 && !answered; r++) {
      const std::string row = e2e_row(s, r);
      if (row.find("-Pause-") != std::string::npos) {
        e2e_send(s, "S");
        answered = true;
      } else if (row.find("Press any key to continue") != std::string::npos) {
        e2e_send(s, " ");
        answered = true;
      }
    }
  }
  ADD_FAILURE() << "no prompt after " << keys << e2e_dump(s);
}

void enrol(e2e_session& s, const install& in, const std::string& name, int node,
           const std::string& company, const std::vector<std::string>& env) {
  ASSERT_TRUE(start_caller(s, in, name, node, env));
  past_intro(s);
  ASSERT_TRUE(e2e_wait_text(s, "Do you want to read about the game?", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, "N");
  ASSERT_TRUE(e2e_wait_text(s, "? [Y/N] >", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, "Y");
  ASSERT_TRUE(e2e_wait_text(s, "Enter your own Railroad Trust Co. Name", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, company + "\r");
  ASSERT_TRUE(at_prompt(s)) << e2e_dump(s);
}

void visit(e2e_session& s, const install& in, const std::string& name, int node) {
  ASSERT_TRUE(start_caller(s, in, name, node));
  past_intro(s);
  ASSERT_TRUE(e2e_wait_text(s, " Press any key to continue", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, " ");
  ASSERT_TRUE(at_prompt(s)) << e2e_dump(s);
}

void leave(e2e_session& s) {
  e2e_send(s, "E");
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code)) << e2e_dump(s);
  EXPECT_EQ(code, 0);
}

std::string glyph(uint8_t b) {
  std::string u;
  utf8_append(u, cp437_to_unicode(b));
  return u;
}

bool screen_has(e2e_session& s, const std::string& text) {
  for (int r = 1; r <= 25; r++) {
    if (e2e_row(s, r).find(text) != std::string::npos) return true;
  }
  return false;
}

database::database(const install& in) {
  store_reset();
  gamedb_init(vel_program::VELGAME, in.root + "/");
  lock_layer_on(GDB.GAMEFILEPATH.c_str());
  velgame::OPENDATABASE();
  velgame::OPENDATABASE1();
  velgame::OPENDATABASE2();
  velgame::OPENDATABASE3();
  velgame::OPENDATABASE4(trainfile, trainindex);
  velgame::OPENDATABASE5(mailfile, mailindex);
  velgame::OPENDATABASE6(marketfile, marketindex);
}

database::~database() {
  velgame::CLEANUP6(marketfile, marketindex);
  velgame::CLEANUP5(mailfile, mailindex);
  velgame::CLEANUP4(trainfile, trainindex);
  velgame::CLEANUP1();
  velgame::CLEANUP2();
  velgame::CLEANUP3();
  velgame::CLEANUP();
  lock_layer_off();
}

GAMEREC database::game(int g, int p, bool& found) {
  GAMEREC r;
  FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, found, game_key(g, p), r);
  return r;
}

bool database::train(int g, int p, int t, TRAINREC& tr) {
  int32_t recno = 0;
  bool found = false;
  GETTRAIN(tr, trainfile, trainindex, recno, g, p, t, found);
  return found;
}

TABLEREC database::table(char kind, int n) {
  TABLEREC t;
  bool found = false;
  FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key(kind, n), t, found);
  return t;
}

void database::line_of(int r, TRKARRAY& disp) {
  TAKEYSTR code = track_owner_key(r);
  LISTRR_1(GDB.TRACKRR1INDEX, GDB.TRACKFILE, code, disp);
  LISTRR_2(GDB.TRACKRR2INDEX, GDB.TRACKFILE, code, disp);
}

bool database::railroad(int g, int r, RAILROADREC& rr) {
  bool found = false;
  velgame::FINDRAILROAD(rr, rr_key(g, r), found);
  return found;
}

bool database::market(int g, int p, int n, MARKETREC& m) {
  bool found = false;
  FINDMARKET(marketfile, marketindex, m, market_key(g, p, n), found);
  return found;
}

bool database::mail(int g, int to, int from, int line, MAILREC& m) {
  int32_t ref = 0;
  bool found = false;
  FINDMAIL(mailfile, mailindex, ref, mail_key(g, to, from, line), m, found);
  return found;
}
