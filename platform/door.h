// The door kit: all caller I/O of VELGAME, and the local console of VELUTIL.
// Its parts: door.cc (start and end of a visit), door_options.cc (command line, VEL.CTL),
// door_output.cc (both screens, the wire, colours, status line), door_io.cc (signals,
// keys, time limits), door_transport.cc (raw mode, sockets); their shared private state
// is platform/door_state.h.
//
// Transports (chosen by INITDOORDRIVER from the command line, VEL.CTL and the drop file):
//   local    the caller is the local console: standard input and output, a terminal.
//            Chosen only by -L (never by VEL.CTL or for want of a drop file); the sysop's
//            hot keys work only here. Without -L a drop file is required: none, or an
//            empty -D (an unfilled BBS placeholder), is refused.
//   stdio    the remote terminal is standard input / output (a drop file of comm type 0,
//            or DOOR.SYS / DORINFOn.DEF).
//   socket   an inherited connected TCP socket (-S FD, or DOOR32.SYS comm type 2 and its
//            handle), or a connection to 127.0.0.1:PORT (-P PORT). Telnet commands are
//            stripped from input, 0xFF is doubled on output, TCP_NODELAY is set. A handle
//            that is not a connected socket is refused with a line on standard error.
//   hub      -H rlogin|telnet: a hub's caller (platform/hub.h), no drop file. The
//            connection is -S FD, else the socket systemd's activation passes (LISTEN_FDS
//            1 for this process: descriptor 3), else standard input (inetd). rlogin is
//            raw bytes both ways; telnet as the socket transport.
// When standard input is a terminal it is put in raw mode and restored on every way out
// (normal end, carrier loss, time-out, SIGHUP / SIGTERM / SIGINT / SIGQUIT, and a fatal
// store error: the kit installs KS.HALT when the program has none).
//
// Input: at most a few hundred keys are kept ahead of the game; a flood is dropped.
// Output: everything written goes to the in-memory local screen (platform/screen.h) and
// to the caller, as CP437 bytes or UTF-8 (platform/cp437.h). Output is gathered and
// written with one write() before the kit waits for input, in DELAY, and at exit.
// Colours: SET_COLOR and friends send one ESC [ ... m only on a real change, the
// shortest form (platform/ansi.h). Between a clear screen and the first scroll, a cell
// written with the character and colours it already shows is not sent again (a run of
// such cells becomes a cursor move, or nothing before an absolute move or CR).
//
// Ending the visit from inside the kit (the game never sees these; exit code 0):
//   carrier loss (end of input, a write error, output that cannot be sent for the
//     inactivity time (300 s when none), SIGHUP, SIGTERM): an empty line and
//     "Carrier Dropped, returning to BBS." on the local screen; a signal ends the process
//     within a second whatever it is doing (a blocked write, a lock wait), terminal
//     given back;
//   time left below one minute while waiting for a key: "(*** Time limit exceeded ***)";
//   no key for the inactivity time (VEL.CTL INACTIVITY, default 300 s):
//     "(*** Inactivity timeout ***)";
//   another program held the database lock past the wait bound (platform/lock.h): the
//     caller is told to call again later, the sysop (standard error, VELGAME.LOG) which
//     process held it.
// While the door waits for the database lock the kit keeps the caller's limits running
// (hang-up, signals, time left, inactivity since the last key); after the notice time it
// shows "Waiting for the database lock (held by process N)" on the bottom row (taken away
// when the lock comes) and tells the sysop (door_warn: standard error and VELGAME.LOG).
//
// Kit command-line options (before /Z; never begin with "/"): -D PATH (drop file or node
// directory), -L (local), -U "FIRST LAST", -S FD, -P PORT, -N NODE, -T MINUTES,
// -E cp437|utf8, -C FILE (configuration), -H rlogin|telnet (a hub's caller). "?" or "/?" first: the kit's help, then exit 0.
//
// Local console mode for programs without a drop file (VELUTIL): door_console_init(),
// then SCLRSCR / GOTOXY / WHEREX / WHEREY / SET_COLOR / SWRITE / SWRITELN / CLREOL /
// SREAD_CHAR / SREAD / DELAY. No status line, time limit or inactivity timeout; end of
// input ends the program like carrier loss. Keys: as SREAD_CHAR (cursor keys 5/24/4/19,
// Backspace 8, Enter 13, Escape 27).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

enum DOORMODE { DOOR_NONE = 0, DOOR_LOCAL, DOOR_STDIO, DOOR_SOCKET, DOOR_MEMORY };

// Why the kit ended the visit (passed to the hook of door_set_end_hook).
enum DOOREND { END_CARRIER = 1, END_TIMELIMIT, END_INACTIVITY, END_REFUSED, END_FATAL, END_LOCKWAIT };

struct DOORKIT {
  // ---- the kit variables the game reads and writes
  std::string USER_FIRST_NAME;   // upper case, with USER_LAST_NAME at most 30 joined
  std::string USER_LAST_NAME;
  std::string SYSTEM;            // a hub's caller: the member system's tag; "" otherwise
  bool SLOWOK = false;           // pause on large screens (VEL.CTL SLOWOK)
  bool MORECHK = true;           // the "<More>" prompt of SWRITELN
  uint8_t CURRENT_FOREGROUND = 7;  // the colour last sent; set it to 31 to force a full
  uint8_t CURRENT_BACKGROUND = 0;  // colour sequence with the next change
  uint8_t STATFORE = 15, STATBACK = 1;  // status line colours
  bool ESMOK = false;

  // ---- configuration of this visit (set by the kit; read it, do not change it)
  DOORMODE MODE = DOOR_NONE;
  bool UTF8 = false;
  int NODE = 0;
  std::string PROGRAM = "velgame";
  bool STATUSLINE = false;
  bool STATUSONCONSOLE = false;   // local mode with a console of 25 rows or more
  bool CONSOLEONLY = false;       // door_console_init: a sysop's console, no caller or BBS
  int INACTIVITY = 0;             // seconds, 0 = none
  bool TIMED = false;             // a time limit applies
};
extern DOORKIT DK;

// ---- set-up
// The command line (argv[1..]) and the game's root path, before INITDOORDRIVER.
void door_set_args(int argc, char** argv);
void door_set_root(const std::string& rootpath);
// The command-line parameters that are not the kit's (the options and their values
// removed): the ones the game scans for /Z.
std::vector<std::string> door_game_params(int argc, char** argv);
// Reads the configuration (ctlname in the current directory, then at the root path, or
// the -C file), the drop file and the options; opens the transport; fills the variables;
// clears the local screen. Refusals (a bad socket, a missing drop file) end the program
// with a line on standard error and exit code 0.
void INITDOORDRIVER(const std::string& ctlname);
// Local console mode without drop file or options (VELUTIL).
void door_console_init();
// Memory transport for tests: fresh kit, no file descriptors; input is keys.
void door_init_memory(const std::string& keys, bool utf8 = false, bool statusline = false);
// Appends keys to the scripted input of the memory transport.
void door_add_keys(const std::string& keys);
// The memory transport's record: what was sent, what is still to come.
struct DOORMEMORY {
  std::string CAPTURE;            // every byte sent to the caller
  std::string SCRIPT;             // keys still to come
  int WRITES = 0;                 // write() calls to the caller so far (all transports)
  long DELAYED = 0;               // milliseconds DELAY was asked for (all transports)
};
DOORMEMORY& door_memory();
// Called instead of ending the process when the kit ends the visit (tests throw from it;
// VELUTIL's console ends its own way). When it returns (or is not set) the process ends
// with exit code 0. Kept across door_init_memory.
void door_set_end_hook(void (*hook)(int reason));
// Work the program has put off until the caller has the screen: run once (and forgotten)
// when the kit next waits for the caller (a key, DELAY) after sending what is gathered (or
// after a fifth of a second of sending to a slow or stalled link, the rest sent after it),
// or when the visit ends. nullptr: none.
void door_set_idle_hook(void (*hook)());
// Work done while the kit waits for a key (the door's reading of other callers' commits
// ahead of its next region): called every WAIT_WORK_MS while no key comes, and less often
// (to 200 ms) while it returns false (nothing to do). nullptr: none.
void door_set_wait_work(bool (*work)());
// Runs the idle hook now, if one is set.
void door_run_idle_hook();
// Writes what is gathered, restores the terminal; registered with atexit.
void door_shutdown();

// ---- operations of the game
void SCLRSCR();
void SGOTO_XY(int x, int y);
void SWRITE(std::string_view s);
void SWRITEC(char c);
// n copies of c, as SWRITE of them would write them.
void SWRITE_RUN(char c, size_t n);
void SWRITELN(std::string_view s = {});
void SET_COLOR(int fore, int back);
void SET_FOREGROUND(int fore);
void SET_BACKGROUND(int back);
char SREAD_CHAR();
// A line with echo until CR: at most max characters (255 at most), and none past column 79
// of the row; keys beyond the field's edge are ignored.
std::string SREAD(size_t max = 255);
// The same line, which Escape ends too: escape is set and the text typed so far returned
// (SREAD takes Escape into the line as a character).
std::string SREAD_ESC(size_t max, bool& escape);
// A number 0..255 typed as a line (255 for more or a negative one, 0 for anything that is
// no number); Escape ends the line with 0.
uint8_t SREAD_NUM_BYTE();

// ---- CRT services of the local screen
int WHEREX();
int WHEREY();
void GOTOXY(int x, int y);   // moves the cursor on both screens, line counter unchanged
void CLREOL();               // blanks from the cursor to column 80; cursor stays
void DELAY(int ms);

// ---- for tests and the sysop console
const SCREENMODEL& door_screen();
void door_flush();
// The line counter of the "<More>" prompt (1 after a clear screen, a read or SGOTO_XY).
int door_line_count();
// Keys typed (or scripted) and not yet read.
size_t door_keys_waiting();
// Seconds of the caller's time left (a large number when there is no limit).
long door_seconds_left();
// Ends the visit as the kit does on carrier loss / time-out (tests, and fatal paths).
[[noreturn]] void door_end(int reason);
// Ends the program after a fatal error (a database that cannot be opened, the store's
// fatal report, a run-time error): a remote caller gets one line, "The game has stopped;
// the sysop has been told."; the terminal is given back with nothing pending; then the
// report goes to the sysop's side only: standard error (unless that is the caller's own
// line) and the local console in local mode, where it stays readable after the program
// ends. Exit code 0. The kit routes the store's and the run-time errors here itself.
[[noreturn]] void door_fatal(const std::string& report);
// A warning for the sysop: standard error unless that is the caller's line or the local
// screen, and always a line in VELGAME.LOG; never the caller's screen.
void door_warn(const std::string& line);
