// Playing a game end to end on a fresh velsetup installation: two callers on two nodes
// (pseudo-terminals, DOOR32.SYS drop files), the map drawn cell for cell, zones, finds,
// overlays, lists, help, news, the bank, and the game list of the next visit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "game/bank.h"
#include "game/mapview.h"
#include "gamedb/gamedb.h"
#include "platform/cp437.h"
#include "platform/dosname.h"
#include "platform/lock.h"
#include "tests/e2e/harness.h"
#include "tests/e2e_play/session.h"

namespace {

// Compares the 18 x 79 window with what the drawing table gives for each map cell.
// Returns the number of cells that differ (the first few are reported).
int window_mismatches(e2e_session& s, STRARRAY& map, const TRKARRAY& disp, char zone_key,
                      bool highlight, int hirr) {
  int top = 0, left = 0, zone = 0;
  // The call fills top and left with the map cell drawn at the window's upper left corner. The
  // zone it also returns is not needed here.
  SETMAPLIMITS(zone_key, top, left, zone);
  int bad = 0;
  for (int r = top; r < top + WINDOW_ROWS; r++) {
    for (int c = left; c < left + WINDOW_COLS; c++) {
      // The expected look comes from the drawing code's own table, so this comparison shows that
      // the caller's screen agrees with the table, not that the table is right. The literal checks
      // on zone 0 in the test below cover that.
      cell_look k = look_of_cell(false, highlight, disp[r][c], hirr, map[r][c]);
      // Screen cells count from 1. In zone 0, where top is 9 and left is 19, map cell (19,9) is
      // screen row 1, column 1, and (97,26) is row 18, column 79.
      e2e_cell_t got = e2e_cell(s, r - top + 1, c - left + 1);
      if (got.ch == glyph(k.ch) && got.fg == k.fg && got.bg == k.bg) continue;
      // Each differing cell is counted, but only the first four are printed, so a view of the
      // wrong zone does not flood the log.
      if (bad++ < 4) {
        ADD_FAILURE() << "zone " << zone_key << ": map cell (" << c << "," << r << ") value "
                      << map[r][c] << " shows '" << got.ch << "' " << got.fg << "/" << got.bg
                      << ", the table says '" << glyph(k.ch) << "' " << int(k.fg) << "/"
                      << int(k.bg);
      }
    }
  }
  return bad;
}

// One long sequence on one installation: each step relies on the view, the bank and the purchases
// left by the steps before it, so a step moved or removed changes what later ones must expect.
// Waits use ASSERT because nothing after a missed prompt would be meaningful.
TEST(PlayE2E, TwoCallersEnrolLookAroundAndBuy) {
  const install in = make_install();

  // ---- the first caller enrols: game 1 opens
  e2e_session a;
  ASSERT_TRUE(start_caller(a, in, "John Doe", 1));
  past_intro(a);
  ASSERT_TRUE(e2e_wait_text(a, "Do you want to read about the game?", WAIT_MS)) << e2e_dump(a);
  e2e_send(a, "N");
  ASSERT_TRUE(e2e_wait_text(a, "Do you want to be added to game 1? [Y/N] >", WAIT_MS)) << e2e_dump(a);
  e2e_send(a, "Y");
  ASSERT_TRUE(e2e_wait_text(a, "Enter your own Railroad Trust Co. Name", WAIT_MS)) << e2e_dump(a);
  e2e_send(a, "Iron Horse Lines\r");
  ASSERT_TRUE(at_prompt(a)) << e2e_dump(a);
  EXPECT_NE(e2e_row(a, 23).find(" Iron Horse Lines "), std::string::npos) << e2e_dump(a);
  EXPECT_NE(e2e_row(a, 19).find(" End Day:  7"), std::string::npos) << e2e_dump(a);

  STRARRAY map;
  TRKARRAY blank_disp;
  // A blank means that no railroad line is drawn on the cell. Indexes start at 1, as in the map
  // itself.
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) blank_disp[r][c] = ' ';
  int home_city = 0;
  {
    // The test reads the files through its own database object, whose scope ends before further
    // keys are sent to the door.
    database db(in);
    bool found = false;
    GAMEREC ctl = db.game(1, 0, found);
    EXPECT_TRUE(found) << "game 1 opened";
    GAMEREC me = db.game(1, 1, found);
    ASSERT_TRUE(found);
    // The player's name is stored in capitals, while the company name keeps the case it was typed
    // in.
    EXPECT_EQ(me.PLAYER.str(), "JOHN DOE");
    EXPECT_EQ(me.COMPANY.str(), "Iron Horse Lines");
    // The bank counts in units of $100,000: 200 here is the $ 20,000,000 the game list shows to
    // the second caller.
    EXPECT_EQ(player_bank(me), 200);
    home_city = player_home_city(me);
    EXPECT_GE(home_city, 101);
    EXPECT_LE(home_city, 171);
    TABLEREC city = db.table('C', home_city);
    EXPECT_EQ(player_home_column(me), city_map_column(city));
    EXPECT_EQ(player_home_row(me), city_map_row(city));
    TRAINREC tr;
    ASSERT_TRUE(db.train(1, 1, 1, tr)) << "train 1";
    EXPECT_EQ(train_kind(tr), 1);
    // A train still in its roundhouse carries its home city's number in the railroad field. City
    // numbers lie above 100, so they cannot be mistaken for a railroad's.
    EXPECT_EQ(train_railroad(tr), home_city);
    EXPECT_EQ(tr.XCOORD, player_home_column(me));
    EXPECT_EQ(tr.YCOORD, player_home_row(me));
    EXPECT_EQ(train_day(tr), game_first_day(ctl));
  }
  READMAP(map, game_map_name(in.root + "/", 1));

  // ---- zone 0, cell for cell; it holds every kind the table draws
  EXPECT_EQ(window_mismatches(a, map, blank_disp, '0', false, 0), 0) << e2e_dump(a);
  {
    // The window comparison would pass without testing a kind of cell that zone 0 did not contain,
    // so the presence of all five is checked separately.
    std::set<std::string> kinds;
    for (int r = 9; r <= 26; r++) {
      for (int c = 19; c <= 97; c++) {
        int16_t d5, d4, d3, t;
        UNPACK(d5, d4, d3, t, map[r][c]);
        if (d3 == 0) kinds.insert("water");
        if (d3 == 1 && t > 0) kinds.insert("land with track");
        if (d3 == 9) kinds.insert("city");
        if (d3 == 3) kinds.insert("mountain");
        if (d3 == 4 || d3 == 7 || d3 == 8) kinds.insert("shore");
      }
    }
    EXPECT_EQ(kinds.size(), 5u) << "zone 0 of the demo lacks a kind of cell";
  }
  {
    // one cell of each kind against the drawing table's own words
    struct kind {
      const char* what;
      // Both members are plain function pointers, so the lambdas in the table below cannot capture
      // anything; all they need comes in as arguments.
      bool (*is)(int d3, int t);
      bool (*ok)(const e2e_cell_t& c, int t);
    };
    // The expected characters and colours are written out here instead of being asked of
    // look_of_cell, so a wrong entry in the drawing table shows up. Only the track character is
    // still looked up, through GETGRAFX.
    const kind kinds[] = {
        {"water", [](int d3, int) { return d3 == 0; },
         [](const e2e_cell_t& c, int) { return c.ch == " " && c.bg == 1; }},
        {"land with track", [](int d3, int t) { return d3 == 1 && t > 0; },
         [](const e2e_cell_t& c, int t) {
           uint8_t g;
           GETGRAFX(g, t);
           return c.ch == glyph(g) && c.fg == 7 && c.bg == 2;
         }},
        {"city", [](int d3, int) { return d3 == 9; },
         [](const e2e_cell_t& c, int) { return c.ch == "\u2666" && c.fg == 0 && c.bg == 7; }},
        {"mountain", [](int d3, int t) { return d3 == 3 && t == 0; },
         [](const e2e_cell_t& c, int) { return c.ch == " " && c.bg == 6; }},
        {"shore", [](int d3, int) { return d3 == 7; },
         [](const e2e_cell_t& c, int) { return c.ch == "\u2584" && c.fg == 1 && c.bg == 2; }},
    };
    for (const kind& k : kinds) {
      bool seen = false;
      for (int r = 9; r <= 26 && !seen; r++) {
        for (int c = 19; c <= 97 && !seen; c++) {
          int16_t d5, d4, d3, t;
          UNPACK(d5, d4, d3, t, map[r][c]);
          // Only a cell with both upper parts zero is taken, and the first one that fits settles
          // the kind, since seen ends both loops.
          if (d5 != 0 || d4 != 0 || !k.is(d3, t)) continue;
          seen = true;
          e2e_cell_t got = e2e_cell(a, r - 9 + 1, c - 19 + 1);
          EXPECT_TRUE(k.ok(got, t)) << k.what << " at (" << c << "," << r << "): '" << got.ch
                                    << "' " << got.fg << "/" << got.bg;
        }
      }
      EXPECT_TRUE(seen) << k.what;
    }
  }

  // ---- zones 1..6
  for (char z : std::string("123456")) {
    // command returns only when the prompt is back, so the new zone is fully drawn before its
    // cells are read.
    command(a, std::string(1, z));
    EXPECT_EQ(window_mismatches(a, map, blank_disp, z, false, 0), 0) << "zone " << z;
  }

  // ---- find by number: railroad 1, its zone from the table
  TRKARRAY disp1 = blank_disp, disp3 = blank_disp;
  char zone1 = '0', zone3 = '0';
  {
    database db(in);
    db.line_of(1, disp1);
    db.line_of(3, disp3);
    const TABLEREC rr1 = db.table('N', 1), rr3 = db.table('N', 3);
    // Turns the zone number into the key that selects it: zone 2 becomes '2'.
    zone1 = static_cast<char>('0' + railroad_zone(rr1));
    zone3 = static_cast<char>('0' + railroad_zone(rr3));
  }
  // The loop above left the view on zone 6. A railroad of that same zone would let the find pass
  // without moving anything.
  ASSERT_NE(zone1, '6') << "the find must move the view away from zone 6";
  ASSERT_NE(zone3, zone1) << "the second find must move the view again";
  command(a, "F1\r");
  EXPECT_EQ(window_mismatches(a, map, disp1, zone1, true, 1), 0) << e2e_dump(a);
  EXPECT_NE(e2e_row(a, 20).find(" No: 1"), std::string::npos) << e2e_dump(a);
  // Adds one for each window cell in railroad 1's colour. The comparison above would also pass if
  // disp1 held no line in this zone; this count rules that out.
  int blinking = 0;
  for (int y = 1; y <= 18; y++)
    for (int x = 1; x <= 79; x++) blinking += e2e_cell(a, y, x).fg == SHOWCOLOR(1);
  EXPECT_GT(blinking, 3) << "railroad 1's line is highlighted";

  // ---- find by abbreviation: BO is railroad 3
  command(a, "Fbo\r");
  EXPECT_EQ(window_mismatches(a, map, disp3, zone3, true, 3), 0) << e2e_dump(a);
  EXPECT_NE(e2e_row(a, 20).find(" No: 3"), std::string::npos) << e2e_dump(a);

  // ---- overlay railroad 1 over the view of railroad 3: the zone stays
  command(a, "O1\r");
  {
    // the overlay redraws railroad 1's cells (in its colour) and leaves the rest
    int bad = 0, top = 0, left = 0, zone = 0;
    // The limits are those of railroad 3's zone, because an overlay must not move the view to
    // railroad 1's own.
    SETMAPLIMITS(zone3, top, left, zone);
    for (int r = top; r < top + 18; r++) {
      for (int c = left; c < left + 79; c++) {
        // Codes up to 32, the blank, mean that railroad 1 has no line on this cell.
        if (disp1[r][c] <= 32) continue;
        // Railroad 1's number is passed even where both lines share a cell, so the overlay's
        // colour must win there.
        cell_look k = look_of_cell(false, true, disp1[r][c], 1, map[r][c]);
        e2e_cell_t got = e2e_cell(a, r - top + 1, c - left + 1);
        if (got.ch != glyph(k.ch) || got.fg != k.fg || got.bg != k.bg) bad++;
      }
    }
    EXPECT_EQ(bad, 0) << e2e_dump(a);
  }

  // ---- highlight off: the plain map of that zone
  command(a, "I");
  EXPECT_EQ(window_mismatches(a, map, blank_disp, zone3, false, 0), 0) << e2e_dump(a);

  // ---- lists, help, news
  e2e_send(a, "L");
  ASSERT_TRUE(e2e_wait_text(a, "No.  Railroad Name", WAIT_MS)) << e2e_dump(a);
  EXPECT_NE(e2e_row(a, 2).find(" 1 Atchison"), std::string::npos) << e2e_dump(a);
  // No key is sent: command only answers the pager and waits for the prompt.
  command(a, "");
  e2e_send(a, "A");
  ASSERT_TRUE(e2e_wait_text(a, "Abbr.Railroad Name", WAIT_MS)) << e2e_dump(a);
  EXPECT_EQ(e2e_row(a, 2).substr(0, 5), "ATSF ") << e2e_dump(a);
  command(a, "");
  // received keeps growing over the whole session, so its size before a command marks where that
  // command's own output starts.
  const size_t before_help = a.received.size();
  command(a, "H");
  EXPECT_GT(a.received.size() - before_help, 400u) << "the help file was shown";
  const size_t before_news = a.received.size();
  command(a, "N");
  EXPECT_NE(a.received.find("  No Newspaper available at this time.", before_news), std::string::npos);

  // ---- a second caller on node 2 while the first plays
  e2e_session b;
  ASSERT_TRUE(start_caller(b, in, "Mary Roe", 2));
  past_intro(b);
  ASSERT_TRUE(e2e_wait_text(b, "Do you want to read about the game?", WAIT_MS)) << e2e_dump(b);
  // Rows count from 1 but substr counts from 0. Player 1 stands on row 14 and player 2 will stand
  // on row 15.
  EXPECT_EQ(e2e_row(b, 14).substr(0, 18), "1 Iron Horse Lines") << e2e_dump(b);
  EXPECT_EQ(e2e_row(b, 14).substr(33, 8), "JOHN DOE") << e2e_dump(b);
  EXPECT_EQ(e2e_row(b, 14).substr(65, 12), "$ 20,000,000") << e2e_dump(b);
  e2e_send(b, "N");
  ASSERT_TRUE(e2e_wait_text(b, "Do you want to be added to game 1? [Y/N] >", WAIT_MS)) << e2e_dump(b);
  e2e_send(b, "Y");
  ASSERT_TRUE(e2e_wait_text(b, "Enter your own Railroad Trust Co. Name", WAIT_MS)) << e2e_dump(b);
  e2e_send(b, "Roe Rail\r");
  ASSERT_TRUE(at_prompt(b)) << e2e_dump(b);
  // the cheapest railroad on the bank's list
  int entry = 0, price = 0;
  {
    database db(in);
    bool found = false;
    GAMEREC me = db.game(1, 2, found);
    ASSERT_TRUE(found) << "the second caller is player 2 of game 1";
    EXPECT_EQ(me.PLAYER.str(), "MARY ROE");
    GAMEREC ctl = db.game(1, 0, found);
    for (int i = 1; i <= 6; i++) {
      TABLEREC t = db.table('N', game_for_sale(ctl, i));
      int p = railroad_value(railroad_base_ones(t), railroad_base_twenties(t), 0, 0);
      // An empty slot holds 0 and is passed over; entry 0 means nothing chosen yet. With prices
      // 80, 60, 60 the result is entry 2, as an equal price does not replace the first.
      if (game_for_sale(ctl, i) != 0 && (entry == 0 || p < price)) {
        entry = i;
        price = p;
      }
    }
  }
  // The new company has 200, so a price up to 180 can be paid with at least 20 left.
  ASSERT_LE(price, 180) << "no railroad on offer the new company can pay";
  command(b, "B" + std::to_string(entry));
  e2e_send(b, "E");
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(b, WAIT_MS, code)) << e2e_dump(b);
  EXPECT_NE(b.received.find(" Exit Ironvale "), std::string::npos);

  // ---- the first caller buys a train, may not buy again this turn, scraps it
  command(a, "BF2");
  EXPECT_EQ(e2e_row(a, 4).find("Select Only One Purchase"), std::string::npos) << "window restored";
  const size_t before_second = a.received.size();
  command(a, "B");
  // The first purchase already put this text into received, so the search starts at the mark. Its
  // absence shows that the second B never opened the purchase window.
  EXPECT_EQ(a.received.find("Select Only One Purchase", before_second), std::string::npos)
      << "one purchase a turn";
  e2e_send(a, "S");
  ASSERT_TRUE(e2e_wait_text(a, "Train Scrap Values", WAIT_MS)) << e2e_dump(a);
  EXPECT_NE(e2e_row(a, 7).find("[1,2]"), std::string::npos) << e2e_dump(a);
  command(a, "2");
  e2e_send(a, "E");
  ASSERT_TRUE(e2e_wait_exit(a, WAIT_MS, code)) << e2e_dump(a);
  EXPECT_EQ(code, 0);
  EXPECT_NE(a.received.find(" Exit Ironvale "), std::string::npos);
  {
    database db(in);
    bool found = false;
    GAMEREC me = db.game(1, 1, found);
    EXPECT_EQ(player_bank(me), 200 - 100 + 30) << "a Freight bought, then scrapped at W = 4";
    // Scrapping the train does not give the turn's purchase back.
    EXPECT_TRUE(me.BOUGHTYES);
    TRAINREC tr;
    EXPECT_TRUE(db.train(1, 1, 1, tr));
    EXPECT_FALSE(db.train(1, 1, 2, tr));
    GAMEREC her = db.game(1, 2, found);
    // Her record was written by the other door, and the first caller bought and scrapped after she
    // left; her bank must have survived those writes.
    EXPECT_EQ(player_bank(her), 200 - price);
    EXPECT_TRUE(her.BOUGHTYES);
  }

  // ---- the first caller's next visit lists both companies
  e2e_session a2;
  ASSERT_TRUE(start_caller(a2, in, "John Doe", 1));
  past_intro(a2);
  ASSERT_TRUE(e2e_wait_text_at(a2, 15, 1, "2 Roe Rail", WAIT_MS)) << e2e_dump(a2);
  EXPECT_EQ(e2e_row(a2, 14).substr(0, 18), "1 Iron Horse Lines");
  // 200 - 100 + 30 leaves 130 units, shown as $ 13,000,000.
  EXPECT_EQ(e2e_row(a2, 14).substr(65, 12), "$ 13,000,000");
  EXPECT_EQ(e2e_row(a2, 15).substr(33, 8), "MARY ROE");
  e2e_send(a2, " ");  // the pause of a known player
  ASSERT_TRUE(at_prompt(a2)) << e2e_dump(a2);
  e2e_send(a2, "E");
  ASSERT_TRUE(e2e_wait_exit(a2, WAIT_MS, code)) << e2e_dump(a2);
}

}  // namespace
