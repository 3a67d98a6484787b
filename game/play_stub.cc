// Stand-ins for game selection, enrolment and the command loop, so that VELGAME runs from
// start-up to the return to the BBS. The issue that builds game selection and enrolment
// and the command loop replaces this file (delete it when their own files land).
#include "game/play.h"

#include "platform/door.h"

void LOADPARM(DATAFILE&, INDEXFILE&, std::string& PLAYER, std::string& COMPANYNAME,
              DAT6BBB& RATEX, uint8_t& SELECTGAME, uint8_t& PLAYERNO, uint8_t& WINNER,
              int16_t&, int16_t&, char& NEWX, bool& SOLDOUT) {
  RATEX = DAT6BBB{};
  SELECTGAME = 1;
  PLAYERNO = 0;
  NEWX = 'Y';
  PLAYER = DK.USER_FIRST_NAME + " " + DK.USER_LAST_NAME;
  if (PLAYER.size() > 30) PLAYER.resize(30);
  WINNER = 0;
  COMPANYNAME = "none         ";
  SOLDOUT = false;
}

void ADDPROCESS(DATAFILE&, INDEXFILE&, uint8_t&, uint8_t&, const std::string&, std::string&,
                char&, int16_t, int16_t) {}

void GAMECONTROL(STRARRAY&, uint8_t, uint8_t, uint8_t, int16_t, int16_t, std::string&, DAT6BBB&,
                 bool&) {}
