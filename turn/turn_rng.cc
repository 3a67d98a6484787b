// Temporary generator until the platform's is in place.
#include "turn/turn_rng.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>

static std::mt19937 gen;

static bool env_seed(uint32_t& seed) {
  const char* s = std::getenv("VEL_SEED");
  if (s == nullptr || *s == 0) return false;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  // The whole string must be a decimal number: "12x" leaves end on the x and counts as no seed.
  // The cast keeps the low 32 bits, so -1 seeds 4294967295.
  if (*end != 0) return false;
  seed = static_cast<uint32_t>(v);
  return true;
}

static uint32_t clock_seed() {
  return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

void turn_seed_startup() {
  uint32_t seed;
  if (!env_seed(seed)) seed = clock_seed();
  gen.seed(seed);
}

void turn_seed_weather(int game) {
  uint32_t seed;
  if (env_seed(seed)) seed += static_cast<uint32_t>(game);
  else seed = clock_seed();
  gen.seed(seed);
}

int turn_random(int k) {
  if (k <= 1) return 0;
  uint64_t span = uint64_t(1) << 32;
  // Draws from limit up are repeated, since they would favour the small remainders. For k = 3
  // limit is 4294967295, so just that one value is redrawn.
  uint64_t limit = span - span % static_cast<uint64_t>(k);
  uint64_t x;
  do x = gen(); while (x >= limit);
  return static_cast<int>(x % static_cast<uint64_t>(k));
}

double turn_random_real() { return static_cast<double>(gen()) / 4294967296.0; }
