// VELGAME's ABORT.
#include "game/database.h"

#include "platform/door.h"
#include "platform/lock.h"

namespace velgame {
// The visit ends through the door kit: the caller gets one line, the sysop the message
// (standard error and the local console), readable after the program ends.
void ABORT(const std::string& msg) {
  // Critical regions are ended first, because door_fatal ends the visit and no code here would
  // release them afterwards.
  dv_end_all();
  door_fatal(msg);
}

}  // namespace velgame
