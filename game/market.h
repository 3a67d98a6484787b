// The market screens of VELGAME: offering a railroad and accepting a bid ("C"), bidding
// on other companies' offers ("X") and reselling a railroad to the bank ("R").
//
// Each screen opens the market set into handles of its own at entry and closes it on
// every way out, so every use starts from the files as they are on disk. What a screen
// shows was read without locking and may be stale when a key is pressed: every change is
// made inside one region that reads the records again (gamedb/market.h).
//
// Records and rules: gamedb/market.h. Money is in units of $100,000.
#pragma once

#include "gamedb/records.h"

// "Value" at column 51 and "Treasury" at column 66 of row, then foreground 8.
void MARKET_TITLE(int row);

// The offer screen of player p of game g, its window from row with height (both may
// change: the window grows with the bids and the railroad list); sold = the railroads of
// the game that have an owner. An accepted bid credits the seller's bank in rec, which
// comes back as written (the caller only flushes the game and railroad sets).
void MARKETRR(GAMEREC& rec, int& row, int& height, int g, int p, int sold);
// The bid screen: the open offers of the game's other players; the bid is capped by the
// bank in rec. Writes only the caller's bid into the offer.
void SHOPMARKETS(GAMEREC& rec, int& row, int& height, int g, int p, int sold);
// The resale screen: a railroad sold to the bank adds its resale price to rec's bank and
// goes back to the bank with its treasury; both, and the player record's change, in one
// region.
void SELLRAILROADS(GAMEREC& rec, int& row, int& height, int g, int p, int sold);
