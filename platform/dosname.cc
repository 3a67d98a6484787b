#include "platform/dosname.h"

#include <string>

#include "store/sysio.h"

namespace {

bool same_ignoring_case(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != 0; i++) {
    if (i >= b.size()) return false;
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return i == b.size();
}

// Looks comp up in directory dir ("" = the current directory). Sets found to the one
// spelling on disk; returns false when there are two.
bool lookup_component(const std::string& dir, const std::string& comp, std::string& found,
                      std::string& other) {
  found.clear();
  // Not a readable directory: no names, and the spelling given is kept.
  sys_dir d(dir.empty() ? "." : dir.c_str());
  while (const char* name = d.next()) {
    if (!same_ignoring_case(name, comp)) continue;
    if (!found.empty()) {
      other = name;
      return false;
    }
    found = name;
  }
  return true;
}

}  // namespace

bool dos_resolve(const std::string& dosname, std::string& host, std::string& error) {
  error.clear();
  host.clear();
  bool absolute = !dosname.empty() && (dosname[0] == '/' || dosname[0] == '\\');
  bool trailing = !dosname.empty() && (dosname.back() == '/' || dosname.back() == '\\');
  std::string dir = absolute ? "/" : "";  // the host path built so far
  bool exists = true;                     // every component so far exists on disk
  size_t i = 0;
  while (i < dosname.size()) {
    size_t j = i;
    while (j < dosname.size() && dosname[j] != '/' && dosname[j] != '\\') j++;
    std::string comp = dosname.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    std::string spelled = comp;
    if (exists && comp != "." && comp != "..") {
      std::string found, other;
      if (!lookup_component(dir, comp, found, other)) {
        error = "exists in two spellings: " + dir + found + " and " + dir + other;
        return false;
      }
      if (found.empty()) {
        exists = false;
      } else {
        spelled = found;
      }
    }
    dir += spelled;
    dir += '/';
  }
  // dir ends in a separator after every component; keep it only where the name had one.
  if (!dir.empty() && !trailing && dir != "/") dir.pop_back();
  host = dir;
  return true;
}
