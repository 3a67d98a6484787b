// The train screen's rules without screen or files: the move rule over the glyph
// openings, payments at their boundaries, revenues and due dates, switching fees and
// their column texts, delays by type pair, move times and the use-fee counter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gamedb/rules.h"
#include "game/train_rules.h"
#include "platform/rng.h"

namespace {

// ---- the move rule

// The openings table as the players' manual gives it: glyphs and their open sides.
struct openings_row {
  std::vector<int> glyphs;
  const char* sides;  // of "NESW"
};
const openings_row OPENINGS[] = {
    {{179, 186}, "NS"},           {{180, 181, 182, 185}, "NSW"}, {{183, 184, 187, 191}, "SW"},
    {{188, 189, 190, 217}, "NW"}, {{192, 200, 211, 212}, "NE"},  {{193, 202, 207, 208}, "NEW"},
    {{194, 203, 209, 210}, "ESW"}, {{195, 198, 199, 204}, "NES"}, {{196, 205}, "EW"},
    {{197, 206, 215, 216}, "NESW"}, {{201, 213, 214, 218}, "ES"}, {{4}, "NESW"},
};

struct direction {
  char key;
  char leaves;  // the side of the cell the move leaves by
  char enters;  // the side of the target cell it enters by
};
const direction DIRECTIONS[] = {{'8', 'N', 'S'}, {'2', 'S', 'N'}, {'4', 'W', 'E'}, {'6', 'E', 'W'}};

bool validate(char key, int from, int to) {
  bool ok = true;
  VALIDATEMOVE(key, static_cast<uint8_t>(from), static_cast<uint8_t>(to), ok);
  return ok;
}

TEST(MoveRule, EveryGlyphOfTheOpeningsTableLeadsExactlyWhereItsLinesLeave) {
  for (const openings_row& row : OPENINGS) {
    for (int g : row.glyphs) {
      for (const direction& d : DIRECTIONS) {
        const bool leaves = std::string(row.sides).find(d.leaves) != std::string::npos;
        const bool enters = std::string(row.sides).find(d.enters) != std::string::npos;
        // against the junction glyph, open on all sides, only g's own side decides
        EXPECT_EQ(validate(d.key, g, 4), leaves) << "from " << g << " key " << d.key;
        EXPECT_EQ(validate(d.key, 4, g), enters) << "into " << g << " key " << d.key;
      }
    }
  }
}

TEST(MoveRule, GlyphsOutsideTheTableAndOtherKeysLeadNowhere) {
  for (int g : {0, 1, 2, 3, 5, 32, 65, 178, 219, 220, 223, 255}) {
    for (const direction& d : DIRECTIONS) {
      EXPECT_FALSE(validate(d.key, g, 4)) << g;
      EXPECT_FALSE(validate(d.key, 4, g)) << g;
    }
  }
  struct {
    char key;
    int from, to;
    bool ok;
  } cases[] = {
      {'6', 196, 196, true},  {'6', 196, 179, false}, {'4', 4, 196, true},
      {'4', 4, 191, false},   {'8', 179, 217, false}, {'2', 191, 179, true},
      {'S', 196, 196, false}, {'5', 4, 4, false},     {'~', 4, 4, false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.key, c.from, c.to), c.ok) << c.key << c.from;
}

// ---- payments

TEST(Payment, VerdictsAtTheirBoundaries) {
  const int32_t due = 10 * 2400 + 1200;  // day 10 at 12:00
  struct {
    int32_t now;
    int revenue, bonus, paid;
    const char* verdict;
  } cases[] = {
      {due - 2401, 10, 5, 15, "  Bonus Awarded   "},  // day 9 at 11:99
      {due - 2400, 10, 5, 10, "     On Time      "},
      {due + 25, 10, 5, 10, "     On Time      "},    // 15 minutes late is on time
      {due + 26, 10, 5, 8, "  Late Delivery   "},     // 8.5 goes to the even 8
      {due + 2399, 11, 5, 9, "  Late Delivery   "},   // 9.35
      {due + 2400, 7, 5, 4, "Very Late Delivery"},    // 3.5 goes to the even 4
      {due + 99999, 9, 5, 4, "Very Late Delivery"},   // 4.5 goes to 4
  };
  for (const auto& c : cases) {
    const delivery_payment p = delivery_pay(c.now, due, c.revenue, c.bonus);
    EXPECT_EQ(p.paid, c.paid) << c.now - due;
    EXPECT_STREQ(p.verdict, c.verdict) << c.now - due;
  }
  // due on day 200 at time 0, settled on day 199 at 23:54: on time
  EXPECT_STREQ(delivery_pay(199 * 2400 + 2390, 200 * 2400, 10, 3).verdict, "     On Time      ");
}

// ---- shipments

TEST(Shipment, TheWorkedExampleAndOtherRevenuesAndDueDates) {
  // a train at day 12, 18:30 (1830), urgency 8, value 9, distance 40
  int16_t day = 0, time = 0;
  shipment_due(12, 1830, 40, 8, day, time);
  EXPECT_EQ(day, 13);
  EXPECT_EQ(time, 1425);
  EXPECT_EQ(shipment_revenue(40, 9), 17);
  EXPECT_EQ(shipment_bonus(8), 4);

  struct {
    int distance, value, revenue;
  } revenues[] = {{20, 3, 8}, {57, 12, 25}, {100, 5, 38}, {179, 15, 73}};
  for (const auto& r : revenues) EXPECT_EQ(shipment_revenue(r.distance, r.value), r.revenue);

  struct {
    int16_t day, time;
    int distance, urgency;
    int16_t due_day, due_time;
  } dues[] = {
      {5, 0, 20, 8, 5, 1000},      // 1000: the same day
      {5, 2000, 20, 8, 6, 600},    // crosses midnight
      {5, 2000, 179, 0, 10, 650},  // 10654 hundredths: more than four days
      {5, 13, 21, 8, 5, 1050},     // 1063: down to the quarter hour
  };
  for (const auto& d : dues) {
    shipment_due(d.day, d.time, d.distance, d.urgency, day, time);
    EXPECT_EQ(day, d.due_day) << d.distance << " from " << d.time;
    EXPECT_EQ(time, d.due_time) << d.distance << " from " << d.time;
  }
}

TEST(Shipment, TheSixByteRealKeepsFortyBitsHalvesToEven) {
  const double ulp = std::ldexp(1.0, -39);  // one unit of 40 bits at 1.0
  EXPECT_EQ(as_real48(1.0 + ulp / 4), 1.0);
  EXPECT_EQ(as_real48(1.0 + ulp / 2), 1.0) << "a half goes to the even neighbour";
  EXPECT_EQ(as_real48(1.0 + 3 * ulp / 2), 1.0 + 2 * ulp);
  EXPECT_EQ(as_real48(1.0 + ulp), 1.0 + ulp);
  EXPECT_EQ(as_real48(24.0 + 24 * ulp / 4), 24.0);
  EXPECT_EQ(round_half_even(5, 2), 2);
  EXPECT_EQ(round_half_even(7, 2), 4);
  EXPECT_EQ(round_half_even(-5, 2), -2);
  EXPECT_EQ(city_distance(23, 16, 43, 16), 20);
  EXPECT_EQ(city_distance(10, 5, 4, 9), 14);
}

// ---- switching fees

TEST(SwitchingFee, OwnRatedUnratedAndUnownedBeforeAndAfterSellout) {
  const int me = 2;
  struct {
    const char* what;
    int owner, rate;
    int before, after;
    const char* text_before;
    const char* text_after;
    const char* use;
  } cases[] = {
      {"own", me, 7, 1, 1, "  $      0", "  $      0", "$100,000"},
      {"rate 1", 5, 1, 4, 8, "  $400,000", " $ 800,000", "$200,000"},
      {"rate 5", 5, 5, 8, 12, "  $800,000", " $1200,000", "$200,000"},
      {"rate 7", 3, 7, 10, 14, "  $1000,000", " $1400,000", "$200,000"},
      {"rate 9", 1, 9, 12, 16, "  $1200,000", " $1600,000", "$200,000"},
      {"unrated", 6, 0, 8, 12, "  $800,000", " $1200,000", "$200,000"},
      {"unowned", 0, 0, 4, 6, "  $400,000", "  $600,000", "$100,000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(switching_fee(c.owner, me, c.rate, false), c.before) << c.what;
    EXPECT_EQ(switching_fee(c.owner, me, c.rate, true), c.after) << c.what;
    EXPECT_EQ(switching_fee_text(c.owner, me, c.rate, false), c.text_before) << c.what;
    EXPECT_EQ(switching_fee_text(c.owner, me, c.rate, true), c.text_after) << c.what;
    EXPECT_EQ(use_fee_text(c.owner, me), c.use) << c.what;
  }
}

// ---- delays

TEST(Delay, EachTypePairStaysWithinItsRangeAndReachesBothEnds) {
  struct {
    int moving, met, low, high;
  } cases[] = {
      {1, 1, 40, 89}, {1, 2, 40, 89}, {1, 3, 40, 89}, {1, 0, 40, 89}, {1, 7, 40, 89},
      {2, 1, 25, 49}, {2, 2, 34, 73}, {2, 3, 34, 73}, {3, 1, 13, 25}, {3, 2, 25, 49},
      {3, 3, 34, 58},
  };
  rng_seed(14);
  for (const auto& c : cases) {
    int lo = 1000, hi = -1;
    for (int i = 0; i < 3000; i++) {
      const int d = train_delay(c.moving, c.met);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_EQ(lo, c.low) << c.moving << " meets " << c.met;
    EXPECT_EQ(hi, c.high) << c.moving << " meets " << c.met;
  }
  // the faster trains are not held up by a train of unknown type, and draw nothing
  for (int moving : {2, 3}) {
    rng_seed(3);
    EXPECT_EQ(train_delay(moving, 0), 0);
    const uint32_t next = rng_random(1000);
    rng_seed(3);
    EXPECT_EQ(next, rng_random(1000)) << "no draw was made";
  }
  // a Super Express meeting a Freight: 13..25 hundredths, shown as 7..15 minutes
  EXPECT_EQ(delay_minutes(13), 7);
  EXPECT_EQ(delay_minutes(25), 15);
  EXPECT_EQ(delay_minutes(50), 30);
}

// ---- time and the use-fee counter

TEST(MoveTime, CostsByDirectionAndSpeedAndTheClockCrossesMidnight) {
  EXPECT_EQ(move_time_cost('6', 45), 55);
  EXPECT_EQ(move_time_cost('4', 45), 55);
  EXPECT_EQ(move_time_cost('8', 45), 100);
  EXPECT_EQ(move_time_cost('2', 60), 75);
  EXPECT_EQ(move_time_cost('6', 60), 41);
  EXPECT_EQ(move_time_cost('6', 0), 0);
  EXPECT_EQ(move_time_cost('S', 45), 0);
  int16_t day = 4, time = 2380;
  advance_clock(day, time, 55);
  EXPECT_EQ(day, 5);
  EXPECT_EQ(time, 35);
  advance_clock(day, time, 2365);
  EXPECT_EQ(day, 6);
  EXPECT_EQ(time, 0);
}

TEST(UseFees, FallDueWhenTheCounterPassesTwelve) {
  struct {
    const char* what;
    int weight;   // of each move
    int moves;    // made from a counter of 0
    int due_at;   // the move at which the fees fall due (0: none)
  } cases[] = {
      {"twelve horizontal moves: 12", 1, 12, 0},
      {"the thirteenth: 13", 1, 13, 13},
      {"six vertical moves: 12", 2, 6, 0},
      {"seven vertical moves: 14", 2, 7, 7},
  };
  for (const auto& c : cases) {
    int16_t counter = 0;
    int due_at = 0;
    for (int i = 1; i <= c.moves; i++) {
      if (use_fees_due(counter, c.weight)) due_at = i;
    }
    EXPECT_EQ(due_at, c.due_at) << c.what;
    EXPECT_EQ(counter, c.due_at ? 0 : c.moves * c.weight) << c.what;
  }
}

}  // namespace
