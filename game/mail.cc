// The mail screen: MAILOPTION with READMAIL and SENDMAIL.
#include "game/database.h"
#include "game/mail.h"

#include <string>

#include "game/commands.h"
#include "game/helpers.h"
#include "gamedb/gamedb.h"
#include "gamedb/mail.h"
#include "platform/door.h"
#include "platform/lock.h"

namespace {

constexpr int MAXLINES = 6;  // lines of one message

void at(int x, int y, const std::string& s) {
  SGOTO_XY(x, y);
  SWRITE(s);
}

// The players a choice key names: one player 1..6, or all of them for "A"; false for any
// other key.
bool choice_range(char key, int& first, int& last) {
  if (key >= '1' && key <= '6') {
    first = last = key - '0';
    return true;
  }
  if (key == 'A') {
    first = 1;
    last = MAXPLAYERS;
    return true;
  }
  return false;
}

// Deletes the lines of the message from player `from` to player `to`.
void delete_message(DATAFILE& f, INDEXFILE& ix, int g, int to, int from) {
  for (int line = 1; line <= MAXLINES; line++) {
    MAILREC m;
    int32_t ref = 0;
    bool found = FINDMAIL(f, ix, mail_key(g, to, from, line), m, ref);
    if (found) DELETEMAIL(f, ix, m, ref);
  }
}

// The six rows of a message on blue, filled with c.
void message_rows(int r, char c) {
  SET_COLOR(7, 1);
  for (int i = 0; i < MAXLINES; i++) at(2, r + 2 + i, std::string(78, c));
}

}  // namespace

void READMAIL(DATAFILE& f, INDEXFILE& ix, const MAILNAMES& names, char key, int g, int p, int r,
              DAT6BBB& flags) {
  int first = 0, last = 0;
  if (!choice_range(key, first, last) || (first == last && first == p)) return;
  int shown = 0;
  for (int s = first; s <= last; s++) {
    if (s == p) continue;
    flags[s] = 0;
    // The sender's heading goes on the row below the menu: a fixed row 10 would lie under
    // the message rows in a game of four or fewer players and be blanked at once.
    CLEARX(5, r + 1, 40, 0);
    at(5, r + 1, "Mail From : " + std::to_string(s) + " : " + names[s - 1]);
    message_rows(r, ' ');
    shown = 0;
    for (int line = 1; line <= MAXLINES; line++) {
      MAILREC m;
      int32_t ref = 0;
      bool found = FINDMAIL(f, ix, mail_key(g, p, s, line), m, ref);
      if (!found) continue;
      SET_COLOR(7, 1);
      at(2, r + 2 + shown, m.MAILLINE.str());
      shown++;
    }
    SET_BACKGROUND(0);
    SGOTO_XY(2, 19);
    if (shown > 0) PAUSE();
  }
  if (first == last && shown == 0) {
    SWRITE("No Mail.....");
    PAUSE();
  }
}

void SENDMAIL(DATAFILE& f, INDEXFILE& ix, const MAILNAMES& names, char key, int g, int p, int r,
              DAT6BBB& sent) {
  sent = DAT6BBB{};
  int first = 0, last = 0;
  if (!choice_range(key, first, last) || (first == last && first == p)) return;
  SET_COLOR(7, 0);
  at(5, r + 1, "ENTER new mail to : ");
  if (first == last) {
    SWRITE(std::to_string(first) + "- " + names[first - 1]);
  } else {
    SWRITE("ALL");
  }
  SWRITE("   [Escape - to Finish]");
  message_rows(r, '.');
  std::string typed[MAXLINES + 1];
  for (int n = 1; n <= MAXLINES; n++) {
    std::string text;
    bool escape = false;
    FRAMEENTRY(78, 1, r + 1 + n, text, escape);
    // the line Escape ends is part of the message only when something was typed on it:
    // Escape on an empty first line sends nothing, and the earlier message stays
    if (escape && text.empty()) break;
    typed[n] = text;
    // Each line's region stores the message typed so far whole, in place of the caller's
    // message to the recipient as it is now (another node of the company may have written
    // one meanwhile): the recipient finds one message, never lines of two. The lines and
    // the recipient's flag, or none of them.
    critical_region region;
    for (int to = first; to <= last; to++) {
      if (to == p) continue;
      delete_message(f, ix, g, to, p);
      for (int k = 1; k <= n; k++) {
        MAILREC m;
        INITMAIL(m);
        m.MAILLINE.set(typed[k]);
        m.ZIPCODE = from_key<4>(mail_key(g, to, p, k));
        ADDMAIL(f, ix, m);
      }
      // a recipient without a player record has no flag to set
      if (!sent[to]) (void)set_mail_flag(GDB.GAMEFILE, GDB.GAMEINDEX, g, to, p, 1);
      sent[to] = 1;
    }
    if (escape) break;
  }
  SET_BACKGROUND(0);
  SGOTO_XY(2, 19);
  PAUSE();
}

void MAILOPTION(int g, int p) {
  DATAFILE f;
  INDEXFILE ix;
  velgame::open_database(fileset_id::MAIL, f, ix);
  for (;;) {
    SET_COLOR(7, 0);
    SCLRSCR();
    const std::string bar(33, '\xDF');
    at(1, 1, bar + " MAIL OPTION " + bar);
    at(2, 3, "Enter 'R' to Read or 'S' to Send mail to another Railroad President.");
    at(5, 4, "Select >");
    const char mode = READCHAR();
    if (mode != 'R' && mode != 'S') break;

    GAMEREC me;
    // a caller whose record is gone reads blank: no mail flagged as new
    (void)FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, p), me);
    DAT6BBB flags = player_mail_flags(me);
    std::string names[MAXPLAYERS];
    bool exists[MAXPLAYERS + 1] = {};
    for (int k = 1; k <= MAXPLAYERS; k++) {
      GAMEREC other;
      exists[k] = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, k), other);
      names[k - 1] = exists[k] ? company_label(other) : std::string(30, ' ');
    }
    int y = 3;
    for (int k = 1; k <= MAXPLAYERS; k++) {
      if (!exists[k] || k == p) continue;
      at(5, ++y, "[" + std::to_string(k) + "] " + (flags[k] != 0 ? "* " : "  ") + names[k - 1]);
    }
    at(5, ++y, "[A]   All");
    at(5, ++y, "Select an Option >");
    const int r = y;
    const char key = READCHAR();
    if (key >= 32 && key < 127) SWRITEC(key);
    if (!((key >= '1' && key <= '6') || key == 'A')) continue;

    if (mode == 'S') {
      DAT6BBB sent;
      SENDMAIL(f, ix, names, key, g, p, r, sent);
      velgame::close_database(fileset_id::MAIL, f, ix);
      // a recipient without a player record has no flag to set
      for (int k = 1; k <= MAXPLAYERS; k++) {
        if (sent[k] != 0) (void)set_mail_flag(GDB.GAMEFILE, GDB.GAMEINDEX, g, k, p, 1);
      }
    } else {
      const DAT6BBB before = flags;
      READMAIL(f, ix, names, key, g, p, r, flags);
      velgame::close_database(fileset_id::MAIL, f, ix);
      // only the flags this reading cleared: mail that came meanwhile stays flagged (a
      // caller whose record is gone has none to clear)
      for (int s = 1; s <= MAXPLAYERS; s++) {
        if (flags[s] != before[s])
          (void)set_mail_flag(GDB.GAMEFILE, GDB.GAMEINDEX, g, p, s, flags[s]);
      }
    }
    velgame::open_database(fileset_id::MAIL, f, ix);
  }
  velgame::close_database(fileset_id::MAIL, f, ix);
}

void mail_screen(control_state& cs) { MAILOPTION(cs.game, cs.player); }
