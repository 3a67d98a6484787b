/*
 * Turns drop file text into a DROPINFO and VEL.CTL text into a DOORCONFIG, and picks the newest
 * drop file in a directory. parse_dropfile chooses a parser by file name, else by content; each
 * parser resets its result, splits the text and reads fields by line number, so a missing line
 * reads as empty and leaves the default. The parsers work on text already read; only the directory
 * search touches the disk. The tables of drop file lines and VEL.CTL keywords repeat what the
 * parsing code does and must change along with it.
 */
#include "platform/dropfile.h"

#include "platform/cp437.h"
#include "store/sysio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// Blanks are spaces and tabs only; a string of nothing else becomes empty.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Changes a-z only, whatever the locale, so bytes above 127 stay as they are.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The line with number n (1-based), or "" when the file is shorter.
std::string line(const std::vector<std::string>& lines, size_t n) {
  // The test for n >= 1 comes first because n - 1 would wrap round for 0.
  return n >= 1 && n <= lines.size() ? trim(lines[n - 1]) : std::string();
}

// A whole number at the start of s (after blanks); false when there is none.
bool leading_number(const std::string& s, long& v) {
  const std::string t = trim(s);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Text after the digits is allowed, so "45 min" gives 45. On failure v is not touched, which
  // lets callers keep their defaults.
  const long r = std::strtol(t.c_str(), &end, 10);
  if (end == t.c_str() || errno == ERANGE) return false;
  v = r;
  return true;
}

// Clamped before the multiplication: -5 gives 0 seconds and anything above 1000000 minutes gives
// 60000000. Text without a number keeps the default hour.
void set_minutes(DROPINFO& out, const std::string& s) {
  long m;
  if (leading_number(s, m)) out.SECONDSLEFT = std::clamp(m, 0L, 1000000L) * 60;
}

// A number outside 1..99999 leaves NODE at 0, which means not given.
void set_node(DROPINFO& out, const std::string& s) {
  long n;
  if (leading_number(s, n) && n > 0 && n < 100000) out.NODE = static_cast<int>(n);
}

bool com0(const std::string& s) {
  const std::string u = upper(trim(s));
  return u == "COM0:" || u == "COM0" || u == "0";
}

bool is_dir(const std::string& p) {
  struct stat st;
  return sys_stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> r;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    r.push_back(text.substr(start, end - start));
    start = end + 1;
    // CR LF is one break, not two. Empty lines inside the text are kept, since fields are found by
    // line number: "a\r\n\r\nb" gives "a", "" and "b".
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return r;
}

// Drops the control characters, then trims, upper-cases and splits what is left, and cuts it last.
// The result says whether the uncut name fitted.
bool split_caller_name(const std::string& raw, std::string& first, std::string& last) {
  std::string clean;
  for (size_t i = 0; i < raw.size();) {
    const unsigned char u = static_cast<unsigned char>(raw[i]);
    size_t skip = 1;
    if (u < 32 || u == 127) {
      ++i;
      continue;
    }
    // A result above 0 is the number of bytes to drop; otherwise skip bytes are copied together.
    const size_t c1 = c1_control_at(raw, i, skip);
    if (c1 > 0) {
      i += c1;
      continue;
    }
    clean.append(raw, i, skip);
    i += skip;
  }
  // Trimmed only now, so that a blank that stood behind a control character at either end goes
  // too.
  clean = upper(trim(clean));
  const size_t blank = clean.find(' ');
  if (blank == std::string::npos) {
    first = clean;
    last.clear();
  } else {
    first = clean.substr(0, blank);
    last = trim(clean.substr(blank + 1));
  }
  // Worked out before the cuts below. Names of 20 and 15 letters need 36 characters, so this is
  // false; the last name is then cut to 9, and 20 + 1 + 9 makes 30.
  const bool fits = first.size() + (last.empty() ? 0 : 1 + last.size()) <= 30;
  if (first.size() > 30) first.resize(30);
  // A first name of 29 leaves no room: the blank and one more letter would make 31.
  const size_t room = first.size() >= 29 ? 0 : 29 - first.size();
  // The cut can fall just after a blank inside the last name; the loop below removes it.
  if (last.size() > room) last.resize(room);
  while (!last.empty() && last.back() == ' ') last.pop_back();
  return fits;
}

bool parse_door32(const std::string& text, DROPINFO& out) {
  const std::vector<std::string> l = split_lines(text);
  out = DROPINFO{};
  out.KIND = DROP_DOOR32;
  long v;
  // Clamped so that the cast to int cannot change the value.
  if (leading_number(line(l, 1), v)) out.COMMTYPE = static_cast<int>(std::clamp(v, 0L, 9L));
  if (leading_number(line(l, 2), v)) out.HANDLE = v;
  // The real name only: an alias in its place could be someone else's real name.
  out.RAWNAME = line(l, 6);
  split_caller_name(out.RAWNAME, out.FIRSTNAME, out.LASTNAME);
  out.ALIASONLY = out.FIRSTNAME.empty() && !line(l, 7).empty();
  set_minutes(out, line(l, 9));
  set_node(out, line(l, 11));
  // A first line without a number leaves COMMTYPE at 0, which counts as local too.
  out.LOCALCALL = out.COMMTYPE == 0;
  return !out.FIRSTNAME.empty();
}

bool parse_doorsys(const std::string& text, DROPINFO& out) {
  const std::vector<std::string> l = split_lines(text);
  out = DROPINFO{};
  out.KIND = DROP_DOORSYS;
  out.LOCALCALL = com0(line(l, 1));
  set_node(out, line(l, 4));
  out.RAWNAME = line(l, 10);
  split_caller_name(out.RAWNAME, out.FIRSTNAME, out.LASTNAME);
  long v;
  if (leading_number(line(l, 18), v) && v >= 0) {
    out.SECONDSLEFT = std::min(v, 60000000L);
  } else {
    set_minutes(out, line(l, 19));
  }
  return !out.FIRSTNAME.empty();
}

bool parse_dorinfo(const std::string& text, DROPINFO& out) {
  const std::vector<std::string> l = split_lines(text);
  out = DROPINFO{};
  out.KIND = DROP_DORINFO;
  out.LOCALCALL = com0(line(l, 4));
  // Joined and split again at the first blank: "MARY ANN" and "SMITH" become first name MARY and
  // last name ANN SMITH. Two empty lines leave only a blank, which is trimmed away, and the parse
  // fails.
  out.RAWNAME = line(l, 7) + " " + line(l, 8);
  split_caller_name(out.RAWNAME, out.FIRSTNAME, out.LASTNAME);
  set_minutes(out, line(l, 12));
  return !out.FIRSTNAME.empty();
}

DROPKIND dropfile_kind(const std::string& filename) {
  const size_t slash = filename.find_last_of('/');
  const std::string base = upper(slash == std::string::npos ? filename : filename.substr(slash + 1));
  if (base == "DOOR32.SYS") return DROP_DOOR32;
  if (base == "DOOR.SYS") return DROP_DOORSYS;
  // Seven letters, one letter or digit and ".DEF" make 12; DORINFO10.DEF has 13 and is not taken.
  if (base.size() == 12 && base.compare(0, 7, "DORINFO") == 0 && base.compare(8, 4, ".DEF") == 0 &&
      std::isalnum(static_cast<unsigned char>(base[7]))) {
    return DROP_DORINFO;
  }
  return DROP_NONE;
}

namespace {
const DROPLINE DROP_LINES[] = {
    {DROP_DOOR32, 1, "comm type (0 standard I/O, 1 serial, 2 socket)", false},
    {DROP_DOOR32, 2, "comm or socket handle", false},
    {DROP_DOOR32, 6, "caller's real name", false},
    {DROP_DOOR32, 7, "alias (never taken for the name)", false},
    {DROP_DOOR32, 9, "minutes left", false},
    {DROP_DOOR32, 11, "node number", false},
    {DROP_DOORSYS, 1, "COM port (COM0: local)", false},
    {DROP_DOORSYS, 4, "node number", false},
    {DROP_DOORSYS, 10, "caller's full name", false},
    {DROP_DOORSYS, 14, "password", true},
    {DROP_DOORSYS, 18, "seconds left", false},
    {DROP_DOORSYS, 19, "minutes left (when line 18 gives none)", false},
    {DROP_DORINFO, 4, "COM port (COM0 local)", false},
    {DROP_DORINFO, 7, "caller's first name", false},
    {DROP_DORINFO, 8, "caller's last name", false},
    {DROP_DORINFO, 12, "minutes left", false},
};
}  // namespace

// The pointer leads into the static table, so it stays valid and is not to be freed.
const DROPLINE* dropfile_line(DROPKIND kind, int line) {
  for (const DROPLINE& d : DROP_LINES) {
    if (d.KIND == kind && d.LINE == line) return &d;
  }
  return nullptr;
}

bool parse_dropfile(const std::string& filename, const std::string& text, DROPINFO& out) {
  switch (dropfile_kind(filename)) {
    case DROP_DOOR32: return parse_door32(text, out);
    case DROP_DOORSYS: return parse_doorsys(text, out);
    case DROP_DORINFO: return parse_dorinfo(text, out);
    default: break;
  }
  // A file of another name: take the kind its content looks like.
  const std::vector<std::string> l = split_lines(text);
  if (l.size() >= 20) return parse_doorsys(text, out);
  if (l.size() >= 12 && upper(line(l, 4)).rfind("COM", 0) == 0) return parse_dorinfo(text, out);
  return parse_door32(text, out);
}

std::vector<DROPCANDIDATE> list_dropfiles(const std::string& path) {
  std::vector<DROPCANDIDATE> r;
  if (path.empty()) return r;
  struct stat st;
  if (!is_dir(path)) {
    // A file named directly is taken whatever it is called; parse_dropfile then goes by its
    // content if the name says nothing. Time and rank are 0 because it has no rivals.
    if (sys_stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.push_back({path, 0, 0});
    return r;
  }
  std::vector<std::string> names;
  (void)sys_list_dir(path.c_str(), names);  // what could be read of it
  for (const std::string& name : names) {
    const DROPKIND k = dropfile_kind(name);
    if (k == DROP_NONE) continue;
    int rank = k == DROP_DOOR32 ? 0 : k == DROP_DOORSYS ? 1 : 2;
    // DORINFO1.DEF keeps rank 2, ahead of its siblings at 3; rank only decides between equal
    // times.
    if (k == DROP_DORINFO && upper(name) != "DORINFO1.DEF") rank = 3;
    const std::string full = path + (path.back() == '/' ? "" : "/") + name;
    // Skips directories of such a name, and a file that went away after the listing.
    if (sys_stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Widened to 64 bits before the multiplication, which would overflow 32.
    r.push_back({full, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, rank});
  }
  std::sort(r.begin(), r.end(), [](const DROPCANDIDATE& a, const DROPCANDIDATE& b) {
    if (a.MTIMENS != b.MTIMENS) return a.MTIMENS > b.MTIMENS;
    if (a.RANK != b.RANK) return a.RANK < b.RANK;
    // Paths within one directory differ, so the order is the same on every run.
    return a.PATH < b.PATH;
  });
  return r;
}

std::string find_dropfile(const std::string& path) {
  const std::vector<DROPCANDIDATE> c = list_dropfiles(path);
  return c.empty() ? "" : c[0].PATH;
}

// A new keyword needs a row here and a branch in parse_velctl: without the row it is reported as
// unknown, without the branch as having no meaning.
const velctl_keyword VELCTL_KEYWORDS[] = {
    {"DROPFILE", "path", "none: -D gives the drop file, or -L makes the visit local"},
    {"DROPTYPE", "DOOR32|DOORSYS|DORINFO", "accepted and ignored: the kind comes from the file's name"},
    {"ENCODING", "cp437|utf8", "CP437 for a remote caller, the locale's encoding on the local console"},
    {"INACTIVITY", "seconds 0..86400", "300; 0 means never"},
    {"STATUSLINE", "yes|no", "yes"},
    {"STATFORE", "colour 0..31", "15"},
    {"STATBACK", "colour 0..7", "1"},
    {"SLOWOK", "yes|no", "no pauses"},
    {"ESMOK", "yes|no", "no; no meaning on this system"},
    {"NODE", "number 0..99999", "0"},
    {"LOG", "yes|no", "no: only a refused start leaves a line in VEL/DATA/VELGAME.LOG"},
};
const int NVELCTL_KEYWORDS = static_cast<int>(sizeof VELCTL_KEYWORDS / sizeof VELCTL_KEYWORDS[0]);

// Changes only the fields whose lines are usable, so cfg must come in holding its defaults. When a
// keyword is repeated, the last usable line wins.
void parse_velctl(const std::string& text, DOORCONFIG& cfg, std::vector<std::string>& errors) {
  const std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string l = lines[i];
    // There is no quoting, so a path cannot contain ";".
    const size_t semi = l.find(';');
    if (semi != std::string::npos) l.resize(semi);
    l = trim(l);
    if (l.empty()) continue;
    size_t sp = 0;
    while (sp < l.size() && l[sp] != ' ' && l[sp] != '\t') ++sp;
    const std::string key = upper(l.substr(0, sp));
    // All after the keyword, so a path may have blanks inside it.
    const std::string value = trim(l.substr(sp));
    const std::string uv = upper(value);
    // Only records the error, quoting the line as written, comment included; parsing goes on.
    auto bad = [&](const char* what) {
      errors.push_back("VEL.CTL line " + std::to_string(i + 1) + ": " + what + ": " + lines[i]);
    };
    auto yes_no = [&](int& into) {
      if (uv == "YES" || uv == "ON" || uv == "TRUE" || uv == "1") {
        into = 1;
      } else if (uv == "NO" || uv == "OFF" || uv == "FALSE" || uv == "0") {
        into = 0;
      } else {
        bad("expected yes or no");
      }
    };
    auto number = [&](int& into, long lo, long hi) {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      // An empty value needs its own test: strtol gives 0 for it with end at the terminator, which
      // would pass as a number. "30x" fails on the leftover x, and an overflowing number comes
      // back as the largest or smallest long, outside every range used here.
      if (value.empty() || *end != '\0' || v < lo || v > hi) {
        bad("number out of range");
      } else {
        into = static_cast<int>(v);
      }
    };
    if (key == "LOCAL") {  // it once made remote callers local, hot keys and all
      bad("local mode is chosen only with -L on the command line");
      continue;
    }
    bool known = false;
    for (int k = 0; k < NVELCTL_KEYWORDS; ++k) known = known || key == VELCTL_KEYWORDS[k].name;
    if (!known) {
      bad("unknown keyword");
      continue;
    }
    int flag = -1;
    if (key == "DROPFILE") {
      // Takes value, not uv, since upper-casing would change the path.
      if (value.empty()) bad("no path"); else cfg.DROPFILE = value;
    } else if (key == "ENCODING") {
      if (uv == "CP437") cfg.ENCODING = 0;
      else if (uv == "UTF8" || uv == "UTF-8") cfg.ENCODING = 1;
      else bad("expected cp437 or utf8");
    } else if (key == "INACTIVITY") {
      number(cfg.INACTIVITY, 0, 86400);
    } else if (key == "STATUSLINE") {
      // Loaded with the present setting first, because yes_no leaves flag alone on a bad value;
      // starting from -1 would turn the setting off.
      flag = cfg.STATUSLINE ? 1 : 0;
      yes_no(flag);
      cfg.STATUSLINE = flag == 1;
    } else if (key == "STATFORE") {
      number(cfg.STATFORE, 0, 31);
    } else if (key == "STATBACK") {
      number(cfg.STATBACK, 0, 7);
    } else if (key == "SLOWOK") {
      // Already an int, so it goes in directly and a bad value leaves it as it was, -1 if not yet
      // set.
      yes_no(cfg.SLOWOK);
    } else if (key == "ESMOK") {
      flag = cfg.ESMOK ? 1 : 0;
      yes_no(flag);
      cfg.ESMOK = flag == 1;
    } else if (key == "NODE") {
      number(cfg.NODE, 0, 99999);
    } else if (key == "LOG") {
      flag = cfg.LOG ? 1 : 0;
      yes_no(flag);
      cfg.LOG = flag == 1;
    } else if (key == "DROPTYPE") {
      // accepted for older configurations: the kind comes from the file's name
    } else {
      bad("keyword without a meaning here");
    }
  }
}
