/*
 * Computes the numbers behind train moves, deliveries, switching and delays from small rule tables
 * and integer arithmetic. Revenue and payment share the half-to-even rounding helpers, and the fee
 * text takes its rated and default amounts from the fee function. Nothing is kept between calls:
 * clocks and counters belong to the caller and are changed through references, and only the delay
 * draw uses the random generator.
 */
#include "game/train_rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/rng.h"

const train_move* train_move_of(char key) {
  for (const train_move& m : TRAIN_MOVES) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

int move_time_cost(char key, int speed) {
  const train_move* m = train_move_of(key);
  if (m == nullptr || speed <= 0) return 0;
  // Integer division drops the fraction: 4500 at speed 70 costs 64.
  return m->base_time / speed;
}

void advance_clock(int16_t& day, int16_t& time, int cost) {
  int t = time + cost;
  // one move costs less than a day; a longer cost (never made here) still counts its days
  while (t > 2399) {
    // A time of 2390 plus a cost of 64 gives 2454, which becomes 54 on the next day.
    t -= 2400;
    day = static_cast<int16_t>(day + 1);
  }
  time = static_cast<int16_t>(t);
}

bool use_fees_due(int16_t& counter, int weight) {
  counter = static_cast<int16_t>(counter + weight);
  if (counter <= 12) return false;
  // The excess is dropped, not carried over: 12 plus a weight of 2 makes 14, and the count
  // restarts at 0.
  counter = 0;
  return true;
}

// ---- deliveries

namespace {

struct payment_rule {
  int32_t before;  // applies while now < due + before
  int percent;     // of the revenue, rounded; the bonus is added at 100 + bonus
  bool bonus;
  const char* verdict;
};
// Rows must stay in ascending order of before, because the first match wins. With due 5000, a
// bonus is paid below 2600, full revenue below 5026 and 85 percent below 7400; from there on
// VERY_LATE applies.
constexpr payment_rule PAYMENTS[] = {
    {-2400, 100, true, "  Bonus Awarded   "},
    {26, 100, false, "     On Time      "},
    {2400, 85, false, "  Late Delivery   "},
};
constexpr payment_rule VERY_LATE = {0, 50, false, "Very Late Delivery"};

}  // namespace

int round_half_even(long long n, long long d) {
  long long q = n / d, r = n % d;
  if (r < 0) {  // floor division
    q -= 1;
    r += d;
  }
  // For -5 / 2 the floor step gives q = -3 and r = 1; that is an exact half with q odd, so the
  // result is -2.
  if (2 * r > d || (2 * r == d && (q % 2) != 0)) q += 1;
  return static_cast<int>(q);
}

long long round_half_even(long double x) {
  long double fl = std::floor(x);
  const long double frac = x - fl;
  if (frac > 0.5L || (frac == 0.5L && std::fmod(fl, 2.0L) != 0)) fl += 1;
  return static_cast<long long>(fl);
}

double as_real48(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  int e = 0;
  const double m = std::frexp(x, &e);  // 0.5 <= |m| < 1
  // Moves the 40 mantissa bits to be kept in front of the binary point, so that rounding to an
  // integer rounds the mantissa; the exponent is put back below.
  const double scaled = std::ldexp(m, 40);
  return std::ldexp(static_cast<double>(round_half_even(static_cast<long double>(scaled))),
                    e - 40);
}

delivery_payment delivery_pay(int32_t now, int32_t due, int revenue, int bonus) {
  const payment_rule* rule = &VERY_LATE;
  for (const payment_rule& p : PAYMENTS) {
    if (now < due + p.before) {
      rule = &p;
      break;
    }
  }
  // The percentage is rounded before the bonus is added, so the bonus is paid in full. A revenue
  // of 15 at 50 percent is 7.5 and pays 8.
  int paid = round_half_even(static_cast<long long>(revenue) * rule->percent, 100);
  if (rule->bonus) paid += bonus;
  return {paid, rule->verdict};
}

int city_distance(int cx, int cy, int dx, int dy) {
  return 2 * std::abs(cy - dy) + std::abs(cx - dx);
}

int shipment_revenue(int distance, int value) {
  // The logarithm needs a positive distance, so only the value part is left here: value * 2 / 5
  // equals value / 2.5.
  if (distance <= 0) return round_half_even(static_cast<long long>(value) * 2, 5);
  const double power = as_real48(std::exp(1.0666 * std::log(static_cast<double>(distance))));
  const long double r = static_cast<long double>(power) / 3.75L +
                        static_cast<long double>(value) / 2.5L;
  return static_cast<int>(round_half_even(r));
}

void shipment_due(int16_t day, int16_t time, int distance, int urgency, int16_t& due_day,
                  int16_t& due_time) {
  const int32_t allowance = static_cast<int32_t>(distance) * 2500 / (urgency + 42);
  const int32_t t = time + allowance;
  due_day = static_cast<int16_t>(day + t / 2400);
  // Distance 30 and urgency 8 allow 75000 / 50 = 1500. From time 1010 that makes 2510: one day on,
  // 110 left over, cut to 100.
  due_time = static_cast<int16_t>(25 * ((t - 2400 * (t / 2400)) / 25));
}

int shipment_bonus(int urgency) { return urgency / 2; }

// ---- switching

namespace {

// One row of the fee table: the owner's relation to the player who switches.
enum owner_kind { OWN, RATED, DEFAULT_RATE, NOBODY };

struct fee_rule {
  owner_kind kind;
  int before, after;  // fee before and after the bank sold out (RATED: added to the rate)
};
constexpr fee_rule FEES[] = {
    {OWN, 1, 1},
    {RATED, 3, 7},
    {DEFAULT_RATE, 8, 12},
    {NOBODY, 4, 6},
};

owner_kind kind_of(int owner, int player, int rate) {
  if (owner == 0) return NOBODY;
  if (owner == player) return OWN;
  // A rate outside 1..9, including the unset 0, falls to the default row and is not added to the
  // fee.
  return (rate >= 1 && rate <= 9) ? RATED : DEFAULT_RATE;
}

}  // namespace

int switching_fee(int owner, int player, int rate, bool soldout) {
  const owner_kind k = kind_of(owner, player, rate);
  for (const fee_rule& f : FEES) {
    if (f.kind != k) continue;
    const int fee = soldout ? f.after : f.before;
    // A rate of 5 gives 5 + 3 = 8 before the bank sold out and 5 + 7 = 12 after; the other kinds
    // take the table's fee as it stands.
    return k == RATED ? rate + fee : fee;
  }
  return 0;
}

std::string switching_fee_text(int owner, int player, int rate, bool soldout) {
  const owner_kind k = kind_of(owner, player, rate);
  if (k == OWN) return "  $      0";
  if (k == NOBODY) return soldout ? "  $600,000" : "  $400,000";
  const int fee = switching_fee(owner, player, rate, soldout);
  char buf[32];
  if (soldout) {
    std::snprintf(buf, sizeof buf, " $%2d00,000", fee);
  } else {
    std::snprintf(buf, sizeof buf, "  $%d00,000", fee);
  }
  return buf;
}

std::string use_fee_text(int owner, int player) {
  return (owner != 0 && owner != player) ? "$200,000" : "$100,000";
}

// ---- delays

namespace {

// DELAYS[moving - 1][met - 1]
constexpr delay_rule DELAYS[3][3] = {
    {{40, 50}, {40, 50}, {40, 50}},
    {{25, 25}, {34, 40}, {34, 40}},
    {{13, 13}, {25, 25}, {34, 25}},
};
// A Freight is held up whatever it meets; the faster trains only by a known type.
constexpr delay_rule FREIGHT_MEETS_OTHER = {40, 50};
constexpr delay_rule NO_DELAY = {0, 0};

}  // namespace

delay_rule delay_rule_of(int moving_type, int met_type) {
  if (moving_type < 1 || moving_type > 3) return NO_DELAY;
  if (met_type < 1 || met_type > 3) return moving_type == 1 ? FREIGHT_MEETS_OTHER : NO_DELAY;
  // Types count from 1 and the table from 0; the range checks above keep both indexes within 0..2.
  return DELAYS[moving_type - 1][met_type - 1];
}

int train_delay(int moving_type, int met_type) {
  const delay_rule d = delay_rule_of(moving_type, met_type);
  // Returns before the draw, so a meeting without a delay does not advance the random sequence.
  // Type 2 meeting type 3 has {34, 40} and yields 34..73.
  if (d.span == 0) return d.base;
  return d.base + static_cast<int>(rng_random(static_cast<uint32_t>(d.span)));
}

// Hundredths of an hour become whole minutes, rounded down: 73 gives 438 / 10 = 43.
int delay_minutes(int delay) { return delay * 6 / 10; }
