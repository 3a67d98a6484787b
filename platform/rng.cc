/*
 * Hands out random numbers from one shared generator, R: each seeding routine ends in rng_seed,
 * and both kinds of draw go through draw(), which seeds R first if nothing has.
 */
#include "platform/rng.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>

namespace {

struct rng_state {
  std::mt19937 gen;
  bool seeded = false;
};
rng_state R;

uint32_t clock_seed() {
  auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  uint64_t v = static_cast<uint64_t>(ns);
  return static_cast<uint32_t>(v ^ (v >> 32));
}

uint32_t draw() {
  if (!R.seeded) rng_randomize();
  return static_cast<uint32_t>(R.gen());
}

}  // namespace

bool rng_env_seed(long long& seed) {
  const char* s = std::getenv("VEL_SEED");
  if (s == nullptr || *s == 0) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  // Overflow shows in errno and trailing text in end, so "12x" is refused; seed is then left
  // unchanged.
  if (errno != 0 || end == s || *end != 0) return false;
  seed = v;
  return true;
}

std::string rng_env_problem() {
  const char* s = std::getenv("VEL_SEED");
  long long v;
  if (s == nullptr || *s == 0 || rng_env_seed(v)) return "";
  return "VEL_SEED is \"" + std::string(s) + "\", which is not a whole number; give one, or unset it";
}

void rng_seed(uint32_t seed) {
  R.gen.seed(seed);
  R.seeded = true;
}

void rng_randomize() {
  long long s;
  rng_seed(rng_env_seed(s) ? static_cast<uint32_t>(s) : clock_seed());
}

void rng_reseed_weather(int game) {
  long long s;
  // The unsigned sum wraps instead of overflowing: seed -1 with game 3 gives 2.
  rng_seed(rng_env_seed(s) ? static_cast<uint32_t>(static_cast<unsigned long long>(s) + game)
                           : clock_seed());
}

uint32_t rng_random(uint32_t k) {
  if (k == 0) return 0;
  // For k = 10 the limit is 4294967290; keeping the six outputs from there up would make
  // remainders 0..5 slightly likelier. When k divides 2^32 the limit is 2^32 itself, which needs
  // 64 bits.
  const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % k);
  uint32_t x;
  do {
    x = draw();
  } while (x >= limit);
  return x % k;
}

double rng_real() { return draw() / 4294967296.0; }
