// Market records, the market's rules and the sale of a railroad.
#include "gamedb/market.h"

#include <cmath>
#include <cstdlib>

#include "gamedb/gamedb.h"
#include "platform/lock.h"

// Keeps market offers and sales as keyed records, prices railroads and bids, and moves a railroad
// to the bank or to another player. The rules are plain functions of their arguments; the record
// routines and both transfers work on the files the caller passes in. Each transfer reads its
// records again and makes its checks before the first write, so a refusal changes nothing. The
// transfers call routines that open a critical region of their own, so regions must be able to
// nest.
bool ADDMARKET(DATAFILE& f, INDEXFILE& ix, const MARKETREC& rec) {
  critical_region region;
  return add_with_key(f, ix, rec, to_key(rec.CODENO));
}

bool FINDMARKET(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, MARKETREC& rec) {
  critical_region region;
  return find_rec(f, ix, key, rec);
}

bool DELETEMARKET(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key) {
  critical_region region;
  int32_t recno = 0;
  if (!find_recno(ix, key, recno)) return false;
  TAKEYSTR k = key;
  // The key goes before the record: a failure after this step leaves a record no lookup reaches,
  // not a key that names a deleted record.
  DELETEKEY(ix, recno, k);
  if (!KS.OK) return false;
  MARKETREC rec;
  read_rec(f, recno, rec);
  if (!KS.OK) return false;
  DELETEREC(f, recno);
  return KS.OK;
}

bool UPDATEMARKET(DATAFILE& f, INDEXFILE& ix, const MARKETREC& rec, const TAKEYSTR& key) {
  critical_region region;
  return update_rec(f, ix, key, rec);
}

int first_free_sale_slot(DATAFILE& f, INDEXFILE& ix, int g, int p) {
  critical_region region;
  // Slot 1 is the open offer. At 223 the key character is 255, the last a byte holds; 224 would
  // wrap to 0.
  for (int n = 2; n <= 255 - 32; n++) {  // the key character of n is n + 32
    MARKETREC m;
    if (!find_rec(f, ix, market_key(g, p, n), m)) return n;
  }
  return 0;
}

// ---- rules

int amount_of_text(const std::string& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); i++) {
    // The position counts in the typed text, not in s: "1,200" gives 1200, but the comma in
    // "12000,0" stays and the digit loop returns 0.
    if (i < 4 && text[i] == ',') continue;
    s += text[i];
  }
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') i++;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // Stopping here keeps v from overflowing on long input. 32768 itself passes because "-32768"
    // is valid; the last line refuses it without the minus.
    if (v > 32768) return 0;
  }
  if (negative) v = -v;
  return v >= INT16_MIN && v <= INT16_MAX ? static_cast<int>(v) : 0;
}

int lowest_price(int value) { return value / 2; }
int highest_price(int value) { return 2 * value; }

int bid_of_text(const std::string& text, int bank, int actual) {
  int bid = amount_of_text(text);
  if (bid > bank) bid = bank;
  // Doubling the bid avoids a truncated half: for actual 75, 37 is refused (74 < 75) and 38
  // stands. The cut to the bank comes first, so typing 80 with bank 30 and actual 100 ends at 0.
  if (bid > 2 * actual || 2 * bid < actual) bid = 0;
  return bid;
}

bool buyer_can_pay(int bid, int bank) { return bid <= bank; }

bool may_resell(int bank) { return bank <= RESALE_BANK_LIMIT; }

int resale_price(int values1, int values2, int sold, int r, int treasury) {
  const int base = 20 * values2 + values1;
  const long double q = static_cast<long double>(sold + 80) / 80.0L;
  const long double factor = static_cast<long double>(std::abs(r - 16) + 72) / 100.0L;
  // With values 10 and 5, 8 sold and railroad 16: 110 * 1.1 * 0.72 = 87.12, paid as 87. The
  // treasury joins before the rounding.
  const long double x = static_cast<long double>(base) * q * factor + treasury;
  long double fl = std::floor(x);
  const long double frac = x - fl;
  if (frac > 0.5L || (frac == 0.5L && std::fmod(fl, 2.0L) != 0)) fl += 1;
  return static_cast<int>(fl);
}

// ---- the sale

namespace {
// The int sums below pick this overload over clamp16(long) of gamedb/records.h; the limits are the
// same.
int16_t clamp16(int v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}
}  // namespace

resale_outcome resell_railroad(DATAFILE& gamefile, INDEXFILE& gameindex, DATAFILE& railroadfile,
                               INDEXFILE& railroadindex, int g, int p, int r, int price,
                               GAMEREC& rec) {
  critical_region region;
  bool found = false;
  const TAKEYSTR key = game_key(g, p);
  // rec is filled before the ownership and bank checks, so the caller has the fresh player record
  // after those refusals too.
  found = FINDGAME(gamefile, gameindex, key, rec);
  if (!found) return resale_outcome::NO_PLAYER;
  RAILROADREC rr;
  const TAKEYSTR rrkey = rr_key(g, r);
  found = FINDRAILROAD(railroadfile, railroadindex, rrkey, rr);
  if (!found || rr.OWNER != p) return resale_outcome::NOT_OWNERS;
  // The limit applies to the bank before the price is added: a bank of 500 may resell and end
  // above it.
  if (!may_resell(player_bank(rec))) return resale_outcome::BANK_TOO_HIGH;
  rr.OWNER = OWNER_BANK;
  // both records were read in this region: their keys are there
  (void)UPDATERAILROAD(railroadfile, railroadindex, rr, rrkey);
  player_bank(rec) = clamp16(player_bank(rec) + price);
  (void)UPDATEGAME(gamefile, gameindex, key, rec);
  FLUSHFILE(gamefile);
  return resale_outcome::SOLD;
}

sale_result accept_bid(DATAFILE& marketfile, INDEXFILE& marketindex, DATAFILE& gamefile,
                       INDEXFILE& gameindex, DATAFILE& railroadfile, INDEXFILE& railroadindex,
                       int g, int p, int buyer, GAMEREC& seller_rec) {
  sale_result res;
  // Keeps BID[buyer] within its bounds. A buyer equal to the seller would give two copies of one
  // record below, the second write undoing the first.
  if (buyer < 1 || buyer > MAXPLAYERS || buyer == p) return res;
  critical_region region;

  const TAKEYSTR offer_key = market_key(g, p, OFFER_SLOT);
  MARKETREC offer;
  bool found = FINDMARKET(marketfile, marketindex, offer_key, offer);
  if (!found || offer.BID[buyer] <= 0) return res;
  const int bid = offer.BID[buyer];

  GAMEREC seller, buyer_rec;
  const TAKEYSTR seller_key = game_key(g, p), buyer_key = game_key(g, buyer);
  found = FINDGAME(gamefile, gameindex, seller_key, seller);
  if (!found) return res;
  found = FINDGAME(gamefile, gameindex, buyer_key, buyer_rec);
  // A missing buyer record is reported as a buyer who cannot pay.
  if (!found || !buyer_can_pay(bid, player_bank(buyer_rec))) {
    res.outcome = sale_outcome::BUYER_CANNOT_PAY;
    return res;
  }
  RAILROADREC rr;
  const TAKEYSTR rrkey = rr_key(g, offer.RROFFER);
  found = FINDRAILROAD(railroadfile, railroadindex, rrkey, rr);
  if (!found || rr.OWNER != p) {
    res.outcome = sale_outcome::NOT_SELLERS;
    return res;
  }

  // the buyer, the railroad and the seller were read in this region: their keys are there
  player_bank(buyer_rec) = clamp16(player_bank(buyer_rec) - bid);
  (void)UPDATEGAME(gamefile, gameindex, buyer_key, buyer_rec);
  rr.OWNER = static_cast<uint8_t>(buyer);
  (void)UPDATERAILROAD(railroadfile, railroadindex, rr, rrkey);
  // Money and ownership are already written, so a failed delete is only reported and the sale goes
  // on.
  res.delete_failed = !DELETEMARKET(marketfile, marketindex, offer_key);
  player_bank(seller) = clamp16(player_bank(seller) + bid);
  (void)UPDATEGAME(gamefile, gameindex, seller_key, seller);
  seller_rec = seller;

  res.outcome = sale_outcome::SOLD;
  res.paid = bid;
  res.slot = first_free_sale_slot(marketfile, marketindex, g, p);
  // Without a free slot no sale record is written; outcome and paid still report the sale.
  if (res.slot != 0) {
    MARKETREC sale = offer;
    // The copy needs its own key, since ADDMARKET files the record under CODENO.
    sale.CODENO = from_key<3>(market_key(g, p, res.slot));
    for (int k = 1; k <= MAXPLAYERS; k++) sale.BID[k] = 0;
    sale.BID[buyer] = static_cast<int16_t>(bid);
    (void)ADDMARKET(marketfile, marketindex, sale);  // the slot was free in this region
  }
  return res;
}
