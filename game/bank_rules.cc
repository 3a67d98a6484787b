// The bank's rules that need no screen: prices, scrap values, the spending limit, the
// offer list, speeds and engine names.
#include <cmath>

#include "game/bank.h"
#include "platform/rng.h"

const train_type* train_type_of(int type) {
  for (const train_type& t : TRAIN_TYPES) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

int scrap_value(int type, int w) {
  const train_type* t = train_type_of(type);
  if (t == nullptr || w + t->scrap_k <= 0) return 0;
  return t->scrap_k * t->scrap_base / (w + t->scrap_k);
}

int spending_limit(int bank) { return bank * 9 / 10; }

void compact_offer_list(DAT6BBB& offers, int n) {
  if (n < 1 || n > 6) return;
  for (int i = n; i < 6; i++) offers[i] = offers[i + 1];
  offers[6] = 0;
}

int offer_count(const DAT6BBB& offers) {
  int n = 0;
  for (int i = 1; i <= 6; i++) {
    if (offers[i] != 0) n++;
  }
  return n;
}

namespace {
// speed := base - R1 + R2, R1 and R2 drawn in that order from 0..span-1.
int16_t draw_speed(int base, uint32_t span) {
  int r1 = static_cast<int>(rng_random(span));
  int r2 = static_cast<int>(rng_random(span));
  return static_cast<int16_t>(base - r1 + r2);
}
}  // namespace

void TRAINSPEED(int type, int weather, int terrain, int16_t& speed) {
  if (terrain == 1 || terrain == 2) {
    speed = draw_speed(type * 13 + 32, 6);
  } else if (terrain == 3) {
    speed = draw_speed(type * 9 + 32, 5);
  } else if (terrain == 9) {
    speed = draw_speed(type * 5 + 32, 5);
  }
  if (weather > 0) speed = static_cast<int16_t>(std::trunc(speed * 0.75));
}

void SHOWENGINE(int type, int player, std::string& name) {
  static const char* const SUPER[] = {"Super Chief", "Cannon Ball", "Lightning",
                                      "Zephyr",      "Silver Streak", "Comet"};
  if (type == 2) {
    name = "Express";
  } else if (type == 3 && player >= 1 && player <= 6) {
    name = SUPER[player - 1];
  } else {
    name = "Freight";
  }
}
