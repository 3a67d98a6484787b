// The bank: train types, the caller's train slots, the sales screen (railroads and trains
// bought from the bank) and the scrap screen.
//
// Money is in units of $100,000. A company owns at most four trains, numbered 1..4.
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/gamedb.h"
#include "gamedb/records.h"
#include "gamedb/rules.h"

// For train number i (1..4) of the caller's company its type, 0 when there is none.
using TRAINSLOTSARR = arr1<uint8_t, 4>;

// One row per train type.
struct train_type {
  int type;
  const char* name;   // as the sales and scrap screens show it
  char key;           // purchase key on the sales screen
  int price;          // units
  int scrap_k;        // scrap value: Trunc(k / (W + k) * scrap_base)
  int scrap_base;
};
inline constexpr train_type TRAIN_TYPES[] = {
    {1, "Freight", 'F', 100, 6, 50},
    {2, "Express", 'X', 150, 10, 100},
    {3, "Super Express", 'S', 200, 14, 150},
};
// The row of type 1..3, nullptr for any other value.
const train_type* train_type_of(int type);

// Scrap value of a train of the given type when the game's fleet index is w; 0 for a type
// other than 1..3. Computed exactly (no rounding error at whole values).
int scrap_value(int type, int w);
// What the sales screen lets a company spend: 0.9 of its bank, truncated.
int spending_limit(int bank);
// The bank's offer list (compact_offer_list, offer_count, take_off_offer_list):
// gamedb/gamedb.h.

// The speed rule (TRAINSPEED) and the engine names (SHOWENGINE): gamedb/rules.h.

// ---- the caller's trains and the bank's screens

// FLEETINDEX: four times the average type of every train 1..4 of the game's six players,
// truncated (0 without trains); then the caller's slots.
void IDTRAINS(DATAFILE& trainfile, INDEXFILE& trainindex, TRAINSLOTSARR& slots,
              int16_t& fleetindex, int g, int p);
// "(" the empty (NOTSELECT) or taken (SELECT) train numbers joined by "," ")".
void SHOWTRAINNOTSELECT(const TRAINSLOTSARR& slots);
void SHOWTRAINSELECT(const TRAINSLOTSARR& slots);
std::string train_numbers_text(const TRAINSLOTSARR& slots, bool taken);
// Asks on the given row which free number a new train of the given type gets; marks the
// slot. Escape gives trainno 0 and marks nothing.
void SELECTTRAINNO(uint8_t& trainno, int row, int type, TRAINSLOTSARR& slots);
// The price of railroad r of game g with sold railroads owned: its value from the table's
// price parts, plus its treasury when it has a record. name, has_record and treasury are
// what the sales screen shows.
int railroad_price(int g, int r, int sold, std::string& name, bool& has_record,
                   int16_t& treasury);
// What a purchase from the bank came to, decided inside its region.
enum class purchase_outcome {
  BOUGHT,
  ALREADY_BOUGHT,  // the company bought from the bank this turn already (another node)
  CANNOT_AFFORD,   // the spending limit of the bank as it is now does not cover the price
  SLOT_TAKEN,      // the train number was taken meanwhile (another node)
  SOLD_ELSEWHERE,  // the railroad has an owner now
  NOT_OFFERED,     // the railroad is no longer on the bank's offer list (a turn refreshed it)
  NO_PLAYER,
};
// Buys a train of the given type as number trainno for player p of game g, the first day
// of the turn day. In one region the player record is read again and the purchase made
// only while the company has not bought this turn, the spending limit of its bank covers
// the price and no train trainno exists: then the train is added at the home city and the
// record changed (bank, BOUGHTYES, DATA2[1] = the trains it had) and written, as one
// change. rec comes back as the record stands, slots as the company's trains stand.
purchase_outcome buy_train(DATAFILE& gamefile, INDEXFILE& gameindex, DATAFILE& trainfile,
                           INDEXFILE& trainindex, int g, int p, int type, int trainno, int day,
                           GAMEREC& rec, TRAINSLOTSARR& slots);
// Buys railroad r for price: in one region, the player record read again, only while the
// company has not bought this turn, the limit covers the price and r is still on the bank's
// offer list; then ADDUPRAILROAD claims it (SOLD_ELSEWHERE when it has an owner), and the
// bank, BOUGHTYES and the offer list change with it. rec comes back as the record stands.
purchase_outcome buy_railroad(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int p, int r,
                              int price, GAMEREC& rec);
// The bank's sales screen in a window from row; height comes back for UNWINDOW. rec is
// the caller's player record (changed here: bank, BOUGHTYES, DATA2[1]); day is the first
// day of the turn. A purchase is one region: a railroad is claimed through ADDUPRAILROAD
// and taken off the bank's offer list (read again there), or the train added, and the
// caller's change (bank, BOUGHTYES, DATA2[1]) written to the player record as read again
// there; a crash leaves all of it or none.
void BUYNEWSTUF(DATAFILE& gamefile, DATAFILE& trainfile, INDEXFILE& gameindex,
                INDEXFILE& trainindex, int row, int& height, int g, int p, int day, int sold,
                GAMEREC& rec, TRAINSLOTSARR& slots);
// The scrap screen (height 4); a train scrapped pays its scrap value into rec's bank: the
// train's removal and the player record's change are one region, in which the train is
// read again (scrapped on another node meanwhile: nothing) and paid for by its type then.
void SCRAPTRAIN(DATAFILE& trainfile, INDEXFILE& trainindex, int row, int height, int g, int p,
                int fleetindex, GAMEREC& rec, TRAINSLOTSARR& slots);
