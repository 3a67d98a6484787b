// VELGAME's ABORT and its forms of the record routines on the handles in GDB.
#include "game/database.h"

#include "platform/door.h"
#include "platform/lock.h"

namespace velgame {
// The visit ends through the door kit: the caller gets one line, the sysop the message
// (standard error and the local console), readable after the program ends.
void ABORT(const std::string& msg) {
  dv_end_all();
  door_fatal(msg);
}

void FINDRAILROAD(RAILROADREC& r, const TAKEYSTR& key, bool& found) {
  ::FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r, key, found);
}
bool UPDATERAILROAD(const RAILROADREC& r, const TAKEYSTR& key) {
  return ::UPDATERAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r, key);
}
void ADDRAILROAD(const RAILROADREC& r) { ::ADDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r); }
bool ADDUPRAILROAD(int g, int r, int ownercode, int amount) {
  return ::ADDUPRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, g, r, ownercode, amount);
}
void COUNTSOLD(int g, int& count) { ::COUNTSOLD(GDB.RAILROADFILE, GDB.RAILROADINDEX, g, count); }

STRING36 railroad_name(int r) {
  int fourth = 0, second = 0, first = 0;
  bool found = false;
  KEY4 abbr;
  STRING36 name;
  ::FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('N', r), fourth, second, first, found,
               abbr, name);
  return name;
}

}  // namespace velgame
