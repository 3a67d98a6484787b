// The door kit's transports: the terminal's raw mode and the caller's socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/door_state.h"
#include "store/sysio.h"

namespace {
// Copies for the signal handler (plain data it may read).
volatile sig_atomic_t g_rawfd = -1;
// Filled before g_rawfd leaves -1, so the signal handler finds whole settings here whenever
// g_rawfd is 0 or more.
struct termios g_savedtio;
bool g_rawmode = false;
}  // namespace

// Never returns, so the checks below go straight on after calling it. The log line is written
// before the end hook runs.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s; returning to BBS.\n", DK.PROGRAM.c_str(), why.c_str());
  std::fflush(stderr);
  log_refused(why);
  if (DS.ENDHOOK) DS.ENDHOOK(END_REFUSED);
  std::exit(0);
}

// A second call while raw does nothing; otherwise it would save the raw settings as the ones to
// give back.
void enter_raw_mode(int fd) {
  if (!isatty(fd) || g_rawmode) return;
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  g_savedtio = t;
  cfmakeraw(&t);
  // A read returns as soon as one byte is there, with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) == 0) {
    g_rawmode = true;
    g_rawfd = fd;
  }
}

// DS.INFD must still be the descriptor that enter_raw_mode was given.
void leave_raw_mode() {
  if (!g_rawmode) return;
  tcsetattr(DS.INFD, TCSANOW, &g_savedtio);
  g_rawmode = false;
  g_rawfd = -1;
}

void restore_terminal_from_signal() {
  if (g_rawfd >= 0) tcsetattr(g_rawfd, TCSANOW, &g_savedtio);
}

// A descriptor the BBS handed over, checked to be a connected socket.
int checked_socket(long handle) {
  const std::string h = "handle " + std::to_string(handle);
  // Tested before the cast: with a 64-bit long, 4294967296 would be cut to descriptor 0.
  if (handle < 0 || handle > INT_MAX) refuse(h + " is not a connected socket");
  const int fd = static_cast<int>(handle);
  struct stat st;
  if (sys_fstat(fd, &st) != 0) refuse(h + " is not a connected socket (not open)");
  if (!S_ISSOCK(st.st_mode)) refuse(h + " is not a connected socket (not a socket)");
  sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    refuse(h + " is not a connected socket (not connected)");
  }
  // Programs started by exec do not inherit the caller's socket.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// The port is cut to 16 bits, so it must be in range by here: 65559 would become 23.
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

// Returns 0 when fd is no terminal or reports no height.
int console_rows(int fd) {
  winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 0;
}
