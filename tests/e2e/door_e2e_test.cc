// VELGAME end to end, started the way a BBS starts a door: a drop file in a node
// directory, the root path after /Z, the caller on a pseudo-terminal, on an inherited
// socket, on a connection back to the BBS, or through Debian's telnet client.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dosname.h"
#include "platform/lock.h"
#include "platform/rterr.h"
#include "tests/e2e/harness.h"
#include "tests/support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int CARRIER_BOUND_MS = 5000;  // two loaded cores under ASan: measured loosely
#else
constexpr int CARRIER_BOUND_MS = 2000;
#endif
constexpr int WAIT_MS = 10000;

const std::string FB = "\xe2\x96\x88";  // U+2588 full block
const std::string UH = "\xe2\x96\x80";  // U+2580 upper half block
const std::string LH = "\xe2\x96\x84";  // U+2584 lower half block

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The intro screen of these tests: yellow title and two CP437 glyphs.
const std::string INTRO = "\x1b[1;33mIRONVALE TEST INTRO \xdb\xb1\x1b[0m\r\n";

struct install {
  std::string root;  // host path of the root, no trailing separator
  std::string node;  // node directory: the door's working directory
};

// An installation: velsetup's when it is built, else the bare directories (the database
// open procedures create missing files). Our own intro screen either way.
install make_install(const std::string& tag, const std::string& velctl) {
  install in;
  in.root = e2e_tempdir(tag);
  const std::string velsetup = e2e_bin("velsetup");
  if (access(velsetup.c_str(), X_OK) == 0) {
    e2e_proc p;
    e2e_options o;
    int code = -1;
    EXPECT_TRUE(e2e_spawn(p, velsetup, {in.root}, o) && e2e_proc_wait(p, 60000, code));
    EXPECT_EQ(code, 0) << p.err;
  }
  std::string host, err;
  if (!dos_resolve(in.root + "/VEL/DATA", host, err)) ADD_FAILURE() << err;
  std::filesystem::create_directories(host);
  if (!dos_resolve(in.root + "/vel/menu", host, err)) ADD_FAILURE() << err;
  std::filesystem::create_directories(host);
  e2e_write_file(host + "/train.ans", INTRO);
  in.node = in.root + "/node1";
  std::filesystem::create_directories(in.node);
  e2e_write_file(in.node + "/VEL.CTL", velctl);
  return in;
}

std::string doorsys(const std::string& name, long seconds) {
  std::vector<std::string> l(31, "");
  l[0] = "COM1:";
  l[3] = "2";
  l[9] = name;
  l[13] = "secret";
  l[17] = std::to_string(seconds);
  l[18] = std::to_string(seconds / 60);
  l[19] = "GR";
  std::string t;
  for (const std::string& s : l) t += s + "\n";
  return t;
}

std::string root_arg(const install& in) { return "/Z" + in.root; }

// The door runs in the node directory, its wire read as CP437.
e2e_options node_options(const install& in) {
  e2e_options o;
  o.cwd = in.node;
  o.cp437 = true;
  return o;
}

// VELGAME on a pseudo-terminal for the caller of the node's drop file (or with args before
// the root path), in the node directory, the wire read as CP437.
bool start_door(e2e_session& s, const install& in,
                std::vector<std::string> args = {"-D", "NODE"}) {
  for (std::string& a : args) {
    if (a == "NODE") a = in.node;
  }
  args.push_back(root_arg(in));
  return e2e_start_pty(s, e2e_bin("velgame"), args, node_options(in));
}

// The door started on the drop file `drop` (its name in the node directory) and at the
// intro's key prompt; false when it did not start or show the prompt within WAIT_MS.
bool door_at_intro(e2e_session& s, const install& in, const std::string& name,
                   const std::string& drop) {
  e2e_write_file(in.node + "/" + name, drop);
  return start_door(s, in) && e2e_wait_text(s, "Press any key", WAIT_MS);
}

// The door ends within WAIT_MS with exit code 0, as it does for every way back to the BBS.
void expect_returns_to_bbs(e2e_session& s) {
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code)) << e2e_dump(s);
  EXPECT_EQ(code, 0);
}

// The terminal is back in the mode the door found it in (echo, lines).
void expect_terminal_given_back(const e2e_session& s) {
  termios t;
  ASSERT_EQ(tcgetattr(s.fd, &t), 0);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
}

// Past the intro, on to "Returning to BBS" (a newcomer who declines every offer).
void decline_to_bbs(e2e_session& s) {
  for (int i = 0; i < 10 && !e2e_wait_text(s, "Returning to BBS", 800); ++i) {
    e2e_send(s, e2e_row(s, 7).find("Enter Current Game no") != std::string::npos ? "1\r" : "N");
  }
}

void expect_banner(e2e_session& s) {
  EXPECT_EQ(e2e_row(s, 1), FB + repeat(UH, 77) + FB + " ") << e2e_dump(s);
  EXPECT_EQ(e2e_row(s, 2), FB + std::string(20, ' ') + "Welcome to IRONVALE v1.11" +
                               std::string(32, ' ') + FB + " ")
      << e2e_dump(s);
  EXPECT_EQ(e2e_row(s, 3), FB + std::string(77, ' ') + FB + " ");
  EXPECT_EQ(e2e_row(s, 4), FB + std::string(77, ' ') + FB + " ");
  EXPECT_EQ(e2e_row(s, 5), FB + repeat(LH, 77) + FB + " ");
  for (int c = 22; c <= 46; ++c) {
    const e2e_cell_t cell = e2e_cell(s, 2, c);
    EXPECT_EQ(cell.fg, 7) << "row 2 column " << c;
    EXPECT_EQ(cell.bg, (c >= 33 && c <= 40) ? 1 : 0) << "row 2 column " << c;
  }
  EXPECT_EQ(e2e_cell(s, 1, 1).bg, 0);
  EXPECT_EQ(e2e_cell(s, 5, 79).fg, 7);
}

struct encoding_case {
  const char* name;
  std::vector<std::string> extra;  // kit options
  bool cp437;
  friend void PrintTo(const encoding_case& c, std::ostream* os) { *os << c.name; }
};

class BannerTest : public ::testing::TestWithParam<encoding_case> {};

TEST_P(BannerTest, IntroBannerAndReturnToBbs) {
  const encoding_case& ec = GetParam();
  const install in = make_install("banner", "INACTIVITY 60\n");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Ann Example"));
  std::vector<std::string> args = {"-D", in.node};
  args.insert(args.end(), ec.extra.begin(), ec.extra.end());
  args.push_back(root_arg(in));
  e2e_session s;
  e2e_options o = node_options(in);
  o.cp437 = ec.cp437;
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), args, o));

  ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue . . .", WAIT_MS)) << e2e_dump(s);
  EXPECT_EQ(e2e_row(s, 1).substr(0, 26), "IRONVALE TEST INTRO " + FB + "\xe2\x96\x92");
  EXPECT_EQ(e2e_cell(s, 1, 1).fg, 14);
  EXPECT_EQ(e2e_cell(s, 1, 21).fg, 14);  // the full block
  if (ec.cp437) {
    EXPECT_NE(s.received.find("\xdb\xb1"), std::string::npos);      // CP437 bytes on the wire
    EXPECT_EQ(s.received.find("\xe2\x96\x88"), std::string::npos);
  } else {
    EXPECT_EQ(s.received.find('\xdb'), std::string::npos);
    EXPECT_EQ(s.received.find('\0'), std::string::npos);            // NUL padding dropped
  }

  e2e_send(s, " ");
  ASSERT_TRUE(e2e_wait_text(s, "Welcome to ", WAIT_MS)) << e2e_dump(s);
  decline_to_bbs(s);
  ASSERT_TRUE(e2e_wait_text_at(s, 21, 33, "Returning to BBS", WAIT_MS)) << e2e_dump(s);
  expect_returns_to_bbs(s);
  expect_banner(s);
  // The terminal is back in the mode the door found it in.
  expect_terminal_given_back(s);
}

INSTANTIATE_TEST_SUITE_P(Encodings, BannerTest,
                         ::testing::Values(encoding_case{"cp437", {}, true},
                                           encoding_case{"utf8", {"-E", "utf8"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DoorE2E, RawModeWhileRunningRestoredAfterSigterm) {
  const install in = make_install("raw", "INACTIVITY 60\n");
  e2e_session s;
  ASSERT_TRUE(door_at_intro(s, in, "door32.sys", door32_sys("Raw Mode", 3, 45, 0, 0)))
      << e2e_dump(s);
  termios t;
  ASSERT_EQ(tcgetattr(s.fd, &t), 0);
  EXPECT_FALSE(t.c_lflag & ECHO);
  EXPECT_FALSE(t.c_lflag & ICANON);
  kill(s.proc.pid, SIGTERM);
  expect_returns_to_bbs(s);
  expect_terminal_given_back(s);
}

// A fatal error of the record store (a damaged game index) also gives the terminal back.
TEST(DoorE2E, RawModeRestoredAfterAFatalStoreError) {
  const install in = make_install("fatal", "INACTIVITY 60\n");
  std::string ix, err;
  if (!dos_resolve(in.root + "/VEL/DATA/Game.IX", ix, err) || access(ix.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no installed game index to damage";
  }
  std::string bytes = e2e_read_file(ix);
  ASSERT_GT(bytes.size(), 64u);
  for (size_t i = 64; i < bytes.size(); ++i) bytes[i] = '\xab';
  e2e_write_file(ix, bytes);
  e2e_session s;
  ASSERT_TRUE(start_door(s, in, {"-L", "-U", "Fatal Case"}));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, "x");
  expect_returns_to_bbs(s);
  std::string report;
  ASSERT_TRUE(dos_resolve(in.root + "/VEL/DATA/KEYSTORE.ERR", report, err));
  ASSERT_EQ(access(report.c_str(), F_OK), 0) << "no fatal store error";
  expect_terminal_given_back(s);
}

// A fatal store error in a remote visit: the caller reads one polite line and never the
// report, which goes to the sysop's side (standard error, or nowhere on the caller's line
// when standard error is the caller's terminal too).
TEST(DoorE2E, FatalStoreReportGoesToTheSysopOnly) {
  for (const bool stderr_is_caller : {false, true}) {
    const install in = make_install("fatalremote", "INACTIVITY 60\n");
    std::string ix, err;
    if (!dos_resolve(in.root + "/VEL/DATA/Game.IX", ix, err) || access(ix.c_str(), R_OK) != 0) {
      GTEST_SKIP() << "no installed game index to damage";
    }
    std::string bytes = e2e_read_file(ix);
    for (size_t i = 64; i < bytes.size(); ++i) bytes[i] = '\xab';
    e2e_write_file(ix, bytes);
    e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Remote Fatal"));
    e2e_session s;
    e2e_options o = node_options(in);
    o.stderr_to_terminal = stderr_is_caller;
    ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, o));
    ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "x");
    expect_returns_to_bbs(s);
    EXPECT_NE(s.received.find("The game has stopped; the sysop has been told."), std::string::npos)
        << e2e_dump(s);
    EXPECT_EQ(s.received.find("Rebuild"), std::string::npos) << "the report reached the caller";
    if (!stderr_is_caller) {
      EXPECT_NE(e2e_stderr(s).find("Rebuild the index"), std::string::npos) << e2e_stderr(s);
    }
    // Without -V or LOG the fatal error is in the log all the same: with standard error on
    // the caller's line it is all the sysop has.
    std::string logfile;
    ASSERT_TRUE(dos_resolve(in.root + "/VEL/DATA/VELGAME.LOG", logfile, err));
    const std::string log = e2e_read_file(logfile);
    EXPECT_NE(log.find("fatal error: "), std::string::npos) << log;
    EXPECT_NE(log.find("Rebuild the index"), std::string::npos) << log;
    expect_terminal_given_back(s);
  }
}

// The database cannot be opened at start-up (no VEL/DATA): on the local console the
// message stays on the screen after the program ends (nothing pending wipes it), and it is
// on standard error too.
TEST(DoorE2E, DatabaseOpenFailureStaysReadableOnTheConsole) {
  const install in = make_install("nodata", "INACTIVITY 60\n");
  std::string data, err;
  ASSERT_TRUE(dos_resolve(in.root + "/VEL/DATA", data, err)) << err;
  ASSERT_EQ(rename(data.c_str(), (in.root + "/moved-away").c_str()), 0);
  e2e_session s;
  ASSERT_TRUE(start_door(s, in, {"-L", "-U", "Sys Op"}));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, "x");
  expect_returns_to_bbs(s);
  e2e_pump(s, 200);
  std::string screen;
  for (int r = 1; r <= 25; ++r) screen += e2e_row(s, r) + "\n";
  EXPECT_NE(screen.find("Could not create data file"), std::string::npos) << e2e_dump(s);
  EXPECT_NE(e2e_stderr(s).find("Could not create data file"), std::string::npos) << e2e_stderr(s);
  // why, in plain words, and what to do
  EXPECT_NE(e2e_stderr(s).find("Game.dat: No such file or directory; its directory is missing: check the root path (/Z)"),
            std::string::npos) << e2e_stderr(s);
  expect_terminal_given_back(s);
}

TEST(DoorE2E, ClosingTheTerminalEndsTheDoorPromptly) {
  const install in = make_install("hangup", "INACTIVITY 60\n");
  e2e_session s;
  ASSERT_TRUE(door_at_intro(s, in, "DOOR32.SYS", door32_sys("Hang Up"))) << e2e_dump(s);
  const int64_t t0 = e2e_now_ms();
  e2e_hangup(s);
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  EXPECT_LT(e2e_now_ms() - t0, CARRIER_BOUND_MS);
  EXPECT_EQ(code, 0);
}

TEST(DoorE2E, ClosingTheSocketEndsTheDoorPromptly) {
  const install in = make_install("sock", "INACTIVITY 60\n");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Sock Et", 3, 45, 2, 5));
  e2e_session s;
  e2e_options o = node_options(in);
  o.telnet = true;
  o.socket_fd_in_child = 5;
  ASSERT_TRUE(e2e_start_socket(s, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, o));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  EXPECT_EQ(e2e_cell(s, 1, 1).fg, 14);
  const int64_t t0 = e2e_now_ms();
  e2e_hangup(s);
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code)) << e2e_dump(s);
  EXPECT_LT(e2e_now_ms() - t0, CARRIER_BOUND_MS);
  EXPECT_EQ(code, 0);
  EXPECT_NE(e2e_stderr(s).find("Carrier Dropped, returning to BBS."), std::string::npos)
      << e2e_stderr(s);
}

// The caller's side has stopped reading and the door is stuck sending (the BBS left the
// socket blocking or non-blocking): SIGTERM or SIGHUP still ends it at once, and with
// nothing sent for the inactivity time it ends by itself as a lost carrier.
struct stall_case {
  const char* name;
  bool nonblocking;
  int sig;  // 0: none, the inactivity time ends it
  friend void PrintTo(const stall_case& c, std::ostream* os) { *os << c.name; }
};

class StalledCallerTest : public ::testing::TestWithParam<stall_case> {};

TEST_P(StalledCallerTest, TheDoorEndsPromptly) {
  const stall_case& c = GetParam();
  const install in = make_install("stall", c.sig ? "INACTIVITY 60\n" : "INACTIVITY 2\n");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const int small = 1;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  if (c.nonblocking) fcntl(sv[1], F_SETFL, O_NONBLOCK);
  e2e_proc door;
  e2e_options o;
  o.cwd = in.node;
  o.keep_fds = {{sv[1], 5}};
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Stalled Caller"));
  ASSERT_TRUE(e2e_spawn(door, e2e_bin("velgame"), {"-D", in.node, "-S", "5", root_arg(in)}, o));
  close(sv[1]);
  pollfd pf = {sv[0], POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, WAIT_MS), 1);  // the intro has begun; nothing of it is read
  usleep(300000);
  ASSERT_EQ(send(sv[0], "x", 1, 0), 1);  // on to the banner, which no longer fits
  usleep(300000);
  const int64_t t0 = e2e_now_ms();
  if (c.sig) kill(door.pid, c.sig);
  const int bound = c.sig ? CARRIER_BOUND_MS : 2000 + CARRIER_BOUND_MS;
  int code = -1;
  EXPECT_TRUE(e2e_proc_wait(door, bound + 3000, code));
  EXPECT_LT(e2e_now_ms() - t0, bound);
  EXPECT_EQ(code, 0);
  if (!c.sig) {  // the stall, not the wait for a key, ended it
    EXPECT_NE(door.err.find("Carrier Dropped"), std::string::npos) << door.err;
  }
  e2e_proc_kill(door);
  close(sv[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, StalledCallerTest,
    ::testing::Values(stall_case{"blocking_inactivity", false, 0},
                      stall_case{"nonblocking_inactivity", true, 0},
                      stall_case{"blocking_sigterm", false, SIGTERM},
                      stall_case{"blocking_sighup", false, SIGHUP},
                      stall_case{"nonblocking_sigterm", true, SIGTERM},
                      stall_case{"nonblocking_sighup", true, SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

// The installation's lock file opened as another process holds it (-1, with why in err,
// when it cannot be).
int open_lock_file(const install& in, std::string& err) {
  std::string data;
  if (!dos_resolve(in.root + "/VEL/DATA", data, err)) return -1;
  const int fd = open((data + "/VEL.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) err = data + "/VEL.LCK: " + std::strerror(errno);
  return fd;
}

// Waiting for another node's lock is no reason to outlive a hang-up: the door ends within
// a second and gives the terminal back.
TEST(DoorE2E, SigtermEndsTheDoorWaitingForAnotherNodesLock) {
  const install in = make_install("lockwait", "INACTIVITY 60\n");
  std::string err;
  const int lk = open_lock_file(in, err);
  ASSERT_GE(lk, 0) << err;
  ASSERT_EQ(flock(lk, LOCK_EX), 0);  // another node inside a critical region
  e2e_session s;
  ASSERT_TRUE(door_at_intro(s, in, "DOOR32.SYS", door32_sys("Lock Waiter"))) << e2e_dump(s);
  // The harness's settling tells a door waiting for a key from one waiting for a lock.
  const bool kernel_says = access("/proc/self/syscall", R_OK) == 0;
  for (int64_t until = e2e_now_ms() + WAIT_MS; !e2e_waiting_for_input(s) && e2e_now_ms() < until;)
    e2e_pump(s, 20);
  EXPECT_TRUE(e2e_waiting_for_input(s)) << "at the intro's key";
  e2e_send(s, "x");  // on to the database, behind the lock
  EXPECT_FALSE(e2e_wait_text(s, "Welcome to", 500)) << "the lock did not hold the door";
  if (kernel_says) {
    EXPECT_FALSE(e2e_waiting_for_input(s)) << "behind the lock";
  }
  const int64_t t0 = e2e_now_ms();
  kill(s.proc.pid, SIGTERM);
  int code = -1;
  EXPECT_TRUE(e2e_wait_exit(s, CARRIER_BOUND_MS + 3000, code));
  EXPECT_LT(e2e_now_ms() - t0, CARRIER_BOUND_MS);
  EXPECT_EQ(code, 0);
  expect_terminal_given_back(s);
  close(lk);
}

// The caller's inactivity time runs on while the door waits for the lock: a holder that is
// none of the programs (the file names the last one, long gone) is "another process".
TEST(DoorE2E, InactivityEndsTheDoorWaitingForTheLock) {
  const install in = make_install("lockidle", "INACTIVITY 2\n");
  std::string err;
  const int lk = open_lock_file(in, err);
  ASSERT_GE(lk, 0) << err;
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Idle Waiter"));
  e2e_session s;
  e2e_options o = node_options(in);
  o.env = {"VEL_LOCK_NOTICE=1"};
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, o));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  ASSERT_EQ(flock(lk, LOCK_EX), 0);
  const int64_t t0 = e2e_now_ms();
  e2e_send(s, "x");
  EXPECT_TRUE(e2e_wait_text(s, "Waiting for the database lock (held by another process)", WAIT_MS))
      << e2e_dump(s);
  EXPECT_TRUE(e2e_wait_text(s, "Inactivity timeout", WAIT_MS)) << e2e_dump(s);
  int code = -1;
  EXPECT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  EXPECT_EQ(code, 0);
  EXPECT_LT(e2e_now_ms() - t0, 2000 + CARRIER_BOUND_MS);
  expect_terminal_given_back(s);
  close(lk);
}

// A program stopped (SIGSTOP) inside a critical region holds the database lock until it
// runs again. Another node, velturn and velutil --check each name the holder within the
// notice time and give up within the wait bound: the door tells its caller and returns
// to the BBS, the batch programs exit 1 naming the holder. Let go again, the holder finds
// it has held the lock past the hold bound and ends itself, and the database is sound.
TEST(DoorE2E, AStoppedLockHolderIsNamedAndWaitedForWithABound) {
  const install in = make_install("holder", "INACTIVITY 60\n");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Lock Waiter"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // A program inside a region when it is stopped.
    setenv("VEL_LOCK_HOLD", "2", 1);
    rt_set_exit_code(1);  // as a batch program
    lock_layer_on((in.root + "/").c_str());
    DV_BEGIN_CRITICAL();
    const char b = 1;
    if (write(ready[1], &b, 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(holder, SIGSTOP), 0);
  int st = 0;
  ASSERT_EQ(waitpid(holder, &st, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(st));
  const std::string named = "(held by process " + std::to_string(holder) + ")";

  const int64_t t0 = e2e_now_ms();
  e2e_options bo;
  bo.env = {"VEL_LOCK_NOTICE=1", "VEL_LOCK_WAIT=4"};
  e2e_proc turn, check;
  ASSERT_TRUE(e2e_spawn(turn, e2e_bin("velturn"), {root_arg(in), "/A"}, bo));
  ASSERT_TRUE(e2e_spawn(check, e2e_bin("velutil"), {"--check", root_arg(in)}, bo));
  e2e_session s;
  e2e_options door = node_options(in);
  door.env = bo.env;
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, door));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, "x");  // on to the database, behind the lock
  EXPECT_TRUE(e2e_wait_text(s, "Waiting for the database lock " + named, WAIT_MS)) << e2e_dump(s);
  EXPECT_LT(e2e_now_ms() - t0, 10000);
  EXPECT_TRUE(e2e_wait_text(s, "Please call again later.", WAIT_MS)) << e2e_dump(s);
  int code = -1;
  EXPECT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  EXPECT_EQ(code, 0);
  expect_terminal_given_back(s);
  EXPECT_NE(e2e_stderr(s).find("gave up waiting for the database lock after 4 s " + named),
            std::string::npos) << e2e_stderr(s);
  std::string log, lerr;
  ASSERT_TRUE(dos_resolve(in.root + "/VEL/DATA/VELGAME.LOG", log, lerr)) << lerr;
  const std::string logged = e2e_read_file(log);
  for (const char* what : {"waiting for the database lock ", "gave up waiting for the database lock after 4 s "})
    EXPECT_NE(logged.find(what + named), std::string::npos) << logged;
  for (e2e_proc* p : {&turn, &check}) {
    code = -1;
    EXPECT_TRUE(e2e_proc_wait(*p, WAIT_MS, code));
    EXPECT_EQ(code, 1) << p->err;
    EXPECT_NE(p->err.find("waiting for the database lock " + named), std::string::npos) << p->err;
    EXPECT_NE(p->err.find("gave up waiting for the database lock after 4 s " + named),
              std::string::npos) << p->err;
  }
  EXPECT_LT(e2e_now_ms() - t0, 10000) << "every waiter ended within the bound";

  ASSERT_EQ(kill(holder, SIGCONT), 0);
  const int64_t t1 = e2e_now_ms();
  ASSERT_EQ(waitpid(holder, &st, 0), holder);
  EXPECT_LT(e2e_now_ms() - t1, 2000) << "the holder ends itself once it runs again";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);

  e2e_proc after;
  code = -1;
  ASSERT_TRUE(e2e_spawn(after, e2e_bin("velutil"), {"--check", root_arg(in)}, e2e_options{}));
  EXPECT_TRUE(e2e_proc_wait(after, WAIT_MS, code));
  EXPECT_EQ(code, 0) << after.err;
}

// Started with standard error closed, the door must not let its connection back to the
// BBS become descriptor 2 (every error line would go to the caller).
TEST(DoorE2E, ClosedStandardErrorIsNotTheCallersSocket) {
  const install in = make_install("nostderr", "INACTIVITY 60\n");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("No Stderr"));
  e2e_session s;
  e2e_options o = node_options(in);
  o.telnet = true;
  o.close_fds = {2};
  ASSERT_TRUE(e2e_start_connect_back(s, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, o));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  char link[128] = {0};
  const std::string fd2 = "/proc/" + std::to_string(s.proc.pid) + "/fd/2";
  ASSERT_GT(readlink(fd2.c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link), "/dev/null");
}

// Local mode and its hot keys come only from -L: "LOCAL yes" in VEL.CTL is refused, so a
// caller on standard I/O who sends F9 gains no time.
TEST(DoorE2E, LocalInVelCtlGivesARemoteCallerNoHotKeys) {
  const install in = make_install("nolocal", "LOCAL yes\nINACTIVITY 60\n");
  e2e_session s;
  // 62 s left
  ASSERT_TRUE(door_at_intro(s, in, "DOOR.SYS", doorsys("Remote Caller", 62))) << e2e_dump(s);
  for (int i = 0; i < 5; ++i) e2e_send(s, "\x1b[20~");  // F9 five times
  EXPECT_TRUE(e2e_wait_text(s, "(*** Time limit exceeded ***)", WAIT_MS)) << e2e_dump(s);
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  EXPECT_NE(e2e_stderr(s).find("local mode is chosen only with -L"), std::string::npos)
      << e2e_stderr(s);
}

// Text files the door reads that are no regular file or far too large: nothing blocks or
// grows; one line says what was not used.
struct text_probe {
  const char* name;
  const char* kind;  // "fifo_ctl", "zero_ctl" (-C), "sparse_drop" (DOOR.SYS of 2 GiB)
  bool starts;       // the visit goes on (configuration ignored) or is refused
  const char* message;
  friend void PrintTo(const text_probe& c, std::ostream* os) { *os << c.name; }
};

class TextProbeTest : public ::testing::TestWithParam<text_probe> {};

TEST_P(TextProbeTest, NothingBlocksOrGrows) {
  const text_probe& c = GetParam();
  const install in = make_install("textprobe", "INACTIVITY 60\n");
  std::vector<std::string> args = {"-D", in.node};
  const std::string kind = c.kind;
  if (kind == "fifo_ctl") {
    ASSERT_EQ(mkfifo((in.node + "/ctl.fifo").c_str(), 0600), 0);
    args = {"-C", in.node + "/ctl.fifo", "-D", in.node};
  } else if (kind == "zero_ctl") {
    args = {"-C", "/dev/zero", "-D", in.node};
  }
  if (kind == "sparse_drop") {
    const int fd = open((in.node + "/DOOR.SYS").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "COM1:\n", 6), 6);
    ASSERT_EQ(ftruncate(fd, 2LL << 30), 0);
    close(fd);
  } else {
    e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Text Probe"));
  }
  args.push_back(root_arg(in));
  e2e_session s;
  e2e_options o = node_options(in);
  const int64_t t0 = e2e_now_ms();
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), args, o));
  if (c.starts) {
    EXPECT_TRUE(e2e_wait_text(s, "Press any key", 5000)) << e2e_dump(s);
  } else {
    int code = -1;
    EXPECT_TRUE(e2e_wait_exit(s, 5000, code));
  }
  EXPECT_LT(e2e_now_ms() - t0, 5000);
  e2e_pump(s, 100);
  EXPECT_NE(e2e_stderr(s).find(c.message), std::string::npos) << e2e_stderr(s);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextProbeTest,
    ::testing::Values(
        text_probe{"configuration_fifo", "fifo_ctl", true, "ctl.fifo not used: not a regular file"},
        text_probe{"configuration_dev_zero", "zero_ctl", true, "/dev/zero not used: not a regular file"},
        text_probe{"sparse_door_sys", "sparse_drop", false, "DOOR.SYS: larger than 64 KiB; returning to BBS."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoorE2E, ConnectBackToTheBbsPort) {
  const install in = make_install("port", "INACTIVITY 60\n");
  e2e_write_file(in.node + "/DORINFO1.DEF",
                 "TEST BBS\nSYS\nOP\nCOM1\n38400 BAUD,N,8,1\n0\nPort\nCaller\nTown\n1\n100\n45\n0\n");
  e2e_session s;
  e2e_options o = node_options(in);
  o.telnet = true;
  ASSERT_TRUE(e2e_start_connect_back(s, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, o));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, "\r\n");  // Enter as a telnet client sends it: one key
  ASSERT_TRUE(e2e_wait_text(s, "Welcome to ", WAIT_MS)) << e2e_dump(s);
  decline_to_bbs(s);
  expect_returns_to_bbs(s);
  expect_banner(s);
}

TEST(DoorE2E, InactivityTimeoutEndsTheVisit) {
  const install in = make_install("idle", "");
  unlink((in.node + "/VEL.CTL").c_str());
  e2e_write_file(in.root + "/VEL.CTL", "INACTIVITY 2\n");  // found at the root path
  e2e_session s;
  ASSERT_TRUE(door_at_intro(s, in, "DOOR32.SYS", door32_sys("Idle Caller"))) << e2e_dump(s);
  const int64_t t0 = e2e_now_ms();
  ASSERT_TRUE(e2e_wait_text(s, "(*** Inactivity timeout ***)", WAIT_MS)) << e2e_dump(s);
  EXPECT_GE(e2e_now_ms() - t0, 1500);
  expect_returns_to_bbs(s);
}

TEST(DoorE2E, TimeLimitBelowOneMinuteEndsTheVisit) {
  const install in = make_install("time", "INACTIVITY 60\n");
  e2e_session s;
  // 62 s left
  ASSERT_TRUE(door_at_intro(s, in, "DOOR.SYS", doorsys("Timed Caller", 62))) << e2e_dump(s);
  ASSERT_TRUE(e2e_wait_text(s, "(*** Time limit exceeded ***)", WAIT_MS)) << e2e_dump(s);
  expect_returns_to_bbs(s);
  EXPECT_EQ(s.received.find("secret"), std::string::npos);
}

TEST(DoorE2E, LocalModeStatusLineShowsTheSanitisedDropFileName) {
  const install in = make_install("local", "INACTIVITY 60\nSTATUSLINE yes\nSTATFORE 14\nSTATBACK 4\n");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("jo\x1b[2Jhn\x07 q\x01uinn"));
  e2e_session s;
  e2e_options o;
  o.cwd = in.node;
  o.env = {"LANG=C.UTF-8"};
  o.unset_env = {"LC_ALL", "LC_CTYPE"};
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {"-L", "-D", in.node, root_arg(in)}, o));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  ASSERT_TRUE(e2e_wait_text(s, "Time left 44:", WAIT_MS)) << e2e_dump(s);
  const std::string status = e2e_row(s, 25);
  EXPECT_EQ(status.substr(0, 14), " JO[2JHN QUINN") << e2e_dump(s);
  EXPECT_NE(status.find("velgame node 3"), std::string::npos) << status;
  EXPECT_EQ(e2e_cell(s, 25, 2).fg, 14);
  EXPECT_EQ(e2e_cell(s, 25, 2).bg, 4);
  EXPECT_NE(e2e_row(s, 1).find("IRONVALE TEST INTRO"), std::string::npos) << e2e_dump(s);
  e2e_send(s, "\x1b[20~");  // F9: the local operator gives two minutes more
  EXPECT_TRUE(e2e_wait_text(s, "Time left 46:", WAIT_MS)) << e2e_dump(s);
  EXPECT_FALSE(e2e_wait_text(s, "Welcome to", 300)) << "F9 taken as a key";
  e2e_send(s, "x");
  decline_to_bbs(s);
  expect_returns_to_bbs(s);
}

// No drop file and no time limit (the play command): the status line outlives the clears.
TEST(DoorE2E, LocalStatusLineWithoutTimeLimitSurvivesTheClearScreens) {
  const install in = make_install("untimed", "INACTIVITY 60\nSTATUSLINE yes\n");
  e2e_session s;
  e2e_options o;
  o.cwd = in.node;
  o.env = {"LANG=C.UTF-8"};
  o.unset_env = {"LC_ALL", "LC_CTYPE"};
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {"-L", "-U", "Local Player", root_arg(in)}, o));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  EXPECT_TRUE(e2e_wait_text_at(s, 25, 1, " LOCAL PLAYER", 3000)) << e2e_dump(s);
  e2e_send(s, "x");
  ASSERT_TRUE(e2e_wait_text(s, "Welcome to ", WAIT_MS)) << e2e_dump(s);
  EXPECT_TRUE(e2e_wait_text_at(s, 25, 1, " LOCAL PLAYER", 3000)) << e2e_dump(s);
  EXPECT_NE(e2e_row(s, 25).find("Time left --:--"), std::string::npos) << e2e_dump(s);
}

struct refused_case {
  const char* name;
  std::vector<std::string> args;  // NODE: the node directory
  const char* message;
  const char* drop;               // DOOR32.SYS written in the node directory, or nullptr
  const char* screen;             // what the caller reads, or nullptr for nothing
  friend void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }
};

class RefusedTest : public ::testing::TestWithParam<refused_case> {};

TEST_P(RefusedTest, ClearMessageAndExitZero) {
  const install in = make_install("refuse", "");
  if (GetParam().drop) e2e_write_file(in.node + "/DOOR32.SYS", GetParam().drop);
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args) {
    if (a == "NODE") a = in.node;
  }
  args.push_back(root_arg(in));
  e2e_session s;
  e2e_options o;
  o.cwd = in.node;
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), args, o));
  expect_returns_to_bbs(s);
  EXPECT_NE(e2e_stderr(s).find(GetParam().message), std::string::npos) << e2e_stderr(s);
  EXPECT_EQ(s.received.find("Welcome"), std::string::npos);
  if (GetParam().screen) {
    EXPECT_NE(s.received.find(GetParam().screen), std::string::npos) << e2e_dump(s);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handles, RefusedTest,
    ::testing::Values(
        refused_case{"terminal_not_socket", {"-D", "NODE", "-S", "0"},
                     "handle 0 is not a connected socket (not a socket)", "0\n-1\n0\nx\n1\nA B\n", nullptr},
        refused_case{"closed_handle", {"-D", "NODE", "-S", "77"},
                     "handle 77 is not a connected socket (not open)", "0\n-1\n0\nx\n1\nA B\n", nullptr},
        refused_case{"no_drop_file", {"-D", "NODE"}, "no drop file found at", nullptr, nullptr},
        // A real handle that is no socket is refused; only -1 or none falls back to stdio.
        refused_case{"door32_handle_not_socket", {"-D", "NODE"},
                     "handle 0 is not a connected socket (not a socket)", "2\n0\n0\nx\n1\nA B\n", nullptr},
        // Local mode only from -L: an unfilled placeholder or no -D is no local visit.
        refused_case{"empty_drop_path", {"-D", ""}, "the drop-file path after -D is empty", nullptr, nullptr},
        refused_case{"no_drop_path", {}, "no drop file given", nullptr, nullptr},
        refused_case{"no_drop_path_with_socket", {"-S", "0"}, "no drop file given", nullptr, nullptr},
        // Cut to 30, this name would play ALEXANDRA MONTGOMERY-WELLINGTO's company.
        refused_case{"name_longer_than_thirty", {"-D", "NODE"},
                     "the caller's name \"Alexandra Montgomery-Wellington III\" is longer than the 30",
                     "0\n-1\n0\nx\n1\nAlexandra Montgomery-Wellington III\nalias\n10\n45\n1\n1\n",
                     "Your name is longer than the 30 characters"},
        refused_case{"local_name_longer_than_thirty", {"-L", "-U", "Alexandra Montgomery-Wellington III"},
                     "is longer than the 30 characters", nullptr, "Your name is longer than the 30 characters"},
        // No real name: the alias is never taken for it.
        refused_case{"alias_only", {"-D", "NODE"}, "gives no real name (line 6 is empty",
                     "0\n-1\n0\nx\n1\n\nJohn Smith\n10\n45\n1\n1\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- transport fallback and the start-up log

std::string log_path(const install& in) {
  std::string host, err;
  EXPECT_TRUE(dos_resolve(in.root + "/VEL/DATA/VELGAME.LOG", host, err)) << err;
  return host;
}

// DOOR32.SYS says socket (comm type 2) but gives handle -1, or no handle line at all,
// while the BBS runs the door on standard I/O: a normal visit.
TEST(DoorE2E, Door32SocketWithoutAHandleRunsOnStandardIo) {
  for (const std::string& drop : {door32_sys("Fall Back", 3, 45, 2), std::string("2\n\n0\nBBS\n1\nFall Back\n")}) {
    const install in = make_install("fallback", "INACTIVITY 60\n");
    e2e_write_file(in.node + "/DOOR32.SYS", drop);
    e2e_session s;
    ASSERT_TRUE(start_door(s, in, {"-D", in.node, "-V"}));
    ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s) << e2e_stderr(s);
    e2e_send(s, "x");
    ASSERT_TRUE(e2e_wait_text(s, "Welcome to ", WAIT_MS)) << e2e_dump(s);
    decline_to_bbs(s);
    expect_returns_to_bbs(s);
    expect_banner(s);
    EXPECT_NE(e2e_read_file(log_path(in)).find("transport: standard I/O (DOOR32.SYS says socket"),
              std::string::npos);
  }
}

// With -V the log holds the whole start; the password of DOOR.SYS never appears.
TEST(DoorE2E, VerboseStartLogHoldsTheBlockWithoutThePassword) {
  const install in = make_install("startlog", "INACTIVITY 60\nBOGUS 1\n");
  e2e_write_file(in.node + "/DOOR.SYS", doorsys("Log Caller", 1200));
  e2e_session s;
  ASSERT_TRUE(start_door(s, in, {"-V", "-D", in.node}));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  e2e_hangup(s);
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  const std::string log = e2e_read_file(log_path(in));
  for (const std::string& want :
       {std::string("==== "), "command line: -V -D " + in.node + " /Z" + in.root, "drop file: " + in.node + "/DOOR.SYS",
        std::string("line 1: \"COM1:\" = COM port"), std::string("line 4: \"2\" = node number"),
        std::string("line 10: \"Log Caller\" = caller's full name"), std::string("line 14: (password, not shown)"),
        std::string("line 18: \"1200\" = seconds left"), std::string("line 20: \"GR\" (not used)"),
        "VEL.CTL: " + in.node + "/VEL.CTL", std::string("line 1 taken: INACTIVITY 60"),
        std::string("line 2 refused: unknown keyword"), std::string("transport: standard I/O"),
        std::string("encoding: CP437 (the default for a remote caller)"),
        std::string("caller: LOG CALLER, time left 20:00, node 2"), std::string("started"),
        std::string("ended early: carrier lost")}) {
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  }
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  struct stat st;
  ASSERT_EQ(stat(log_path(in).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0660, 0u);
}

// LOG yes in VEL.CTL asks for the same block as -V.
TEST(DoorE2E, LogYesInVelCtlWritesTheStartBlock) {
  const install in = make_install("logyes", "INACTIVITY 60\nLOG yes\n");
  e2e_write_file(in.node + "/DOOR.SYS", doorsys("Log Caller", 1200));
  e2e_session s;
  ASSERT_TRUE(start_door(s, in, {"-D", in.node}));
  ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s);
  e2e_hangup(s);
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  const std::string log = e2e_read_file(log_path(in));
  for (const char* want : {"==== ", "line 2 taken: LOG yes", "transport: standard I/O", "started"})
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

// Without -V or LOG a refused start still leaves its reason; the log never passes 1 MiB
// (its older half goes) and is never written through a link.
TEST(DoorE2E, RefusedStartLeavesItsReasonInABoundedLog) {
  const install in = make_install("refusedlog", "");
  const std::string path = log_path(in);
  std::string old;
  for (int i = 0; old.size() < 1100 * 1024; ++i) old += "old line " + std::to_string(i) + "\n";
  e2e_write_file(path, old);
  auto refused_start = [&] {
    e2e_session s;
    e2e_options o;
    o.cwd = in.node;
    ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, o));
    expect_returns_to_bbs(s);
  };
  refused_start();
  std::string log = e2e_read_file(path);
  EXPECT_LE(log.size(), 1024u * 1024u);
  EXPECT_EQ(log.rfind("old line ", 0), 0u) << "not cut at a line start";
  EXPECT_EQ(log.find("old line 1\n"), std::string::npos) << "the older half stayed";
  EXPECT_NE(log.find("refused to start: no drop file found at " + in.node), std::string::npos)
      << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  EXPECT_EQ(log.find("===="), std::string::npos) << "a whole block without -V";

  const std::string victim = in.root + "/victim.txt";
  e2e_write_file(victim, "keep me\n");
  unlink(path.c_str());
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  refused_start();
  EXPECT_EQ(e2e_read_file(victim), "keep me\n");
}

// A month-old DOOR32.SYS beside today's DOOR.SYS: the newest is read and the log says so;
// two equally new ones of different callers are refused, of one caller taken.
TEST(DoorE2E, TheNewestDropFileIsReadAndEquallyNewOnesMustAgree) {
  const install in = make_install("newest", "INACTIVITY 60\n");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Old Caller"));
  e2e_write_file(in.node + "/DOOR.SYS", doorsys("New Caller", 1200));
  const auto set_time = [&](const char* name, time_t t) {
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (in.node + "/" + name).c_str(), ts, 0), 0);
  };
  const time_t now = time(nullptr);
  set_time("DOOR32.SYS", now - 30 * 86400);
  set_time("DOOR.SYS", now);
  {
    e2e_session s;
    ASSERT_TRUE(start_door(s, in, {"-V", "-D", in.node}));
    ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s) << e2e_stderr(s);
    e2e_hangup(s);
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
    const std::string log = e2e_read_file(log_path(in));
    EXPECT_NE(log.find("drop file: " + in.node + "/DOOR.SYS (the newest of 2; not read: " + in.node + "/DOOR32.SYS)"),
              std::string::npos) << log;
    EXPECT_NE(log.find("caller: NEW CALLER"), std::string::npos) << log;
  }
  set_time("DOOR32.SYS", now);
  {
    e2e_session s;
    ASSERT_TRUE(start_door(s, in, {"-D", in.node}));
    expect_returns_to_bbs(s);
    EXPECT_NE(e2e_stderr(s).find("are equally new and name different callers (OLD CALLER and NEW CALLER)"),
              std::string::npos) << e2e_stderr(s);
    EXPECT_EQ(s.received.find("Welcome"), std::string::npos);
  }
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("new caller"));
  set_time("DOOR32.SYS", now);
  set_time("DOOR.SYS", now);
  {
    e2e_session s;
    ASSERT_TRUE(start_door(s, in, {"-D", in.node}));
    ASSERT_TRUE(e2e_wait_text(s, "Press any key", WAIT_MS)) << e2e_dump(s) << e2e_stderr(s);
    e2e_hangup(s);
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  }
}

// Every line of the log is plain text: the ESC, BEL and C1 bytes of a command line, a
// refusal or a caller's name are written as \xNN.
TEST(DoorE2E, TheLogHoldsNoControlCharacters) {
  const install in = make_install("logescape", "");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Eve \x9b" "2J\xc2\x9d" "0;t\xc2\x9c Smith"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-V", "-D", in.node + "/\x1b[2J\x07\x9b" "2J"},
        std::vector<std::string>{"-V", "-D", in.node, "-U", "Eve\x1b]0;x\x07"}}) {
    e2e_session s;
    e2e_options o;
    o.cwd = in.node;
    std::vector<std::string> a = args;
    a.push_back(root_arg(in));
    ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), a, o));
    e2e_wait_text(s, "Press any key", 3000);
    e2e_hangup(s);
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  }
  const std::string log = e2e_read_file(log_path(in));
  EXPECT_NE(log.find("refused: no drop file found at " + in.node + "/\\x1b[2J\\x07\\x9b2J"), std::string::npos)
      << log;
  EXPECT_NE(log.find("-U Eve\\x1b]0;x\\x07"), std::string::npos) << log;
  EXPECT_NE(log.find("\\xc2\\x9d0;t\\xc2\\x9c"), std::string::npos) << log;
  for (size_t i = 0; i < log.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(log[i]);
    const bool plain = c == '\n' || (c >= 32 && c != 127 && (c < 0x80 || c > 0x9f));
    EXPECT_TRUE(plain) << "byte " << static_cast<int>(c) << " at " << i << " in\n" << log;
    if (!plain) break;
  }
}

// A VEL_SEED that is no whole number is refused by every program with a line, rather than
// left for the clock (a replay would silently draw other numbers); the door still returns
// to the BBS with 0, and velsetup makes nothing.
TEST(DoorE2E, AVelSeedThatIsNoNumberIsRefused) {
  const install in = make_install("badseed", "");
  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Seed Caller"));
  const std::string fresh = in.root + "/fresh";
  struct program_case {
    const char* program;
    std::vector<std::string> args;
    int code;
  };
  const program_case cases[] = {
      {"velgame", {"-D", in.node, root_arg(in)}, 0},
      {"velturn", {root_arg(in), "1"}, 2},
      {"velutil", {"--check", root_arg(in)}, 1},
      {"velsetup", {fresh}, 1},
  };
  for (const program_case& c : cases) {
    for (const char* seed : {"12x", "seed", "99999999999999999999"}) {
      e2e_proc p;
      e2e_options o;
      o.cwd = in.node;
      o.env = {std::string("VEL_SEED=") + seed};
      int code = -1;
      ASSERT_TRUE(e2e_spawn(p, e2e_bin(c.program), c.args, o) && e2e_proc_wait(p, WAIT_MS, code)) << c.program;
      EXPECT_EQ(code, c.code) << c.program << " " << seed << "\n" << p.err;
      EXPECT_NE(p.err.find(std::string("VEL_SEED is \"") + seed + "\", which is not a whole number"), std::string::npos)
          << c.program << "\n" << p.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

// A program run by another user than the owner of VEL/DATA says so: the files it makes
// could otherwise lock the BBS's own user out. (Only root can hand the directory to
// another user here.)
TEST(DoorE2E, AProgramRunByAnotherUserThanTheDataOwnerWarns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give VEL/DATA to another user";
  const install in = make_install("owner", "INACTIVITY 60\n");
  std::string data, err;
  ASSERT_TRUE(dos_resolve(in.root + "/VEL/DATA", data, err)) << err;
  ASSERT_EQ(chown(data.c_str(), 4321, 4321), 0);
  const std::string want = "belongs to uid 4321, but this program runs as";
  struct program_case {
    const char* program;
    std::vector<std::string> args;
  };
  const program_case cases[] = {{"velturn", {root_arg(in), "1"}}, {"velutil", {"--check", root_arg(in)}}};
  for (const program_case& c : cases) {
    e2e_proc p;
    e2e_options o;
    o.cwd = in.node;
    int code = -1;
    ASSERT_TRUE(e2e_spawn(p, e2e_bin(c.program), c.args, o) && e2e_proc_wait(p, WAIT_MS, code)) << c.program;
    EXPECT_NE(p.err.find(want), std::string::npos) << c.program << "\n" << p.err;
  }
  e2e_session s;
  ASSERT_TRUE(door_at_intro(s, in, "DOOR32.SYS", door32_sys("Owner Test"))) << e2e_dump(s);
  e2e_send(s, "x");
  ASSERT_TRUE(e2e_wait_text(s, "Welcome to ", WAIT_MS)) << e2e_dump(s);
  e2e_hangup(s);
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code));
  EXPECT_NE(e2e_read_file(log_path(in)).find(want), std::string::npos) << e2e_read_file(log_path(in));
  EXPECT_EQ(s.received.find(want), std::string::npos) << "the caller read it";
  // What root made there went to the directory's owner: the BBS's user can go on with it.
  for (const char* name : {"VELGAME.LOG", "VEL.LCK"}) {
    struct stat st;
    ASSERT_EQ(stat((data + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, 4321u) << name;
    EXPECT_EQ(st.st_gid, 4321u) << name;
  }
}

TEST(DoorE2E, QuestionMarkShowsTheKitsHelp) {
  for (const char* q : {"?", "/?"}) {
    e2e_session s;
    e2e_options o;
    ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {q}, o));
    expect_returns_to_bbs(s);
    EXPECT_NE(s.received.find("-D PATH"), std::string::npos) << s.received;
    EXPECT_NE(s.received.find("F9 two minutes more"), std::string::npos) << s.received;
  }
}

// A small BBS on 127.0.0.1: negotiates like one, takes Debian's telnet client, writes
// DOOR32.SYS with the connection's descriptor and starts the door on it.
TEST(DoorE2E, ThroughDebianTelnetClient) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/telnet";
  const install in = make_install("telnet", "INACTIVITY 60\n");
  int port = 0;
  const int l = e2e_listen(port);
  ASSERT_GE(l, 0);
  e2e_session tel;
  e2e_options to;
  to.cp437 = true;
  to.env = {"TERM=xterm"};
  ASSERT_TRUE(e2e_start_pty(tel, "/usr/bin/telnet", {"127.0.0.1", std::to_string(port)}, to));
  const int c = e2e_accept(l, WAIT_MS);
  close(l);
  ASSERT_GE(c, 0) << e2e_dump(tel);
  // IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC WILL BINARY, IAC DO BINARY
  const char nego[] = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00";
  ASSERT_EQ(send(c, nego, sizeof nego - 1, 0), static_cast<ssize_t>(sizeof nego - 1));
  e2e_pump(tel, 300);  // the client answers; the door strips what comes late

  e2e_write_file(in.node + "/DOOR32.SYS", door32_sys("Tel Net", 3, 45, 2, c));
  e2e_proc door;
  e2e_options dopt;
  dopt.cwd = in.node;
  dopt.keep_fds = {{c, c}};
  ASSERT_TRUE(e2e_spawn(door, e2e_bin("velgame"), {"-D", in.node, root_arg(in)}, dopt));
  close(c);

  ASSERT_TRUE(e2e_wait_text(tel, "Press any key to continue", WAIT_MS)) << e2e_dump(tel);
  EXPECT_EQ(e2e_row(tel, 1).substr(0, 26), "IRONVALE TEST INTRO " + FB + "\xe2\x96\x92");
  e2e_send(tel, "\r");
  ASSERT_TRUE(e2e_wait_text(tel, "Welcome to ", WAIT_MS)) << e2e_dump(tel);
  decline_to_bbs(tel);
  int code = -1;
  ASSERT_TRUE(e2e_proc_wait(door, WAIT_MS, code)) << e2e_dump(tel);
  EXPECT_EQ(code, 0) << door.err;
  e2e_pump(tel, 200);
  expect_banner(tel);
  EXPECT_TRUE(e2e_wait_text_at(tel, 21, 33, "Returning to BBS", WAIT_MS)) << e2e_dump(tel);
}

}  // namespace
