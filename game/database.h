// VELGAME's database procedures: the open and close procedure of each set it uses, its
// ABORT (the database layer's abort hook while VELGAME runs) and its forms of the record
// routines on the handles in GDB. The sets and their procedures: gamedb/gamedb.h.
#pragma once

#include <string>

#include "gamedb/gamedb.h"

namespace velgame {
// Ends any critical region and halts with exit code 0; the message goes to standard error
// (never to the caller's screen).
[[noreturn]] void ABORT(const std::string& msg);

void OPENDATABASE();   // Game   (GDB.GAMEFILE, GDB.GAMEINDEX)
void CLEANUP();
void OPENDATABASE1();  // Track  (GDB.TRACKFILE, TRACKXYINDEX, TRACKRR1INDEX, TRACKRR2INDEX)
void CLEANUP1();
void OPENDATABASE2();  // RailRoad (GDB.RAILROADFILE, GDB.RAILROADINDEX)
void CLEANUP2();
void OPENDATABASE3();  // Table  (GDB.TABLEFILE, GDB.TABLEINDEX)
void CLEANUP3();
void OPENDATABASE4(DATAFILE& trainfile, INDEXFILE& trainindex);  // Train
void CLEANUP4(DATAFILE& trainfile, INDEXFILE& trainindex);
void OPENDATABASE5(DATAFILE& mailfile, INDEXFILE& mailindex);  // Mail
void CLEANUP5(DATAFILE& mailfile, INDEXFILE& mailindex);
void OPENDATABASE6(DATAFILE& marketfile, INDEXFILE& marketindex);  // Market
void CLEANUP6(DATAFILE& marketfile, INDEXFILE& marketindex);

using ::FINDGAME;
using ::FINDRRNAME;
using ::FINDXTABLE;
using ::GETGAME0;
using ::GETMASTREC;
using ::INITGAME;
using ::INITGAMECONTROL;
using ::INITMARKET;
using ::LISTRR_1;
using ::LISTRR_2;
using ::RANDOMCITY;
using ::UPMASTREC;
using ::ADDTRAIN;
using ::DELETETRAIN;
using ::GETTRAIN;
using ::UPDATETRAIN;
using ::INITRAILROAD;
using ::FINDRAILROAD;
using ::UPDATERAILROAD;
using ::ADDRAILROAD;
using ::ADDUPRAILROAD;
using ::COUNTSOLD;
// The railroad routines on GDB.RAILROADFILE / GDB.RAILROADINDEX.
void FINDRAILROAD(RAILROADREC& r, const TAKEYSTR& key, bool& found);
void UPDATERAILROAD(const RAILROADREC& r, const TAKEYSTR& key, bool& done);
void ADDRAILROAD(const RAILROADREC& r);
void ADDUPRAILROAD(int g, int r, int ownercode, int amount, bool& ok);
void COUNTSOLD(int g, int& count);
// Railroad r's name from its table record on GDB.TABLEFILE ("NONE" when it has none).
STRING36 railroad_name(int r);
}  // namespace velgame
