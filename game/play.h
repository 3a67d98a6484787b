// The calls of VELGAME's main block into game selection, enrolment and the command loop.
// Their bodies: game/enrol.cc (LOADPARM, ADDPROCESS) and game/control.cc (GAMECONTROL).
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/map.h"
#include "gamedb/records.h"
#include "store/store.h"

// The caller picks a game; its players are listed; NEWX tells whether the caller is one
// of them ('N') or not ('Y'). All but the two handles are results.
void LOADPARM(DATAFILE& GAMEFILE, INDEXFILE& GAMEINDEX, std::string& PLAYER,
              std::string& COMPANYNAME, DAT6BBB& RATEX, uint8_t& SELECTGAME, uint8_t& PLAYERNO,
              uint8_t& WINNER, int16_t& TURNNO, int16_t& BEGINNO, char& NEWX, bool& SOLDOUT);

// The offer to join the newest game; on enrolment SELECTGAME, PLAYERNO, COMPANYNAME change
// and NEWX becomes 'N'.
void ADDPROCESS(DATAFILE& GAMEFILE, INDEXFILE& GAMEINDEX, uint8_t& SELECTGAME,
                uint8_t& PLAYERNO, const std::string& PLAYER, std::string& COMPANYNAME,
                char& NEWX, int16_t TURNNO, int16_t BEGINNO);

// The game's command loop; returns when the caller ends the visit.
void GAMECONTROL(STRARRAY& TRKMAP, uint8_t SELECTGAME, uint8_t PLAYERNO, uint8_t TRAINNO,
                 int16_t TURNNO, int16_t BEGINNO, std::string& COMPANYNAME, DAT6BBB& RATEX,
                 bool& SOLDOUT);
