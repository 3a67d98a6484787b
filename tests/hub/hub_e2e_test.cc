// The hub end to end: systemd-socket-activate listening as the system's socket activation
// would, velgame -H started per connection; callers of member systems through Debian's
// rlogin client and telnet client, refusals, a turn, the web standings in chromium, and
// the hub under load.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "gamedb/gamedb.h"
#include "tests/e2e/harness.h"
#include "tests/support/callers.h"
#include "tests/web/browser.h"

namespace {

constexpr int WAIT_MS = 20000;

install make_hub(const std::string& hub_ctl) {
  install in;
  in.root = e2e_tempdir("hub");
  e2e_proc p;
  e2e_options o;
  int code = -1;
  EXPECT_TRUE(e2e_spawn(p, e2e_bin("velsetup"), {in.root}, o) && e2e_proc_wait(p, 60000, code));
  EXPECT_EQ(code, 0) << p.err;
  e2e_write_file(in.root + "/VEL/HUB.CTL", hub_ctl);
  e2e_write_file(in.root + "/VEL.CTL", "INACTIVITY 120\nSTATUSLINE no\n");
  return in;
}

// systemd-socket-activate on a free loopback port, one velgame -H kind per connection.
struct activator {
  e2e_proc p;
  int port = 0;
  // inetd: the connection on standard input and output instead of descriptor 3.
  bool start(const install& in, const std::string& kind, bool inetd = false) {
    const int l = e2e_listen(port);
    if (l < 0) return false;
    close(l);
    e2e_options o;
    std::vector<std::string> args = {"--listen=127.0.0.1:" + std::to_string(port), "--accept", "-E", "VEL_SEED=7"};
    if (inetd) args.push_back("--inetd");
    for (const std::string& a : {e2e_bin("velgame"), std::string("-H"), kind, "/Z" + in.root}) args.push_back(a);
    if (!e2e_spawn(p, "/usr/bin/systemd-socket-activate", args, o)) return false;
    // It says so on standard error once it listens.
    int code = -1;
    for (int64_t until = e2e_now_ms() + 5000; e2e_now_ms() < until;) {
      if (e2e_proc_wait(p, 20, code)) return false;
      if (p.err.find("Listening on") != std::string::npos) return true;
    }
    return false;
  }
  ~activator() {
    if (p.pid > 0 && !p.exited) e2e_proc_kill(p);
  }
};

// Debian's rlogin client on a terminal of its own. It sends its local account's name as
// the client user: that name is the system's secret here, given it by libnss_wrapper.
bool rlogin_caller(e2e_session& s, const install& in, int port, const std::string& secret,
                   const std::string& user) {
  static int n = 0;
  const std::string dir = in.root + "/rlogin" + std::to_string(++n);
  std::filesystem::create_directories(dir);
  e2e_write_file(dir + "/passwd", secret + ":x:" + std::to_string(getuid()) + ":" +
                                      std::to_string(getgid()) + ":caller:" + dir + ":/bin/sh\n");
  e2e_write_file(dir + "/group", "callers:x:" + std::to_string(getgid()) + ":\n");
  e2e_options o;
  o.cp437 = true;
  o.env = {"LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + dir + "/passwd",
           "NSS_WRAPPER_GROUP=" + dir + "/group", "TERM=ansi"};
  return e2e_start_pty(s, "/usr/bin/rlogin", {"-p", std::to_string(port), "-l", user, "127.0.0.1"}, o);
}

bool telnet_caller(e2e_session& s, int port) {
  e2e_options o;
  o.cp437 = true;
  o.env = {"TERM=xterm"};
  return e2e_start_pty(s, "/usr/bin/telnet", {"127.0.0.1", std::to_string(port)}, o);
}

// "E" at the command loop: the door ends and with it the client.
void leave(e2e_session& s) {
  e2e_send(s, "E");
  int code = -1;
  EXPECT_TRUE(e2e_wait_exit(s, WAIT_MS, code)) << e2e_dump(s);
}

int run(const std::string& program, const std::vector<std::string>& args, std::string& err) {
  e2e_proc p;
  e2e_options o;
  int code = -1;
  if (!e2e_spawn(p, e2e_bin(program), args, o) || !e2e_proc_wait(p, 60000, code)) return -1;
  err = p.err;
  return code;
}

std::string table_of(const std::string& dom) {
  const size_t from = dom.find("<table id=\"standings\"");
  const size_t to = dom.find("</table>", from);
  return from == std::string::npos || to == std::string::npos ? "" : dom.substr(from, to - from);
}

TEST(HubE2E, MemberSystemsThroughRloginAndTelnet) {
  if (geteuid() != 0) GTEST_SKIP() << "Debian's rlogin client binds a privileged port: root only";
  const install in = make_hub(
      "# the member systems\n"
      "SYSTEM ABC abc-secret 4 30\n"
      "SYSTEM XYZ xyz-secret 4\n"
      "SYSTEM TEL tel-secret 2\n"
      "HANDSHAKE 5\n");
  activator rl, tn;
  ASSERT_TRUE(rl.start(in, "rlogin")) << rl.p.err;
  ASSERT_TRUE(tn.start(in, "telnet")) << tn.p.err;
  std::string why;

  // "Ann Arbor" of two systems: two new players.
  struct member {
    const char* secret;
    const char* user;
    const char* company;
  };
  for (member m : {member{"abc-secret", "[ABC]Ann Arbor", "ABC RAILS"},
                   member{"xyz-secret", "[xyz]Ann Arbor", "XYZ LINES"}}) {
    SCOPED_TRACE(m.user);
    e2e_session s;
    ASSERT_TRUE(rlogin_caller(s, in, rl.port, m.secret, m.user));
    ASSERT_TRUE(enrol_started(s, m.company, why)) << why;
    leave(s);
  }
  {
    e2e_session s;
    ASSERT_TRUE(telnet_caller(s, tn.port));
    ASSERT_TRUE(e2e_wait_text(s, "Login:", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "[TEL]Carl Cox\r");
    ASSERT_TRUE(e2e_wait_text(s, "Password:", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "tel-secret\r");
    ASSERT_TRUE(enrol_started(s, "TELEGRAPH CO", why)) << why;
    EXPECT_FALSE(e2e_wait_text(s, "tel-secret", 0)) << "the secret is not echoed";
    leave(s);
  }
  // A known caller of a system comes back to the company, no enrolment.
  {
    e2e_session s;
    ASSERT_TRUE(rlogin_caller(s, in, rl.port, "abc-secret", "[ABC]Ann Arbor"));
    ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, " ");
    ASSERT_TRUE(e2e_wait_text(s, "Company Name", WAIT_MS)) << e2e_dump(s);
    ASSERT_TRUE(e2e_wait_text(s, " Press any key to continue", WAIT_MS)) << e2e_dump(s);
    EXPECT_FALSE(e2e_wait_text(s, "Do you want to read about the game?", 0));
    EXPECT_TRUE(e2e_wait_text(s, "[XYZ] ANN ARBOR", 0)) << "the game list names each system\n" << e2e_dump(s);
    e2e_send(s, " ");
    ASSERT_TRUE(e2e_wait_text(s, "Enter map zone", WAIT_MS)) << e2e_dump(s);
    leave(s);
  }

  // Refusals: one line to the caller, one line in the log, never the secret.
  struct refusal {
    const char* secret;
    const char* user;
    const char* line;
    const char* logged;
  };
  for (refusal r : {refusal{"not-the-secret", "[ABC]Eve", "Refused: wrong secret for system ABC.",
                            "wrong secret for system ABC"},
                    refusal{"abc-secret", "[QQQ]Eve", "Refused: unknown system.", "unknown system \"QQQ\""}}) {
    SCOPED_TRACE(r.user);
    e2e_session s;
    ASSERT_TRUE(rlogin_caller(s, in, rl.port, r.secret, r.user));
    EXPECT_TRUE(e2e_wait_text(s, r.line, WAIT_MS)) << e2e_dump(s);
    int code = -1;
    EXPECT_TRUE(e2e_wait_exit(s, WAIT_MS, code)) << e2e_dump(s);
    const std::string log = e2e_read_file(in.root + "/VEL/DATA/VELGAME.LOG");
    EXPECT_NE(log.find(std::string("hub caller from 127.0.0.1: ") + r.logged), std::string::npos) << log;
  }
  const std::string log = e2e_read_file(in.root + "/VEL/DATA/VELGAME.LOG");
  for (const char* secret : {"not-the-secret", "abc-secret", "xyz-secret", "tel-secret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;

  // Each company under its system.
  {
    database db(in);
    bool found = false;
    struct who {
      int p;
      const char* name;
      const char* system;
    };
    for (who w : {who{1, "ANN ARBOR", "ABC"}, who{2, "ANN ARBOR", "XYZ"}, who{3, "CARL COX", "TEL"}}) {
      GAMEREC r = db.game(1, w.p, found);
      ASSERT_TRUE(found) << w.p;
      EXPECT_EQ(r.PLAYER.str(), w.name);
      EXPECT_EQ(system_tag_text(r.PLAYERBBSNO), w.system);
    }
  }

  // A turn, its web standings in chromium, and a clean check.
  std::string err;
  ASSERT_EQ(run("velturn", {"/Z" + in.root, "1"}, err), 0) << err;
  const std::string html = in.root + "/VEL/SCORES01.html";
  const std::string table = table_of(browser_dom(html, why));
  ASSERT_FALSE(table.empty()) << why;
  for (const char* t : {"<td>ABC</td><td>ANN ARBOR</td>", "<td>XYZ</td><td>ANN ARBOR</td>",
                        "<td>TEL</td><td>CARL COX</td>", "ABC RAILS", "XYZ LINES", "TELEGRAPH CO"})
    EXPECT_NE(table.find(t), std::string::npos) << t << " in\n" << table;
  const std::string png = in.root + "/hub.png";
  ASSERT_TRUE(browser_screenshot(html, png, 1000, 900, why)) << why;
  picture pic;
  ASSERT_TRUE(read_png(png, pic));
  EXPECT_GT(pic.count("#1f3f9a"), 20000) << "the map's sea";
  for (const char* colour : {"#ff5555", "#5555ff", "#55ff55"}) EXPECT_GT(pic.count(colour), 20) << colour;
  EXPECT_EQ(run("velutil", {"--check", "/Z" + in.root}, err), 0) << err;
}

// A raw rlogin caller from the test itself: connected, the handshake sent.
int raw_rlogin(int port, const std::string& secret, const std::string& user) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const std::string hs = std::string(1, '\0') + secret + '\0' + user + '\0' + "ansi/38400" + '\0';
  if (send(fd, hs.data(), hs.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hs.size())) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Reads what fd sends until text is among it (all bytes kept in got).
bool wait_for(int fd, std::string& got, const std::string& text, int64_t until) {
  while (got.find(text) == std::string::npos) {
    if (e2e_now_ms() > until) return false;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    else if (n == 0) return got.find(text) != std::string::npos;
    else usleep(5000);
  }
  return true;
}

// Every line of every system is free (all the doors have ended).
bool lines_free(const install& in, int systems, int callers) {
  for (int s = 1; s <= systems; ++s) {
    const int fd = ::open((in.root + "/VEL/DATA/HUBS" + std::to_string(s) + ".LCK").c_str(), O_RDWR);
    if (fd < 0) continue;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = callers;
    const bool free = fcntl(fd, F_OFD_SETLK, &l) == 0;
    close(fd);
    if (!free) return false;
  }
  return true;
}

// A raw connection that sends bytes (maybe none) and reads what comes back until the hub
// closes it; the milliseconds it took come back in ms.
std::string answer_to(int port, const std::string& bytes, int64_t& ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int64_t start = e2e_now_ms();
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    wait_for(fd, got, "\x01never", e2e_now_ms() + WAIT_MS);  // to the end of the connection
  }
  ms = e2e_now_ms() - start;
  close(fd);
  return got;
}

TEST(HubE2E, BadHandshakesRefusedAndAnswersSlowDown) {
  const install in = make_hub("SYSTEM ABC abc-secret 2\nHANDSHAKE 1\n");
  activator rl;
  ASSERT_TRUE(rl.start(in, "rlogin")) << rl.p.err;
  struct row {
    std::string bytes;
    const char* line;
    const char* logged;
    int64_t at_least_ms;  // the hub's wait: its own, or the slow-down of earlier failures
  };
  const row rows[] = {
      {"hello\r\n", "Refused: the login is not understood.", "malformed rlogin handshake", 0},
      {std::string(1, '\0') + std::string(600, 'a'), "Refused: the login is too long.", "handshake too long", 250},
      {std::string(1, '\0') + "abc-secret", "Refused: no login within the time allowed.", "handshake late", 1000},
      {std::string(1, '\0') + "abc-secret" + '\0' + "Ann" + '\0' + "ansi" + '\0',
       "Refused: the login is not [SYSTEM]Name.", "malformed user field", 1000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.logged);
    int64_t ms = 0;
    const std::string got = answer_to(rl.port, r.bytes, ms);
    EXPECT_NE(got.find(r.line), std::string::npos) << testing::PrintToString(got);
    EXPECT_EQ(got.find("abc-secret"), std::string::npos);
    EXPECT_GE(ms, r.at_least_ms);
    EXPECT_LT(ms, 9000) << "the slow-down is bounded";
    const std::string log = e2e_read_file(in.root + "/VEL/DATA/VELGAME.LOG");
    EXPECT_NE(log.find(std::string("hub caller from 127.0.0.1: ") + r.logged), std::string::npos) << log;
  }
  // A good login from the address is answered after the slow-down, and forgets it.
  int64_t ms = 0;
  int fd = raw_rlogin(rl.port, "abc-secret", "[ABC]Ann");
  std::string got;
  const int64_t start = e2e_now_ms();
  ASSERT_TRUE(wait_for(fd, got, "Press any key to continue", e2e_now_ms() + WAIT_MS)) << got;
  EXPECT_GE(e2e_now_ms() - start, 1500) << "four failures: two seconds";
  close(fd);
  got = answer_to(rl.port, "hello\r\n", ms);
  EXPECT_NE(got.find("Refused"), std::string::npos);
  EXPECT_LT(ms, 250) << "the failures were forgotten";
  EXPECT_EQ(e2e_read_file(in.root + "/VEL/DATA/VELGAME.LOG").find("abc-secret"), std::string::npos);
}

// inetd's way: the connection is the door's standard input and output.
TEST(HubE2E, InetdStyleConnectionOnStandardIO) {
  const install in = make_hub("SYSTEM ABC abc-secret 2\n");
  activator rl;
  ASSERT_TRUE(rl.start(in, "rlogin", true)) << rl.p.err;
  const int fd = raw_rlogin(rl.port, "abc-secret", "[ABC]Ann Arbor");
  std::string got;
  ASSERT_TRUE(wait_for(fd, got, "Press any key to continue", e2e_now_ms() + WAIT_MS)) << got;
  EXPECT_EQ(got[0], '\0');
  send(fd, " ", 1, MSG_NOSIGNAL);
  EXPECT_TRUE(wait_for(fd, got, "Do you want to read about the game?", e2e_now_ms() + WAIT_MS));
  close(fd);
  // A terminal type that asks for UTF-8 gets the intro's box characters in UTF-8.
  const std::string hs = std::string(1, '\0') + "abc-secret" + '\0' + "[ABC]Bob" + '\0' + "xterm-utf8/38400" + '\0';
  const int u = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(rl.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  send(u, hs.data(), hs.size(), MSG_NOSIGNAL);
  fcntl(u, F_SETFL, O_NONBLOCK);
  std::string utf8;
  ASSERT_TRUE(wait_for(u, utf8, "Press any key to continue", e2e_now_ms() + WAIT_MS));
  EXPECT_NE(utf8.find("\xe2\x96"), std::string::npos) << "block characters in UTF-8";
  EXPECT_EQ(got.find("\xe2\x96"), std::string::npos) << "and in CP437 for ansi";
  close(u);
  int64_t ms = 0;
  EXPECT_NE(answer_to(rl.port, std::string(1, '\0') + "wrong" + '\0' + "[ABC]Eve" + '\0' + '\0', ms)
                .find("Refused: wrong secret for system ABC."),
            std::string::npos);
}

TEST(HubE2E, SixtyFourCallersOfEightSystemsAllServed) {
  constexpr int SYSTEMS = 8, EACH = 8;
  std::string ctl;
  for (int s = 1; s <= SYSTEMS; ++s)
    ctl += "SYSTEM S" + std::to_string(s) + " secret" + std::to_string(s) + " " + std::to_string(EACH) + "\n";
  const install in = make_hub(ctl);
  activator rl;
  ASSERT_TRUE(rl.start(in, "rlogin")) << rl.p.err;

  std::vector<int> fds;
  const int64_t start = e2e_now_ms();
  for (int s = 1; s <= SYSTEMS; ++s)
    for (int c = 1; c <= EACH; ++c)
      fds.push_back(raw_rlogin(rl.port, "secret" + std::to_string(s),
                               "[S" + std::to_string(s) + "]Caller " + std::to_string(c)));
  const int64_t connected = e2e_now_ms() - start;
  EXPECT_LT(connected, 1000) << "64 connections and handshakes took " << connected << " ms";
  std::vector<std::string> got(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    ASSERT_GE(fds[i], 0) << i;
    ASSERT_TRUE(wait_for(fds[i], got[i], "Press any key to continue", e2e_now_ms() + 60000))
        << "caller " << i << " got " << got[i].size() << " bytes";
    EXPECT_EQ(got[i][0], '\0') << "the rlogin answer first";
  }
  // Every line of S1 is taken: one more caller gets one line and the door ends.
  {
    const int extra = raw_rlogin(rl.port, "secret1", "[S1]One Too Many");
    std::string g;
    EXPECT_TRUE(wait_for(extra, g, "All 8 lines of system S1 are in use; please try again later.",
                         e2e_now_ms() + WAIT_MS))
        << g;
    close(extra);
  }
  // Each caller past the intro reaches the database: the game list of a new caller.
  for (size_t i = 0; i < fds.size(); ++i) {
    send(fds[i], " ", 1, MSG_NOSIGNAL);
  }
  for (size_t i = 0; i < fds.size(); ++i)
    EXPECT_TRUE(wait_for(fds[i], got[i], "Do you want to read about the game?", e2e_now_ms() + 60000))
        << "caller " << i;
  for (int fd : fds) close(fd);  // carrier lost, all at once
  bool ended = false;
  for (int64_t until = e2e_now_ms() + 30000; e2e_now_ms() < until && !ended;) {
    ended = lines_free(in, SYSTEMS, EACH);
    if (!ended) usleep(50000);
  }
  EXPECT_TRUE(ended) << "every door ended";
  std::string err;
  EXPECT_EQ(run("velutil", {"--check", "/Z" + in.root}, err), 0) << err;
  std::printf("64 callers of 8 systems connected and sent their handshakes in %lld ms\n",
              static_cast<long long>(connected));
}

}  // namespace
