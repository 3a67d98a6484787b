// The railroad market: prices and bid rules, the sale of a railroad between two companies
// (slots, cancelled sales) and the three screens over the door kit's memory transport.
#include <gtest/gtest.h>

#include "game/database.h"
#include "game/market.h"
#include "gamedb/market.h"
#include "game_fixture.h"

namespace {

// ---- rules

TEST(MarketRules, ResalePriceByRailroadAndSoldCount) {
  struct row {
    int r, sold, values1, values2, treasury, price;
  };
  const row rows[] = {
      // base 100: factor 0.87 for railroad 1, 0.72 for 16, 0.88 for 32; S = 32 adds 40 %
      {1, 0, 0, 5, 0, 87},   {1, 32, 0, 5, 0, 122},  {16, 0, 0, 5, 0, 72},
      {16, 32, 0, 5, 0, 101}, {32, 0, 0, 5, 0, 88},  {32, 32, 0, 5, 0, 123},
      // base 37: rounded to the nearest, never truncated
      {1, 0, 17, 1, 0, 32},  {1, 32, 17, 1, 0, 45},  {16, 0, 17, 1, 0, 27},
      {16, 32, 17, 1, 0, 37}, {32, 0, 17, 1, 0, 33}, {32, 32, 17, 1, 0, 46},
      // the treasury is paid in full
      {16, 32, 0, 5, 7, 108},
  };
  for (const row& c : rows) {
    EXPECT_EQ(resale_price(c.values1, c.values2, c.sold, c.r, c.treasury), c.price)
        << "railroad " << c.r << ", S = " << c.sold << ", base " << 20 * c.values2 + c.values1;
  }
}

TEST(MarketRules, BidBoundsForOddAndEvenActual) {
  EXPECT_EQ(lowest_price(101), 50);
  EXPECT_EQ(highest_price(101), 202);
  struct row {
    int actual;
    std::string text;
    int bank, bid;
  };
  const row rows[] = {
      {101, std::to_string(lowest_price(101)), 900, 0},  // the lowest shown is refused
      {101, "51", 900, 51},
      {101, "202", 900, 202},
      {101, "203", 900, 0},
      {100, std::to_string(lowest_price(100)), 900, 50},
      {100, "49", 900, 0},
      {100, "200", 900, 200},
      {100, "201", 900, 0},
      {100, "150", 120, 120},  // cut down to the bank
      {100, "150", 40, 0},     // cut down to the bank, then below half
      {100, "", 900, 0},       // an empty field withdraws
      {100, "0", 900, 0},
      {100, "1x", 900, 0},
      {100, "1,20", 900, 120},  // a comma among the first four characters is dropped
  };
  for (const row& c : rows) {
    EXPECT_EQ(bid_of_text(c.text, c.bank, c.actual), c.bid)
        << "ACTUAL " << c.actual << ", typed '" << c.text << "', bank " << c.bank;
  }
}

// ---- the sale

// Game 1 with a seller (player 1), a buyer (player 2) and a third company; railroads 1..3
// belong to the seller. The market set is open in handles of the test.
class Sale : public ::testing::Test {
 protected:
  play_db db;
  DATAFILE mf;
  INDEXFILE mix;
  void SetUp() override {
    play_db::open_game1();
    play_db::put_player(1, 1, "JOHN DOE", "Seller Lines", 100);
    play_db::put_player(1, 2, "MARY ROE", "Buyer Rail", 900);
    play_db::put_player(1, 3, "ANN POE", "Third Road", 300);
    for (int r = 1; r <= 3; r++) {
      EXPECT_TRUE(addup_railroad(1, r, 1, 0));
    }
    velgame::open_database(fileset_id::MARKET, mf, mix);
  }
  void TearDown() override { velgame::close_database(fileset_id::MARKET, mf, mix); }

  void offer(int r, int actual, int bid2, int bid3 = 0) {
    MARKETREC m;
    m.CODENO = from_key<3>(market_key(1, 1, 1));
    INITMARKET(m);
    m.RROFFER = static_cast<uint8_t>(r);
    m.ASK = static_cast<int16_t>(actual);
    m.ACTUAL = static_cast<int16_t>(actual);
    m.BID[2] = static_cast<int16_t>(bid2);
    m.BID[3] = static_cast<int16_t>(bid3);
    bool done = false;
    done = DELETEMARKET(mf, mix, market_key(1, 1, 1));
    done = ADDMARKET(mf, mix, m);
    ASSERT_TRUE(done);
  }
  bool market(int p, int n, MARKETREC& m) {
    bool found = FINDMARKET(mf, mix, market_key(1, p, n), m);
    return found;
  }
  static int owner(int r) {
    RAILROADREC rec;
    bool found = find_railroad(rr_key(1, r), rec);
    return found ? rec.OWNER : -1;
  }
  static int bank(int p) { return play_db::bank(1, p); }
  sale_result accept(int buyer, GAMEREC& seller) {
    return accept_bid(mf, mix, GDB.GAMEFILE, GDB.GAMEINDEX, GDB.RAILROADFILE, GDB.RAILROADINDEX,
                      1, 1, buyer, seller);
  }
};

TEST_F(Sale, ThreeSalesOfOneSellerFillSlotsTwoThreeFour) {
  int seller_bank = 100, buyer_bank = 900;
  for (int r = 1; r <= 3; r++) {
    offer(r, 100, 50 + r, 70);
    GAMEREC seller;
    const sale_result res = accept(2, seller);
    ASSERT_EQ(res.outcome, sale_outcome::SOLD) << "railroad " << r;
    EXPECT_EQ(res.slot, r + 1);
    EXPECT_EQ(res.paid, 50 + r);
    EXPECT_FALSE(res.delete_failed);
    seller_bank += 50 + r;
    buyer_bank -= 50 + r;
    EXPECT_EQ(player_bank(seller), seller_bank) << "the caller's record comes back as written";
    EXPECT_EQ(bank(1), seller_bank);
    EXPECT_EQ(bank(2), buyer_bank);
    EXPECT_EQ(bank(3), 300) << "the other bidder pays nothing";
    EXPECT_EQ(owner(r), 2);
    MARKETREC m;
    EXPECT_FALSE(market(1, 1, m)) << "the open offer is gone";
    ASSERT_TRUE(market(1, r + 1, m)) << "sale record in slot " << r + 1;
    EXPECT_EQ(m.RROFFER, r);
    EXPECT_EQ(m.ACTUAL, 100);
    EXPECT_EQ(m.BID[2], 50 + r);
    for (int k : {1, 3, 4, 5, 6}) EXPECT_EQ(m.BID[k], 0) << "only the buyer's price is kept";
  }
}

TEST_F(Sale, CancelledSaleMovesNothing) {
  struct row {
    const char* what;
    int buyer_bank;  // the buyer's bank read again inside the region
    int railroad_owner;
    sale_outcome outcome;
  };
  const row rows[] = {
      {"a bid one above the buyer's bank", 79, 1, sale_outcome::BUYER_CANNOT_PAY},
      {"a bid far above the buyer's bank", 10, 1, sale_outcome::BUYER_CANNOT_PAY},
      {"the railroad given back to the bank", 900, 0, sale_outcome::NOT_SELLERS},
      {"the railroad sold to another company", 900, 3, sale_outcome::NOT_SELLERS},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    GAMEREC b = play_db::game(1, 2);
    player_bank(b) = static_cast<int16_t>(c.buyer_bank);
    play_db::put_game(b);
    RAILROADREC rr;
    ASSERT_TRUE(find_railroad(rr_key(1, 1), rr));
    rr.OWNER = static_cast<uint8_t>(c.railroad_owner);
    ASSERT_TRUE(update_railroad(rr_key(1, 1), rr));
    offer(1, 100, 80, 60);

    GAMEREC seller = play_db::game(1, 1);
    EXPECT_EQ(accept(2, seller).outcome, c.outcome);
    EXPECT_EQ(bank(1), 100);
    EXPECT_EQ(bank(2), c.buyer_bank);
    EXPECT_EQ(player_bank(seller), 100);
    EXPECT_EQ(owner(1), c.railroad_owner);
    MARKETREC m;
    ASSERT_TRUE(market(1, 1, m)) << "the offer stays";
    EXPECT_EQ(m.BID[2], 80) << "and its bids";
    EXPECT_EQ(m.BID[3], 60);
    EXPECT_FALSE(market(1, 2, m)) << "no sale record";
  }
}

TEST_F(Sale, WithdrawnBidOrVanishedOfferSellsNothing) {
  offer(1, 100, 0, 60);
  GAMEREC seller = play_db::game(1, 1);
  EXPECT_EQ(accept(2, seller).outcome, sale_outcome::OFFER_GONE) << "player 2 withdrew";
  EXPECT_TRUE(DELETEMARKET(mf, mix, market_key(1, 1, 1)));
  EXPECT_EQ(accept(3, seller).outcome, sale_outcome::OFFER_GONE);
  EXPECT_EQ(owner(1), 1);
  EXPECT_EQ(bank(3), 300);
}

// ---- the screens

class MarketScreens : public Sale {
 protected:
  int row = 1, height = 3;
  static bool screen_has(const std::string& text) {
    for (int y = 1; y <= 25; y++) {
      if (screen_text(y).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The caller's record as the command loop reads it, then the screen with keys.
  // With other, that change is made by another node of the caller's company just before
  // the screen reads key number at.
  GAMEREC run(void (*screen)(GAMEREC&, int&, int&, int, int, int), int p, const std::string& keys,
              int sold = 3, int at = 0, std::function<void()> other = nullptr) {
    velgame::close_database(fileset_id::MARKET, mf, mix);  // the screen opens the set itself
    GAMEREC rec = play_db::game(1, p);
    door_init_memory(keys);
    if (other) other_node::before_key(at, std::move(other));
    try {
      screen(rec, row, height, 1, p, sold);
    } catch (const visit_ended&) {
      ADD_FAILURE() << "the keys ran out: the screen asked for more of them";
    }
    if (other) {
      EXPECT_TRUE(other_node::ran()) << "the screen never reached key " << at;
    }
    velgame::open_database(fileset_id::MARKET, mf, mix);
    return rec;
  }
};

TEST_F(MarketScreens, BiddersListedInPlayerOrderAndOneAccepted) {
  offer(2, 100, 90, 70);
  const GAMEREC rec = run(MARKETRR, 1, "Y2");
  EXPECT_EQ(height, 3 + 2 * 2) << "two rows more per bid";
  EXPECT_EQ(screen_text(2).substr(4, 19), "Atlantic Coast Line");
  EXPECT_EQ(screen_text(3).substr(4, 49), "The following Holding Companies have made offers:");
  EXPECT_EQ(screen_text(4).substr(4, 14), "[1] Buyer Rail");
  EXPECT_EQ(screen_text(4).substr(63, 12), "$  9,000,000");
  EXPECT_EQ(screen_text(5).substr(4, 14), "[2] Third Road");
  EXPECT_EQ(owner(2), 3) << "line [2] is player 3";
  EXPECT_EQ(bank(3), 230);
  EXPECT_EQ(player_bank(rec), 170);
  EXPECT_EQ(bank(1), 170);
}

// A hub's bidder is named with its system.
TEST_F(MarketScreens, AHubBiddersCompanyShowsItsSystem) {
  GAMEREC r = play_db::game(1, 3);
  r.PLAYERBBSNO = system_tag_field("XYZ");
  play_db::put_game(r);
  offer(2, 100, 90, 70);
  run(MARKETRR, 1, "Y2");
  EXPECT_EQ(screen_text(4).substr(4, 14), "[1] Buyer Rail");
  EXPECT_EQ(screen_text(5).substr(4, 20), "[2] Third Road [XYZ]");
}

TEST_F(MarketScreens, BidUpToTheBiddersBankIsAcceptedAndAboveItIsNot) {
  struct row {
    int bank3;  // player 3's bank; its bid is 150
    bool sold;
    int fore;   // the bid's colour on the list
  };
  for (const row& c : {row{150, true, 8}, row{149, false, 12}}) {
    SCOPED_TRACE(c.bank3);
    GAMEREC b = play_db::game(1, 3);
    player_bank(b) = static_cast<int16_t>(c.bank3);
    play_db::put_game(b);
    GAMEREC s = play_db::game(1, 1);
    player_bank(s) = 100;
    play_db::put_game(s);
    offer(2, 100, 0, 150);
    run(MARKETRR, 1, "Y1 ");
    EXPECT_EQ(screen_at(5, 4).FORE, c.fore) << "red: a bid the bank does not cover";
    EXPECT_EQ(owner(2), c.sold ? 3 : 1);
    EXPECT_EQ(bank(3), c.sold ? 0 : c.bank3) << "the buyer may end at 0";
    EXPECT_EQ(bank(1), c.sold ? 250 : 100);
    MARKETREC m;
    EXPECT_EQ(market(1, 1, m), !c.sold);
    if (c.sold) {
      EXPECT_TRUE(addup_railroad(1, 2, OWNER_TO_BANK, 0));
      EXPECT_TRUE(addup_railroad(1, 2, 1, 0));
    }
  }
}

TEST_F(MarketScreens, AcceptingARailroadNoLongerTheSellersCancelsTheSale) {
  offer(3, 100, 90);
  EXPECT_TRUE(addup_railroad(1, 3, OWNER_TO_BANK, 0));  // resold to the bank on another node
  run(MARKETRR, 1, "Y1 ");
  EXPECT_TRUE(screen_has("This railroad is no longer yours.")) << screen_text(5);
  EXPECT_EQ(owner(3), 0);
  EXPECT_EQ(bank(1), 100);
  EXPECT_EQ(bank(2), 900);
  MARKETREC m;
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[2], 90);
}

TEST_F(MarketScreens, ListOfOwnRailroadsPausesOnlyAfterFourteen) {
  for (int n : {14, 15}) {
    SCOPED_TRACE(n);
    for (int r = 4; r <= MAXRAILROADS; r++) {
      // the second pass claims railroads the first left with player 1: those claims fail
      (void)addup_railroad(1, r, r <= n ? 1 : OWNER_TO_BANK, 0);
    }
    row = 1;
    height = 3;
    run(MARKETRR, 1, "  0");  // no offer yet: the list, a key for a pause, no choice
    EXPECT_EQ(height, 17);
    // the title on row 2, lines from row 3; the 15th line opens a second page
    const int last_row = n == 14 ? 16 : 3;
    EXPECT_EQ(screen_text(last_row).substr(4, 5), "[" + std::to_string(n) + "] ") << screen_text(last_row);
    EXPECT_EQ(screen_text(last_row + 1).substr(4, 48), "Select a Railroad by number to Offer for Sale. >");
  }
}

TEST_F(MarketScreens, OfferOfARailroadWhoseTreasuryIsInDebtAsksForNoPrice) {
  // a value below 0 leaves no asking price in range: the screen once asked for ever
  EXPECT_TRUE(addup_railroad(1, 1, 0, -1000));  // the seller's railroad 1, its treasury in debt
  run(MARKETRR, 1, "1");  // the railroad chosen, and no key more
  EXPECT_FALSE(screen_has("Set Asking price")) << screen_text(6);
  MARKETREC m;
  EXPECT_FALSE(market(1, 1, m)) << "no offer made";
}

TEST_F(MarketScreens, OfferAndBidThroughTheScreens) {
  // railroad 2 (base 70) offered at its value 73 (S = 3); asks outside 36..146 are refused
  run(MARKETRR, 1, "2" "35\r" "147\r" "120\r");
  MARKETREC m;
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.RROFFER, 2);
  EXPECT_EQ(m.ACTUAL, 73);
  EXPECT_EQ(m.ASK, 120);
  // player 3 bids, player 2 bids; the bid screen lists the offer under the seller's number
  run(SHOPMARKETS, 3, "Y1" "60\r");
  EXPECT_EQ(screen_text(2).substr(4, 24), "[1]  Atlantic Coast Line") << screen_text(2);
  run(SHOPMARKETS, 2, "Y1" "37\r");
  EXPECT_TRUE(screen_has("[3] Third Road")) << "current bids";
  EXPECT_TRUE(screen_has("Enter bid from $  3,600,000 to $ 14,600,000."));
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[3], 60);
  EXPECT_EQ(m.BID[2], 37);
  run(SHOPMARKETS, 2, "Y1\r");  // an empty field withdraws
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[2], 0);
  EXPECT_EQ(m.BID[3], 60);
  // a changed offer drops its bids
  run(MARKETRR, 1, "NY" "1" "100\r");
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.RROFFER, 1);
  EXPECT_EQ(m.BID[3], 0);
}

// The asking price is left with Escape, an empty field or 0, and nothing is offered; an
// open offer being changed stays as it was.
TEST_F(MarketScreens, TheAskingPriceLeavesOnEscapeAnEmptyFieldOrZero) {
  MARKETREC m;
  for (const char* keys : {"\x1b", "\r", "0\r", "12\x1b"}) {
    SCOPED_TRACE(keys);
    run(MARKETRR, 1, std::string("2") + keys);
    EXPECT_FALSE(market(1, 1, m));
    EXPECT_EQ(door_memory().SCRIPT, "");
  }
  run(MARKETRR, 1, "2" "120\r");
  run(MARKETRR, 1, "Y" "1" "\x1b");
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.RROFFER, 2);
  EXPECT_EQ(m.ASK, 120);
}

// The amount fields take digits only; Escape at the bid leaves the bid as it was.
TEST_F(MarketScreens, AmountFieldsTakeDigitsOnlyAndEscapeChangesNoBid) {
  run(MARKETRR, 1, "2" "1x2$0\r");
  MARKETREC m;
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.ASK, 120);
  run(SHOPMARKETS, 3, "Y1" "6-0\r");
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[3], 60);
  run(SHOPMARKETS, 3, "Y1" "70\x1b");
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[3], 60);
}

TEST_F(MarketScreens, ResaleAllowedUpToFiftyMillion) {
  struct row {
    int bank;
    bool sold;
  };
  for (const row& c : {row{501, false}, row{500, true}}) {
    SCOPED_TRACE(c.bank);
    GAMEREC s = play_db::game(1, 1);
    player_bank(s) = static_cast<int16_t>(c.bank);
    play_db::put_game(s);
    const GAMEREC rec = run(SELLRAILROADS, 1, "1 ", 0);
    EXPECT_EQ(screen_has("You cannot resell any railroads if you have over $50,000,000."), !c.sold);
    // railroad 1, base 100, factor 0.87
    EXPECT_EQ(player_bank(rec), c.bank + (c.sold ? 87 : 0));
    EXPECT_EQ(owner(1), c.sold ? 0 : 1);
  }
}

// ---- two sessions of one company: another node of the caller's company (or the other
// party) changes what the screen showed while it waits for the key that decides

void set_owner(int r, int owner) {
  RAILROADREC rr;
  EXPECT_TRUE(find_railroad(rr_key(1, r), rr));
  rr.OWNER = static_cast<uint8_t>(owner);
  EXPECT_TRUE(update_railroad(rr_key(1, r), rr));
}
void add_bank(int p, int diff) {
  GAMEREC r = play_db::game(1, p);
  player_bank(r) = static_cast<int16_t>(player_bank(r) + diff);
  play_db::put_game(r);
}

TEST_F(MarketScreens, ResaleDecidesOnTheRailroadAndTheBankAsTheyAreAtTheKey) {
  // railroad 1 (base 100, factor 0.87, S = 0) resells for 87; the seller's bank is 100
  struct row {
    const char* what;
    std::function<void()> other;
    int bank, owner;
    const char* line;
  };
  const std::string root = db.root;
  const row rows[] = {
      {"the other node resold it first",
       [root] {
         EXPECT_TRUE(in_other_process(root, [] {
           GAMEREC r;
           return resell_railroad(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.RAILROADFILE,
                                  GDB.RAILROADINDEX, 1, 1, 1, 87, r) == resale_outcome::SOLD;
         }));
       },
       187, 0, "This railroad is no longer yours."},
      {"the other node's accepted bid sold it", [] { set_owner(1, 2); add_bank(1, 90); add_bank(2, -90); },
       190, 2, "This railroad is no longer yours."},
      {"the other node's sale raised the bank above $50,000,000", [] { add_bank(1, 401); }, 501, 1,
       "Your bank is now over $50,000,000: no resale."},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    set_owner(1, 1);
    GAMEREC s = play_db::game(1, 1);
    player_bank(s) = 100;
    play_db::put_game(s);
    const GAMEREC rec = run(SELLRAILROADS, 1, "1 ", 0, 1, c.other);
    EXPECT_EQ(bank(1), c.bank) << "credited only for a resale that took effect";
    EXPECT_EQ(player_bank(rec), c.bank);
    EXPECT_EQ(owner(1), c.owner);
    EXPECT_TRUE(screen_has(c.line));
  }
}

TEST_F(MarketScreens, OfferOfARailroadThatLeftTheCompanyMeanwhileIsNotMade) {
  // railroad 2 chosen; the other node resells it while the asking price is typed
  run(MARKETRR, 1, "2" "80\r" " ", 3, 4, [] { set_owner(2, 0); });
  MARKETREC m;
  EXPECT_FALSE(market(1, 1, m));
  EXPECT_TRUE(screen_has("This railroad is no longer yours."));
}

TEST_F(MarketScreens, AcceptanceDecidesOnWhatItsRegionReads) {
  struct row {
    const char* what;
    std::function<void()> other;
    int owner, bank2;
    const char* line;
  };
  const row rows[] = {
      {"the seller's other node resold the railroad", [] { set_owner(2, 0); }, 0, 900,
       "This railroad is no longer yours."},
      {"the buyer spent its bank", [] { add_bank(2, -820); }, 1, 80, "The buyer can no longer pay."},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    set_owner(2, 1);
    offer(2, 100, 90);
    run(MARKETRR, 1, "Y1 ", 3, 2, c.other);  // the other node acts before the bid is picked
    EXPECT_EQ(owner(2), c.owner);
    EXPECT_EQ(bank(1), 100);
    EXPECT_EQ(bank(2), c.bank2);
    EXPECT_TRUE(screen_has(c.line));
    MARKETREC m;
    EXPECT_TRUE(market(1, 1, m)) << "the offer and its bids stay";
    add_bank(2, 900 - c.bank2);
  }
}

TEST_F(MarketScreens, BidCutToTheBankSaysToWhatAndTakesTheBankAtTheKey) {
  offer(1, 100, 0);
  MARKETREC m;
  // a bid above the bank the screen showed
  add_bank(3, 120 - 300);
  run(SHOPMARKETS, 3, "Y1" "150\r" " ");
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[3], 120);
  EXPECT_TRUE(screen_has("Your bid was cut to your bank: $ 12,000,000")) << screen_text(8);
  // the other node spent part of the bank while the bid was typed
  add_bank(3, 300 - 120);
  run(SHOPMARKETS, 3, "Y1" "150\r" " ", 3, 6, [] { add_bank(3, 110 - 300); });
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[3], 110);
  EXPECT_TRUE(screen_has("Your bid was cut to your bank: $ 11,000,000")) << screen_text(8);
  // a bid the bank covers is stored as typed, without a word
  run(SHOPMARKETS, 3, "Y1" "100\r");
  ASSERT_TRUE(market(1, 1, m));
  EXPECT_EQ(m.BID[3], 100);
  EXPECT_FALSE(screen_has("Your bid was cut"));
}

}  // namespace
