// VELTURN's use of the process's one pseudo-random generator.
#pragma once

void turn_seed_startup();         // clock, or VEL_SEED when set
void turn_seed_weather(int game);  // clock, or VEL_SEED + game when set
int turn_random(int k);           // a uniform integer in 0..k-1
double turn_random_real();        // a uniform real in [0, 1)
