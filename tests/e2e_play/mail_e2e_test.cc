// Mail end to end: a message of two lines from player 1 to player 2, the notice on player
// 2's next visit, the marked sender, reading it, a shorter message replacing it, and a
// message to all.
#include <gtest/gtest.h>

#include <string>

#include "gamedb/gamedb.h"
#include "tests/e2e_play/session.h"

namespace {

const std::string ESC = "\x1b";

// The mail screen: "S" or "R", then the choice key, with the menu checked on the way.
void mail_menu(e2e_session& s, char mode, char choice) {
  e2e_send(s, "M");
  ASSERT_TRUE(e2e_wait_text(s, "Enter 'R' to Read or 'S' to Send mail", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, std::string(1, mode));
  ASSERT_TRUE(e2e_wait_text(s, "Select an Option >", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, std::string(1, choice));
}

// Types the lines of a message (the last one ended with Escape) and leaves the screen.
void write_message(e2e_session& s, char to, const std::vector<std::string>& lines) {
  mail_menu(s, 'S', to);
  ASSERT_TRUE(e2e_wait_text(s, "[Escape - to Finish]", WAIT_MS)) << e2e_dump(s);
  for (size_t i = 0; i < lines.size(); i++) e2e_send(s, lines[i] + (i + 1 < lines.size() ? "\r" : ESC));
  ASSERT_TRUE(e2e_wait_text(s, " Press any key to continue", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, " ");
  ASSERT_TRUE(e2e_wait_text(s, "Enter 'R' to Read", WAIT_MS)) << e2e_dump(s);
  command(s, "Q");
}

// The lines stored from one player to another.
std::vector<std::string> stored(const install& in, int to, int from) {
  database db(in);
  std::vector<std::string> out;
  for (int n = 1; n <= 6; n++) {
    MAILREC m;
    if (db.mail(1, to, from, n, m)) out.push_back(m.MAILLINE.str());
  }
  return out;
}

int flag(const install& in, int p, int from) {
  database db(in);
  bool found = false;
  const GAMEREC r = db.game(1, p, found);
  return player_mail_from(r, from);
}

// Player 2's visit up to the game list; true when it shows the new-mail notice.
bool mail_notice(e2e_session& s, const install& in) {
  EXPECT_TRUE(start_caller(s, in, "Mary Roe", 2));
  past_intro(s);
  EXPECT_TRUE(e2e_wait_text(s, " Press any key to continue", WAIT_MS)) << e2e_dump(s);
  const bool shown = e2e_row(s, 9).find(" You have new Mail ") != std::string::npos;
  e2e_send(s, " ");
  EXPECT_TRUE(at_prompt(s)) << e2e_dump(s);
  return shown;
}

// Player 2 reads player 1's mail; returns the screen's rows 4..14 (the menu above the
// message stays while it is shown).
std::string read_from_1(e2e_session& s) {
  mail_menu(s, 'R', '1');
  EXPECT_TRUE(e2e_wait_text(s, "Mail From : 1 : Iron Horse Lines", WAIT_MS)) << e2e_dump(s);
  EXPECT_TRUE(e2e_wait_text(s, " Press any key to continue", WAIT_MS)) << e2e_dump(s);
  std::string rows;
  for (int r = 4; r <= 14; r++) rows += e2e_row(s, r) + "\n";
  e2e_send(s, " ");
  EXPECT_TRUE(e2e_wait_text(s, "Enter 'R' to Read", WAIT_MS)) << e2e_dump(s);
  command(s, "Q");
  return rows;
}

TEST(MailE2E, SendReadReplaceAndAll) {
  const install in = make_install();
  e2e_session a, b;
  enrol(a, in, "John Doe", 1, "Iron Horse Lines");
  enrol(b, in, "Mary Roe", 2, "Roe Rail");
  leave(b);

  // ---- two lines, Escape on the second
  write_message(a, '2', {"Hello Mary, care to sell?", "Yours, John"});
  EXPECT_EQ(stored(in, 2, 1), (std::vector<std::string>{"Hello Mary, care to sell?", "Yours, John"}));
  EXPECT_EQ(flag(in, 2, 1), 1);

  // ---- the next visit of player 2: the notice, the marked sender, both lines
  e2e_session b2;
  EXPECT_TRUE(mail_notice(b2, in)) << e2e_dump(b2);
  std::string rows = read_from_1(b2);
  EXPECT_NE(rows.find("[1] * Iron Horse Lines"), std::string::npos) << "the sender marked" << rows;
  EXPECT_NE(rows.find("Hello Mary, care to sell?"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Yours, John"), std::string::npos) << rows;
  EXPECT_EQ(flag(in, 2, 1), 0) << "reading cleared the flag";
  leave(b2);
  e2e_session b3;
  EXPECT_FALSE(mail_notice(b3, in)) << e2e_dump(b3);
  leave(b3);

  // ---- a shorter second message replaces the first entirely
  write_message(a, '2', {"Never mind."});
  EXPECT_EQ(stored(in, 2, 1), (std::vector<std::string>{"Never mind."}));
  e2e_session b4;
  EXPECT_TRUE(mail_notice(b4, in)) << e2e_dump(b4);
  rows = read_from_1(b4);
  EXPECT_NE(rows.find("Never mind."), std::string::npos) << rows;
  EXPECT_EQ(rows.find("Yours, John"), std::string::npos) << rows;
  leave(b4);

  // ---- "A": stored for every other number, flags only for the players that exist
  write_message(a, 'A', {"To all companies"});
  for (int to = 2; to <= 6; to++)
    EXPECT_EQ(stored(in, to, 1), (std::vector<std::string>{"To all companies"})) << to;
  EXPECT_TRUE(stored(in, 1, 1).empty());
  EXPECT_EQ(flag(in, 2, 1), 1);
  EXPECT_EQ(flag(in, 1, 1), 0);
  {
    database db(in);
    for (int p = 3; p <= 6; p++) {
      bool found = true;
      db.game(1, p, found);
      EXPECT_FALSE(found) << "no record made for player " << p;
    }
  }
  leave(a);
}

}  // namespace
