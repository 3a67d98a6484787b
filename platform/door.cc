// The door kit's start and end of a visit (see door.h); the rest is in door_*.cc.
#include "platform/door.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/door_state.h"
#include "platform/hub.h"
#include "platform/lock.h"
#include "platform/rng.h"
#include "platform/rterr.h"
#include "platform/textfile.h"
#include "store/store.h"
#include "store/sysio.h"

DOORKIT DK;
DOORSTATE DS;

namespace {

bool g_atexit_done = false;

void at_exit_shutdown() { door_shutdown(); }

// The store's console line of a fatal error, kept for the sysop's side (see door_fatal).
std::string g_store_report;

void on_store_report(const char* line) { g_store_report += line; }

// A fatal store error halts without the atexit handlers: the visit ends here.
void halt_after_store_failure(int) {
  door_fatal(g_store_report.empty() ? "Record store fatal error (see KEYSTORE.ERR)" : g_store_report);
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  return sys_fstat(a, &sa) == 0 && sys_fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void write_line(int fd, std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  (void)sys_write_stream(fd, line.data(), line.size());
}

// The sysop's side of a fatal report: standard error, unless that is the caller's own
// line, and the local console when the caller is the console (once, when both are one).
void report_to_sysop(const std::string& report) {
  const bool remote = DK.MODE == DOOR_STDIO || DK.MODE == DOOR_SOCKET;
  const bool err_is_caller = remote && (same_file(2, DS.OUTFD) || same_file(2, DS.INFD));
  if (!err_is_caller) write_line(2, report);
  if (DK.MODE == DOOR_LOCAL && !same_file(1, 2)) write_line(1, "\n" + report);
}

void on_run_time_error(const std::string& line) { door_fatal(line); }

// The notice on the bottom row of the caller's screen, where the cursor and colours are
// given back afterwards.
void lock_notice_row(const std::string& text) {
  const int x = WHEREX(), y = WHEREY();
  const int fore = DK.CURRENT_FOREGROUND, back = DK.CURRENT_BACKGROUND;
  SGOTO_XY(1, DS.SCREEN.BOTTOM);
  if (!text.empty()) {
    SET_COLOR(14, 0);
    SWRITE(text);
  }
  SET_COLOR(7, 0);
  CLREOL();
  SGOTO_XY(x, y);
  SET_COLOR(fore, back);
  flush_within(200);
}

// The door's wait for the database lock (platform/lock.h).
void on_lock_wait(const lock_wait& w) {
  keep_limits();
  if (w.event == lock_wait_event::NOTICE) {
    std::string text = lock_wait_text(w);
    text[0] = 'W';
    if (!DS.ENDING) lock_notice_row(text);
    door_warn(lock_wait_text(w));  // the sysop's standard error and VELGAME.LOG
  } else if (w.event == lock_wait_event::DONE) {
    if (!DS.ENDING) lock_notice_row("");
  } else if (w.event == lock_wait_event::GIVE_UP) {
    DS.LOCKWAITWHY = lock_wait_text(w);
    door_warn(DS.LOCKWAITWHY);
    door_end(END_LOCKWAIT);
  }
}

// Reads a drop file, or refuses the start.
void read_dropfile(const std::string& path, std::string& text) {
  const TEXTREAD r = read_text_file(path, TEXT_LIMIT_SMALL, text);
  if (r.STATUS != TEXT_OK) refuse("cannot read " + path + ": " + text_problem(r, TEXT_LIMIT_SMALL));
}

// Common start of every transport.
void start_transport(int bottom) {
  clear_signals();
  DS.SHUTDOWNDONE = false;
  DS.ENDING = false;
  screen_init(DS.SCREEN, bottom);
  input_init(DS.DECODER, DK.MODE == DOOR_SOCKET && DS.TELNET);
  DS.ENCODER = UTF8ENCODER{};
  DS.OUT.clear();
  DS.KEYS.clear();
  DS.SKIPPED.clear();
  DS.MOVEPENDING = false;
  DS.COLORPENDING = false;
  DS.SCREENKNOWN = false;
  DS.LINECOUNT = 1;
  DS.COLORKNOWN = false;
  sync_colors();
  if (DK.MODE != DOOR_MEMORY) {
    install_signals();
    enter_raw_mode(DS.INFD);
    if (!g_atexit_done) {
      std::atexit(at_exit_shutdown);
      g_atexit_done = true;
    }
    if (!KS.HALT) KS.HALT = halt_after_store_failure;
    lock_set_last_words(restore_terminal_from_signal);
  }
  DS.LASTKEYMS = mono_ms();
  if (DK.MODE != DOOR_MEMORY && !DK.CONSOLEONLY) lock_set_wait_hook(on_lock_wait);
  if (DK.MODE != DOOR_MEMORY && !DK.CONSOLEONLY) {  // a caller: reports go to the sysop
    if (!KS.CONSOLE) KS.CONSOLE = on_store_report;
    if (!RT_FATAL) RT_FATAL = on_run_time_error;
  }
  if (DK.MODE == DOOR_LOCAL) {  // the local screen is this console: clear it
    DS.OUT += "\x1b[0m";
    if (DK.STATUSONCONSOLE) DS.OUT += "\x1b[1;24r";
    DS.OUT += "\x1b[2J\x1b[H";
    DS.COLORKNOWN = true;
    screen_now_known();
  }
}

}  // namespace

namespace {

// A hub's caller: no drop file; the connection and the caller come from the handshake.
hub_caller enter_from_hub(const KITOPTIONS& o) {
  long fd = 0;
  std::string from = "standard input";
  const char* fds = std::getenv("LISTEN_FDS");
  const char* pid = std::getenv("LISTEN_PID");
  long n = 0, p = 0;
  if (o.SOCKET != LONG_MIN) {
    fd = o.SOCKET;
    from = "-S";
  } else if (fds && pid && whole_number(fds, n) && whole_number(pid, p) && n == 1 && p == getpid()) {
    fd = 3;
    from = "socket activation";
  }
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDNAMES");
  log_note("transport: hub " + o.HUB + " on socket " + std::to_string(fd) + " (" + from + "), to be checked");
  DK.MODE = DOOR_SOCKET;
  DS.INFD = DS.OUTFD = checked_socket(fd);
  DS.TELNET = o.HUB == "telnet";
  return hub_enter(DS.INFD, DS.TELNET ? hub_entry_kind::TELNET : hub_entry_kind::RLOGIN, DS.ROOTPATH);
}

// An equally new drop file of another caller: which of the two is this visit's cannot be
// told, and the wrong one would play someone else's company.
void refuse_rival_dropfile(const std::vector<DROPCANDIDATE>& found, const DROPINFO& di) {
  const std::string caller = di.FIRSTNAME + " " + di.LASTNAME;
  for (size_t i = 1; i < found.size() && found[i].MTIMENS == found[0].MTIMENS; ++i) {
    std::string other_text;
    read_dropfile(found[i].PATH, other_text);
    DROPINFO other;
    if (parse_dropfile(found[i].PATH, other_text, other) && other.FIRSTNAME + " " + other.LASTNAME != caller) {
      refuse(found[0].PATH + " and " + found[i].PATH + " are equally new and name different callers (" + caller +
             " and " + other.FIRSTNAME + " " + other.LASTNAME + ")");
    }
  }
}

// Reads the newest drop file at the path into di, or refuses the start; false when the
// visit has none (a hub's caller, or -L).
bool read_caller_dropfile(const KITOPTIONS& o, const DOORCONFIG& cfg, bool local, DROPINFO& di) {
  // Local mode (and with it the sysop's hot keys) only ever from -L; a remote visit needs
  // a drop file, and an empty path is a BBS placeholder left unfilled, never "local".
  if (o.HAVEDROP && o.DROP.empty()) refuse("the drop-file path after -D is empty");
  const std::string droppath = o.HAVEHUB ? std::string() : o.HAVEDROP ? o.DROP : cfg.DROPFILE;
  if (droppath.empty() && !local && !o.HAVEHUB) refuse("no drop file given (-D PATH, or DROPFILE in VEL.CTL)");
  if (droppath.empty()) {
    log_note(o.HAVEHUB ? "drop file: none (a hub's caller)" : "drop file: none (-L)");
    return false;
  }
  const std::vector<DROPCANDIDATE> found = list_dropfiles(droppath);
  if (found.empty()) refuse("no drop file found at " + droppath);
  const std::string f = found[0].PATH;
  std::string text;
  read_dropfile(f, text);
  const bool named = parse_dropfile(f, text, di);
  std::string note = "drop file: " + f;
  if (found.size() > 1) {
    note += " (the newest of " + std::to_string(found.size()) + "; not read:";
    for (size_t i = 1; i < found.size(); ++i) note += " " + found[i].PATH;
    note += ")";
  }
  log_note(note);
  log_drop_lines(di, split_lines(text));
  if (!named && di.ALIASONLY) {
    refuse(f + " gives no real name (line 6 is empty; the alias on line 7 is never taken for it)");
  }
  if (!named) refuse(f + " names no caller");
  refuse_rival_dropfile(found, di);
  return true;
}

// Sets DK.MODE and the descriptors from the options and the drop file, and logs the choice.
void choose_transport(const KITOPTIONS& o, bool local, bool have_drop, const DROPINFO& di) {
  if (!o.HAVEHUB) {
    DS.INFD = 0;
    DS.OUTFD = 1;
  }
  const bool door32_socket = have_drop && di.KIND == DROP_DOOR32 && di.COMMTYPE == 2;
  std::string transport;
  if (o.HAVEHUB) {
    transport = "hub " + o.HUB + " on socket " + std::to_string(DS.INFD);
  } else if (local) {
    DK.MODE = DOOR_LOCAL;
    transport = "local console (-L)";
  } else if (o.SOCKET != LONG_MIN) {
    log_note("transport: socket " + std::to_string(o.SOCKET) + " (-S), to be checked");
    DK.MODE = DOOR_SOCKET;
    DS.INFD = DS.OUTFD = checked_socket(o.SOCKET);
    transport = "socket " + std::to_string(o.SOCKET) + " (-S)";
  } else if (o.PORT > 0) {
    log_note("transport: connection to 127.0.0.1:" + std::to_string(o.PORT) + " (-P), to be made");
    DK.MODE = DOOR_SOCKET;
    DS.INFD = DS.OUTFD = connect_back(o.PORT);
    transport = "connection to 127.0.0.1:" + std::to_string(o.PORT) + " (-P)";
  } else if (door32_socket && di.HANDLE >= 0) {
    log_note("transport: socket " + std::to_string(di.HANDLE) + " (DOOR32.SYS comm type 2), to be checked");
    DK.MODE = DOOR_SOCKET;
    DS.INFD = DS.OUTFD = checked_socket(di.HANDLE);
    transport = "socket " + std::to_string(di.HANDLE) + " (DOOR32.SYS comm type 2)";
  } else if (door32_socket) {
    // Some BBS packages write comm type 2 with handle -1 while they run the door over
    // standard I/O: with no handle to use and no -S or -P, that is what it is.
    DK.MODE = DOOR_STDIO;
    transport = "standard I/O (DOOR32.SYS says socket but gives handle " + std::to_string(di.HANDLE) +
                ", and there is no -S or -P)";
  } else {
    DK.MODE = DOOR_STDIO;
    transport = "standard I/O (" + std::string(di.KIND == DROP_DOOR32 ? "DOOR32.SYS comm type " +
                                                     std::to_string(di.COMMTYPE) : "the drop file's kind") + ")";
  }
  log_note("transport: " + transport);
  if (DK.MODE == DOOR_SOCKET) {
    const int one = 1;
    setsockopt(DS.INFD, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

// The node: -N, the drop file, the BBS's environment, then VEL.CTL.
int choose_node(const KITOPTIONS& o, bool have_drop, const DROPINFO& di, const DOORCONFIG& cfg) {
  if (o.NODE >= 0) return static_cast<int>(o.NODE);
  if (have_drop && di.NODE > 0) return di.NODE;
  for (const char* v : {"SBBSNNUM", "TASK"}) {
    long n;
    const char* s = std::getenv(v);
    if (s && whole_number(s, n) && n > 0 && n < 100000) return static_cast<int>(n);
  }
  return cfg.NODE;
}

// UTF-8 or CP437: -E, VEL.CTL, the hub caller's terminal, then the console's locale.
void choose_encoding(const KITOPTIONS& o, const DOORCONFIG& cfg, const hub_caller& hub) {
  const char* encoding_from;
  if (o.ENCODING >= 0) {
    DK.UTF8 = o.ENCODING == 1;
    encoding_from = "-E";
  } else if (cfg.ENCODING >= 0) {
    DK.UTF8 = cfg.ENCODING == 1;
    encoding_from = "ENCODING in VEL.CTL";
  } else if (o.HAVEHUB && terminal_wants_utf8(hub.terminal)) {
    DK.UTF8 = true;
    encoding_from = "the hub caller's terminal type";
  } else {
    DK.UTF8 = DK.MODE == DOOR_LOCAL && locale_is_utf8();
    encoding_from = DK.MODE == DOOR_LOCAL ? "the locale of the local console" : "the default for a remote caller";
  }
  log_note(std::string("encoding: ") + (DK.UTF8 ? "UTF-8" : "CP437") + " (" + encoding_from + ")");
}

// The screen options that VEL.CTL sets for the visit.
void apply_screen_options(const DOORCONFIG& cfg) {
  DK.INACTIVITY = cfg.INACTIVITY;
  DK.STATUSLINE = cfg.STATUSLINE;
  DK.STATFORE = static_cast<uint8_t>(cfg.STATFORE);
  DK.STATBACK = static_cast<uint8_t>(cfg.STATBACK);
  DK.SLOWOK = cfg.SLOWOK == 1;
  DK.ESMOK = cfg.ESMOK;
  DK.MORECHK = true;
  DK.STATUSONCONSOLE =
      DK.STATUSLINE && DK.MODE == DOOR_LOCAL && isatty(DS.OUTFD) && console_rows(DS.OUTFD) >= 25;
}

// Cut to 30, two long names would be one player: the caller is told, not let in.
void refuse_long_name(const std::string& name) {
  emit("\r\nYour name is longer than the 30 characters this game keeps for a player, so the\r\n"
       "game cannot tell you from another caller whose name begins the same way. Please ask\r\n"
       "the sysop. Returning to BBS.\r\n");
  door_flush();
  refuse("the caller's name \"" + name + "\" is longer than the 30 characters the game keeps for a player");
}

// The visit's time limit (seconds, or -1 for none) starts counting; the caller is logged.
void start_clock_and_log_caller(long seconds) {
  DK.TIMED = seconds >= 0;
  DS.DEADLINE = mono_ms() + (seconds < 0 ? 0 : seconds) * 1000LL;
  DS.STATUSSHOWN = -1;
  std::string left = "no limit";
  if (DK.TIMED) left = std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
  log_note("caller: " + (DK.SYSTEM.empty() ? "" : "[" + DK.SYSTEM + "] ") + DK.USER_FIRST_NAME +
           (DK.USER_LAST_NAME.empty() ? "" : " " + DK.USER_LAST_NAME) +
           ", time left " + left + ", node " + std::to_string(DK.NODE));
}

}  // namespace

void INITDOORDRIVER(const std::string& ctlname) {
  DS.LOGVERBOSE = verbose_requested(DS.ARGS);
  DS.LOGBLOCK.clear();
  log_note("command line: " + quoted_args(DS.ARGS));
  const KITOPTIONS o = parse_options(DS.ARGS);
  if (const std::string seed = rng_env_problem(); !seed.empty()) refuse(seed);
  DOORCONFIG cfg;
  load_config(o, ctlname, cfg);
  DS.LOGVERBOSE = DS.LOGVERBOSE || cfg.LOG;

  hub_caller hub;
  if (o.HAVEHUB) hub = enter_from_hub(o);
  DS.TELNET = !o.HAVEHUB || o.HUB == "telnet";
  DK.SYSTEM = hub.tag;

  const bool local = o.LOCAL && !o.HAVEHUB;
  DROPINFO di;
  const bool have_drop = read_caller_dropfile(o, cfg, local, di);
  choose_transport(o, local, have_drop, di);

  const std::string name = o.HAVEHUB ? hub.name : o.HAVEUSER ? o.USER : have_drop ? di.RAWNAME : login_name();
  const bool name_fits = split_caller_name(name, DK.USER_FIRST_NAME, DK.USER_LAST_NAME);
  DK.NODE = choose_node(o, have_drop, di, cfg);
  choose_encoding(o, cfg, hub);
  apply_screen_options(cfg);

  // The status line keeps row 25 only where it is drawn: on the local console.
  start_transport(DK.STATUSONCONSOLE ? SCREEN_ROWS - 1 : SCREEN_ROWS);
  if (!name_fits) refuse_long_name(name);
  start_clock_and_log_caller(o.MINUTES >= 0 ? o.MINUTES * 60
                             : o.HAVEHUB    ? hub.minutes * 60L
                             : have_drop    ? di.SECONDSLEFT
                                            : -1);
  log_start_written();
  draw_status(true);
}

void door_console_init() {
  DK.MODE = DOOR_LOCAL;
  DS.INFD = 0;
  DS.OUTFD = 1;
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
  const std::string first = DK.USER_FIRST_NAME, last = DK.USER_LAST_NAME, system = DK.SYSTEM;
  void (*hook)(int) = DS.ENDHOOK;
  DK = DOORKIT{};
  DS = DOORSTATE{};
  DK.USER_FIRST_NAME = first;
  DK.USER_LAST_NAME = last;
  DK.SYSTEM = system;
  DS.ENDHOOK = hook;
  DK.MODE = DOOR_MEMORY;
  DK.UTF8 = utf8;
  DK.STATUSLINE = statusline;
  DS.MEM.SCRIPT = keys;
  DS.FAKEMS = 0;
  start_transport(statusline ? SCREEN_ROWS - 1 : SCREEN_ROWS);
}

void door_add_keys(const std::string& keys) { DS.MEM.SCRIPT += keys; }

DOORMEMORY& door_memory() { return DS.MEM; }
void door_set_end_hook(void (*hook)(int)) { DS.ENDHOOK = hook; }

void door_set_idle_hook(void (*hook)()) { DS.IDLEHOOK = hook; }
void door_set_wait_work(bool (*work)()) { DS.WAITWORK = work; }

void door_run_idle_hook() {
  void (*hook)() = DS.IDLEHOOK;
  DS.IDLEHOOK = nullptr;
  if (hook) hook();
}

void door_shutdown() {
  if (DS.SHUTDOWNDONE || DK.MODE == DOOR_NONE) return;
  DS.SHUTDOWNDONE = true;
  if (DK.STATUSONCONSOLE) DS.OUT += "\x1b" "7\x1b[r\x1b" "8";
  const bool ending = DS.ENDING;
  DS.ENDING = true;  // a write error now is not a new carrier loss
  door_flush();
  DS.ENDING = ending;
  leave_raw_mode();
}

void door_fatal(const std::string& report) {
  static bool again = false;
  if (!again) {
    again = true;
    if (DK.MODE == DOOR_STDIO || DK.MODE == DOOR_SOCKET || DK.MODE == DOOR_MEMORY) {
      if (!DS.ENDING) {
        DS.OUT.clear();
        DS.SKIPPED.clear();
        emit("\r\nThe game has stopped; the sysop has been told.\r\n");
      }
    } else {
      DS.OUT.clear();  // nothing pending (a clear screen) may wipe the report on the console
      DS.SKIPPED.clear();
    }
    DS.ENDING = true;
    door_shutdown();
    std::fflush(stdout);
    report_to_sysop(report);
    log_fatal(report);
    if (DS.ENDHOOK) DS.ENDHOOK(END_FATAL);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

void door_warn(const std::string& line) {
  const bool remote = DK.MODE == DOOR_STDIO || DK.MODE == DOOR_SOCKET;
  const bool err_is_caller = remote && (same_file(2, DS.OUTFD) || same_file(2, DS.INFD));
  const bool err_is_console = DK.MODE == DOOR_LOCAL && same_file(2, 1);
  if (!err_is_caller && !err_is_console && DK.MODE != DOOR_MEMORY) write_line(2, DK.PROGRAM + ": " + line);
  log_warning(line);
}

void door_end(int reason) {
  const bool again = DS.ENDING;
  DS.ENDING = true;
  if (!again) {
    if (reason == END_CARRIER && DK.CONSOLEONLY) {
      door_flush();  // the console's input ended: no caller, no BBS to speak of
    } else if (reason == END_CARRIER) {
      DS.OUT.clear();  // the caller is gone
      local_note("\r\nCarrier Dropped, returning to BBS.\r\n");
    } else if (reason == END_TIMELIMIT) {
      emit("\r\n(*** Time limit exceeded ***)\r\n");
    } else if (reason == END_INACTIVITY) {
      emit("\r\n(*** Inactivity timeout ***)\r\n");
    } else if (reason == END_LOCKWAIT) {
      emit("\r\n\r\nThe game's files are held up by another program; the sysop has been told."
           "\r\nPlease call again later.\r\n");
    }
  }
  door_run_idle_hook();  // what the program put off is done before the visit ends
  door_shutdown();
  if (!again) {
    log_ended(reason == END_CARRIER      ? "carrier lost (hang-up, end of input or output that could not be sent)"
              : reason == END_TIMELIMIT  ? "time limit"
              : reason == END_INACTIVITY ? "inactivity timeout"
              : reason == END_LOCKWAIT   ? DS.LOCKWAITWHY
                                         : "refused");
  }
  if (DS.ENDHOOK) DS.ENDHOOK(reason);
  std::exit(0);
}
