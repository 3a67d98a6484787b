// Monkey runs: VELGAME's screens and VELUTIL's menu fed random keys through a
// pseudo-terminal, as fast as they come: commands, answers, Enter and Escape, cursor and
// function keys, broken escape sequences, very long lines, bytes 0..255. Whatever comes,
// no program crashes or hangs, no visit ends with a code other than 0 or a store error,
// and nothing is placed outside the 80 x 25 screen: no cursor position beyond it, and no
// scroll of a screen laid out by rows (the map screen with its prompt, VELUTIL's menu). The
// text viewers page by scrolling, as designed.
//
// MONKEY_KEYS sets the number of keys per program (default 3000, a short run for the test
// suite); MONKEY_SEED the plan (default 1).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "game/commands.h"
#include "platform/dosname.h"
#include "platform/screen.h"
#include "tests/e2e/harness.h"
#include "tests/e2e_play/session.h"

namespace {

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Watches the bytes a program writes: cursor positions it asks for, and an 80 x 25 model
// of the screen that counts scrolls.
struct bounds_watch {
  SCREENMODEL model;
  int state = 0;  // 0 text, 1 after ESC, 2 in CSI
  std::string params;
  std::vector<std::string> faults;
  unsigned base_scrolls = 0;
  std::string fixed;  // text of a screen that must never scroll (the map screen's prompt)
  explicit bounds_watch(std::string never_scrolls = "") : fixed(std::move(never_scrolls)) {
    screen_init(model);
  }

  void note(const std::string& what, const std::string& recent) {
    if (faults.size() < 5) faults.push_back(what + " after keys " + recent);
  }
  // ending: the program ended while this output came; the terminal, back in its own mode,
  // echoes the keys that were still on the way, and that echo may scroll.
  void feed(const std::string& out, const std::string& recent, bool ending = false) {
    for (unsigned char c : out) {
      if (state == 0) {
        if (c == 27) state = 1;
      } else if (state == 1) {
        state = c == '[' ? 2 : 0;
        params.clear();
      } else if (c >= 0x40 && c <= 0x7e) {
        state = 0;
        if (c == 'H' || c == 'f') {
          int row = 1, col = 1;
          if (std::sscanf(params.c_str(), "%d;%d", &row, &col) < 1) row = 1;
          if (row > SCREEN_ROWS || col > SCREEN_COLS)
            note("cursor sent to row " + std::to_string(row) + " column " + std::to_string(col), recent);
        }
      } else {
        params += static_cast<char>(c);
      }
      screen_feed(model, &c, 1);
      if (model.SCROLLS != base_scrolls) {
        base_scrolls = model.SCROLLS;
        std::string rows;
        bool shown = false;
        for (int y = 1; y <= SCREEN_ROWS; ++y) {
          rows += "\n|" + screen_row(model, y) + "|";
          shown = shown || screen_row(model, y).find(fixed) != std::string::npos;
        }
        if (!fixed.empty() && shown && !ending) note("the screen scrolled" + rows + "\n", recent);
      }
    }
  }
};

// Random keys of every kind a caller or a line can send.
struct monkey {
  std::mt19937 rng;
  explicit monkey(unsigned seed) : rng(seed) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  std::string printable(int n, const char* from) {
    std::string s;
    const int len = static_cast<int>(std::string(from).size());
    for (int i = 0; i < n; ++i) s += from[pick(len)];
    return s;
  }
  // A burst of keys for a screen; commands are the keys the screen's prompt takes.
  std::string burst(const char* commands) {
    static const std::string SEQS[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1bOP", "\x1b[15~",
                                       "\x1b[2J", "\x1b[999;999H", "\x1b[", "\x1b[1;2;3;4;5;6;7;8;9;10m",
                                       "\x1b\x1b", "\xff\xfb\x01", "\r\n", std::string("\r\0", 2)};
    switch (pick(20)) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        return printable(1 + pick(3), commands);
      case 6: case 7: case 8:
        return printable(1 + pick(6), "0123456789YNyn \r");
      case 9: case 10:
        return printable(1 + pick(8), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ,.-");
      case 11: return "\r";
      case 12: return "\x1b";  // Escape, alone (the caller waits before the next key)
      case 13: return SEQS[pick(14)];
      case 14: {
        std::string s;
        for (int i = 0, n = 1 + pick(8); i < n; ++i) s += static_cast<char>(pick(256));
        return s;
      }
      case 15: return printable(200 + pick(300), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ") + "\r";
      case 16: {
        std::string s;
        for (int i = 0; i < 40; ++i) s += printable(1, commands) + printable(1, "0123456789YN\r");
        return s;  // faster than any screen reads
      }
      case 17: return "\x1b[" + std::to_string(pick(100000)) + ";" + std::to_string(pick(100000)) + "H";
      default: return printable(1, "YN\r ");
    }
  }
};

struct visit_stats {
  long keys = 0, visits = 0;
};

// Sends keys and watches the output; false when the program is gone.
bool send_and_watch(e2e_session& s, bounds_watch& w, const std::string& keys, std::string& recent,
                    visit_stats& st) {
  e2e_send(s, keys);
  st.keys += static_cast<long>(keys.size());
  recent += keys;
  if (recent.size() > 120) recent.erase(0, recent.size() - 120);
  e2e_settle(s, keys == "\x1b" ? 250 : 30, 3000);
  std::string shown;
  for (char c : recent) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) shown += c;
    else shown += "<" + std::to_string(u) + ">";
  }
  w.feed(s.received, shown, s.proc.exited);
  s.received.clear();
  return !s.proc.exited;
}

// A process that is not waiting for a key: its CPU time grows while no key arrives.
bool busy(pid_t pid) {
  auto cpu = [pid] {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0L;
    std::istringstream in(line.substr(close + 2));
    std::string field;
    long ut = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) ut = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    return ut + stime;
  };
  const long before = cpu();
  usleep(300000);
  return cpu() - before > 20;  // more than 0.2 s of CPU in 0.3 s
}

// The keys of the loop's prompt that stay in the visit, in the table's order: the plan
// opens each screen in turn.
std::string prompt_commands() {
  std::string keys;
  for (const command_row& c : loop_commands()) {
    if (c.prompt && c.run != end_visit) keys += c.key;
  }
  return keys;
}

// The keys a screen may take: every command of the loop's prompt and of the train screen,
// the digits of menus and amounts, the answers, a space.
std::string screen_keys() {
  std::string keys;
  auto add = [&keys](char k) {
    if (keys.find(k) == std::string::npos) keys += k;
  };
  for (const command_row& c : loop_commands()) {
    if (c.prompt) add(c.key);
  }
  for (const train_command_row& c : train_commands()) add(c.key);
  for (char k : std::string("0123456789YN ")) add(k);
  return keys;
}

std::string data_dir(const install& in) { return in.root + "/VEL/DATA"; }

bool store_error_written(const install& in) {
  struct stat st;
  return stat((data_dir(in) + "/KEYSTORE.ERR").c_str(), &st) == 0 ||
         stat((in.root + "/node1/KEYSTORE.ERR").c_str(), &st) == 0;
}

TEST(Monkey, VelgameScreensTakeRandomKeys) {
  const long total = env_long("MONKEY_KEYS", 3000);
  monkey m(static_cast<unsigned>(env_long("MONKEY_SEED", 1)));
  const install in = make_install();
  bounds_watch w;
  visit_stats st;
  std::string recent;
  // The prompt's commands, each screen in turn, then random keys inside it.
  const std::string commands = prompt_commands();
  const std::string inside = screen_keys();
  size_t next_command = 0;
  bool first = true;
  while (st.keys < total) {
    e2e_session s;
    if (first) {
      enrol(s, in, "Monkey One", 1, "Random Rails");
      first = false;
    } else {
      visit(s, in, "Monkey One", 1);
    }
    if (::testing::Test::HasFatalFailure()) return;
    ++st.visits;
    s.received.clear();
    w = bounds_watch(PROMPT);
    while (st.keys < total) {
      std::string keys;
      if (at_prompt(s, 0)) keys = std::string(1, commands[next_command++ % commands.size()]);
      else keys = m.burst(inside.c_str());
      if (!send_and_watch(s, w, keys, recent, st)) break;
      if (st.keys % 500 < static_cast<long>(keys.size()) && busy(s.proc.pid)) {
        ADD_FAILURE() << "VELGAME is busy without a key to read, after " << recent << e2e_dump(s);
        return;
      }
    }
    if (!s.proc.exited) {
      // Out of the screen and out of the door: Enter and Escape until the prompt, then E.
      for (int i = 0; i < 40 && !at_prompt(s, 0) && !s.proc.exited; ++i) {
        e2e_send(s, i % 2 ? "\x1b" : "\r");
        e2e_settle(s, 250, 2000);
      }
      e2e_send(s, "E");
    }
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(s, 20000, code)) << "VELGAME does not end, after " << recent << e2e_dump(s);
    EXPECT_EQ(code, 0) << "after " << recent << "\n" << e2e_stderr(s) << e2e_dump(s);
    EXPECT_FALSE(store_error_written(in)) << "after " << recent << e2e_stderr(s);
    for (const std::string& f : w.faults) ADD_FAILURE() << f;
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("VELGAME: %ld keys in %ld visits\n", st.keys, st.visits);
}

TEST(Monkey, VelutilMenuTakesRandomKeys) {
  const long total = env_long("MONKEY_KEYS", 3000);
  monkey m(static_cast<unsigned>(env_long("MONKEY_SEED", 1)) + 7);
  const install in = make_install();
  {
    e2e_session s;  // a game with a player to rename
    enrol(s, in, "Monkey One", 1, "Random Rails");
    leave(s);
  }
  visit_stats st;
  std::string recent;
  while (st.keys < total) {
    e2e_session s;
    e2e_options o;
    o.cwd = in.root;
    o.cp437 = true;
    ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velutil"), {"/Z" + in.root}, o));
    ++st.visits;
    ASSERT_TRUE(e2e_wait_text(s, "Select Game number", WAIT_MS)) << e2e_dump(s);
    bounds_watch w("VEL UTILITY");
    w.feed(s.received, "");
    s.received.clear();
    // Mostly game 1 and a menu choice; then whatever comes.
    std::string keys = m.pick(8) ? "1\r" : m.burst("0123456789\r");
    while (st.keys < total) {
      if (!send_and_watch(s, w, keys, recent, st)) break;
      keys = m.pick(3) ? m.burst("12345QE") : std::string(1, "1234"[m.pick(4)]);
      if (st.keys % 500 < static_cast<long>(keys.size()) && busy(s.proc.pid)) {
        ADD_FAILURE() << "VELUTIL is busy without a key to read, after " << recent << e2e_dump(s);
        return;
      }
    }
    if (!s.proc.exited) e2e_hangup(s);
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(s, 20000, code)) << "VELUTIL does not end, after " << recent << e2e_dump(s);
    EXPECT_EQ(code, 0) << "after " << recent << "\n" << e2e_stderr(s) << e2e_dump(s);
    EXPECT_FALSE(store_error_written(in)) << "after " << recent << e2e_stderr(s);
    for (const std::string& f : w.faults) ADD_FAILURE() << f;
    if (::testing::Test::HasFailure()) return;
  }
  // The database is still sound.
  e2e_proc p;
  e2e_options o;
  int code = -1;
  ASSERT_TRUE(e2e_spawn(p, e2e_bin("velutil"), {"--check", "/Z" + in.root}, o) && e2e_proc_wait(p, 60000, code));
  EXPECT_EQ(code, 0) << p.err;
  std::printf("VELUTIL: %ld keys in %ld runs\n", st.keys, st.visits);
}

}  // namespace
