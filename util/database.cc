// VELUTIL's ABORT and its forms of the record routines on the handles in GDB.
#include "util/database.h"

#include <cstdio>
#include <cstdlib>

#include "platform/lock.h"

namespace velutil {
void ABORT(const std::string& msg) {
  std::printf("\x1b[24;1H\x1b[K%s terminating execution", msg.c_str());
  std::fflush(stdout);
  dv_end_all();
  std::exit(0);
}

}  // namespace velutil
