/*
 * Upper-cases the arguments and picks the root path, the switches and game numbers out of them.
 * upper_params must run first, since the other functions compare with capital letters. The switch
 * functions always set their flag, while GETFILEPATH and param_game_number leave their output
 * alone when they find nothing.
 */
#include "turn/command_line.h"

#include <cctype>

std::vector<std::string> upper_params(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back(s);
  }
  return out;
}

void GETFILEPATH(const std::vector<std::string>& params, std::string& path) {
  for (const std::string& p : params) {
    if (p.size() < 2 || p[0] != '/' || p[1] != 'Z') continue;
    std::string root = p.substr(2);
    if (root.empty()) root = DEFAULTROOT;
    if (root.back() != '\\' && root.back() != '/') root += '\\';
    path = root;
    return;
  }
}

static bool has_switch(const std::vector<std::string>& params, char letter) {
  for (const std::string& p : params)
    if (p.size() >= 2 && p[0] == '/' && p[1] == letter) return true;
  return false;
}

void GETALLOKPARM(const std::vector<std::string>& params, bool& flag) {
  flag = has_switch(params, 'A');
}

void GETNEWESTPARM(const std::vector<std::string>& params, bool& flag) {
  flag = has_switch(params, 'N');
}

// "12X" gives 12, as the third character is never read, and "+5" gives 5. "-5" is read as a number
// but fails the range test; a lone sign or "/A" fails earlier.
bool param_game_number(const std::string& param, int& game) {
  std::string two = param.substr(0, 2);
  size_t at = 0;
  bool negative = false;
  if (at < two.size() && (two[at] == '+' || two[at] == '-')) negative = two[at++] == '-';
  if (at == two.size()) return false;
  int n = 0;
  for (; at < two.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(two[at]))) return false;
    n = 10 * n + (two[at] - '0');
  }
  if (negative) n = -n;
  if (n < 1 || n > 99) return false;
  game = n;
  return true;
}
