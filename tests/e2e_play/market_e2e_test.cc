// The railroad market end to end: two callers on two nodes at once, one buying a railroad
// from the bank and offering it, the other bidding; bids refused and not accepted, an
// offer changed, a bid accepted; then VELTURN's newspaper reports the sale.
#include <gtest/gtest.h>

#include <string>

#include "game/helpers.h"
#include "gamedb/gamedb.h"
#include "gamedb/market.h"
#include "tests/e2e_play/session.h"

namespace {

// Waits for a prompt of a market screen and sends keys.
void answer(e2e_session& s, const std::string& prompt, const std::string& keys) {
  ASSERT_TRUE(e2e_wait_text(s, prompt, WAIT_MS)) << prompt << e2e_dump(s);
  e2e_send(s, keys);
}

// The bid screen of the caller on s: the offer of seller 1, the bid typed.
void bid(e2e_session& s, int amount) {
  e2e_send(s, "X");
  answer(s, "Do you want to bid on one of these offers? [y/N]>", "Y");
  answer(s, "Select a Listed Offered Railroad by number>", "1");
  ASSERT_TRUE(e2e_wait_text(s, "Enter bid from $", WAIT_MS)) << e2e_dump(s);
  command(s, std::to_string(amount) + "\r");
}

std::string money(int units) { return "$" + show100k_text(static_cast<int16_t>(units)); }

TEST(MarketE2E, OfferBidAcceptAndTheNewspaper) {
  const install in = make_install();
  e2e_session a, b;
  enrol(a, in, "John Doe", 1, "Iron Horse Lines", {"VEL_SEED=11"});
  enrol(b, in, "Mary Roe", 2, "Roe Rail");

  // player 1 buys railroad 4 (Boston & Maine, base 80) from the bank: its value of 81
  // lets player 2 bid above twice the value with the bank of a new company
  const int r = 4;
  int entry = 0;
  std::string name;
  {
    database db(in);
    bool found = false;
    GAMEREC ctl = db.game(1, 0, found);
    for (int i = 1; i <= 6; i++) {
      if (game_for_sale(ctl, i) == r) entry = i;
    }
    if (entry == 0) {
      entry = 1;
      game_for_sale(ctl, 1) = r;
      found = UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 0), ctl);
    }
    const TABLEREC t = db.table('N', r);
    name = t.DATANAME.str();
    ASSERT_EQ(railroad_value(railroad_base_ones(t), railroad_base_twenties(t), 0, 0), 80) << name;
  }
  const int price = 80, value = 81;
  command(a, "B" + std::to_string(entry));
  {
    database db(in);
    RAILROADREC rr;
    ASSERT_TRUE(db.railroad(1, r, rr));
    EXPECT_EQ(rr.OWNER, 1);
    EXPECT_EQ(rr.TREASURY, 0);
  }

  // ---- player 1 offers it at its value
  e2e_send(a, "C");
  ASSERT_TRUE(e2e_wait_text(a, "Select a Railroad by number to Offer for Sale. >", WAIT_MS)) << e2e_dump(a);
  EXPECT_TRUE(screen_has(a, "[1] " + name)) << e2e_dump(a);
  e2e_send(a, "1");
  answer(a, "Set Asking price from " + money(lowest_price(value)) + " to " + money(highest_price(value)), "");
  command(a, std::to_string(value) + "\r");
  auto offer = [&](MARKETREC& m) {
    database db(in);
    return db.market(1, 1, 1, m);
  };
  MARKETREC m;
  ASSERT_TRUE(offer(m));
  EXPECT_EQ(m.RROFFER, r);
  EXPECT_EQ(m.ACTUAL, value);
  EXPECT_EQ(m.ASK, value);

  // ---- player 2 sees it on "X"; bids above twice the value or below half are refused
  e2e_send(b, "X");
  ASSERT_TRUE(e2e_wait_text(b, "Do you want to bid on one of these offers? [y/N]>", WAIT_MS)) << e2e_dump(b);
  EXPECT_TRUE(screen_has(b, "[1]  " + name)) << e2e_dump(b);
  EXPECT_TRUE(screen_has(b, money(value) + "    " + money(value))) << "value and ask" << e2e_dump(b);
  command(b, "N");
  for (int refused : {2 * value + 1, (value - 1) / 2}) {
    bid(b, refused);
    ASSERT_TRUE(offer(m));
    EXPECT_EQ(m.BID[2], 0) << "a bid of " << refused << " on a value of " << value;
  }
  EXPECT_EQ(lowest_price(value), (value - 1) / 2) << "the lower bound shown was refused";
  // player 2 bids 150 of its bank of 200, then buys a train (bank 100)
  bid(b, 150);
  command(b, "BF2");
  ASSERT_TRUE(offer(m));
  EXPECT_EQ(m.BID[2], 150);

  // ---- player 1 sees the bid on "C"; one above the bidder's bank now is not accepted,
  // and the seller is told why
  e2e_send(a, "C");
  ASSERT_TRUE(e2e_wait_text(a, "Do You want to accept one of these bids? [y/N]>", WAIT_MS)) << e2e_dump(a);
  EXPECT_TRUE(screen_has(a, "[1] Roe Rail")) << e2e_dump(a);
  EXPECT_TRUE(screen_has(a, money(150))) << e2e_dump(a);
  e2e_send(a, "Y");
  answer(a, "Select bid of company number? >", "1");
  ASSERT_TRUE(e2e_wait_text(a, "The buyer can no longer pay.", WAIT_MS)) << e2e_dump(a);
  command(a, " ");
  {
    database db(in);
    RAILROADREC rr;
    ASSERT_TRUE(db.railroad(1, r, rr));
    EXPECT_EQ(rr.OWNER, 1) << "the bid above the bank was not accepted";
    bool found = false;
    const GAMEREC seller = db.game(1, 1, found), buyer = db.game(1, 2, found);
    EXPECT_EQ(player_bank(seller), 200 - price);
    EXPECT_EQ(player_bank(buyer), 100);
    ASSERT_TRUE(db.market(1, 1, 1, m));
    EXPECT_EQ(m.BID[2], 150);
  }

  // ---- changing the offer drops its bids
  e2e_send(a, "C");
  answer(a, "Do You want to accept one of these bids? [y/N]>", "N");
  answer(a, "Do you wish to change this offering? [y/N]>", "Y");
  answer(a, "Select a Railroad by number to Offer for Sale. >", "1");
  answer(a, "Set Asking price from ", "");
  command(a, std::to_string(value) + "\r");
  ASSERT_TRUE(offer(m));
  for (int k = 1; k <= 6; k++) EXPECT_EQ(m.BID[k], 0) << "bid of player " << k;

  // ---- player 2 bids again, player 1 accepts
  const int paid = value;
  bid(b, paid);
  e2e_send(a, "C");
  answer(a, "Do You want to accept one of these bids? [y/N]>", "Y");
  answer(a, "Select bid of company number? >", "");
  command(a, "1");
  command(b, "W");  // both loops go on, and end, without writing the banks again
  command(a, "W");
  leave(a);
  leave(b);
  {
    database db(in);
    RAILROADREC rr;
    ASSERT_TRUE(db.railroad(1, r, rr));
    EXPECT_EQ(rr.OWNER, 2);
    bool found = false;
    const GAMEREC seller = db.game(1, 1, found), buyer = db.game(1, 2, found);
    EXPECT_EQ(player_bank(seller), 200 - price + paid);
    EXPECT_EQ(player_bank(buyer), 100 - paid);
    EXPECT_FALSE(db.market(1, 1, 1, m)) << "the offer is gone";
    ASSERT_TRUE(db.market(1, 1, 2, m)) << "the sale record in slot 2";
    EXPECT_EQ(m.RROFFER, r);
    for (int k = 1; k <= 6; k++) EXPECT_EQ(m.BID[k], k == 2 ? paid : 0) << "bid of player " << k;
    EXPECT_FALSE(db.market(1, 1, 3, m));
  }

  // ---- the turn's newspaper reports the sale
  e2e_proc t;
  e2e_options o;
  o.cwd = in.root;
  int code = -1;
  ASSERT_TRUE(e2e_spawn(t, e2e_bin("velturn"), {"/Z" + in.root, "1"}, o) &&
              e2e_proc_wait(t, 60000, code));
  EXPECT_EQ(code, 0) << t.err;
  const std::string news = e2e_read_file(in.root + "/VEL/DATA/News01.txt");
  const size_t sold = news.find("Iron Horse Lines sold " + name + " to");
  ASSERT_NE(sold, std::string::npos) << news;
  const size_t buyer = news.find("Roe Rail", sold);
  ASSERT_NE(buyer, std::string::npos) << news;
  EXPECT_NE(news.find("for " + money(paid), buyer), std::string::npos) << news;
}

}  // namespace
