// The pieces of the train screen (MOVERR, game/control.h): delivery scheduling, the
// switching screen, the switch-rate choice, the delay check and the train help. Each
// opens its pop-up window at a row handed in and returns the height it used, so that the
// caller can restore the map under it (UNWINDOW).
#pragma once

#include <cstdint>
#include <string>

#include "game/mapview.h"
#include "gamedb/records.h"

// The shipments offered at city (up to four, drawn the first time the train schedules
// there: newcity) and the player's pick, stored in tr as the delivery in progress; the
// destination's map cell comes back for the map's marker (0, 0 when nothing is picked).
// The end day and the railroad are handed over by the train screen and not used. A city
// without a city record shows nothing.
void SCHEDULERR(int16_t endday, int railroad, int city, int winrow, int& winheight,
                TRAINREC& tr, int& destx, int& desty, bool newcity);

// The switching screen over the candidates (up to four railroads, 0 = empty, with their
// glyphs in the probe cell). newrr is the railroad picked (0: none, ok set false), fee its
// switching fee, newglyph its glyph; owners[i] the owner shown (0 none); abbrx the
// abbreviations listed. The train's own railroad is handed in but not used.
void SWITCHRR(int trainrr, int& newrr, int winrow, int winheight, int game, int player,
              const int candidates[4], int owners[4], const DAT6BBB& ratex,
              const uint8_t glyphs[4], uint8_t& newglyph, int& fee, std::string abbrx[4],
              bool& ok, bool soldout);

// The switch-rate choice: a digit sets rec.RATE; the caller writes the record back.
void SETRATES(int winrow, int winheight, GAMEREC& rec);

// The delay check of a move onto (column, row): the first other train of the layout on
// the moving train's railroad in that cell holds it up once per visit (its entry is
// consumed). A delay replaces cost, puts (column, row) back to the train's cell, shows
// the delay window (height 2) and sets delayed.
void TRAINDELAY(int& column, int& row, int winrow, int& winheight, int player, int trainno,
                LAYOUTARR& layout, const TRAINREC& tr, int& cost, bool& delayed);

// The train help (help2.txt) in pages of 15 lines, at most five pages; "S" or Escape at a
// page's prompt ends it.
void TRAINHELP(int winrow, int winheight);
