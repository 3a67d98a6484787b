// VELTURN: the sysop's turn processor. Exit code 0, or non-zero on a failure (turn/turn.h).
#include "platform/stdfds.h"
#include "turn/database.h"
#include "turn/command_line.h"
#include "turn/turn.h"

int main(int argc, char** argv) {
  ensure_standard_fds();
  static velturn::turn_state ts;
  return velturn::velturn_main(ts, upper_params(argc, argv));
}
