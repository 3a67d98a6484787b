// VELUTIL: the sysop's maintenance utility.
#include <string>
#include <vector>

#include "platform/stdfds.h"
#include "util/velutil.h"

int main(int argc, char** argv) {
  ensure_standard_fds();
  return velutil_main(std::vector<std::string>(argv + 1, argv + argc));
}
