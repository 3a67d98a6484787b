// velsetup's command line:
//   velsetup [--data DIR] [--force] ROOT      install
//   velsetup --check ROOT                     check an installation
//   velsetup --preview [--plain] ROOT         show an installation's map
//   velsetup --map [--data DIR]               show the map the sources make
// ok is false (the usage line, exit 2) for an unknown option, a second root, more than one
// of --check, --preview and --map, a root with --map or none without it.
#pragma once

#include <string>
#include <vector>

struct setup_args {
  std::string data, root;
  bool force = false, check = false, preview = false, plain = false, map = false;
  bool ok = false;
};

// data starts as default_data ("": the program looks for the sources itself).
setup_args velsetup_parse_args(const std::vector<std::string>& args, const std::string& default_data);
