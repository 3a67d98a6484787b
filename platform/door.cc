#include "platform/door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/ansi.h"
#include "platform/dosname.h"
#include "platform/dropfile.h"
#include "store/store.h"

DOORKIT DK;

namespace {

volatile sig_atomic_t g_signal = 0;
int g_selfpipe[2] = {-1, -1};
// Copies for the signal handler (plain data it may read).
volatile sig_atomic_t g_rawfd = -1;
struct termios g_savedtio;
int64_t g_fake_ms = 0;          // the memory transport's clock
bool g_atexit_done = false;
bool g_shutdown_done = false;

int64_t mono_ms() {
  if (DK.MODE == DOOR_MEMORY) return g_fake_ms;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void on_signal(int sig) {
  const int saved = errno;
  if (g_rawfd >= 0) tcsetattr(g_rawfd, TCSANOW, &g_savedtio);
  g_signal = sig;
  if (g_selfpipe[1] >= 0) {
    const char b = 1;
    ssize_t r = write(g_selfpipe[1], &b, 1);
    (void)r;
  }
  errno = saved;
}

void install_signals() {
  if (g_selfpipe[0] < 0) {
    if (pipe2(g_selfpipe, O_CLOEXEC | O_NONBLOCK) != 0) g_selfpipe[0] = g_selfpipe[1] = -1;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void enter_raw_mode(int fd) {
  if (!isatty(fd) || DK.RAWMODE) return;
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  DK.SAVEDTIO = t;
  g_savedtio = t;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) == 0) {
    DK.RAWMODE = true;
    g_rawfd = fd;
  }
}

void leave_raw_mode() {
  if (!DK.RAWMODE) return;
  tcsetattr(DK.INFD, TCSANOW, &DK.SAVEDTIO);
  DK.RAWMODE = false;
  g_rawfd = -1;
}

// The bytes for the caller: encoding, and telnet's doubled 0xFF.
void wire_append(const uint8_t* p, size_t n) {
  if (DK.MODE == DOOR_NONE) return;
  if (DK.UTF8) {
    utf8_encode(DK.ENCODER, p, n, DK.OUT);
  } else if (DK.MODE == DOOR_SOCKET) {
    for (size_t i = 0; i < n; ++i) {
      DK.OUT += static_cast<char>(p[i]);
      if (p[i] == 0xFF) DK.OUT += '\xff';
    }
  } else {
    DK.OUT.append(reinterpret_cast<const char*>(p), n);
  }
}

void sync_colors() {
  DK.CURRENT_FOREGROUND = DK.SCREEN.FORE;
  DK.CURRENT_BACKGROUND = DK.SCREEN.BACK;
  DK.SENTFORE = DK.SCREEN.FORE;
  DK.SENTBACK = DK.SCREEN.BACK;
}

// The game changed CURRENT_FOREGROUND / CURRENT_BACKGROUND itself: the next colour change
// is sent in full.
void note_forced_colors() {
  if (DK.CURRENT_FOREGROUND != DK.SENTFORE || DK.CURRENT_BACKGROUND != DK.SENTBACK) {
    DK.COLORKNOWN = false;
  }
}

bool is_glyph(uint8_t b) {
  return !(b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27);
}

// A byte that would only repeat what the caller's screen already shows.
bool repeats_screen(uint8_t b) {
  const SCREENMODEL& s = DK.SCREEN;
  if (!DK.SCREENKNOWN || s.PSTATE != 0 || s.WRAPPENDING || s.Y >= SCREEN_ROWS || !is_glyph(b)) {
    return false;
  }
  const SCREENCELL& c = s.CELLS[s.Y - 1][s.X - 1];
  if (c.CH != b || c.BACK != s.BACK) return false;
  return b == ' ' || c.FORE == s.FORE;  // a blank's foreground does not show
}

// True when next (the bytes about to go out) starts with CR or a sequence that puts the
// cursor at an absolute place: the held cells need not be sent at all.
bool repositions(std::string_view next) {
  if (next.empty()) return false;
  if (next[0] == '\r') return true;
  if (next[0] != 27 || next.size() < 3 || next[1] != '[') return false;
  size_t i = 2;
  while (i < next.size() && ((next[i] >= '0' && next[i] <= '9') || next[i] == ';')) ++i;
  if (i >= next.size()) return false;
  return next[i] == 'H' || next[i] == 'f' || (next[i] == 'J' && next.substr(2, i - 2) == "2");
}

// Brings the caller's cursor to where the model's is, over the held cells.
void send_skipped(std::string_view next) {
  if (DK.SKIPPED.empty()) return;
  std::string held;
  held.swap(DK.SKIPPED);
  if (repositions(next)) return;
  auto forward = [](std::string_view cells) {
    const std::string move = "\x1b[" + std::to_string(cells.size()) + "C";
    if (move.size() < cells.size()) {
      DK.OUT += move;
    } else {
      wire_append(reinterpret_cast<const uint8_t*>(cells.data()), cells.size());
    }
  };
  if (DK.SCREEN.WRAPPENDING) {  // the last cell is written so the caller wraps as we do
    forward(std::string_view(held).substr(0, held.size() - 1));
    wire_append(reinterpret_cast<const uint8_t*>(held.data()) + held.size() - 1, 1);
  } else {
    forward(held);
  }
}

// Everything written to both screens passes here.
void emit(std::string_view bytes) {
  note_forced_colors();
  SCREENMODEL& s = DK.SCREEN;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (s.SCROLLS != DK.SEENSCROLLS) DK.SCREENKNOWN = false;
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (repeats_screen(b)) {
      screen_feed(s, &b, 1);
      DK.SKIPPED += static_cast<char>(b);
      continue;
    }
    if (!DK.SKIPPED.empty()) send_skipped(bytes.substr(i));
    screen_feed(s, &b, 1);
    wire_append(&b, 1);
  }
  sync_colors();
  if (DK.OUT.size() > 65536) door_flush();
}

// After a clear screen the caller's screen is the model.
void screen_now_known() {
  DK.SCREENKNOWN = true;
  DK.SEENSCROLLS = DK.SCREEN.SCROLLS;
}

// The local screen only (the caller does not see it, or is gone).
void local_note(std::string_view text) {
  screen_feed(DK.SCREEN, text);
  sync_colors();
  if (DK.MODE == DOOR_LOCAL) {
    wire_append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    door_flush();
  } else if (DK.MODE == DOOR_SOCKET) {
    std::string line(text);
    while (!line.empty() && (line[0] == '\r' || line[0] == '\n')) line.erase(0, 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::fprintf(stderr, "%s: %s\n", DK.PROGRAM.c_str(), line.c_str());
  }
}

void check_signals() {
  if (g_signal && !DK.ENDING) door_end(END_CARRIER);
}

std::string two(long v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02ld", v % 100);
  return b;
}

std::string status_text() {
  std::string name = DK.USER_FIRST_NAME;
  if (!DK.USER_LAST_NAME.empty()) name += " " + DK.USER_LAST_NAME;
  std::string t = " " + name;
  while (t.size() < 33) t += ' ';
  t += DK.PROGRAM + (DK.NODE > 0 ? " node " + std::to_string(DK.NODE) : " local");
  while (t.size() < 60) t += ' ';
  if (DK.TIMED) {
    long s = door_seconds_left();
    if (s < 0) s = 0;
    t += "Time left " + std::to_string(s / 60) + ":" + two(s % 60);
  } else {
    t += "Time left --:--";
  }
  t.resize(SCREEN_COLS, ' ');
  return t;
}

void draw_status(bool force) {
  if (!DK.STATUSLINE) return;
  const int64_t shown = DK.TIMED ? door_seconds_left() : 0;
  const std::string t = status_text();
  // A clear screen (the game's, or one inside a text it shows) wipes row 25 as well.
  const bool wiped = DK.SCREEN.BOTTOM < SCREEN_ROWS && screen_row(DK.SCREEN, SCREEN_ROWS) != t;
  if (!force && !wiped && shown == DK.STATUSSHOWN) return;
  DK.STATUSSHOWN = shown;
  screen_put_text(DK.SCREEN, 1, SCREEN_ROWS, t, DK.STATFORE, DK.STATBACK);
  if (DK.STATUSONCONSOLE && !DK.ENDING) {
    DK.OUT += "\x1b" "7\x1b[25;1H";
    ansi_color_change(DK.OUT, false, 7, 0, DK.STATFORE, DK.STATBACK);
    if (DK.UTF8) {
      DK.OUT += utf8_from_cp437(t.substr(0, SCREEN_COLS - 1));
    } else {
      DK.OUT += t.substr(0, SCREEN_COLS - 1);  // column 80 would wrap a terminal
    }
    DK.OUT += "\x1b" "8";
  }
}

// Reads what the caller sent, waiting at most timeout ms. Carrier loss ends the visit.
void poll_input(int timeout) {
  pollfd fds[2];
  int nfds = 0;
  fds[nfds++] = {DK.INFD, POLLIN, 0};
  if (g_selfpipe[0] >= 0) fds[nfds++] = {g_selfpipe[0], POLLIN, 0};
  const int r = poll(fds, nfds, timeout);
  if (r < 0) {
    check_signals();
    return;
  }
  if (nfds > 1 && fds[1].revents) {
    char buf[16];
    while (read(g_selfpipe[0], buf, sizeof buf) > 0) {
    }
    check_signals();
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    uint8_t buf[4096];
    const ssize_t n = read(DK.INFD, buf, sizeof buf);
    if (n > 0) {
      std::vector<int> keys;
      input_feed(DK.DECODER, buf, static_cast<size_t>(n), mono_ms(), keys);
      DK.KEYS.insert(DK.KEYS.end(), keys.begin(), keys.end());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      door_end(END_CARRIER);
    } else {
      check_signals();
    }
  }
}

// The memory transport: one scripted byte at a time; the end of the script is carrier loss.
void memory_next() {
  std::vector<int> keys;
  if (!DK.SCRIPT.empty()) {
    const uint8_t b = static_cast<uint8_t>(DK.SCRIPT[0]);
    DK.SCRIPT.erase(0, 1);
    g_fake_ms += 1;
    input_feed(DK.DECODER, &b, 1, g_fake_ms, keys);
  } else {
    g_fake_ms += ESC_WAIT_MS + 1;
    input_tick(DK.DECODER, g_fake_ms, keys);
    if (keys.empty()) door_end(END_CARRIER);
  }
  DK.KEYS.insert(DK.KEYS.end(), keys.begin(), keys.end());
}

void deliver_due_escape() {
  std::vector<int> keys;
  input_tick(DK.DECODER, mono_ms(), keys);
  DK.KEYS.insert(DK.KEYS.end(), keys.begin(), keys.end());
}

// One key for the game; hot keys are handled here and never returned.
int wait_key() {
  door_flush();
  const int64_t start = mono_ms();
  for (;;) {
    while (!DK.KEYS.empty()) {
      const int k = DK.KEYS.front();
      DK.KEYS.pop_front();
      if (k == KEY_HOT_MORE || k == KEY_HOT_LESS) {
        if (DK.MODE == DOOR_LOCAL && DK.TIMED) {
          DK.DEADLINE += (k == KEY_HOT_MORE ? 1 : -1) * 120000;
          draw_status(true);
          door_flush();
        }
        continue;
      }
      return k;
    }
    if (DK.MODE == DOOR_MEMORY) {
      memory_next();
      continue;
    }
    if (DK.MODE == DOOR_NONE || DK.INFD < 0) door_end(END_CARRIER);
    check_signals();
    const int64_t now = mono_ms();
    if (DK.TIMED && DK.DEADLINE - now < 60000) door_end(END_TIMELIMIT);
    if (DK.INACTIVITY > 0 && now - start >= static_cast<int64_t>(DK.INACTIVITY) * 1000) {
      door_end(END_INACTIVITY);
    }
    draw_status(false);
    door_flush();
    int64_t timeout = 1000;
    if (DK.TIMED) {
      timeout = std::min<int64_t>(timeout, (DK.DEADLINE - now) % 1000 + 1);
      timeout = std::min<int64_t>(timeout, DK.DEADLINE - 60000 - now + 1);
    }
    if (DK.INACTIVITY > 0) {
      timeout = std::min<int64_t>(timeout, start + DK.INACTIVITY * 1000LL - now);
    }
    const int esc = input_wait_ms(DK.DECODER, now);
    if (esc >= 0) timeout = std::min<int64_t>(timeout, esc);
    if (timeout < 0) timeout = 0;
    poll_input(static_cast<int>(timeout));
    deliver_due_escape();
  }
}

void line_end() {
  if (DK.LINECOUNT == 23) {
    DK.LINECOUNT = 1;
    if (DK.MORECHK) {
      emit("<More>");
      wait_key();
      emit("\b\b\b\b\b\b      \b\b\b\b\b\b");
      DK.LINECOUNT = 1;
    }
  } else {
    ++DK.LINECOUNT;
  }
}

// ---- start-up

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s; returning to BBS.\n", DK.PROGRAM.c_str(), why.c_str());
  std::fflush(stderr);
  if (DK.ENDHOOK) DK.ENDHOOK(END_REFUSED);
  std::exit(0);
}

struct KITOPTIONS {
  std::string DROP, USER, CTL;
  bool LOCAL = false, HAVEUSER = false;
  long SOCKET = LONG_MIN;
  long PORT = 0;
  long NODE = -1;
  long MINUTES = -1;
  int ENCODING = -1;
};

// The kit's option letter of a parameter ("-D", "-d"), or 0.
char option_letter(const std::string& a) {
  if (a.size() < 2 || a[0] != '-') return 0;
  const char c = static_cast<char>(a[1] >= 'a' && a[1] <= 'z' ? a[1] - 'a' + 'A' : a[1]);
  return std::strchr("DLUSPNTEC", c) ? c : 0;
}

bool is_root_option(const std::string& a) {
  return a.size() >= 2 && a[0] == '/' && (a[1] == 'Z' || a[1] == 'z');
}

bool whole_number(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno != ERANGE;
}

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
      "Local hot keys (local mode): F9 two minutes more, F10 two minutes less.\n",
      DK.PROGRAM.c_str());
  std::fflush(stdout);
}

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
    if (c != 'L') {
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
      case 'D': o.DROP = value; break;
      case 'L': o.LOCAL = true; break;
      case 'U': o.USER = value; o.HAVEUSER = true; break;
      case 'C': o.CTL = value; break;
      case 'S':
        if (!whole_number(value, v)) refuse("-S " + value + " is not a socket handle");
        o.SOCKET = v;
        break;
      case 'P':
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

bool read_whole(const std::string& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  text = ss.str();
  return true;
}

void load_config(const KITOPTIONS& o, const std::string& ctlname, DOORCONFIG& cfg) {
  std::string text, used;
  if (!o.CTL.empty()) {
    if (!read_whole(o.CTL, text)) {
      std::fprintf(stderr, "%s: cannot read configuration %s: %s\n", DK.PROGRAM.c_str(),
                   o.CTL.c_str(), std::strerror(errno));
      return;
    }
    used = o.CTL;
  } else {
    std::string host, err;
    if (dos_resolve(ctlname, host, err) && read_whole(host, text)) {
      used = host;
    } else if (!DK.ROOTPATH.empty() && dos_resolve(DK.ROOTPATH + ctlname, host, err) &&
               read_whole(host, text)) {
      used = host;
    } else {
      return;  // no configuration: defaults
    }
  }
  std::vector<std::string> errors;
  parse_velctl(text, cfg, errors);
  for (const std::string& e : errors) {
    std::fprintf(stderr, "%s: %s: %s\n", DK.PROGRAM.c_str(), used.c_str(), e.c_str());
  }
}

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

// A descriptor the BBS handed over, checked to be a connected socket.
int checked_socket(long handle) {
  const std::string h = "handle " + std::to_string(handle);
  if (handle < 0 || handle > INT_MAX) refuse(h + " is not a connected socket");
  const int fd = static_cast<int>(handle);
  struct stat st;
  if (fstat(fd, &st) != 0) refuse(h + " is not a connected socket (not open)");
  if (!S_ISSOCK(st.st_mode)) refuse(h + " is not a connected socket (not a socket)");
  sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    refuse(h + " is not a connected socket (not connected)");
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

int connect_back(long port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) refuse(std::string("cannot make a socket: ") + std::strerror(errno));
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    refuse("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  return fd;
}

void at_exit_shutdown() { door_shutdown(); }

// A fatal store error halts without the atexit handlers: the terminal is given back here.
void halt_after_store_failure(int) {
  door_shutdown();
  std::_Exit(0);
}

// Common start of every transport.
void start_transport(int bottom) {
  g_signal = 0;
  g_shutdown_done = false;
  DK.ENDING = false;
  screen_init(DK.SCREEN, bottom);
  input_init(DK.DECODER, DK.MODE == DOOR_SOCKET);
  DK.ENCODER = UTF8ENCODER{};
  DK.OUT.clear();
  DK.KEYS.clear();
  DK.SKIPPED.clear();
  DK.SCREENKNOWN = false;
  DK.LINECOUNT = 1;
  DK.COLORKNOWN = false;
  sync_colors();
  if (DK.MODE != DOOR_MEMORY) {
    install_signals();
    enter_raw_mode(DK.INFD);
    if (!g_atexit_done) {
      std::atexit(at_exit_shutdown);
      g_atexit_done = true;
    }
    if (!KS.HALT) KS.HALT = halt_after_store_failure;
  }
  if (DK.MODE == DOOR_LOCAL) {  // the local screen is this console: clear it
    DK.OUT += "\x1b[0m";
    if (DK.STATUSONCONSOLE) DK.OUT += "\x1b[1;24r";
    DK.OUT += "\x1b[2J\x1b[H";
    DK.COLORKNOWN = true;
    screen_now_known();
  }
}

int console_rows(int fd) {
  winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 0;
}

}  // namespace

// ---- set-up

void door_set_args(int argc, char** argv) {
  DK.ARGS.clear();
  for (int i = 1; i < argc; ++i) DK.ARGS.emplace_back(argv[i]);
  if (argc > 0 && argv[0]) {
    std::string p = argv[0];
    const size_t s = p.find_last_of('/');
    DK.PROGRAM = s == std::string::npos ? p : p.substr(s + 1);
  }
}

void door_set_root(const std::string& rootpath) { DK.ROOTPATH = rootpath; }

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
    if (c != 'L' && a.size() == 2) ++i;  // its value
  }
  return r;
}

void INITDOORDRIVER(const std::string& ctlname) {
  const KITOPTIONS o = parse_options(DK.ARGS);
  DOORCONFIG cfg;
  load_config(o, ctlname, cfg);

  const bool local = o.LOCAL || cfg.LOCAL == 1;
  const std::string droppath = !o.DROP.empty() ? o.DROP : cfg.DROPFILE;
  DROPINFO di;
  bool have_drop = false;
  if (!droppath.empty()) {
    const std::string f = find_dropfile(droppath);
    if (f.empty()) refuse("no drop file found at " + droppath);
    std::string text;
    if (!read_whole(f, text)) refuse("cannot read " + f + ": " + std::strerror(errno));
    if (!parse_dropfile(f, text, di)) refuse(f + " names no caller");
    have_drop = true;
  }

  DK.INFD = 0;
  DK.OUTFD = 1;
  if (local) {
    DK.MODE = DOOR_LOCAL;
  } else if (o.SOCKET != LONG_MIN) {
    DK.MODE = DOOR_SOCKET;
    DK.INFD = DK.OUTFD = checked_socket(o.SOCKET);
  } else if (o.PORT > 0) {
    DK.MODE = DOOR_SOCKET;
    DK.INFD = DK.OUTFD = connect_back(o.PORT);
  } else if (have_drop && di.KIND == DROP_DOOR32 && di.COMMTYPE == 2) {
    DK.MODE = DOOR_SOCKET;
    DK.INFD = DK.OUTFD = checked_socket(di.HANDLE);
  } else if (have_drop) {
    DK.MODE = DOOR_STDIO;
  } else {
    DK.MODE = DOOR_LOCAL;
  }
  if (DK.MODE == DOOR_SOCKET) {
    const int one = 1;
    setsockopt(DK.INFD, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  std::string name = o.HAVEUSER ? o.USER : have_drop ? di.FIRSTNAME + " " + di.LASTNAME : login_name();
  split_caller_name(name, DK.USER_FIRST_NAME, DK.USER_LAST_NAME);

  DK.NODE = 0;
  if (o.NODE >= 0) {
    DK.NODE = static_cast<int>(o.NODE);
  } else if (have_drop && di.NODE > 0) {
    DK.NODE = di.NODE;
  } else {
    for (const char* v : {"SBBSNNUM", "TASK"}) {
      long n;
      const char* s = std::getenv(v);
      if (s && whole_number(s, n) && n > 0 && n < 100000) {
        DK.NODE = static_cast<int>(n);
        break;
      }
    }
    if (DK.NODE == 0) DK.NODE = cfg.NODE;
  }

  if (o.ENCODING >= 0) {
    DK.UTF8 = o.ENCODING == 1;
  } else if (cfg.ENCODING >= 0) {
    DK.UTF8 = cfg.ENCODING == 1;
  } else {
    DK.UTF8 = DK.MODE == DOOR_LOCAL && locale_is_utf8();
  }
  DK.INACTIVITY = cfg.INACTIVITY;
  DK.STATUSLINE = cfg.STATUSLINE;
  DK.STATFORE = static_cast<uint8_t>(cfg.STATFORE);
  DK.STATBACK = static_cast<uint8_t>(cfg.STATBACK);
  DK.SLOWOK = cfg.SLOWOK == 1;
  DK.ESMOK = cfg.ESMOK;
  DK.MORECHK = true;
  DK.STATUSONCONSOLE =
      DK.STATUSLINE && DK.MODE == DOOR_LOCAL && isatty(DK.OUTFD) && console_rows(DK.OUTFD) >= 25;

  // The status line keeps row 25 only where it is drawn: on the local console.
  start_transport(DK.STATUSONCONSOLE ? SCREEN_ROWS - 1 : SCREEN_ROWS);
  const long seconds = o.MINUTES >= 0 ? o.MINUTES * 60 : have_drop ? di.SECONDSLEFT : -1;
  DK.TIMED = seconds >= 0;
  DK.DEADLINE = mono_ms() + (seconds < 0 ? 0 : seconds) * 1000LL;
  DK.STATUSSHOWN = -1;
  draw_status(true);
}

void door_console_init() {
  DK.MODE = DOOR_LOCAL;
  DK.INFD = 0;
  DK.OUTFD = 1;
  DK.UTF8 = locale_is_utf8();
  DK.INACTIVITY = 0;
  DK.TIMED = false;
  DK.STATUSLINE = false;
  DK.STATUSONCONSOLE = false;
  DK.MORECHK = false;
  DK.CONSOLEONLY = true;
  start_transport(SCREEN_ROWS);
}

void door_init_memory(const std::string& keys, bool utf8, bool statusline) {
  const std::string first = DK.USER_FIRST_NAME, last = DK.USER_LAST_NAME;
  void (*hook)(int) = DK.ENDHOOK;
  DK = DOORKIT{};
  DK.USER_FIRST_NAME = first;
  DK.USER_LAST_NAME = last;
  DK.ENDHOOK = hook;
  DK.MODE = DOOR_MEMORY;
  DK.UTF8 = utf8;
  DK.STATUSLINE = statusline;
  DK.SCRIPT = keys;
  g_fake_ms = 0;
  start_transport(statusline ? SCREEN_ROWS - 1 : SCREEN_ROWS);
}

void door_add_keys(const std::string& keys) { DK.SCRIPT += keys; }

void door_shutdown() {
  if (g_shutdown_done || DK.MODE == DOOR_NONE) return;
  g_shutdown_done = true;
  if (DK.STATUSONCONSOLE) DK.OUT += "\x1b" "7\x1b[r\x1b" "8";
  const bool ending = DK.ENDING;
  DK.ENDING = true;  // a write error now is not a new carrier loss
  door_flush();
  DK.ENDING = ending;
  leave_raw_mode();
}

void door_end(int reason) {
  const bool again = DK.ENDING;
  DK.ENDING = true;
  if (!again) {
    if (reason == END_CARRIER && DK.CONSOLEONLY) {
      door_flush();  // the console's input ended: no caller, no BBS to speak of
    } else if (reason == END_CARRIER) {
      DK.OUT.clear();  // the caller is gone
      local_note("\r\nCarrier Dropped, returning to BBS.\r\n");
    } else if (reason == END_TIMELIMIT) {
      emit("\r\n(*** Time limit exceeded ***)\r\n");
    } else if (reason == END_INACTIVITY) {
      emit("\r\n(*** Inactivity timeout ***)\r\n");
    }
  }
  door_shutdown();
  if (DK.ENDHOOK) DK.ENDHOOK(reason);
  std::exit(0);
}

void door_flush() {
  send_skipped({});
  if (DK.OUT.empty()) return;
  if (DK.MODE == DOOR_MEMORY) {
    DK.CAPTURE += DK.OUT;
    DK.OUT.clear();
    ++DK.WRITES;
    return;
  }
  if (DK.MODE == DOOR_NONE || DK.OUTFD < 0) {
    DK.OUT.clear();
    return;
  }
  ++DK.WRITES;
  size_t off = 0;
  while (off < DK.OUT.size()) {
    const char* p = DK.OUT.data() + off;
    const size_t n = DK.OUT.size() - off;
    const ssize_t w = DK.MODE == DOOR_SOCKET ? send(DK.OUTFD, p, n, MSG_NOSIGNAL)
                                             : write(DK.OUTFD, p, n);
    if (w > 0) {
      off += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) {
      if (g_signal) break;
      continue;
    }
    if (w < 0 && errno == EAGAIN) {  // a descriptor the BBS left non-blocking
      if (g_signal) break;
      pollfd pf = {DK.OUTFD, POLLOUT, 0};
      poll(&pf, 1, 1000);
      continue;
    }
    DK.OUT.clear();  // EPIPE, ECONNRESET, EIO: the caller is gone
    if (!DK.ENDING) door_end(END_CARRIER);
    return;
  }
  DK.OUT.clear();
  check_signals();
}

long door_seconds_left() {
  if (!DK.TIMED) return 1000000000L;
  return static_cast<long>((DK.DEADLINE - mono_ms()) / 1000);
}

const SCREENMODEL& door_screen() { return DK.SCREEN; }

// ---- operations of the game

void SCLRSCR() {
  emit("\x1b[2J\x1b[H");
  screen_now_known();
  DK.LINECOUNT = 1;
}

void GOTOXY(int x, int y) {
  x = std::clamp(x, 1, SCREEN_COLS);
  y = std::clamp(y, 1, SCREEN_ROWS);
  if (x == DK.SCREEN.X && y == DK.SCREEN.Y && !DK.SCREEN.WRAPPENDING) return;
  std::string seq = "\x1b[";
  if (y != 1 || x != 1) seq += std::to_string(y);
  if (x != 1) seq += ";" + std::to_string(x);
  seq += 'H';
  emit(seq);
}

void SGOTO_XY(int x, int y) {
  GOTOXY(x, y);
  DK.LINECOUNT = y;
}

void SWRITE(std::string_view s) { emit(s); }

void SWRITEC(char c) { emit(std::string_view(&c, 1)); }

void SWRITELN(std::string_view s) {
  emit(s);
  emit("\r\n");
  line_end();
}

void SET_COLOR(int fore, int back) {
  note_forced_colors();
  const int f = (fore >= 0 && fore <= 31) ? fore : DK.SCREEN.FORE;
  const int b = (back >= 0 && back <= 7) ? back : DK.SCREEN.BACK;
  std::string seq;
  ansi_color_change(seq, DK.COLORKNOWN, DK.SCREEN.FORE, DK.SCREEN.BACK, f, b);
  if (!seq.empty()) emit(seq);
  DK.COLORKNOWN = true;
  sync_colors();
}

void SET_FOREGROUND(int fore) {
  if (fore < 0 || fore > 31) return;
  SET_COLOR(fore, DK.SCREEN.BACK);
}

void SET_BACKGROUND(int back) {
  if (back < 0 || back > 7) return;
  SET_COLOR(DK.SCREEN.FORE, back);
}

char SREAD_CHAR() {
  const int k = wait_key();
  DK.LINECOUNT = 1;
  return static_cast<char>(k);
}

std::string SREAD() {
  std::string s;
  for (;;) {
    const int k = wait_key();
    if (k == 13) break;
    if (k == 8) {
      if (!s.empty()) {
        s.pop_back();
        emit("\b \b");
      }
      continue;
    }
    const char c = ((k < 32 && k != 9) || k >= 127) ? '.' : static_cast<char>(k);
    if (s.size() < 255) {
      s += c;
      emit(std::string_view(&c, 1));
    }
  }
  emit("\r\n");
  DK.LINECOUNT = 1;
  return s;
}

uint8_t SREAD_NUM_BYTE() {
  const std::string s = SREAD();
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  const std::string t = s.substr(a, b - a);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j] < '0' || t[j] > '9') return 0;
  }
  if (t[0] == '-') return 255;  // no byte: callers reject it as too large
  long v = 0;
  for (size_t j = i; j < t.size() && v <= 255; ++j) v = v * 10 + (t[j] - '0');
  return v > 255 ? 255 : static_cast<uint8_t>(v);
}

int WHEREX() { return DK.SCREEN.X; }
int WHEREY() { return DK.SCREEN.Y; }

void CLREOL() { emit("\x1b[K"); }

void DELAY(int ms) {
  door_flush();
  if (ms <= 0) return;
  DK.DELAYED += ms;
  if (DK.MODE == DOOR_MEMORY || DK.MODE == DOOR_NONE || DK.INFD < 0) {
    g_fake_ms += ms;
    return;
  }
  const int64_t until = mono_ms() + ms;
  for (;;) {
    check_signals();
    const int64_t now = mono_ms();
    if (now >= until) return;
    poll_input(static_cast<int>(until - now));  // keys typed meanwhile are kept
  }
}
