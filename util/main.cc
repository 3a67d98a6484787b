// VELUTIL: the sysop's maintenance utility.
#include <string>
#include <vector>

#include "util/velutil.h"

int main(int argc, char** argv) {
  return velutil_main(std::vector<std::string>(argv + 1, argv + argc));
}
