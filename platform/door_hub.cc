// The hub's entry (platform/hub.h): its configuration, the rlogin and telnet handshakes,
// the member systems' checks, the slow-down after failures and the systems' lines.
#include "platform/hub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/door_state.h"
#include "platform/dosname.h"
#include "platform/textfile.h"
#include "store/sysio.h"

// ---- the pure pieces

const hub_system* hub_config::find(const std::string& tag) const {
  // Upper-casing the wanted tag makes the lookup ignore case, but only because parse_hub_config
  // stores tags in upper case. The pointer aims into systems, so it holds only while that vector
  // is left unchanged.
  std::string t = tag;
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const hub_system& s : systems)
    if (s.tag == t) return &s;
  return nullptr;
}

namespace {

// The tag also becomes part of the lock file's name in take_line, so the limit to letters and
// digits keeps path characters out of that name, and four characters make "HUB" plus tag at most
// seven.
bool valid_tag(const std::string& t) {
  if (t.empty() || t.size() > 4) return false;
  for (char c : t)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// out is written only on success, so a rejected setting leaves the value that was there before.
bool number_in(const std::string& s, long lo, long hi, int& out) {
  long v = 0;
  if (!whole_number(s, v) || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// The loop variable is unsigned on purpose: bytes from 128 up pass as printable, where a signed
// char would make them negative and fail the test against 32.
bool printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || c == 127) return false;
  return true;
}

}  // namespace

// A bad line adds a problem and is skipped, while the good lines around it still take effect. The
// caller gets a usable configuration even when problems is not empty.
hub_config parse_hub_config(const std::string& text, std::vector<std::string>& problems) {
  hub_config cfg;
  int n = 0;
  for (std::string line : split_lines(text)) {
    // Counted before any continue, so blank and comment lines count too and the reported number
    // matches the file.
    ++n;
    // A comment starts with "#" at the line's start or after a blank (a secret may hold one).
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        // With "SYSTEM AB x#y 3 # note" the first "#" follows an x and stays in the secret; the
        // second follows a blank, and the line is cut there.
        line.erase(i);
        break;
      }
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    std::string key = w[0];
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string at = "line " + std::to_string(n) + ": ";
    if (key == "HANDSHAKE") {
      if (w.size() != 2 || !number_in(w[1], 1, 300, cfg.handshake_seconds))
        problems.push_back(at + "HANDSHAKE takes seconds, 1..300");
      continue;
    }
    if (key != "SYSTEM") {
      problems.push_back(at + "unknown keyword " + w[0]);
      continue;
    }
    hub_system s;
    if (w.size() < 4 || w.size() > 5) {
      problems.push_back(at + "SYSTEM takes a tag, a secret, the most callers at once and minutes");
      continue;
    }
    s.tag = w[1];
    // This comes before the duplicate check, so "ab" and "AB" are the same system and the first
    // one listed is kept.
    for (char& c : s.tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s.secret = w[2];
    if (!valid_tag(s.tag)) {
      problems.push_back(at + "a tag is 1 to 4 letters and digits");
    } else if (cfg.find(s.tag)) {
      problems.push_back(at + "system " + s.tag + " is listed twice");
    } else if (s.secret.size() > 64 || !printable(s.secret)) {
      problems.push_back(at + "a secret is 1 to 64 printable characters");
    } else if (!number_in(w[3], 1, 999, s.callers)) {
      // The fifth word is optional: without it s.minutes keeps the default that hub_system gives
      // it.
      problems.push_back(at + "most callers at once is 1..999");
    } else if (w.size() == 5 && !number_in(w[4], 1, 1440, s.minutes)) {
      problems.push_back(at + "minutes are 1..1440");
    } else {
      cfg.systems.push_back(s);
    }
  }
  return cfg;
}

// Starts again from the first byte on each call, so read_until can hand it the same growing
// buffer. The form is a NUL and then three fields, each ended by a NUL: NUL "s3cret" NUL "[AB]Ann"
// NUL "ansi" NUL is 21 bytes and sets used to 21. out and used are set only on DONE.
rlogin_parse parse_rlogin(const std::string& bytes, rlogin_fields& out, size_t& used) {
  if (bytes.empty()) return rlogin_parse::INCOMPLETE;
  if (bytes[0] != '\0') return rlogin_parse::MALFORMED;
  std::string fields[3];
  size_t at = 1;
  for (std::string& f : fields) {
    const size_t end = bytes.find('\0', at);
    // A field is checked once its NUL has arrived, so a control character in an unfinished field
    // still counts as INCOMPLETE.
    if (end == std::string::npos) return rlogin_parse::INCOMPLETE;
    f = bytes.substr(at, end - at);
    if (!printable(f)) return rlogin_parse::MALFORMED;
    at = end + 1;
  }
  if (fields[1].empty()) return rlogin_parse::MALFORMED;
  out = {fields[0], fields[1], fields[2]};
  used = at;
  return rlogin_parse::DONE;
}

// "[ab]  Ann Lee " gives tag "AB" and name "Ann Lee". tag and name may already be changed when the
// result is false, so use them only after true.
bool split_hub_user(const std::string& field, std::string& tag, std::string& name) {
  if (field.size() < 3 || field[0] != '[') return false;
  const size_t close = field.find(']');
  if (close == std::string::npos) return false;
  tag = field.substr(1, close - 1);
  if (!valid_tag(tag)) return false;
  for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  name = field.substr(close + 1);
  // If the name is all blanks, find_first_not_of gives npos and this erases everything; on the
  // empty string the next line's npos + 1 wraps to 0, which is a valid position.
  name.erase(0, name.find_first_not_of(' '));
  name.erase(name.find_last_not_of(' ') + 1);
  return !name.empty();
}

// What follows a "/" is the line speed in an rlogin terminal field, so "xterm-utf8/38400" is
// judged by "xterm-utf8". Without a "/" the whole text is used.
bool terminal_wants_utf8(const std::string& terminal) {
  std::string t = terminal.substr(0, terminal.find('/'));
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.find("utf8") != std::string::npos || t.find("utf-8") != std::string::npos;
}

// Goes through the longer length with no early return, so the time taken does not show where the
// first difference lies. The length test in diff is needed because a missing byte is compared as 0
// and would otherwise equal a real NUL.
bool same_secret(const std::string& a, const std::string& b) {
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

// Doubles from 250 ms: 1 failure gives 250, 3 give 1000, 5 give 4000, and 6 or more stay at 8000.
// The cap also keeps the shift small, however large the count grows.
int hub_delay_ms(int failures) {
  if (failures <= 0) return 0;
  if (failures >= 6) return 8000;
  return 250 << (failures - 1);
}

// ---- the entry

namespace {

struct hub_run {
  int fd = -1;
  hub_entry_kind kind = hub_entry_kind::RLOGIN;
  std::string root, address;
  // Taken from the count at entry, so a failure in this visit slows the next one, not this one.
  int delay_ms = 0;
  bool answered = false;  // the rlogin NUL sent
};

std::string host_of(const std::string& root, const std::string& dosname) {
  std::string host, err;
  if (!dos_resolve(root + dosname, host, err)) return "";
  return host;
}

// The result is the key in the failures file, whose rows are split at blanks, so it must stay one
// word. Callers that are neither IPv4 nor IPv6 share the key "local" and so share one count.
std::string peer_address(int fd) {
  sockaddr_storage a;
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "unknown";
  char buf[INET6_ADDRSTRLEN] = "unknown";
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, buf, sizeof buf);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, buf, sizeof buf);
  else
    return "local";
  return buf;
}

// Repeats after short writes and interrupts and gives up silently on any other error. MSG_NOSIGNAL
// turns a closed connection into an error return instead of a SIGPIPE.
void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// The failures file: lines "address count last-second", under flock.
struct failures_file {
  // Stays -1 when the file can't be opened or locked; rows is then empty, count gives 0 and
  // nothing is written back.
  int fd = -1;
  std::vector<std::pair<std::string, std::pair<int, long>>> rows;
  // The exclusive lock is held from here to the destructor, so reading a count and storing the new
  // one is a single step between processes. Keep the object's scope short, and don't create a
  // second one while the first lives: its flock would wait for the first for ever.
  explicit failures_file(const std::string& root) {
    const std::string host = host_of(root, "VEL\\DATA\\HUBFAIL.TXT");
    if (host.empty()) return;
    fd = sys_open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX) != 0) {
      sys_close(fd);
      fd = -1;
      return;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = sys_pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;) {
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > 64 * 1024) break;
    }
    const long now = static_cast<long>(std::time(nullptr));
    std::istringstream in(text);
    std::string addr;
    int count = 0;
    long when = 0;
    while (in >> addr >> count >> when)
      if (now - when < HUB_FAIL_MEMORY_S && count > 0) rows.push_back({addr, {count, when}});
  }
  // Rewrites the file even after a mere count, which is how expired rows leave it. With 300 rows,
  // from is 44 and rows 44 to 299 are kept. The close comes last because it gives up the lock.
  ~failures_file() {
    if (fd < 0) return;
    std::string text;
    // The newest 256 addresses are kept.
    const size_t from = rows.size() > 256 ? rows.size() - 256 : 0;
    for (size_t i = from; i < rows.size(); ++i)
      text += rows[i].first + " " + std::to_string(rows[i].second.first) + " " +
              std::to_string(rows[i].second.second) + "\n";
    if (sys_ftruncate(fd, 0) == 0 && !text.empty()) (void)sys_pwrite(fd, text.data(), text.size(), 0);
    sys_close(fd);
  }
  int count(const std::string& a) const {
    for (const auto& r : rows)
      if (r.first == a) return r.second.first;
    return 0;
  }
  // The old row is removed and the new one goes to the end, which keeps rows in the
  // oldest-to-newest order that the destructor's cut relies on. A count of 0 forgets the address.
  void set(const std::string& a, int count) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].first == a) {
        rows.erase(rows.begin() + static_cast<long>(i));
        break;
      }
    if (count > 0) rows.push_back({a, {count, static_cast<long>(std::time(nullptr))}});
  }
};

void wait_ms(int ms) {
  if (ms <= 0) return;
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep puts the time left back into t, so a signal does not start the whole wait again.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The failure is stored before the wait, so a connection opened meanwhile already sees the higher
// count, and the inner block frees the file's lock before the sleep. Pass failure as false when
// the refusal is not the caller's mistake.
[[noreturn]] void hub_refuse(hub_run& r, const std::string& line, const std::string& why, bool failure) {
  if (failure) {
    failures_file f(r.root);
    f.set(r.address, f.count(r.address) + 1);
  }
  wait_ms(r.delay_ms);
  if (!line.empty()) {
    std::string out;
    // An rlogin client expects a NUL as the server's first byte, so it must go ahead of the
    // refusal text if it has not been sent yet.
    if (r.kind == hub_entry_kind::RLOGIN && !r.answered) out += '\0';
    out += "\r\n" + line + "\r\n";
    send_all(r.fd, out);
  }
  log_refused("hub caller from " + r.address + ": " + why);
  shutdown(r.fd, SHUT_WR);
  if (DS.ENDHOOK) DS.ENDHOOK(END_REFUSED);
  std::exit(0);
}

// Reads what arrives until done says the handshake is whole, the deadline passes or the
// bytes pass the limit.
enum class got { DONE, LATE, LONG, CLOSED };
template <class DONEFN>
got read_until(hub_run& r, int64_t deadline, size_t limit, std::string& bytes, DONEFN done) {
  // done sees all the bytes so far and is asked before any wait, so a handshake already in the
  // buffer needs no further input. It also comes before the limit test: a read that completes the
  // handshake is accepted even if it passes the limit.
  while (!done(bytes)) {
    if (bytes.size() > limit) return got::LONG;
    const int64_t left = deadline - mono_ms();
    if (left <= 0) return got::LATE;
    pollfd p{r.fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // A poll that timed out goes round again, and the deadline test above then returns LATE.
    if (n <= 0) continue;
    char buf[256];
    const ssize_t k = recv(r.fd, buf, sizeof buf, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return got::CLOSED;
    bytes.append(buf, static_cast<size_t>(k));
  }
  return got::DONE;
}

// Returns only for DONE; the other results end the process in hub_refuse. A closed connection is
// not counted as a failure and gets no text.
void refuse_for(hub_run& r, got g) {
  if (g == got::LATE) hub_refuse(r, "Refused: no login within the time allowed.", "handshake late", true);
  if (g == got::LONG) hub_refuse(r, "Refused: the login is too long.", "handshake too long", true);
  if (g == got::CLOSED) hub_refuse(r, "", "connection closed during the handshake", false);
}

// One telnet line: telnet commands dropped, ended by CR or LF (a LF or NUL at a line's
// start is the rest of the CR before it); with echo, what is typed is sent back.
struct telnet_line {
  int state = 0;  // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
  std::string text, echo;
  bool echoing = false;
  bool ended = false;
  size_t used = 0;
  // Takes the whole buffer each time and goes on from used, while state lasts between calls, so a
  // telnet command split over two reads is still dropped. For "Ann\r\n" it stops with used at 4;
  // the LF is left for the next line, which skips it.
  void feed(const std::string& bytes) {
    for (; used < bytes.size() && !ended; ++used) {
      const unsigned char c = static_cast<unsigned char>(bytes[used]);
      switch (state) {
        case 0:
          if (c == 255) {
            state = 1;
          } else if (c == '\r' || c == '\n') {
            if (c == '\n' && text.empty()) break;
            ended = true;
          } else if (c == 8 || c == 127) {
            // Nothing is echoed when the text is empty, so a backspace can't eat into the prompt.
            if (!text.empty()) {
              text.pop_back();
              if (echoing) echo += "\b \b";
            }
          } else if (c >= 32) {
            text += static_cast<char>(c);
            if (echoing) echo += static_cast<char>(c);
          }
          break;
        case 1:
          // SB runs until its IAC SE, WILL, WONT, DO and DONT have one option byte to drop, and
          // any other command ends here. A doubled IAC is one data byte of 255.
          state = c == 250 ? 3 : (c >= 251 && c <= 254) ? 2 : 0;
          if (c == 255) text += '\xff';
          break;
        case 2: state = 0; break;
        case 3: if (c == 255) state = 4; break;
        case 4: state = c == 240 ? 0 : 3; break;
      }
    }
  }
};

// rest carries what arrived after one line's end into the next question, so a password sent
// together with the login is not lost. The limit of 256 counts raw bytes, telnet commands
// included.
std::string telnet_ask(hub_run& r, const std::string& prompt, bool echo, int64_t deadline, std::string& rest) {
  send_all(r.fd, prompt);
  telnet_line l;
  l.echoing = echo;
  std::string bytes = rest;
  const got g = read_until(r, deadline, 256, bytes, [&](const std::string& b) {
    l.feed(b);
    if (!l.echo.empty()) send_all(r.fd, l.echo), l.echo.clear();
    return l.ended;
  });
  refuse_for(r, g);
  rest = bytes.substr(l.used);
  return l.text;
}

// One of the system's lines: a lock on byte i of its lock file for the rest of the process.
bool take_line(const std::string& root, const hub_system& s) {
  const std::string host = host_of(root, "VEL\\DATA\\HUB" + s.tag + ".LCK");
  if (host.empty()) return false;
  const int fd = sys_open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return false;
  // With callers at 3 the bytes 0, 1 and 2 are tried, and a fourth process finds none free.
  // F_OFD_SETLK fails at once instead of waiting, and the bytes need not exist in the file. The
  // kernel drops the lock when the process ends, however it ends, so no line stays taken after a
  // crash.
  for (int i = 0; i < s.callers; ++i) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = i;
    l.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &l) == 0) return true;  // fd stays open: the line is held
  }
  sys_close(fd);
  return false;
}

}  // namespace

// Returns only for an accepted caller; each refusal ends the process in hub_refuse. The address
// must be set before the failures are looked up, and the system's line is taken last, so a caller
// who fails a check never holds one.
hub_caller hub_enter(int fd, hub_entry_kind kind, const std::string& rootpath) {
  hub_run r;
  r.fd = fd;
  r.kind = kind;
  r.root = rootpath;
  r.address = peer_address(fd);
  {
    // The block frees the file's lock before the handshake; otherwise one slow caller would hold
    // up the others for as long as the handshake may last.
    failures_file f(rootpath);
    r.delay_ms = hub_delay_ms(f.count(r.address));
  }
  std::string text;
  const std::string ctl = host_of(rootpath, "VEL\\HUB.CTL");
  const TEXTREAD tr = read_text_file(ctl, TEXT_LIMIT_SMALL, text);
  if (ctl.empty() || tr.STATUS != TEXT_OK)
    hub_refuse(r, "This door takes no hub callers.", "no VEL/HUB.CTL: " + text_problem(tr, TEXT_LIMIT_SMALL), false);
  std::vector<std::string> problems;
  const hub_config cfg = parse_hub_config(text, problems);
  for (const std::string& p : problems) log_note("VEL/HUB.CTL " + p);

  // One deadline covers the whole handshake, so both telnet questions share it.
  const int64_t deadline = mono_ms() + cfg.handshake_seconds * 1000LL;
  std::string secret, user, terminal;
  if (kind == hub_entry_kind::RLOGIN) {
    std::string bytes;
    rlogin_fields f;
    size_t used = 0;
    rlogin_parse state = rlogin_parse::INCOMPLETE;
    const got g = read_until(r, deadline, RLOGIN_MAX, bytes, [&](const std::string& b) {
      state = parse_rlogin(b, f, used);
      return state != rlogin_parse::INCOMPLETE;
    });
    // DONE only says that the parser needs no more bytes, so state must still tell a whole login
    // from a malformed one.
    if (g == got::DONE && state == rlogin_parse::MALFORMED)
      hub_refuse(r, "Refused: the login is not understood.", "malformed rlogin handshake", true);
    refuse_for(r, g);
    secret = f.client_user;
    user = f.server_user;
    terminal = f.terminal;
  } else {
    // As a BBS does: the hub echoes (IAC WILL ECHO), no go-aheads, binary both ways. The
    // secret is read without echo; the client's answers are dropped as telnet commands.
    std::string rest;
    send_all(r.fd, "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00");
    user = telnet_ask(r, "\r\nIronvale hub\r\nLogin: ", true, deadline, rest);
    secret = telnet_ask(r, "\r\nPassword: ", false, deadline, rest);
    send_all(r.fd, "\r\n");
  }

  std::string tag, name;
  if (!split_hub_user(user, tag, name))
    hub_refuse(r, "Refused: the login is not [SYSTEM]Name.", "malformed user field", true);
  const hub_system* s = cfg.find(tag);
  if (!s) hub_refuse(r, "Refused: unknown system.", "unknown system \"" + tag + "\"", true);
  if (!same_secret(secret, s->secret))
    hub_refuse(r, "Refused: wrong secret for system " + s->tag + ".", "wrong secret for system " + s->tag, true);
  std::string first, last;
  if (!split_caller_name(name, first, last))
    hub_refuse(r, "Refused: the name is longer than 30 characters.", "name too long from system " + s->tag, true);
  {
    failures_file f(rootpath);
    // Done once the login is proven and before a line is sought, so a caller who finds the system
    // full still has the old failures cleared. r.delay_ms keeps its value from entry.
    f.set(r.address, 0);
  }
  if (!take_line(rootpath, *s)) {
    hub_refuse(r, "All " + std::to_string(s->callers) + " lines of system " + s->tag +
                      " are in use; please try again later.",
               "system " + s->tag + " has all its " + std::to_string(s->callers) + " callers", false);
  }
  // An accepted caller waits as long as a refused one, so the delay does not tell the two apart.
  // hub_refuse does its own wait, so either path waits once.
  wait_ms(r.delay_ms);
  if (kind == hub_entry_kind::RLOGIN) {
    // Built from a count and a character because a string made from the literal "\0" would be
    // empty.
    send_all(r.fd, std::string(1, '\0'));
    r.answered = true;
  }
  log_note("hub caller from " + r.address + ": system " + s->tag + ", terminal \"" + terminal + "\"");
  hub_caller c;
  c.tag = s->tag;
  c.name = name;
  c.terminal = terminal;
  c.minutes = s->minutes;
  return c;
}
