// The small databases the crash and power-cut sweeps run on, built with the turn tests'
// fixture routines; each returns its root (remove_root when done).
#pragma once

#include <string>

// Three games: two with players, railroads of every owner, trains behind and ahead of the
// turn and a completed sale; the third with one player and no railroad records yet.
std::string turn_fixture();
// Game 1 with five players: the next caller is its sixth, which opens game 2.
std::string enrol_fixture();
// Game 1: player 2 offers railroad 5 with player 1's bid on it, and has sold one before.
std::string accept_fixture();
