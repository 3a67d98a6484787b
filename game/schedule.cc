// Delivery scheduling (SCHEDULERR): the offer list of a city and the pick of a shipment.
//
// Offer list (in the train record, for the city in TRAINBBB[4]): PROD4BBB product (0 an
// empty offer, filled offers first), DEST4BBB destination city, DIST4BBB distance (at
// least 20), VALUE4III base value, ADJ4III urgency. It is drawn when the train schedules
// at a city other than the one its list belongs to, and shown again unchanged (an offer
// already taken included) until then.
//
// Table records read: "C" #(city): VALUES[1], [2] the map cell, VALUES[3..6] four product
// slots; "P" #(product): VALUES[1..5] candidate destinations (0: any city), VALUES[6] the
// urgency.
#include <string>

#include "game/helpers.h"
#include "game/train.h"
#include "game/train_rules.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/rng.h"

namespace {

constexpr int FIRSTDEST = 101;  // destinations are drawn from 101..173
constexpr int DESTSPAN = 73;
constexpr int MINDISTANCE = 20;
// A table in which no city lies at distance 20 or more would redraw for ever; after this
// many draws the last one stands.
constexpr int MAXREDRAWS = 10000;

bool city_record(int city, TABLEREC& t) {
  bool found = FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('C', city), t);
  return found;
}

bool product_record(int product, TABLEREC& t) {
  bool found = FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('P', product), t);
  return found;
}

// The working copy of an offer list.
struct offers {
  int prod[5] = {}, dest[5] = {}, dist[5] = {}, value[5] = {}, urgency[5] = {};
};

offers load(const TRAINREC& tr) {
  offers o;
  for (int i = 1; i <= 4; i++) {
    o.prod[i] = tr.PROD4BBB[i];
    o.dest[i] = tr.DEST4BBB[i];
    o.dist[i] = tr.DIST4BBB[i];
    o.value[i] = tr.VALUE4III[i];
    o.urgency[i] = tr.ADJ4III[i];
  }
  return o;
}

void store(const offers& o, TRAINREC& tr) {
  for (int i = 1; i <= 4; i++) {
    tr.PROD4BBB[i] = static_cast<uint8_t>(o.prod[i]);
    tr.DEST4BBB[i] = static_cast<uint8_t>(o.dest[i]);
    tr.DIST4BBB[i] = static_cast<uint8_t>(o.dist[i]);
    tr.VALUE4III[i] = static_cast<int16_t>(o.value[i]);
    tr.ADJ4III[i] = static_cast<int16_t>(o.urgency[i]);
  }
}

// Draws destinations until one lies at distance 20 or more from (cx, cy). A destination
// without a city record is drawn again too: its distance cannot be measured.
void settle_destination(int cx, int cy, int& dest, int& dist) {
  for (int draws = 0;; draws++) {
    TABLEREC c;
    const bool known = city_record(dest, c);
    if (known) dist = city_distance(cx, cy, city_map_column(c), city_map_row(c));
    if ((known && dist >= MINDISTANCE) || draws >= MAXREDRAWS) return;
    dest = FIRSTDEST + static_cast<int>(rng_random(DESTSPAN));
  }
}

// A fresh list for the city, drawn in the stated order: product slot, the 0..2t-1 draw
// (empty slot only), the random product (only when that gave 1), value, destination
// slot, random destination (slot 0 only), one more destination per rejected distance.
offers draw(const TABLEREC& city) {
  offers o;
  const int cx = city_map_column(city), cy = city_map_row(city);
  for (int t = 1; t <= 4; t++) {
    int product = city_product(city, 1 + static_cast<int>(rng_random(4)));
    if (product == 0) {
      if (rng_random(static_cast<uint32_t>(2 * t)) == 1) {
        product = static_cast<int>(rng_random(20)) + 1;
      }
    }
    if (product == 0) continue;
    o.prod[t] = product;
    TABLEREC p;
    if (!product_record(product, p)) continue;  // the product alone: no destination
    o.value[t] = static_cast<int>(rng_random(3)) + product_value(p);
    o.urgency[t] = product_value(p);
    int dest = product_destination(p, 1 + static_cast<int>(rng_random(5)));
    if (dest == 0) dest = FIRSTDEST + static_cast<int>(rng_random(DESTSPAN));
    settle_destination(cx, cy, dest, o.dist[t]);
    o.dest[t] = dest;
  }
  return o;
}

// Moves filled offers to the front, in order.
void compact(offers& o) {
  for (int t = 1; t <= 3; t++) {
    if (o.prod[t] != 0) continue;
    for (int n = t + 1; n <= 4; n++) {
      if (o.prod[n] == 0) continue;
      o.prod[t] = o.prod[n];
      o.dest[t] = o.dest[n];
      o.dist[t] = o.dist[n];
      o.value[t] = o.value[n];
      o.urgency[t] = o.urgency[n];
      o.prod[n] = o.dest[n] = o.dist[n] = o.value[n] = o.urgency[n] = 0;
      break;
    }
  }
}

void prompt(int row, bool none) {
  SET_COLOR(14, 3);
  SGOTO_XY(5, row);
  SWRITE(none ? "No shipments today. Try another city." : "Select a Destination by number. >");
}

}  // namespace

void SCHEDULERR(int16_t /*endday*/, int /*railroad*/, int city, int winrow, int& winheight,
                TRAINREC& tr, int& destx, int& desty, bool newcity) {
  destx = desty = 0;
  TABLEREC c;
  if (!city_record(city, c)) return;
  offers o = load(tr);
  if (newcity) o = draw(c);

  int count = 0;
  for (int t = 1; t <= 4; t++) count += o.prod[t] != 0;
  winheight = count + 2;
  WINDOWCLEAR(winrow, winheight, 3);
  int row = winrow + 1;
  SGOTO_XY(5, row);
  SWRITE("Select Delivery");
  SGOTO_XY(31, row);
  SWRITE("Destination");
  SGOTO_XY(55, row);
  SWRITE("Revenue");
  SGOTO_XY(67, row);
  SWRITE("Due Date:");
  if (newcity) {
    compact(o);
    store(o, tr);
  }

  // the working values: revenue replaces the base value of an offer whose destination
  // is known; the due date of each offer
  int revenue[5] = {}, slot[5] = {};
  int16_t dueday[5] = {}, duetime[5] = {};
  int n = 0;
  for (int t = 1; t <= 4; t++) {
    if (o.prod[t] == 0) continue;
    slot[++n] = t;
    revenue[n] = o.value[t];
    shipment_due(train_day(tr), train_clock(tr), o.dist[t], o.urgency[t], dueday[n], duetime[n]);
    SGOTO_XY(5, ++row);
    TABLEREC p;
    const std::string name = product_record(o.prod[t], p) ? p.DATANAME.str() : "";
    SWRITE("[" + std::to_string(n) + "] " + name);
    TABLEREC d;
    if (!city_record(o.dest[t], d)) continue;
    revenue[n] = shipment_revenue(o.dist[t], o.value[t]);
    std::string dname = d.DATANAME.str();
    if (dname.size() > 19) dname.resize(19);
    SGOTO_XY(31, row);
    SWRITE(dname);
    SGOTO_XY(51, row);
    SWRITE("$");
    SHOW100K(static_cast<int16_t>(revenue[n]));
    SGOTO_XY(66, row);
    SHOWTIME(dueday[n], duetime[n]);
  }

  ++row;
  prompt(row, count == 0);
  int pick = 0;
  for (;;) {
    const char k = READCHAR();
    if (k == '0' || k == 13 || k == 'E' || k == 27) break;
    if (k >= '1' && k <= '4' && k - '0' <= count) {
      pick = k - '0';
      break;
    }
    prompt(row, count == 0);
  }
  if (pick == 0) return;
  const int t = slot[pick];  // the same slot in a compacted list
  train_destination(tr) = static_cast<uint8_t>(o.dest[t]);
  train_product(tr) = static_cast<uint8_t>(o.prod[t]);
  train_distance(tr) = static_cast<uint8_t>(o.dist[t]);
  train_due_day(tr) = dueday[pick];
  train_due_time(tr) = duetime[pick];
  train_revenue(tr) = static_cast<int16_t>(revenue[pick]);
  train_bonus(tr) = static_cast<int16_t>(shipment_bonus(o.urgency[t]));
  TABLEREC d;
  if (city_record(o.dest[t], d)) {
    destx = city_map_column(d);
    desty = city_map_row(d);
  }
}
