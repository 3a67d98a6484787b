// The process's one pseudo-random generator.
//
// std::mt19937 (the same sequence on every standard library). Seeded from the clock, or
// from the environment variable VEL_SEED (an integer) when it is set, so tests and replays
// see the same draws. Draws happen in the order each routine states.
//   rng_random(k): a uniform integer in 0..k-1. Takes 32-bit outputs x, draws again while
//                  x >= 2^32 - (2^32 mod k), and returns x mod k.
//   rng_real():    a real in [0, 1): x / 2^32.
#pragma once

#include <cstdint>
#include <string>

// Seeds from VEL_SEED, or from the clock when VEL_SEED is unset or not an integer.
void rng_randomize();
// The re-seed of each weather run: VEL_SEED + game when VEL_SEED is set, else the clock.
void rng_reseed_weather(int game);
// Seeds with a given value (tests).
void rng_seed(uint32_t seed);

// Uniform integer in 0..k-1 (0 when k is 0). Seeds with rng_randomize() if no seed was set.
uint32_t rng_random(uint32_t k);
// Uniform real in [0, 1).
double rng_real();

// VEL_SEED as a number; false when it is unset or not an integer.
bool rng_env_seed(long long& seed);
// What is wrong with VEL_SEED ("" when it is unset, empty or an integer). Every program
// refuses to start with this line rather than draw from the clock a replay did not ask for.
std::string rng_env_problem();
