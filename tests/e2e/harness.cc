/*
 * Runs a program under a pseudo-terminal or a loopback socket and keeps a model of the screen its
 * caller would see. A start function prepares the session, launches the child through exec_child
 * and attaches our non-blocking end. From then on e2e_pump moves the data: it reads that end,
 * passes the bytes through feed into libvterm, collects standard error and reaps the child. The
 * waiting helpers call it repeatedly against a monotonic deadline, while the cell and row readers
 * look only at what has already been pumped. The e2e_proc functions do the same for a process
 * without a screen, so they poll by themselves.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Indexed by ANSI colour number, giving the PC number: red and blue trade places, so ANSI 1
// becomes 4 and ANSI 4 becomes 1.
constexpr int PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

std::vector<std::string> child_env(const e2e_options& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const std::string name = v.substr(0, v.find('='));
    bool drop = false;
    for (const std::string& u : o.unset_env) drop |= (u == name);
    // An inherited variable that o.env also sets is dropped here, so the child does not get both
    // the old and the new value.
    for (const std::string& a : o.env) drop |= (a.substr(0, a.find('=')) == name);
    if (!drop) env.push_back(v);
  }
  for (const std::string& a : o.env) env.push_back(a);
  return env;
}

// In the child after fork: descriptors, directory, exec. Never returns.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const e2e_options& o, const std::vector<std::string>& env,
                             int errwrite) {
  // An ignored signal stays ignored across exec, and the harness ignores SIGPIPE, so the default
  // is restored for the program.
  signal(SIGPIPE, SIG_DFL);
  if (errwrite >= 0) {
    dup2(errwrite, 2);
    close(errwrite);
  }
  for (const auto& [ours, theirs] : o.keep_fds) {
    if (ours == theirs) {
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared by hand.
      fcntl(theirs, F_SETFD, 0);
    } else {
      dup2(ours, theirs);  // dup2 clears close-on-exec on the new descriptor
    }
  }
  // Runs after keep_fds is applied, so a number named in both lists ends up closed.
  for (int fd : o.close_fds) close(fd);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// A session's screen model and wire options; a caller who hangs up is no SIGPIPE here.
void session_setup(e2e_session& s, const e2e_options& o) {
  signal(SIGPIPE, SIG_IGN);
  s.vt = vterm_new(o.rows, o.cols);
  vterm_set_utf8(s.vt, 1);
  s.screen = vterm_obtain_screen(s.vt);
  vterm_screen_reset(s.screen, 1);
  s.cp437 = o.cp437;
  s.telnet = o.telnet;
}

// A listening socket on 127.0.0.1 for the session's connection (fd -1: none).
struct listener {
  int fd = -1;
  int port = 0;
};
listener session_listen(e2e_session& s, const e2e_options& o) {
  session_setup(s, o);
  listener l;
  l.fd = e2e_listen(l.port);
  return l;
}

// The session reads and writes fd without blocking.
void attach(e2e_session& s, int fd) {
  // e2e_pump reads until read fails, so on a blocking descriptor it would hang once the pending
  // output was used up.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  s.fd = fd;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Telnet data out of what the socket carried.
std::string telnet_data(e2e_session& s, const char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(p[i]);
    // State 0 is plain data, 1 follows a 255, 2 awaits the option byte of a three-byte command, 3
    // is inside a subnegotiation and 4 follows a 255 in there. The state lives in the session
    // because a command may be split between two reads. For example 255 251 1 65 goes through
    // states 1, 2, 0 and yields just "A".
    switch (s.tstate) {
      case 0:
        if (b == 255) s.tstate = 1; else out += static_cast<char>(b);
        break;
      case 1:
        if (b == 255) { out += '\xff'; s.tstate = 0; }
        else if (b == 250) s.tstate = 3;
        else if (b >= 251) s.tstate = 2;
        else s.tstate = 0;
        break;
      case 2: s.tstate = 0; break;
      case 3: if (b == 255) s.tstate = 4; break;
      case 4: s.tstate = (b == 240) ? 0 : 3; break;
    }
  }
  return out;
}

void feed(e2e_session& s, const char* p, size_t n) {
  s.received.append(p, n);
  // Telnet commands must come out before the CP437 step, which would otherwise turn their bytes
  // into glyphs. The received string keeps the raw bytes, and e2e_settle relies on its growth to
  // notice output.
  std::string data = s.telnet ? telnet_data(s, p, n) : std::string(p, n);
  if (s.cp437) {
    std::string u;
    utf8_encode(s.enc, reinterpret_cast<const uint8_t*>(data.data()), data.size(), u);
    data.swap(u);
  }
  vterm_input_write(s.vt, data.data(), data.size());
}

void check_exit(e2e_proc& p) {
  // A reaped pid may be reused by the system, so once exited is set the pid is not waited for
  // again.
  if (p.pid <= 0 || p.exited) return;
  int st = 0;
  const pid_t r = waitpid(p.pid, &st, WNOHANG);
  if (r == p.pid) {
    p.exited = true;
    // A child ended by signal 9 reports 128 + 9 = 137.
    p.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
}

void read_stderr(e2e_proc& p) {
  if (p.errfd < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(p.errfd, buf, sizeof buf);
    if (n > 0) {
      p.err.append(buf, static_cast<size_t>(n));
      continue;
    }
    // Zero means that no write end is left open, so the pipe is finished. An error such as EAGAIN
    // keeps errfd for the next call.
    if (n == 0) {
      close(p.errfd);
      p.errfd = -1;
    }
    return;
  }
}

std::string cell_text(const VTermScreenCell& c) {
  // An empty cell must still count as one column, or the text after it in e2e_row would shift
  // left.
  if (c.chars[0] == 0) return " ";
  std::string s;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) utf8_append(s, c.chars[i]);
  return s;
}

// Default colours, and colours given as RGB, come out as 7 for the foreground and 0 for the
// background. Otherwise the low three bits go through the table and bit 3 is kept as brightness.
// Bold also sets that bit on a foreground: ANSI 1 with bold gives 4 | 8 = 12.
int pc_color(const VTermColor& col, bool fg, bool bold) {
  int idx = fg ? 7 : 0;
  if (VTERM_COLOR_IS_INDEXED(&col)) idx = col.indexed.idx;
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&col) : VTERM_COLOR_IS_DEFAULT_BG(&col)) idx = fg ? 7 : 0;
  int pc = PC_OF_ANSI[idx & 7] | (idx & 8);
  if (fg && bold) pc |= 8;
  return pc;
}

// A pipe for the child's standard error; errwrite gets its write end (-1 when standard
// error is not captured).
bool stderr_pipe(e2e_proc& p, const e2e_options& o, int& errwrite) {
  errwrite = -1;
  if (o.stderr_to_terminal) return true;
  int fds[2];
  // Close-on-exec keeps both ends out of unrelated children; the program gets its copy through
  // dup2 in exec_child, which does not carry the flag over.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  p.errfd = fds[0];
  errwrite = fds[1];
  return true;
}

}  // namespace

int64_t e2e_now_ms() {
  // The monotonic clock keeps deadlines right when the wall clock is changed.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

e2e_session::~e2e_session() {
  // The child is killed and reaped first. The screen needs no release of its own, since it belongs
  // to vt.
  e2e_proc_kill(proc);
  if (fd >= 0) close(fd);
  if (vt) vterm_free(vt);
}

bool e2e_start_pty(e2e_session& s, const std::string& program,
                   const std::vector<std::string>& args, const e2e_options& o) {
  session_setup(s, o);
  int errwrite = -1;
  if (!stderr_pipe(s.proc, o, errwrite)) return false;
  const std::vector<std::string> env = child_env(o);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(o.rows);
  ws.ws_col = static_cast<unsigned short>(o.cols);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  // forkpty has already made the slave descriptors 0, 1 and 2 of the child; exec_child then puts
  // the pipe over 2 when standard error is captured.
  if (pid == 0) exec_child(program, args, o, env, errwrite);
  // While our copy of the write end stayed open, read_stderr would never see the end of the pipe.
  if (errwrite >= 0) close(errwrite);
  // A program started later must not inherit the master, or closing ours in e2e_hangup would not
  // hang up the terminal.
  set_cloexec(master);
  attach(s, master);
  s.proc.pid = pid;
  return true;
}

bool e2e_start_socket(e2e_session& s, const std::string& program,
                      const std::vector<std::string>& args, const e2e_options& o) {
  const listener l = session_listen(s, o);
  if (l.fd < 0) return false;
  const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(l.port);
  // The kernel completes the connection from the listen backlog, so connecting before accepting
  // works in a single thread.
  if (connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(l.fd);
    close(c);
    return false;
  }
  const int server = e2e_accept(l.fd, 5000);
  close(l.fd);
  if (server < 0) {
    close(c);
    return false;
  }
  e2e_options oo = o;
  oo.keep_fds.push_back({server, o.socket_fd_in_child});
  const bool ok = e2e_spawn(s.proc, program, args, oo);
  // Only the child may hold this end, so that its exit shows as end of file on ours.
  close(server);
  // Attached even when the spawn failed, so the session's destructor closes the socket.
  attach(s, c);
  return ok;
}

bool e2e_start_connect_back(e2e_session& s, const std::string& program,
                            const std::vector<std::string>& args, const e2e_options& o) {
  const listener l = session_listen(s, o);
  if (l.fd < 0) return false;
  std::vector<std::string> a = {"-P", std::to_string(l.port)};
  a.insert(a.end(), args.begin(), args.end());
  if (!e2e_spawn(s.proc, program, a, o)) {
    close(l.fd);
    return false;
  }
  const int c = e2e_accept(l.fd, 10000);
  close(l.fd);
  // The program may still be running here; it stays in s.proc and is killed with the session.
  if (c < 0) return false;
  attach(s, c);
  return true;
}

bool e2e_spawn(e2e_proc& p, const std::string& program, const std::vector<std::string>& args,
               const e2e_options& o) {
  signal(SIGPIPE, SIG_IGN);
  int errwrite = -1;
  if (!stderr_pipe(p, o, errwrite)) return false;
  const std::vector<std::string> env = child_env(o);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      if (o.stderr_to_terminal) dup2(devnull, 2);
      if (devnull > 2) close(devnull);
    }
    // A new session detaches the child from the controlling terminal of the test run.
    setsid();
    exec_child(program, args, o, env, errwrite);
  }
  if (errwrite >= 0) close(errwrite);
  p.pid = pid;
  return true;
}

void e2e_send(e2e_session& s, std::string_view bytes) {
  size_t off = 0;
  const int64_t until = e2e_now_ms() + 5000;
  while (off < bytes.size() && s.fd >= 0 && e2e_now_ms() < until) {
    const ssize_t n = write(s.fd, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The program may be stuck writing output that nobody reads and so not take input. Pumping
      // drains that output and lets both sides go on.
      e2e_pump(s, 10);
    } else {
      return;
    }
  }
}

void e2e_pump(e2e_session& s, int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (s.fd >= 0) fds[n++] = {s.fd, POLLIN, 0};
  if (s.proc.errfd >= 0) fds[n++] = {s.proc.errfd, POLLIN, 0};
  if (n > 0) {
    poll(fds, static_cast<nfds_t>(n), timeout_ms);
  } else if (timeout_ms > 0) {
    // With nothing to poll, sleeping keeps the callers' wait loops from spinning.
    usleep(static_cast<useconds_t>(timeout_ms) * 1000);
  }
  if (s.fd >= 0) {
    char buf[8192];
    for (;;) {
      const ssize_t r = read(s.fd, buf, sizeof buf);
      if (r > 0) {
        feed(s, buf, static_cast<size_t>(r));
        continue;
      }
      break;  // EAGAIN, or EIO / 0 once the other side is gone
    }
  }
  read_stderr(s.proc);
  check_exit(s.proc);
}

bool e2e_wait_text(e2e_session& s, std::string_view utf8, int timeout_ms) {
  const int64_t until = e2e_now_ms() + timeout_ms;
  for (;;) {
    e2e_pump(s, 0);
    // Rows are searched one by one, so text that wraps onto the next row is not found.
    for (int r = 1; r <= 25; ++r) {
      if (e2e_row(s, r).find(utf8) != std::string::npos) return true;
    }
    if (e2e_now_ms() >= until) return false;
    e2e_pump(s, 20);
  }
}

bool e2e_wait_text_at(e2e_session& s, int row, int col, std::string_view utf8, int timeout_ms) {
  const int64_t until = e2e_now_ms() + timeout_ms;
  for (;;) {
    e2e_pump(s, 0);
    std::string got;
    // The length is compared in bytes, not columns, because one cell may hold several UTF-8 bytes.
    // Cells are added until there are enough bytes, and the result must then match exactly.
    for (int c = col; got.size() < utf8.size() && c <= 80; ++c) got += e2e_cell(s, row, c).ch;
    if (got == utf8) return true;
    if (e2e_now_ms() >= until) return false;
    e2e_pump(s, 20);
  }
}

long e2e_blocked_in(e2e_session& s) {
  check_exit(s.proc);
  if (s.proc.pid <= 0 || s.proc.exited) return E2E_UNKNOWN;
  std::ifstream in("/proc/" + std::to_string(s.proc.pid) + "/syscall");
  std::string first;
  if (!(in >> first)) return E2E_UNKNOWN;  // not readable here
  if (first == "running") return E2E_RUNNING;
  try {
    // The first field is the decimal call number; a line starting "0 0x3" gives 0.
    return std::stol(first);
  } catch (...) {
    return E2E_UNKNOWN;
  }
}

bool e2e_waiting_for_input(e2e_session& s) {
  // Only the call number is compared, so a read counts as waiting whichever descriptor it is on.
  const long nr = e2e_blocked_in(s);
  if (nr == E2E_UNKNOWN) return true;  // ended, or the kernel does not say
  // A wait interrupted by a signal and restarted shows as restart_syscall.
  const long waits[] = {SYS_read, SYS_ppoll, SYS_pselect6, SYS_restart_syscall,
#ifdef SYS_poll
                        SYS_poll,
#endif
#ifdef SYS_select
                        SYS_select,
#endif
  };
  for (long w : waits)
    if (nr == w) return true;
  return false;
}

void e2e_settle(e2e_session& s, int quiet_ms, int timeout_ms) {
  const int64_t until = e2e_now_ms() + timeout_ms;
  size_t seen = s.received.size();
  int64_t last_change = e2e_now_ms();
  while (e2e_now_ms() < until) {
    e2e_pump(s, 10);
    if (s.received.size() != seen) {
      seen = s.received.size();
      last_change = e2e_now_ms();
    } else if (e2e_now_ms() - last_change >= quiet_ms && e2e_waiting_for_input(s)) {
      // Output may have arrived between the last pump and the look at the system call. If this
      // pump finds some, the quiet period starts again.
      e2e_pump(s, 0);  // what it wrote before it began to wait
      if (s.received.size() == seen) return;
      seen = s.received.size();
      last_change = e2e_now_ms();
    }
  }
}

e2e_cell_t e2e_cell(e2e_session& s, int row, int col) {
  e2e_cell_t r;
  VTermScreenCell c;
  VTermPos pos{row - 1, col - 1};
  // Before a start, or outside the screen, the result is an empty string with colours 7 on 0, not
  // a space.
  if (!s.screen || !vterm_screen_get_cell(s.screen, pos, &c)) return r;
  r.ch = cell_text(c);
  r.fg = pc_color(c.fg, true, c.attrs.bold) | (c.attrs.blink ? 16 : 0);
  // Backgrounds lose the brightness bit: ANSI 9 maps to 12, and 12 & 7 = 4.
  r.bg = pc_color(c.bg, false, false) & 7;
  return r;
}

std::string e2e_row(e2e_session& s, int row) {
  std::string r;
  for (int c = 1; c <= 80; ++c) r += e2e_cell(s, row, c).ch;
  return r;
}

void e2e_cursor(e2e_session& s, int& row, int& col) {
  VTermPos pos{0, 0};
  if (s.vt) vterm_state_get_cursorpos(vterm_obtain_state(s.vt), &pos);
  row = pos.row + 1;
  col = pos.col + 1;
}

std::string e2e_dump(e2e_session& s) {
  std::string d = "\n--- screen ---\n";
  for (int r = 1; r <= 25; ++r) {
    char num[8];
    std::snprintf(num, sizeof num, "%2d|", r);
    d += num + e2e_row(s, r) + "|\n";
  }
  d += "--- stderr ---\n" + s.proc.err;
  return d;
}

const std::string& e2e_stderr(e2e_session& s) {
  // Picks up what is waiting in the pipe first. The returned reference is to the session's own
  // string, which grows with later reads.
  read_stderr(s.proc);
  return s.proc.err;
}

void e2e_hangup(e2e_session& s) {
  if (s.fd >= 0) close(s.fd);
  // With -1 the pump, e2e_send and the destructor skip the descriptor, while standard error and
  // the exit are still collected.
  s.fd = -1;
}

bool e2e_wait_exit(e2e_session& s, int timeout_ms, int& code) {
  const int64_t until = e2e_now_ms() + timeout_ms;
  for (;;) {
    e2e_pump(s, 0);
    if (s.proc.exited) {
      // The program may have written its last output after the first pump had read and before the
      // exit was noticed, so one more read fetches it.
      e2e_pump(s, 0);
      code = s.proc.code;
      return true;
    }
    if (e2e_now_ms() >= until) return false;
    e2e_pump(s, 20);
  }
}

bool e2e_proc_wait(e2e_proc& p, int timeout_ms, int& code) {
  const int64_t until = e2e_now_ms() + timeout_ms;
  for (;;) {
    // Reading on every round keeps a child with much to report from blocking on a full pipe.
    read_stderr(p);
    check_exit(p);
    if (p.exited) {
      code = p.code;
      return true;
    }
    if (e2e_now_ms() >= until) return false;
    usleep(10000);
  }
}

void e2e_proc_kill(e2e_proc& p) {
  if (p.pid > 0 && !p.exited) {
    kill(p.pid, SIGKILL);
    int st;
    // SIGKILL cannot be caught, so this blocking wait is short; it reaps the child and leaves no
    // zombie.
    waitpid(p.pid, &st, 0);
    p.exited = true;
    p.code = 128 + SIGKILL;
  }
  if (p.errfd >= 0) {
    close(p.errfd);
    p.errfd = -1;
  }
}

int e2e_listen(int& port) {
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return -1;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  // Binding to port 0 lets the kernel choose a free port, and getsockname then tells which. The
  // caller's port is set only on success.
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(l);
    return -1;
  }
  port = ntohs(a.sin_port);
  return l;
}

int e2e_accept(int listenfd, int timeout_ms) {
  pollfd p{listenfd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return -1;
  return accept4(listenfd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string e2e_bin(const std::string& program) {
  const char* d = std::getenv("VEL_BIN_DIR");
  return std::string(d ? d : "build/bin") + "/" + program;
}

std::string e2e_bin_dir_of_self() {
  const char* d = std::getenv("VEL_BIN_DIR");
  std::string dir = d && *d ? d : ".";
  if (!d || !*d) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      // readlink adds no terminating zero, so the string is built from the returned length.
      // "/a/bin/tool" then gives "/a/bin".
      const std::string self(buf, static_cast<size_t>(n));
      dir = self.substr(0, self.rfind('/'));
    }
  }
  setenv("VEL_BIN_DIR", dir.c_str(), 1);
  return dir;
}

std::string e2e_tempdir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/vel-" + tag + "-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  // mkdtemp writes the chosen name over the X's, hence the writable, zero-terminated copy. The
  // result is empty when no directory could be made.
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

void e2e_write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string e2e_read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  ss << f.rdbuf();
  return ss.str();
}
