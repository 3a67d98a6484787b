// The bank's rules that need no screen: prices, scrap values and the spending limit.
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
