// The door kit's command-line options and its configuration file.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/door_state.h"
#include "platform/dosname.h"
#include "platform/textfile.h"

namespace {

// The kit's option letter of a parameter ("-D", "-d"), or 0.
char option_letter(const std::string& a) {
  // Only the character after the dash is looked at, in either case, so "-N5" and "-n" both give
  // 'N'. A digit or an unlisted letter gives 0, which leaves the argument to the game.
  if (a.size() < 2 || a[0] != '-') return 0;
  const char c = static_cast<char>(a[1] >= 'a' && a[1] <= 'z' ? a[1] - 'a' + 'A' : a[1]);
  return std::strchr("DLUSPNTECVH", c) ? c : 0;
}

// A prefix test: whatever follows the Z is ignored. The scans of the command line use it as the
// point after which nothing is a kit option any more.
bool is_root_option(const std::string& a) {
  return a.size() >= 2 && a[0] == '/' && (a[1] == 'Z' || a[1] == 'z');
}

// -L and -V stand alone; every other option takes a value.
bool takes_value(char c) { return c != 'L' && c != 'V'; }

void print_help() {
  std::printf(
      "%s door kit options (before /Z):\n"
      "  -D PATH        drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF) or node directory\n"
      "  -L             local mode: the caller is this console\n"
      "  -U \"FIRST LAST\" caller's name (default in local mode: the login name)\n"
      "  -S FD          the caller is the connected socket FD\n"
      "  -P PORT        connect to 127.0.0.1:PORT for the caller\n"
      "  -N NODE        node number\n"
      "  -T MINUTES     minutes left\n"
      "  -E cp437|utf8  output encoding\n"
      "  -C FILE        configuration file (default VEL.CTL here, then at the root path)\n"
      "  -V             log this start in VEL/DATA/VELGAME.LOG (as LOG yes in VEL.CTL)\n"
      "  -H rlogin|telnet  a hub's caller on the connection (VEL/HUB.CTL; no drop file)\n"
      "Local hot keys (local mode): F9 two minutes more, F10 two minutes less.\n",
      DK.PROGRAM.c_str());
  std::fflush(stdout);
}

}  // namespace

// Empty text is turned away first, because strtol would stop at its end and pass it as 0. "12a"
// fails on the 'a', and an overflow fails through ERANGE, so errno must be cleared before the
// call. A sign is accepted ("-5" gives -5), so a caller with a range checks it itself. v may be
// overwritten even when the result is false.
bool whole_number(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno != ERANGE;
}

// A pass of its own over the arguments, since parse_options can refuse the start partway and the
// answer must not depend on how far it got.
bool verbose_requested(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (is_root_option(a)) break;
    if (option_letter(a) == 'V') return true;
  }
  return false;
}

// For reading, not for parsing again: quotes inside an argument are not escaped. The arguments -U,
// JOHN DOE and -L come out as -U "JOHN DOE" -L.
std::string quoted_args(const std::vector<std::string>& args) {
  std::string r;
  for (const std::string& a : args) {
    if (!r.empty()) r += ' ';
    r += (a.empty() || a.find(' ') != std::string::npos) ? "\"" + a + "\"" : a;
  }
  return r;
}

// Arguments that are not kit options are passed over here and picked up by door_game_params, so
// the two must agree on which arguments are values. When an option is repeated the last one wins.
// The cases store their value right after a refuse call, with no else, and so count on refuse not
// returning.
KITOPTIONS parse_options(const std::vector<std::string>& args) {
  KITOPTIONS o;
  if (!args.empty() && (args[0] == "?" || args[0] == "/?")) {
    print_help();
    std::exit(0);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (is_root_option(a)) break;
    const char c = option_letter(a);
    if (!c) continue;
    std::string value;
    if (takes_value(c)) {
      // "-N5" carries its value and "-N 5" takes the next argument. That next argument is consumed
      // unseen, so even one that starts with a dash or reads /Z is a value here and does not end
      // the options.
      if (a.size() > 2) {
        value = a.substr(2);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        refuse(std::string("option -") + c + " needs a value");
      }
    }
    long v = 0;
    switch (c) {
      case 'D': o.DROP = value; o.HAVEDROP = true; break;
      case 'L': o.LOCAL = true; break;
      case 'V': break;  // taken by verbose_requested before anything else
      case 'U': o.USER = value; o.HAVEUSER = true; break;
      case 'C': o.CTL = value; break;
      case 'H': {
        std::string u = value;
        for (char& ch : u) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (u != "rlogin" && u != "telnet") refuse("-H " + value + ": expected rlogin or telnet");
        o.HUB = u;
        o.HAVEHUB = true;
        break;
      }
      case 'S':
        if (!whole_number(value, v)) refuse("-S " + value + " is not a socket handle");
        o.SOCKET = v;
        break;
      case 'P':
        // whole_number has to stand first: it fills v, and the range tests after it are reached
        // only when it succeeded.
        if (!whole_number(value, v) || v < 1 || v > 65535) refuse("-P " + value + " is not a TCP port");
        o.PORT = v;
        break;
      case 'N':
        if (!whole_number(value, v) || v < 0 || v > 99999) refuse("-N " + value + " is not a node number");
        o.NODE = v;
        break;
      case 'T':
        if (!whole_number(value, v) || v < 0 || v > 1000000) refuse("-T " + value + " is not a number of minutes");
        o.MINUTES = v;
        break;
      case 'E': {
        std::string u = value;
        for (char& ch : u) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (u == "cp437") o.ENCODING = 0;
        else if (u == "utf8" || u == "utf-8") o.ENCODING = 1;
        else refuse("-E " + value + ": expected cp437 or utf8");
        break;
      }
    }
  }
  return o;
}

// A file named with -C is the only one tried, and its absence is reported like any other failure.
// On the early returns cfg keeps the values the caller put in it.
void load_config(const KITOPTIONS& o, const std::string& ctlname, DOORCONFIG& cfg) {
  std::string text, used;
  TEXTREAD r;
  if (!o.CTL.empty()) {
    used = o.CTL;
    r = read_text_file(used, TEXT_LIMIT_SMALL, text);
  } else {
    // Here first, then at the root path; a file that is there but unusable is reported.
    r.STATUS = TEXT_CANNOT_OPEN;
    // This starting state means "no file", so if both names are skipped below, the defaults branch
    // is still taken.
    r.ERR = ENOENT;
    for (const std::string& name : {ctlname, DS.ROOTPATH.empty() ? std::string() : DS.ROOTPATH + ctlname}) {
      std::string host, err;
      if (name.empty() || !dos_resolve(name, host, err)) continue;
      r = read_text_file(host, TEXT_LIMIT_SMALL, text);
      used = host;
      // Only a missing file lets the search go on to the root path. One that was read, or that
      // failed in another way, ends it, so a broken local file is not silently replaced by the
      // root's.
      if (r.STATUS != TEXT_CANNOT_OPEN || r.ERR != ENOENT) break;
    }
    if (r.STATUS == TEXT_CANNOT_OPEN && r.ERR == ENOENT) {  // no configuration: defaults
      log_note("VEL.CTL: none here or at the root path; defaults");
      return;
    }
  }
  char cwd[4096];
  // The messages below then name the full path. If getcwd fails, the path stays as given.
  if (!used.empty() && used[0] != '/' && getcwd(cwd, sizeof cwd)) used = std::string(cwd) + "/" + used;
  if (r.STATUS != TEXT_OK) {
    const std::string why = text_problem(r, TEXT_LIMIT_SMALL);
    std::fprintf(stderr, "%s: configuration %s not used: %s\n", DK.PROGRAM.c_str(), used.c_str(),
                 why.c_str());
    log_note("VEL.CTL: " + used + " not used: " + why + "; defaults");
    return;
  }
  std::vector<std::string> errors;
  parse_velctl(text, cfg, errors);
  for (const std::string& e : errors) {
    std::fprintf(stderr, "%s: %s: %s\n", DK.PROGRAM.c_str(), used.c_str(), e.c_str());
  }
  // For the log: each line that says something, taken or refused (the errors name their
  // line numbers).
  log_note("VEL.CTL: " + used);
  const std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Text from ';' on is a comment. Without one, find gives npos and substr keeps the whole line;
    // a line of only a comment becomes empty and is skipped.
    const std::string l = lines[i].substr(0, lines[i].find(';'));
    if (l.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string tag = "VEL.CTL line " + std::to_string(i + 1) + ": ";
    std::string refused;
    for (const std::string& e : errors) {
      if (e.compare(0, tag.size(), tag) == 0) refused = e.substr(tag.size());
    }
    log_note("  line " + std::to_string(i + 1) + (refused.empty() ? " taken: " + l : " refused: " + refused));
  }
}

// The first variable that is set and not empty decides alone, in the C library's order of
// precedence: LC_ALL=C with LANG=en_US.UTF-8 gives false.
bool locale_is_utf8() {
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* s = std::getenv(v);
    if (s && *s) {
      std::string u = s;
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u.find("UTF-8") != std::string::npos || u.find("UTF8") != std::string::npos;
    }
  }
  return false;
}

std::string login_name() {
  const char* u = std::getenv("USER");
  if (!u || !*u) u = std::getenv("LOGNAME");
  if (u && *u) return u;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return "LOCAL";
}

void door_set_args(int argc, char** argv) {
  DS.ARGS.clear();
  for (int i = 1; i < argc; ++i) DS.ARGS.emplace_back(argv[i]);
  if (argc > 0 && argv[0]) {
    std::string p = argv[0];
    const size_t s = p.find_last_of('/');
    DK.PROGRAM = s == std::string::npos ? p : p.substr(s + 1);
  }
}

// Stored as given. File names are appended to it with no separator between, so a path that is not
// empty must already end in one.
void door_set_root(const std::string& rootpath) { DS.ROOTPATH = rootpath; }

// The counterpart of parse_options: it drops kit options with their values and keeps the rest in
// order, from /Z on everything. For example, -N 3 -X /Z foo -L gives -X /Z foo -L.
std::vector<std::string> door_game_params(int argc, char** argv) {
  std::vector<std::string> r;
  bool root_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!root_seen && is_root_option(a)) root_seen = true;
    const char c = root_seen ? 0 : option_letter(a);
    if (!c) {
      r.push_back(a);
      continue;
    }
    if (takes_value(c) && a.size() == 2) ++i;  // its value
  }
  return r;
}
