// The train screen's rules that need no screen and no file: what a move costs, what a
// delivery pays, what a shipment earns and when it is due, what a switch costs and how
// the switching screen writes it, how long one train holds up another, and when the use
// fees fall due. The screens (game/moverr.cc, game/schedule.cc, game/switch.cc,
// game/delay.cc) take every number from here.
//
// Units: money in units of $100,000; time in hundredths of an hour, a day being 2400.
#pragma once

#include <cstdint>
#include <string>

// ---- moves

// One direction key of the train screen: the cell it leads to, its weight on the
// track-use counter and its base time (divided by the speed).
struct train_move {
  char key;
  int dx, dy;
  int weight;
  int base_time;
};
inline constexpr train_move TRAIN_MOVES[] = {
    {'8', 0, -1, 2, 4500},
    {'2', 0, 1, 2, 4500},
    {'4', -1, 0, 1, 2500},
    {'6', 1, 0, 1, 2500},
};
// The row of a direction key, nullptr for any other key.
const train_move* train_move_of(char key);

// The time a move costs at speed (Trunc(base / speed)); 0 for a speed of 0 or less and
// for a key that is no move.
int move_time_cost(char key, int speed);

// Adds cost to a train's clock (time of day 0..2399, day): past 2399 the day goes on.
void advance_clock(int16_t& day, int16_t& time, int cost);

// The track-use counter after a move of the given weight. True when it passed 12: the
// use fees fall due and the counter starts again at 0.
bool use_fees_due(int16_t& counter, int weight);

// ---- deliveries

// What a delivery pays on arrival and the verdict row 21 shows (18 characters), from the
// arrival and due times as day * 2400 + time.
struct delivery_payment {
  int paid;
  const char* verdict;
};
delivery_payment delivery_pay(int32_t now, int32_t due, int revenue, int bonus);

// n / d rounded to the nearest integer, an exact half to the even neighbour (d > 0).
int round_half_even(long long n, long long d);
// x rounded to the nearest integer, an exact half to the even neighbour.
long long round_half_even(long double x);
// x held as a 6-byte real: rounded to a 40-bit mantissa, ties to even.
double as_real48(double x);

// Distance between two cities: a row counts twice a column.
int city_distance(int cx, int cy, int dx, int dy);
// Revenue of a shipment: distance^1.0666 / 3.75 + value / 2.5, rounded (halves to even);
// the power is exp(1.0666 ln distance) held as a 6-byte real.
int shipment_revenue(int distance, int value);
// Due day and time of a shipment offered to a train at day / time: a travel allowance of
// Trunc(distance * 2500 / (urgency + 42)), the time rounded down to a quarter hour.
void shipment_due(int16_t day, int16_t time, int distance, int urgency, int16_t& due_day,
                  int16_t& due_time);
// The bonus for arriving more than a day early: Trunc(urgency / 2).
int shipment_bonus(int urgency);

// ---- switching

// The switching fee for moving onto a railroad owned by owner (0: nobody) for player,
// where rate is the owner's switch rate (0: the default).
int switching_fee(int owner, int player, int rate, bool soldout);
// The switching screen's "Switching Fee" column for the same railroad.
std::string switching_fee_text(int owner, int player, int rate, bool soldout);
// The "Use Fees" column: "$200,000" on another player's railroad, else "$100,000".
std::string use_fee_text(int owner, int player);

// ---- delays

// The hold-up of a moving train of one type by a train of another on its railroad's
// cell: base + a draw in 0..span-1. span 0: no delay, nothing drawn.
struct delay_rule {
  int base;
  int span;
};
delay_rule delay_rule_of(int moving_type, int met_type);
// The delay of one meeting, drawing its random part.
int train_delay(int moving_type, int met_type);
// A delay in minutes as the delay window shows it: (delay * 6) div 10.
int delay_minutes(int delay);
