// The market screens: MARKETRR (offer, bids, acceptance), SHOPMARKETS (bids) and
// SELLRAILROADS (resale to the bank).
#include "game/database.h"
#include "game/market.h"

#include <cstdio>
#include <string>

#include "game/bank.h"
#include "game/commands.h"
#include "game/helpers.h"
#include "gamedb/gamedb.h"
#include "gamedb/market.h"
#include "platform/door.h"
#include "platform/lock.h"

namespace {

constexpr int MAXWINDOW = 17;  // the tallest market window
constexpr int PAGE_LINES = 14; // railroad lines on one page of a list

void at(int x, int y, const std::string& s) {
  SGOTO_XY(x, y);
  SWRITE(s);
}

void money_at(int x, int y, int amount) {
  at(x, y, "$");
  SHOW100K(static_cast<int16_t>(amount));
}

// The market set in handles of the screen, open for its lifetime.
struct market_files : velgame::command_set {
  market_files() : command_set(fileset_id::MARKET) {}
};

std::string company_of(int g, int p) {
  GAMEREC r;
  return find_game(game_key(g, p), r) ? company_label(r) : std::string();
}

// One of the caller's railroads as the lists show it.
struct own_railroad {
  int number = 0;
  std::string name;
  int values1 = 0, values2 = 0;  // the price base parts of its table record
  int16_t treasury = 0;          // 0 without a record
};

// The railroads 1..32 of game g that player p owns, in number order; returns how many.
int collect_own(int g, int p, own_railroad out[MAXRAILROADS]) {
  int n = 0;
  for (int r = 1; r <= MAXRAILROADS; r++) {
    RAILROADREC rec;
    bool found = find_railroad(rr_key(g, r), rec);
    if (!found || rec.OWNER != p) continue;
    own_railroad& o = out[n++];
    o.number = r;
    o.treasury = rec.TREASURY;
    int fourth = 0;
    KEY4 abbr;
    STRING36 name;
    // a railroad the table does not name is listed as "NONE" with a price base of 0
    (void)FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('N', r), fourth, o.values2,
                     o.values1, abbr, name);
    o.name = name.str();
  }
  return n;
}

// The railroad lines "[i] name", the price at column 48 and a positive treasury at column
// 64, from row + 2 under title(row + 1). After the 14th and the 28th line, when more
// follow, a key is awaited and the window is cleared for the next page. Returns the row
// after the last line.
int show_railroad_list(int row, int height, int kind, void (*title)(int), const own_railroad* rails,
                       const int* prices, int n) {
  title(row + 1);
  int y = row + 1;
  for (int i = 0; i < n; i++) {
    if (i > 0 && i % PAGE_LINES == 0) {
      SET_COLOR(14, 7);
      at(5, y + 1, "Press any Key to Continue. >");
      READCHAR();
      WINDOWCLEAR(row, height, kind);
      title(row + 1);
      y = row + 1;
    }
    y++;
    SET_COLOR(8, 7);
    at(5, y, "[" + std::to_string(i + 1) + "] " + rails[i].name);
    money_at(48, y, prices[i]);
    if (rails[i].treasury > 0) money_at(64, y, rails[i].treasury);
  }
  return y + 1;
}

// The choice of a list entry: the key's code minus that of "0" (the characters after "9"
// choose 10 and above); 0 when outside 1..n.
int list_choice(char key, int n) {
  const int i = static_cast<unsigned char>(key) - '0';
  return i >= 1 && i <= n ? i : 0;
}

// The amount field on row y: the template "$     00,000" at column 64 and up to four
// digits typed between the "$" and the "00,000" (the amount in $100,000 units); Escape
// sets escape.
int enter_amount(int y, bool& escape) {
  SET_COLOR(7, 1);
  at(64, y, "$     00,000");
  std::string text;
  escape = false;
  DIGITENTRY(4, 65, y, text, escape);
  return amount_of_text(text);
}

bool yes(char key) { return key == 'Y'; }

// A line in yellow at column 5 of row y (the 50 columns cleared first) and a key awaited.
void tell(int y, int back, const std::string& text) {
  CLEARX(5, y, 50, back);
  SET_COLOR(14, back);
  at(5, y, text + "  Press any key. >");
  READCHAR();
}

constexpr const char* NOT_YOURS = "This railroad is no longer yours.";

void title_offer(int row) {
  SET_COLOR(0, 7);
  MARKET_TITLE(row);
}

void title_resale(int row) {
  SET_COLOR(0, 7);
  at(5, row, "Select  Railroad Name");
  at(51, row, "Resale");
  at(66, row, "Treasury");
}

// A new offer: the caller's railroads listed with their values, one picked by number and
// offered at an asking price.
void new_offer(market_files& mk, int row, int& height, int g, int p, int sold) {
  own_railroad rails[MAXRAILROADS];
  const int n = collect_own(g, p, rails);
  int h = 3 + n;
  if (h < height) h = height;
  if (h > MAXWINDOW) h = MAXWINDOW;
  height = h;
  WINDOWCLEAR(row, height, 8);
  if (n == 0) {
    SET_COLOR(14, 7);
    at(10, row + 1, "You have no railroads to sell.     Press any key to exit.");
    READCHAR();
    return;
  }
  int values[MAXRAILROADS];
  for (int i = 0; i < n; i++)
    values[i] = railroad_value(rails[i].values1, rails[i].values2, sold, rails[i].treasury);
  const int y = show_railroad_list(row, height, 8, title_offer, rails, values, n);
  SET_COLOR(14, 7);
  at(5, y, "Select a Railroad by number to Offer for Sale. >");
  const int i = list_choice(READCHAR(), n);
  if (i == 0) return;
  const int v = values[i - 1];
  const int lowest = lowest_price(v), highest = highest_price(v);
  if (highest < lowest) return;  // a value below 0 (a treasury in debt): no price to ask
  int ask = 0;
  do {
    CLEARX(4, y, 73, 7);
    SET_COLOR(14, 7);
    at(5, y, "Set Asking price from $");
    SHOW100K(static_cast<int16_t>(lowest));
    SWRITE(" to $");
    SHOW100K(static_cast<int16_t>(highest));
    bool escape = false;
    ask = enter_amount(y, escape);
    // Escape, an empty field or 0 leaves without an offer (an open one stays as it was)
    if (escape || ask == 0) return;
  } while (ask < lowest || ask > highest);

  MARKETREC offer;
  offer.CODENO = from_key<3>(market_key(g, p, OFFER_SLOT));
  INITMARKET(offer);
  offer.RROFFER = static_cast<uint8_t>(rails[i - 1].number);
  offer.ASK = static_cast<int16_t>(ask);
  offer.ACTUAL = static_cast<int16_t>(v);
  bool yours = false;
  {
    // the old offer and its bids give way to the new one, while the railroad is still the
    // caller's (another node of the company may have resold or sold it meanwhile)
    critical_region region;
    RAILROADREC rr;
    yours = find_railroad(rr_key(g, offer.RROFFER), rr);
    yours = yours && rr.OWNER == p;
    if (yours) {
      // no open offer to delete is no fault; the seller's offer key is free after the delete
      (void)DELETEMARKET(mk.file, mk.index, market_key(g, p, OFFER_SLOT));
      (void)ADDMARKET(mk.file, mk.index, offer);
    }
  }
  if (!yours) tell(y, 7, NOT_YOURS);
}

}  // namespace

void MARKET_TITLE(int row) {
  at(51, row, "Value");
  at(66, row, "Treasury");
  SET_FOREGROUND(8);
}

void MARKETRR(GAMEREC& rec, int& row, int& height, int g, int p, int sold) {
  market_files mk;
  MARKETREC offer;
  bool found = FINDMARKET(mk.file, mk.index, market_key(g, p, OFFER_SLOT), offer);
  if (!found) {
    new_offer(mk, row, height, g, p, sold);
    return;
  }

  // the open offer and its bids, in player order
  int bidders[MAXPLAYERS], c = 0;
  for (int k = 1; k <= MAXPLAYERS; k++) {
    if (offer.BID[k] != 0) bidders[c++] = k;
  }
  height += 2 * c;
  if (height > MAXWINDOW) height = MAXWINDOW;
  WINDOWCLEAR(row, height, 8);
  SET_COLOR(8, 7);
  at(5, row + 1, railroad_name(offer.RROFFER).str());
  money_at(64, row + 1, offer.ASK);
  int y = row + 1;
  if (c > 0) {
    SET_COLOR(15, 7);
    at(5, ++y, "The following Holding Companies have made offers:");
    for (int i = 0; i < c; i++) {
      const int k = bidders[i];
      GAMEREC bidder;  // blank when missing: a bank of 0
      const bool exists = find_game(game_key(g, k), bidder);
      y++;
      SET_COLOR(buyer_can_pay(offer.BID[k], player_bank(bidder)) ? 8 : 12, 7);
      at(5, y, "[" + std::to_string(i + 1) + "] " + (exists ? company_label(bidder) : ""));
      money_at(64, y, offer.BID[k]);
    }
  }
  const int qy = y + 2;
  if (c > 0) {
    SET_COLOR(14, 7);
    at(5, qy, "Do You want to accept one of these bids? [y/N]>");
    if (yes(READCHAR())) {
      CLEARX(5, qy, 50, 7);
      SET_COLOR(14, 7);
      at(5, qy, "Select bid of company number? >");
      const int i = list_choice(READCHAR(), c);
      if (i == 0) return;
      // whether the buyer can pay, and whether the offer and the railroad are still there,
      // is decided inside the sale's region, on the records as they are then
      const int buyer = bidders[i - 1];
      const sale_result res = accept_bid(mk.file, mk.index, GDB.GAMEFILE, GDB.GAMEINDEX,
                                         GDB.RAILROADFILE, GDB.RAILROADINDEX, g, p, buyer, rec);
      if (res.delete_failed) std::fputs("-delete failed-\n", stderr);  // the local screen only
      const char* why = nullptr;
      if (res.outcome == sale_outcome::BUYER_CANNOT_PAY) why = "The buyer can no longer pay.";
      if (res.outcome == sale_outcome::NOT_SELLERS) why = NOT_YOURS;
      if (res.outcome == sale_outcome::OFFER_GONE) why = "This offer or bid is no longer open.";
      if (why != nullptr) tell(qy, 7, why);
      return;
    }
  }
  CLEARX(5, qy, 50, 7);
  SET_COLOR(14, 7);
  at(5, qy, "Do you wish to change this offering? [y/N]>");
  if (!yes(READCHAR())) return;
  new_offer(mk, row, height, g, p, sold);
}

namespace {

// The open offers of the other players of game g, by seller; returns how many.
int read_open_offers(market_files& mk, int g, int p, MARKETREC offers[MAXPLAYERS + 1],
                     bool open[MAXPLAYERS + 1]) {
  int count = 0;
  for (int k = 1; k <= MAXPLAYERS; k++) {
    if (k == p) continue;
    open[k] = FINDMARKET(mk.file, mk.index, market_key(g, k, OFFER_SLOT), offers[k]);
    if (open[k]) count++;
  }
  return count;
}

// Seller k's offer as the shop's lines show it, on row y.
void shop_offer_line(const MARKETREC& offer, int k, int y) {
  SET_COLOR(7, 1);
  at(5, y, "[" + std::to_string(k) + "]  " + railroad_name(offer.RROFFER).str());
  money_at(48, y, offer.ACTUAL);
  money_at(64, y, offer.ASK);
}

// The list of open offers and the choice of one: its seller, or 0 when the caller chose
// none (or its own, or one not open).
int choose_offer(const MARKETREC offers[MAXPLAYERS + 1], const bool open[MAXPLAYERS + 1],
                 int count, int row, int& height, int p) {
  height = 3 + count;
  WINDOWCLEAR(row, height, 9);
  SET_COLOR(15, 1);
  at(5, row + 1, "Sel  Offered Railroad");
  at(46, row + 1, "Estimated Value");
  at(64, row + 1, "Asking Price");
  int y = row + 1;
  for (int k = 1; k <= MAXPLAYERS; k++) {
    if (open[k] && offers[k].RROFFER != 0) shop_offer_line(offers[k], k, ++y);
  }
  const int qy = row + height;
  SET_COLOR(14, 1);
  at(5, qy, "Do you want to bid on one of these offers? [y/N]>");
  if (!yes(READCHAR())) return 0;
  CLEARX(5, qy, 50, 1);
  SET_COLOR(14, 1);
  at(5, qy, "Select a Listed Offered Railroad by number>");
  const char key = READCHAR();
  if (key < '1' || key > '6') return 0;
  const int s = key - '0';
  if (s == p || !open[s]) return 0;
  return s;
}

// Seller s's offer with its current bids, the caller's bank and the range a bid may take;
// returns the row of the bid's entry field.
int show_offer_bids(const MARKETREC& offer, int s, int row, int& height, int g, int bank) {
  int nbids = 0;
  for (int k = 1; k <= MAXPLAYERS; k++) nbids += offer.BID[k] != 0;
  if (5 + nbids > height) height = 5 + nbids;
  WINDOWCLEAR(row, height, 9);
  shop_offer_line(offer, s, row + 1);
  SET_COLOR(14, 1);
  at(64, row + 2, "Current Bids");
  int y = row + 2;
  for (int k = 1; k <= MAXPLAYERS; k++) {
    if (offer.BID[k] == 0) continue;
    SET_COLOR(7, 1);
    at(5, ++y, "[" + std::to_string(k) + "] " + company_of(g, k));
    money_at(64, y, offer.BID[k]);
  }
  if (nbids == 0) {
    SET_COLOR(7, 1);
    at(10, ++y, "No bids on this railroad.");
  }
  SET_COLOR(14, 1);
  at(5, ++y, "You currently have $");
  SHOW100K(static_cast<int16_t>(bank));
  at(5, ++y, "Enter bid from $");
  SHOW100K(static_cast<int16_t>(lowest_price(offer.ACTUAL)));
  SWRITE(" to $");
  SHOW100K(static_cast<int16_t>(highest_price(offer.ACTUAL)));
  SWRITE(".");
  return y;
}

// What became of a typed bid: whether it was written, the bid stored and the caller's
// bank it was cut to.
struct placed_bid {
  bool written = false;
  int bid = 0;
  int bank = 0;
};

// Only the caller's bid is written, into the offer as it is now; an offer that was taken
// back or replaced meanwhile gets no bid. The bid is cut to the caller's bank as it is
// then (bank: the bank shown, kept when the player record is gone).
placed_bid place_bid(market_files& mk, const MARKETREC& offer, int g, int p, int s, int bank,
                     const std::string& text) {
  placed_bid out;
  out.bank = bank;
  critical_region region;
  GAMEREC me;
  if (find_game(game_key(g, p), me)) out.bank = player_bank(me);
  out.bid = bid_of_text(text, out.bank, offer.ACTUAL);
  MARKETREC now;
  const TAKEYSTR key_s = market_key(g, s, OFFER_SLOT);
  const bool open = FINDMARKET(mk.file, mk.index, key_s, now);
  if (open && now.RROFFER == offer.RROFFER && now.ACTUAL == offer.ACTUAL) {
    now.BID[p] = static_cast<int16_t>(out.bid);
    out.written = UPDATEMARKET(mk.file, mk.index, now, key_s);
  }
  return out;
}

}  // namespace

void SHOPMARKETS(GAMEREC& rec, int& row, int& height, int g, int p, int /*sold*/) {
  market_files mk;
  MARKETREC offers[MAXPLAYERS + 1];
  bool open[MAXPLAYERS + 1] = {};
  const int count = read_open_offers(mk, g, p, offers, open);
  if (count == 0) {
    height = 1;
    WINDOWCLEAR(row, height, 9);
    SET_COLOR(14, 1);
    at(10, row + 1, "There are no Railroads offered.     Press any key to exit.");
    READCHAR();
    return;
  }
  const int s = choose_offer(offers, open, count, row, height, p);
  if (s == 0) return;
  const MARKETREC& offer = offers[s];
  const int bank = player_bank(rec);
  const int y = show_offer_bids(offer, s, row, height, g, bank);
  SET_COLOR(7, 1);
  at(64, y, "$     00,000");
  std::string text;
  bool escape = false;
  DIGITENTRY(4, 65, y, text, escape);
  if (escape) return;  // the bid stays as it was
  const placed_bid placed = place_bid(mk, offer, g, p, s, bank, text);
  if (!placed.written) {
    tell(y, 1, "This offer is no longer open.");
  } else if (amount_of_text(text) > placed.bank) {
    const std::string to = "$" + show100k_text(static_cast<int16_t>(placed.bank));
    tell(y, 1, placed.bid != 0 ? "Your bid was cut to your bank: " + to
                               : "Cut to your bank (" + to + ") the bid is too low.");
  }
}

void SELLRAILROADS(GAMEREC& rec, int& row, int& height, int g, int p, int sold) {
  if (!may_resell(player_bank(rec))) {
    height = 2;
    WINDOWCLEAR(row, height, 7);
    SET_COLOR(8, 7);
    at(5, row + 1, "You cannot resell any railroads if you have over $50,000,000.");
    SET_COLOR(14, 7);
    at(5, row + 2, "Press any key to Exit.");
    READCHAR();
    return;
  }
  own_railroad rails[MAXRAILROADS];
  const int n = collect_own(g, p, rails);
  // more than 14 railroads are shown page by page, as the offer screen's list
  height = n == 0 ? 1 : 2 + (n < PAGE_LINES ? n : PAGE_LINES);
  if (height > 8) row = 1;
  WINDOWCLEAR(row, height, 7);
  if (n == 0) {
    SET_COLOR(14, 7);
    at(5, row + 1, "You have no railroads to sell.  Press any key to exit.");
    READCHAR();
    return;
  }
  int prices[MAXRAILROADS];
  for (int i = 0; i < n; i++)
    prices[i] = resale_price(rails[i].values1, rails[i].values2, sold, rails[i].number,
                             rails[i].treasury);
  const int y = show_railroad_list(row, height, 7, title_resale, rails, prices, n);
  SET_COLOR(14, 7);
  at(5, y, "Select a Railroad by number to resale to Bank. >");
  const int i = list_choice(READCHAR(), n);
  if (i == 0) return;
  // the railroad goes back to the bank and its price arrives, or neither: decided on the
  // railroad and the bank as they are when the key is pressed
  const resale_outcome res = resell_railroad(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.RAILROADFILE,
                                             GDB.RAILROADINDEX, g, p, rails[i - 1].number,
                                             prices[i - 1], rec);
  if (res == resale_outcome::NOT_OWNERS) tell(y, 7, NOT_YOURS);
  if (res == resale_outcome::BANK_TOO_HIGH)
    tell(y, 7, "Your bank is now over $50,000,000: no resale.");
}

// ---- the command loop's rows

// "C": the sale is written inside its own region; the loop only flushes.
void offer_screen(control_state& cs) {
  cs.sold = count_sold(cs.game);
  GAMEREC rec = read_player(cs);
  cs.winrow = 1;
  cs.winheight = 3;
  MARKETRR(rec, cs.winrow, cs.winheight, cs.game, cs.player, cs.sold);
  restore_window(cs);
  {
    critical_region region;
    FLUSHFILE(GDB.GAMEFILE);
  }
  flush_railroads();
}

// "X": the bid is written into the offer; the player record is not changed.
void shop_screen(control_state& cs) {
  cs.sold = count_sold(cs.game);
  GAMEREC rec = read_player(cs);
  cs.winrow = 3;
  cs.winheight = 2;
  SHOPMARKETS(rec, cs.winrow, cs.winheight, cs.game, cs.player, cs.sold);
  restore_window(cs);
}

// "R": the resale price reaches the bank as a difference.
void resale_screen(control_state& cs) {
  cs.sold = count_sold(cs.game);
  const GAMEREC before = read_player(cs);
  GAMEREC after = before;
  cs.winrow = 3;
  cs.winheight = 9;
  SELLRAILROADS(after, cs.winrow, cs.winheight, cs.game, cs.player, cs.sold);
  restore_window(cs);  // the resale wrote the player's change in its own region
  flush_railroads();
  flush_trains(cs);
}
