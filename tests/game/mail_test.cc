// The mail screen over the door kit's memory transport: messages stored line by line,
// replaced whole, sent to all, read, and the new-mail flags of the player records.
#include <gtest/gtest.h>

#include "game/database.h"
#include "game/mail.h"
#include "gamedb/mail.h"
#include "game_fixture.h"

namespace {

const std::string ESC = "\x1b";

// Game 1 with players 1, 2 and 4 (slots 3, 5 and 6 are empty).
class Mail : public ::testing::Test {
 protected:
  play_db db;
  void SetUp() override {
    play_db::open_game1();
    play_db::put_player(1, 1, "JOHN DOE", "Iron Horse", 200);
    play_db::put_player(1, 2, "MARY ROE", "Roe Rail", 200);
    play_db::put_player(1, 4, "ANN POE", "Poe Road", 200);
  }
  // The mail screen of player p with keys; "Q" at the end leaves it.
  static void run(int p, const std::string& keys) {
    door_init_memory(keys + "Q");
    MAILOPTION(1, p);
  }
  // The lines stored from one player to another, in line order ("" for a missing line
  // between stored ones is not possible: lines are stored from 1 on).
  static std::vector<std::string> lines(int to, int from) {
    DATAFILE f;
    INDEXFILE ix;
    velgame::open_database(fileset_id::MAIL, f, ix);
    std::vector<std::string> out;
    for (int n = 1; n <= 7; n++) {
      MAILREC m;
      int32_t ref = 0;
      bool found = FINDMAIL(f, ix, mail_key(1, to, from, n), m, ref);
      if (found) out.push_back(m.MAILLINE.str());
    }
    velgame::close_database(fileset_id::MAIL, f, ix);
    return out;
  }
  static int flag(int p, int from) {
    const GAMEREC r = play_db::game(1, p);
    return player_mail_from(r, from);
  }
  static bool screen_has(const std::string& text) {
    for (int y = 1; y <= 25; y++) {
      if (screen_text(y).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(Mail, MessageEndsAtEscapeOrAfterSixLines) {
  run(1, "S2" "first line\r" "second" + ESC + " ");
  EXPECT_EQ(lines(2, 1), (std::vector<std::string>{"first line", "second"}));
  EXPECT_EQ(flag(2, 1), 1);
  EXPECT_EQ(flag(1, 2), 0) << "the sender is not flagged";

  run(1, "S4" "a\r" + ESC + " ");
  EXPECT_EQ(lines(4, 1), (std::vector<std::string>{"a"})) << "an empty last line is left off";

  // seven lines typed: the seventh is the key for the pause, then the menu's "Q" ends
  run(1, "S2" "1\r" "2\r" "3\r" "4\r" "5\r" "6\r" "7\r");
  EXPECT_EQ(lines(2, 1), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

TEST_F(Mail, SecondMessageReplacesTheFirstWhole) {
  run(1, "S2" "a\r" "b\r" "c" + ESC + " ");
  run(1, "S2" "only" + ESC + " ");
  EXPECT_EQ(lines(2, 1), (std::vector<std::string>{"only"}));
}

// Escape on an empty first line sends nothing: the earlier message stays as it was, read,
// and nobody is told of new mail.
TEST_F(Mail, EscapeOnAnEmptyFirstLineSendsNothing) {
  run(1, "S2" "keep me" + ESC + " ");
  run(2, "R1" " ");
  ASSERT_EQ(flag(2, 1), 0);
  for (const char* to : {"2", "A"}) {
    SCOPED_TRACE(to);
    run(1, std::string("S") + to + ESC + " ");
    EXPECT_EQ(lines(2, 1), (std::vector<std::string>{"keep me"}));
    EXPECT_EQ(flag(2, 1), 0);
    EXPECT_TRUE(lines(4, 1).empty());
    EXPECT_EQ(flag(4, 1), 0);
  }
}

// The heading names the recipient by the recipient's number.
TEST_F(Mail, TheHeadingNamesTheRecipient) {
  run(1, "S4" "hi" + ESC + " ");
  EXPECT_NE(door_memory().CAPTURE.find("ENTER new mail to : 4- Poe Road"), std::string::npos);
  run(2, "SA" "hi" + ESC + " ");
  EXPECT_NE(door_memory().CAPTURE.find("ENTER new mail to : ALL"), std::string::npos);
}

// A hub's player is named with its system wherever mail names a company.
TEST_F(Mail, AHubPlayersCompanyShowsItsSystem) {
  GAMEREC r = play_db::game(1, 4);
  r.PLAYERBBSNO = system_tag_field("XYZ");
  play_db::put_game(r);
  run(1, "S4" "hi" + ESC + " ");
  const std::string& sent = door_memory().CAPTURE;
  EXPECT_NE(sent.find("[4]   Poe Road [XYZ]"), std::string::npos);
  EXPECT_NE(sent.find("[2]   Roe Rail"), std::string::npos) << "a single BBS's player as before";
  EXPECT_EQ(sent.find("Roe Rail ["), std::string::npos);
  EXPECT_NE(sent.find("ENTER new mail to : 4- Poe Road [XYZ]"), std::string::npos);
}

TEST_F(Mail, AllStoresForEveryOtherNumberAndFlagsOnlyPlayersThatExist) {
  run(2, "SA" "to everyone" + ESC + " ");
  for (int to : {1, 3, 4, 5, 6}) EXPECT_EQ(lines(to, 2).size(), 1u) << "recipient " << to;
  EXPECT_TRUE(lines(2, 2).empty()) << "nothing to the writer";
  EXPECT_EQ(flag(1, 2), 1);
  EXPECT_EQ(flag(4, 2), 1);
  EXPECT_EQ(flag(2, 2), 0);
  for (int p : {3, 5, 6}) EXPECT_FALSE(play_db::exists(1, p)) << "no record made for " << p;
}

TEST_F(Mail, ReadingClearsOnlyTheFlagsOfTheMailRead) {
  run(1, "S2" "hello" + ESC + " ");
  run(4, "S2" "from four" + ESC + " ");
  run(2, "R1" " ");
  const std::string& sent = door_memory().CAPTURE;
  EXPECT_NE(sent.find("[1] * Iron Horse"), std::string::npos) << "the menu marks both senders";
  EXPECT_NE(sent.find("[4] * Poe Road"), std::string::npos);
  EXPECT_EQ(sent.find("Roe Rail"), std::string::npos) << "the reader is not listed";
  EXPECT_EQ(flag(2, 1), 0);
  EXPECT_EQ(flag(2, 4), 1) << "mail from player 4 is still unread";
  EXPECT_EQ(lines(2, 1).size(), 1u) << "reading deletes nothing";
  run(2, "RA" "  ");
  EXPECT_EQ(flag(2, 4), 0);
}

// READMAIL alone, below row r = 7 (the menu of a game of three players), with the
// company names of the fixture.
class Reading : public Mail {
 protected:
  DAT6BBB flags;
  void read(int p, char key, const std::string& keys) {
    const std::string names[6] = {"Iron Horse", "Roe Rail", std::string(30, ' '), "Poe Road",
                                  std::string(30, ' '), std::string(30, ' ')};
    DATAFILE f;
    INDEXFILE ix;
    velgame::open_database(fileset_id::MAIL, f, ix);
    door_init_memory(keys);
    READMAIL(f, ix, names, key, 1, p, 7, flags);
    velgame::close_database(fileset_id::MAIL, f, ix);
  }
};

TEST_F(Reading, OneSendersLinesUnderItsHeading) {
  run(1, "S2" "hello there\r" "bye" + ESC + " ");
  flags[1] = 1;
  read(2, '1', " ");
  EXPECT_EQ(screen_text(8).substr(4, 26), "Mail From : 1 : Iron Horse");
  EXPECT_EQ(screen_text(9).substr(1, 11), "hello there");
  EXPECT_EQ(screen_text(10).substr(1, 3), "bye");
  EXPECT_EQ(screen_at(2, 14).BACK, 1) << "six message rows on blue";
  EXPECT_EQ(flags[1], 0);
}

TEST_F(Reading, APlayerWhoSentNothing) {
  flags[4] = 1;
  read(2, '4', " ");
  EXPECT_NE(screen_text(19).find("No Mail....."), std::string::npos) << screen_text(19);
  EXPECT_EQ(flags[4], 0);
}

TEST_F(Reading, AllPausesOnlyAfterSendersWithMail) {
  run(1, "S2" "from one" + ESC + " ");
  run(4, "S2" "from four" + ESC + " ");
  flags[1] = flags[3] = flags[4] = 1;
  read(2, 'A', "  ");  // a third pause would end the visit (no keys left)
  EXPECT_TRUE(door_memory().SCRIPT.empty()) << "two pauses";
  EXPECT_EQ(screen_text(8).substr(4, 15), "Mail From : 6 :") << "the last heading";
  EXPECT_EQ(screen_text(19).find("No Mail....."), std::string::npos);
  for (int s = 1; s <= 6; s++) EXPECT_EQ(flags[s], 0) << s;
}

// Another node of the sender replaces its message to the same recipient while this screen
// is between two lines: the message stored is one of the two whole, never lines of both.
TEST_F(Mail, AMessageIsStoredWholeWhenAnotherNodeOfTheSenderWritesMeanwhile) {
  door_init_memory("S2" "mine 1\r" "mine 2" + ESC + " " + "Q");
  const std::string root = db.root;
  other_node::before_key(10, [root] {  // after the first line, before the second
    EXPECT_TRUE(in_other_process(root, [] {
      DATAFILE f;
      INDEXFILE ix;
      velgame::open_database(fileset_id::MAIL, f, ix);
      {
        critical_region region;
        for (int n = 1; n <= 6; n++) {
          MAILREC m;
          int32_t ref = 0;
          bool found = FINDMAIL(f, ix, mail_key(1, 2, 1, n), m, ref);
          if (found) DELETEMAIL(f, ix, m, ref);
        }
        for (int n = 1; n <= 3; n++) {
          MAILREC m;
          INITMAIL(m);
          m.ZIPCODE = from_key<4>(mail_key(1, 2, 1, n));
          m.MAILLINE.set("other " + std::to_string(n));
          ADDMAIL(f, ix, m);
        }
      }
      velgame::close_database(fileset_id::MAIL, f, ix);
      return true;
    }));
  });
  MAILOPTION(1, 1);
  ASSERT_TRUE(other_node::ran());
  EXPECT_EQ(lines(2, 1), (std::vector<std::string>{"mine 1", "mine 2"}));
  EXPECT_EQ(flag(2, 1), 1);
}

}  // namespace
