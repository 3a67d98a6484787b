// The railroad market: the market record routines of VELGAME and VELTURN, the rules of
// offers, bids and resale, and the sale of a railroad from one company to another.
//
// Market.dat (MARKETREC, gamedb/records.h) holds two kinds of record under the key
// #(g) #(seller) #(n):
//   n = 1 ("!")  the seller's one open offer: RROFFER, ASK, ACTUAL (the railroad's value
//                when offered) and BID[k], the bid of player k (0 = none).
//   n >= 2       a completed sale, in the seller's first free slot from 2 on: a copy of the
//                offer whose BID holds only the buyer's entry, the price paid. Never
//                deleted; the newspaper lists every one.
// Money is in units of $100,000.
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/records.h"
#include "store/store.h"

// ---- record routines (handles passed in: VELGAME opens the set per command, VELTURN for
// its run). Each runs inside one critical region.

// ADDREC and ADDKEY of rec.CODENO; false when the key was taken (the record is removed
// again, so no orphan is left).
[[nodiscard]] bool ADDMARKET(DATAFILE& f, INDEXFILE& ix, const MARKETREC& rec);
// Exact lookup; true only when the key exists and the record was read.
[[nodiscard]] bool FINDMARKET(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, MARKETREC& rec);
// Finds the key, deletes it, reads the record and deletes it; true when all succeeded.
[[nodiscard]] bool DELETEMARKET(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key);
// Finds the key and rewrites its record with rec; true when the key was found.
[[nodiscard]] bool UPDATEMARKET(DATAFILE& f, INDEXFILE& ix, const MARKETREC& rec,
                                const TAKEYSTR& key);

// The first slot n = 2, 3, ... of seller p in game g that holds no sale record; 0 when all
// slots a key character can name are taken.
int first_free_sale_slot(DATAFILE& f, INDEXFILE& ix, int g, int p);

// ---- rules

// An amount typed into the entry field: the commas among its first four characters are
// dropped and the rest must be a whole number (leading blanks and a sign allowed); 0 for
// anything else, and for a number outside the 16-bit range.
int amount_of_text(const std::string& text);

// The range shown for an asking price and for a bid: trunc(value / 2) .. 2 * value.
int lowest_price(int value);
int highest_price(int value);
// The bid the bid screen stores for typed text: 0 when it is not a number, cut down to
// the bidder's bank when larger, then 0 when above 2 * actual or below actual / 2 (compared
// exactly: for an odd actual the lowest price shown is itself refused). 0 withdraws a bid.
int bid_of_text(const std::string& text, int bank, int actual);

// A bid can be accepted while the bidder's bank covers it: a bid up to the whole bank
// (the buyer may end at 0). The acceptance screen and the sale's region both ask this.
bool buyer_can_pay(int bid, int bank);

// A company may resell railroads to the bank while its bank is at most $50,000,000.
inline constexpr int RESALE_BANK_LIMIT = 500;
bool may_resell(int bank);
// What the bank pays for railroad r: round(base * (sold + 80) / 80 * (|r - 16| + 72) / 100
// + treasury), base = 20 * values2 + values1, the quotients formed in long double and a
// half rounded to the even neighbour. The factor runs from 0.72 (railroad 16) to 0.88
// (railroad 32). Pass treasury 0 when the railroad has no record.
int resale_price(int values1, int values2, int sold, int r, int treasury);

// ---- the resale to the bank

enum class resale_outcome {
  SOLD,
  NOT_OWNERS,     // the railroad is no longer the player's (resold, sold on the market)
  BANK_TOO_HIGH,  // the player's bank, read again, is above RESALE_BANK_LIMIT
  NO_PLAYER,      // the player record is missing
};

// Player p of game g resells railroad r to the bank for price (what the screen showed).
// Inside one critical region the railroad and the player are read again: only while the
// railroad is still p's and p may still resell does it go back to the bank (keeping its
// treasury) and the price reach p's bank (held within INTEGER); otherwise nothing changes.
// rec comes back as the player record now stands. Flushes the game file in the region;
// the caller flushes the railroad set.
resale_outcome resell_railroad(DATAFILE& gamefile, INDEXFILE& gameindex, DATAFILE& railroadfile,
                               INDEXFILE& railroadindex, int g, int p, int r, int price,
                               GAMEREC& rec);

// ---- the sale

enum class sale_outcome {
  SOLD,
  OFFER_GONE,        // the offer, or this bidder's bid on it, is no longer there
  BUYER_CANNOT_PAY,  // the buyer's bank, read again, no longer covers the bid
  NOT_SELLERS,       // the railroad no longer belongs to the seller
};

struct sale_result {
  sale_outcome outcome = sale_outcome::OFFER_GONE;
  int paid = 0;               // the price that moved
  int slot = 0;               // the sale record's slot
  bool delete_failed = false; // the open offer could not be deleted (the sale stands)
};

// Seller p of game g accepts the bid of buyer on its open offer. Inside one critical
// region: the offer, the buyer, the railroad and the seller are read again; unless the
// buyer still can pay the bid and the railroad is still the seller's, nothing is changed
// (the offer and its bids stay). Otherwise the bid leaves the buyer's bank, the railroad
// passes to the buyer, the offer is deleted, the bid is added to the seller's bank (the
// seller's record, as written, comes back in seller_rec) and the sale record is added in
// the seller's first free slot. Flushes nothing: the caller flushes the game and railroad
// sets, and closing the market set writes it.
sale_result accept_bid(DATAFILE& marketfile, INDEXFILE& marketindex, DATAFILE& gamefile,
                       INDEXFILE& gameindex, DATAFILE& railroadfile, INDEXFILE& railroadindex,
                       int g, int p, int buyer, GAMEREC& seller_rec);
