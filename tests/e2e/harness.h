// End-to-end test harness: runs a real program the way a BBS does and looks at what the
// caller would see.
//
//   e2e_session s;
//   e2e_options o;  o.cwd = node_dir;  o.cp437 = true;
//   ASSERT_TRUE(e2e_start_pty(s, bin("velgame"), {"-D", node_dir, "/Z" + root}, o));
//   ASSERT_TRUE(e2e_wait_text(s, "Press any key", 10000)) << e2e_dump(s);
//   e2e_send(s, " ");
//   EXPECT_EQ(e2e_cell(s, 2, 33).bg, 1);          // row 2, column 33, 1-based
//   int code; ASSERT_TRUE(e2e_wait_exit(s, 10000, code));
//
// A session owns one program and our end of its terminal: a pseudo-terminal (the program
// gets the slave as its controlling terminal, standard input and output) or a TCP socket
// (the program inherits the other end as a descriptor). Everything received goes through
// libvterm (80 x 25 by default); with cp437 set, the bytes are first turned into UTF-8 by
// the door kit's glyph rule, as a CP437 BBS terminal would show them. With telnet set,
// IAC IAC in what is received is one 255 byte and other telnet commands are dropped.
// The program's standard error goes to a pipe the session collects (e2e_stderr), unless
// stderr_to_terminal is set.
//
// Colours: PC numbers, foreground 0..15 (+16 blinking), background 0..7; the terminal's
// default colours read as 7 on 0. Timeouts are in milliseconds; a helper that waits
// returns false when the time is up. All waits keep reading output and notice the exit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cp437.h"

struct VTerm;
struct VTermScreen;

struct e2e_options {
  std::vector<std::string> env;              // "NAME=value": added or replacing
  std::vector<std::string> unset_env;        // names removed from the environment
  std::string cwd;                           // working directory ("" = the test's)
  bool cp437 = false;                        // the program writes CP437
  bool telnet = false;                       // the bytes received are telnet data
  int rows = 25, cols = 80;
  std::vector<std::pair<int, int>> keep_fds; // {our descriptor, number in the child}
  bool stderr_to_terminal = false;
  int socket_fd_in_child = 5;                // e2e_start_socket: the child's descriptor
  std::vector<int> close_fds;                // closed in the child just before exec
};

struct e2e_proc {
  pid_t pid = -1;
  bool exited = false;
  int code = -1;       // exit status, or 128 + signal number
  int errfd = -1;      // read end of the child's standard error
  std::string err;     // what it wrote there so far
};

struct e2e_session {
  int fd = -1;                 // our end: pty master or socket
  e2e_proc proc;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool cp437 = false, telnet = false;
  UTF8ENCODER enc;
  int tstate = 0;              // telnet parser state
  std::string received;        // every byte received, before any conversion
  e2e_session() = default;
  e2e_session(const e2e_session&) = delete;
  e2e_session& operator=(const e2e_session&) = delete;
  ~e2e_session();              // kills the program if it still runs
};

struct e2e_cell_t {
  std::string ch;  // UTF-8, " " for an empty cell
  int fg = 7, bg = 0;
};

// Starts program with args (argv[1..]) on a new pseudo-terminal.
bool e2e_start_pty(e2e_session& s, const std::string& program,
                   const std::vector<std::string>& args, const e2e_options& o);
// Starts program with one end of a connected loopback TCP connection inherited as
// descriptor o.socket_fd_in_child; its standard input and output are /dev/null.
bool e2e_start_socket(e2e_session& s, const std::string& program,
                      const std::vector<std::string>& args, const e2e_options& o);
// Starts program with "-P PORT" in front of args, PORT being a loopback port the harness
// listens on, and takes the connection the program makes back.
bool e2e_start_connect_back(e2e_session& s, const std::string& program,
                            const std::vector<std::string>& args, const e2e_options& o);

void e2e_send(e2e_session& s, std::string_view bytes);
// Reads what arrives within timeout_ms (at least one poll).
void e2e_pump(e2e_session& s, int timeout_ms);
bool e2e_wait_text(e2e_session& s, std::string_view utf8, int timeout_ms);
bool e2e_wait_text_at(e2e_session& s, int row, int col, std::string_view utf8, int timeout_ms);
// Waits until the screen has not changed for quiet_ms and the program waits for input (at
// most timeout_ms).
void e2e_settle(e2e_session& s, int quiet_ms, int timeout_ms);
// The program is blocked in a wait for input (poll, select or read), as the kernel reports
// it (/proc/PID/syscall), or has ended. Where the kernel does not say, true: the callers'
// quiet time is then all there is. A program that sent part of a screen and was put off
// the processor, or waits for a lock, is not waiting for input.
bool e2e_waiting_for_input(e2e_session& s);
// The system call the program is blocked in, as the kernel reports it (/proc/PID/syscall):
// its number (-1: stopped outside any); E2E_RUNNING while it runs; E2E_UNKNOWN when it
// has ended or the kernel does not say.
inline constexpr long E2E_RUNNING = -2, E2E_UNKNOWN = -3;
long e2e_blocked_in(e2e_session& s);

std::string e2e_row(e2e_session& s, int row);            // UTF-8, all columns
e2e_cell_t e2e_cell(e2e_session& s, int row, int col);
void e2e_cursor(e2e_session& s, int& row, int& col);     // 1-based
std::string e2e_dump(e2e_session& s);                    // the screen, for messages
const std::string& e2e_stderr(e2e_session& s);

// Closes our end (hang-up of the pseudo-terminal, or the socket).
void e2e_hangup(e2e_session& s);
bool e2e_wait_exit(e2e_session& s, int timeout_ms, int& code);

// ---- plain processes and sockets (a test BBS)
bool e2e_spawn(e2e_proc& p, const std::string& program, const std::vector<std::string>& args,
               const e2e_options& o);
bool e2e_proc_wait(e2e_proc& p, int timeout_ms, int& code);
void e2e_proc_kill(e2e_proc& p);
// A listening socket on 127.0.0.1 with a free port.
int e2e_listen(int& port);
// Accepts one connection within timeout_ms; -1 when none came.
int e2e_accept(int listenfd, int timeout_ms);

// ---- paths and files
std::string e2e_bin(const std::string& program);  // $VEL_BIN_DIR/program
// For a tool that runs beside the programs (the benches): $VEL_BIN_DIR when it is set and not
// empty, else the directory of the running executable; VEL_BIN_DIR is set to the answer, for
// e2e_bin and the processes started.
std::string e2e_bin_dir_of_self();
std::string e2e_tempdir(const std::string& tag);  // a fresh directory, removed by nobody
void e2e_write_file(const std::string& path, const std::string& text);
std::string e2e_read_file(const std::string& path);
int64_t e2e_now_ms();
