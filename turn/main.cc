// VELTURN: the sysop's turn processor. Every path ends with exit code 0.
#include "turn/command_line.h"
#include "turn/turn.h"

int main(int argc, char** argv) {
  static velturn::turn_state ts;
  velturn::velturn_main(ts, upper_params(argc, argv));
  return 0;
}
