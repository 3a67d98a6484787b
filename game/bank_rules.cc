// The bank's rules that need no screen: prices, scrap values, the spending limit, the
// offer list.
#include "game/bank.h"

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
