// VELUTIL's command line (util/velutil.h), apart from the menu so that a fuzz target
// can take it alone.
#include "util/velutil.h"

velutil_options velutil_parse_args(const std::vector<std::string>& args) {
  velutil_options o;
  o.GAMEFILEPATH = "./";
  bool path_found = false;
  for (const std::string& arg : args) {
    std::string a = arg;
    for (char& c : a)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (a == "--CHECK") o.check = true;
    if (a == "--REBUILD" || a == "--REPAIR") o.rebuild = true;
    if (path_found || a.size() < 2 || a[0] != '/' || a[1] != 'Z') continue;
    path_found = true;
    std::string p = a.substr(2);
    if (p.empty()) continue;  // a bare /Z: the current directory
    if (p.back() != '\\' && p.back() != '/') p += '\\';
    o.GAMEFILEPATH = p;
  }
  return o;
}
