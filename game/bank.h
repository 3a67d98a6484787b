// The bank: train types, the caller's train slots, the sales screen (railroads and trains
// bought from the bank), the scrap screen, the speed rule and the engine names.
//
// Money is in units of $100,000. A company owns at most four trains, numbered 1..4.
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/records.h"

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
// Empties entry n (1..6) of the bank's offer list; later entries move up in order.
void compact_offer_list(DAT6BBB& offers, int n);
// The number of filled entries of the offer list (filled entries come first).
int offer_count(const DAT6BBB& offers);

// The speed rule: terrain 1/2, 3 and 9 draw a fresh speed (two draws, the first
// subtracted); other terrain returns speed unchanged; snow or flood takes a quarter off.
void TRAINSPEED(int type, int weather, int terrain, int16_t& speed);
// The engine name of a train of the given type owned by the given player.
void SHOWENGINE(int type, int player, std::string& name);
