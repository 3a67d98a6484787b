// Fuzz target: every program's command line. The input is the arguments, separated by NUL
// bytes. VELGAME's door kit options and its own scan for "/Z", VELTURN's root, "/A" and
// game numbers, VELUTIL's root and script modes, velsetup's options: none may crash or
// read past an argument; each root path comes out upper-cased and ending in a separator;
// and without kit options all three programs find the same root in the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/startup.h"
#include "platform/door.h"
#include "platform/door_state.h"
#include "tools/setup_args.h"
#include "turn/command_line.h"
#include "util/velutil.h"

namespace {

struct refused {};
void end_throws(int) { throw refused{}; }

bool root_shape(const std::string& r) {
  if (r.empty() || (r.back() != '\\' && r.back() != '/')) return false;
  for (char c : r)
    if (c >= 'a' && c <= 'z') return false;
  return true;
}

bool is_kit_option(const std::string& a) {
  if (a.size() < 2 || a[0] != '-') return false;
  const char c = static_cast<char>(a[1] >= 'a' && a[1] <= 'z' ? a[1] - 'a' + 'A' : a[1]);
  return std::string("DLUSPNTECH").find(c) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size) args.push_back(cur);
  if (args.size() > 64) return 0;
  // "?" and "/?" first show the kit's help and end the program.
  if (!args.empty() && (args[0] == "?" || args[0] == "/?")) return 0;

  std::vector<char*> argv;
  static char program[] = "VELGAME";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size()) + 1;

  // VELGAME: the kit's options (a bad value is refused: the visit ends), then the game's scan.
  door_set_end_hook(end_throws);
  try {
    parse_options(args);
  } catch (refused&) {
  }
  const std::vector<std::string> game_params = door_game_params(argc, argv.data());
  if (game_params.size() > args.size()) std::abort();
  const std::string game_root = root_path_of(game_params);
  if (!root_shape(game_root)) std::abort();

  // VELTURN.
  const std::vector<std::string> turn_params = upper_params(argc, argv.data());
  std::string turn_root = DEFAULTROOT;
  GETFILEPATH(turn_params, turn_root);
  bool all = false;
  GETALLOKPARM(turn_params, all);
  for (const std::string& p : turn_params) {
    int g = -1;
    if (param_game_number(p, g) && (g < 1 || g > 99)) std::abort();
  }
  if (!root_shape(turn_root)) std::abort();

  // VELUTIL.
  const velutil_options u = velutil_parse_args(args);
  if (!root_shape(u.GAMEFILEPATH)) std::abort();

  // velsetup.
  const setup_args s = velsetup_parse_args(args, "data");
  if (s.ok && (s.check + s.preview + s.map > 1 || s.map != s.root.empty())) std::abort();

  // One rule for the root in all three programs, where no kit option changes what the
  // door's own scan sees.
  bool kit = false;
  for (const std::string& a : args) kit = kit || is_kit_option(a);
  if (!kit && (game_root != turn_root || game_root != u.GAMEFILEPATH)) std::abort();
  return 0;
}
