// The door kit's private state and the routines its files share. Only platform/door*.cc
// include this; the game sees platform/door.h.
#pragma once

#include <termios.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/door.h"
#include "platform/door_input.h"
#include "platform/dropfile.h"
#include "platform/screen.h"

// The decoded keys not yet read: a fixed ring of TYPEAHEAD keys, so that keeping a key
// allocates nothing.
struct KEYRING {
  static constexpr size_t TYPEAHEAD = 256;
  int K[TYPEAHEAD] = {};
  size_t HEAD = 0, COUNT = 0;
  bool empty() const { return COUNT == 0; }
  size_t size() const { return COUNT; }
  int front() const { return K[HEAD]; }
  void pop_front() {
    HEAD = (HEAD + 1) % TYPEAHEAD;
    --COUNT;
  }
  // A key past the ring's room is dropped.
  void push_back(int k) {
    if (COUNT == TYPEAHEAD) return;
    K[(HEAD + COUNT) % TYPEAHEAD] = k;
    ++COUNT;
  }
  void clear() { HEAD = COUNT = 0; }
};

struct DOORSTATE {
  int INFD = -1, OUTFD = -1;
  bool TELNET = false;            // the socket carries telnet (else raw bytes: rlogin)
  int64_t DEADLINE = 0;           // monotonic ms when the time left reaches 0
  int64_t LASTKEYMS = 0;          // monotonic ms when the caller last sent a key
  SCREENMODEL SCREEN;
  INPUTDECODER DECODER;
  UTF8ENCODER ENCODER;
  std::string OUT;                // gathered output for the next write
  KEYRING KEYS;                   // decoded keys not yet read
  std::vector<int> NEWKEYS;       // scratch: the keys of one read from the caller
  int LINECOUNT = 1;
  bool COLORKNOWN = false;        // the caller's colours are known
  uint8_t SENTFORE = 7, SENTBACK = 0;  // what CURRENT_* held after the kit's last change
  bool ENDING = false;            // the visit is ending: no more writes to the caller
  bool SHUTDOWNDONE = false;      // door_shutdown has run for this start
  std::string LOCKWAITWHY;        // the log's reason of END_LOCKWAIT
  // Cells written with what they already hold are not sent; they wait here, and are
  // dropped when an absolute move or CR follows, else sent as a cursor move or again.
  bool SCREENKNOWN = false;       // the caller's screen matches the model (after a clear)
  unsigned SEENSCROLLS = 0;       // the model's scroll count when that was last true
  std::string SKIPPED;
  // A cursor move and a colour change are sent only when a character or a control that
  // needs them goes out (or, for the move, at a flush): the model has them at once, the
  // wire when it needs them, as the shortest sequence from where the wire stands.
  bool MOVEPENDING = false;       // the wire's cursor is not yet where the model's is
  int MOVEFROMX = 0, MOVEFROMY = 0;  // where the wire's cursor stands then (0: not known)
  bool COLORPENDING = false;      // the wire's colours are not yet the model's
  uint8_t WIREFORE = 7, WIREBACK = 0;  // the wire's colours while COLORPENDING
  bool WIRECOLORKNOWN = false;    // ... and whether the caller's colours are known
  int64_t STATUSSHOWN = -1;       // second of the time left last drawn
  std::vector<std::string> ARGS;  // argv[1..]
  std::string ROOTPATH;           // the game's root path, for VEL.CTL
  DOORMEMORY MEM;                 // the memory transport's record
  int64_t FAKEMS = 0;             // the memory transport's clock
  void (*ENDHOOK)(int reason) = nullptr;
  void (*IDLEHOOK)() = nullptr;   // door_set_idle_hook
  bool (*WAITWORK)() = nullptr;   // door_set_wait_work
  int WAITWORKMS = 0;             // the wait before its next call
  bool LOGVERBOSE = false;        // -V or LOG yes: a block per start in VELGAME.LOG
  std::vector<std::string> LOGBLOCK;  // the block being gathered
};
extern DOORSTATE DS;

// ---- door_io.cc: clock, signals, input
int64_t mono_ms();
void install_signals();
void clear_signals();
bool signal_pending();
// Ticks on while a write to the caller is under way (see door_io.cc); their period.
void write_ticks(bool on);
int tick_ms();
// Ends the visit as carrier loss when a signal came (not while ending).
void check_signals();
// One key for the game; hot keys are handled here and never returned.
int wait_key();
// Away from a key wait (the database lock's): keys the caller sends are kept, and a
// hang-up, a signal, the time limit and the inactivity time since the last key end the
// visit as they do at a key wait.
void keep_limits();

// ---- door_output.cc: both screens and the wire
void emit(std::string_view bytes);
void sync_colors();
void screen_now_known();
void local_note(std::string_view text);
void draw_status(bool force);
// door_flush for at most about ms (a slow or stalled link): the rest stays queued.
void flush_within(int ms);

// ---- door_options.cc: command line and VEL.CTL
struct KITOPTIONS {
  std::string DROP, USER, CTL, HUB;
  bool LOCAL = false, HAVEUSER = false, HAVEDROP = false, HAVEHUB = false;
  long SOCKET = LONG_MIN;
  long PORT = 0;
  long NODE = -1;
  long MINUTES = -1;
  int ENCODING = -1;
};
KITOPTIONS parse_options(const std::vector<std::string>& args);
// -V among the kit's options (looked at before anything can be refused).
bool verbose_requested(const std::vector<std::string>& args);
// The parameters as one line, those with blanks (or none) in quotes.
std::string quoted_args(const std::vector<std::string>& args);
void load_config(const KITOPTIONS& o, const std::string& ctlname, DOORCONFIG& cfg);
bool whole_number(const std::string& s, long& v);
bool locale_is_utf8();
std::string login_name();

// ---- door_log.cc: the start-up log (VEL/DATA/VELGAME.LOG)
void log_note(const std::string& line);
// Every line of the drop file with its meaning; never the password.
void log_drop_lines(const DROPINFO& di, const std::vector<std::string>& lines);
void log_start_written();
void log_refused(const std::string& why);
void log_ended(const std::string& why);
// A fatal error, whether or not the start block is asked for: the sysop may read nothing
// else of it (standard error can be the caller's own line).
void log_fatal(const std::string& report);
// A warning (door_warn), whether or not the start block is asked for.
void log_warning(const std::string& line);

// ---- door_transport.cc: raw mode and sockets
// Ends the program with a line on standard error and exit code 0.
[[noreturn]] void refuse(const std::string& why);
void enter_raw_mode(int fd);
void leave_raw_mode();
// Gives the terminal back from inside a signal handler.
void restore_terminal_from_signal();
int checked_socket(long handle);
int connect_back(long port);
int console_rows(int fd);
