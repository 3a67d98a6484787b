/*
 * Defines the storage for GS, which the header only declares.
 */
#include "game/state.h"

game_state GS;
