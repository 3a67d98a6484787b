// The global state of one VELGAME visit: the root path, the caller and the game played.
// GS is the process's one instance; a test makes a fresh one with GS = game_state{}.
// The database file names and handles live in GDB (gamedb/gamedb.h).
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/map.h"
#include "gamedb/records.h"

struct game_state {
  std::string GAMEFILEPATH = "./";  // root path from /Z, upper-cased, ends in a separator
  std::string ANSFILENM;            // the intro screen: root + "vel/menu/train.ans"
  std::string FILEMAPNAME;          // the game's map: root + "VEL\Data\MAPnn.dat"
  bool NEWYES = false;              // a data file had to be created
  uint8_t SELECTGAME = 0;           // game played, 1-based
  uint8_t PLAYERNO = 0;             // the caller's slot in it, 1..6
  std::string PLAYER;               // the caller's name as the game knows it (30 at most)
  std::string COMPANYNAME;          // the caller's holding company (30 at most)
  int16_t TURNNO = 0, BEGINNO = 0;  // turn values of the game's control record
  int TURNS = -1;                   // its turn count when they were read (-1: unknown)
  uint8_t WINNER = 0;
  bool SOLDOUT = false;             // no railroad of the game left with the bank
  DAT6BBB RATEX;                    // switching rate of each of the six players
  char NEWX = 'Y';                  // 'Y': the caller does not play the game; 'N': plays
  std::string GAMENO;               // two-digit game number of the map file name
  uint8_t TRAINNO = 1;              // current train of the visit
  bool HOLDAFTERKEY = false;        // the train screen: each key's work is one region that
                                    // ends once its screen is sent (READCHAR)
  STRARRAY TRKMAP;                  // the game's map grid
};
extern game_state GS;
