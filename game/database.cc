// VELGAME's ABORT and a railroad's name.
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

STRING36 railroad_name(int r) {
  int fourth = 0, second = 0, first = 0;
  KEY4 abbr;
  STRING36 name;
  // a railroad the table does not name is "NONE"
  (void)FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('N', r), fourth, second, first, abbr,
                   name);
  return name;
}

}  // namespace velgame
