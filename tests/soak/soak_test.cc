// Soak run: six callers play one installation at once, each velgame in a pseudo-terminal
// of its own with its own drop file, driven by a seeded random plan (commands, train runs
// through the scripted player, schedules, purchases, scraps, offers, bids, resales, mail,
// rates, Escape and stray keys); velturn /A runs every few seconds and velutil --check
// after each turn. Ended visits start again. With SOAK_KILLS set, velgame and velturn
// processes are also killed with SIGKILL at random moments, and after each kill the
// installation must pass --check as it is (no rebuild), and what was committed before
// the kill must still be there.
//
// Not part of the test suite: .ci/run runs two minutes of it.
//   SOAK_SECONDS  length of the run (default 120)
//   SOAK_SEED     the plan (default 1)
//   SOAK_KILLS    1: kill processes at random moments
// At the end it prints the figures: minutes, visits, commands, train keys, turns, checks,
// kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gamedb/gamedb.h"
#include "tests/e2e/harness.h"
#include "tests/e2e_play/session.h"
#include "tests/support/scripted_player.h"

namespace {

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

constexpr int CALLERS = 6;

struct soak_state {
  install in;
  int64_t deadline = 0;
  bool kills = false;
  std::atomic<long> visits{0}, commands{0}, train_keys{0}, turns{0}, checks{0}, killed{0},
      killed_turns{0}, rolled_back{0};
  std::atomic<pid_t> pids[CALLERS + 1] = {};
  std::mutex mu;
  std::set<pid_t> kill_list;  // processes the run killed on purpose
  std::vector<std::string> faults;
  std::mutex check_mu;  // one check at a time

  void fault(const std::string& f) {
    std::lock_guard<std::mutex> g(mu);
    if (faults.size() < 40) faults.push_back(f);
  }
  bool was_killed(pid_t p) {
    std::lock_guard<std::mutex> g(mu);
    return kill_list.count(p) > 0;
  }
  void mark_killed(pid_t p) {
    std::lock_guard<std::mutex> g(mu);
    kill_list.insert(p);
  }
  bool running() const { return e2e_now_ms() < deadline; }
};

std::string name_of(int n) { return "Soak Caller" + std::to_string(n); }

bool keystore_err(const soak_state& st) {
  struct stat s;
  for (int n = 1; n <= CALLERS; ++n) {
    if (stat((st.in.root + "/node" + std::to_string(n) + "/KEYSTORE.ERR").c_str(), &s) == 0) return true;
  }
  return stat((st.in.root + "/VEL/DATA/KEYSTORE.ERR").c_str(), &s) == 0;
}

// The turns game g has had: the last day of its current turn over its days per turn, from
// its control record as the files hold it.
int turn_of(const install& in, int g) {
  database db(in);
  bool found = false;
  GAMEREC ctl = db.game(g, 0, found);
  return found && ctl.GAMENO > 0 ? ctl.DATA1[1] / ctl.GAMENO : -1;
}

// velutil --check: exit 0 and its all-well line (a change a crash left unfinished may be
// rolled back on the way: counted). why names the moment for the report.
void check(soak_state& st, const std::string& why) {
  std::lock_guard<std::mutex> g(st.check_mu);
  const std::string cmd = e2e_bin("velutil") + " --check '/Z" + st.in.root + "' 2>&1";
  std::FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    st.fault("velutil --check could not start (" + why + ")");
    return;
  }
  std::string out;
  char buf[4096];
  for (size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, k);
  const int status = pclose(f);
  ++st.checks;
  if (status != 0 || out.find("All data files and indexes are sound.") == std::string::npos)
    st.fault("velutil --check found breaches " + why + ":\n" + out);
  if (out.find("rolled back") != std::string::npos) ++st.rolled_back;
}

// The loop's prompt is on the screen and the cursor waits on its row: a window a command
// opened over the map leaves the prompt's row as it was, with the cursor in the window.
bool at_loop(e2e_session& s) {
  if (!at_prompt(s, 0)) return false;
  int row = 0, col = 0;
  e2e_cursor(s, row, col);
  return row == 22;
}

// "Set Asking price from $  1,200,000 to $  2,400,000": the range in the entry's units of
// $100,000 (12 and 24).
bool asking_range(const std::string& row, int& lowest, int& highest) {
  const size_t at = row.find("Set Asking price from $");
  if (at == std::string::npos) return false;
  long amounts[2] = {0, 0};
  size_t i = at + 23;
  for (long& a : amounts) {
    while (i < row.size() && row[i] == ' ') ++i;
    const bool minus = i < row.size() && row[i] == '-';
    if (minus) ++i;
    std::string d;
    for (; i < row.size() && (std::isdigit(static_cast<unsigned char>(row[i])) || row[i] == ','); ++i)
      if (row[i] != ',') d += row[i];
    if (d.empty()) return false;
    a = std::stol(d) / 100000 * (minus ? -1 : 1);
    const size_t to = row.find("to $", i);
    if (&a == &amounts[0]) {
      if (to == std::string::npos) return false;
      i = to + 4;
    }
  }
  lowest = static_cast<int>(amounts[0] < 0 ? 0 : amounts[0]);
  highest = static_cast<int>(amounts[1]);
  return highest >= lowest;
}

// Sends keys and waits for the screen to settle; answers pagers. True at the loop's prompt.
bool settle_to_prompt(e2e_session& s, int rounds) {
  for (int i = 0; i < rounds && !s.proc.exited; ++i) {
    e2e_settle(s, 120, 3000);
    if (at_loop(s)) return true;
    bool paged = false;
    for (int r = 1; r <= 25 && !paged; r++) {
      const std::string row = e2e_row(s, r);
      // A prompt that takes only the numbers it lists, "(4) >" or "(2,3,4)? >" (a train to
      // drive, the number of a new train): the first of them.
      const size_t ask = row.find('(');
      int lowest = 0, highest = 0;
      if (asking_range(row, lowest, highest)) {
        // The offer screen asks again until the price is in its range: one in it.
        e2e_send(s, std::to_string(lowest + (highest - lowest) / 2) + "\r");
        paged = true;
      } else if (row.find("Enter map zone") == std::string::npos && ask != std::string::npos && ask + 2 < row.size() && std::isdigit(static_cast<unsigned char>(row[ask + 1])) &&
          (row[ask + 2] == ')' || row[ask + 2] == ',') && row.find('>', ask) != std::string::npos) {
        e2e_send(s, row.substr(ask + 1, 1));
        paged = true;
      } else if (row.find("-Pause-") != std::string::npos) {
        e2e_send(s, "S");
        paged = true;
      } else if (row.find("Press any key") != std::string::npos ||
                 row.find("Press ENTER") != std::string::npos) {
        e2e_send(s, " ");
        paged = true;
      }
    }
    if (!paged) e2e_send(s, i % 3 == 2 ? "\r" : "\x1b");
    s.received.clear();
  }
  return at_loop(s);
}

// What a process that does not answer is doing: its state and where it waits in the kernel.
std::string waiting_in(pid_t pid) {
  std::string wchan, stat;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/wchan").c_str(), "r");
  if (f) {
    char b[128] = {0};
    if (std::fgets(b, sizeof b, f)) wchan = b;
    std::fclose(f);
  }
  f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f) {
    char b[512] = {0};
    if (std::fgets(b, sizeof b, f)) stat = b;
    std::fclose(f);
  }
  const size_t close = stat.rfind(')');
  return "\nprocess " + std::to_string(pid) + " state " +
         (close != std::string::npos ? stat.substr(close + 2, 1) : "?") + ", waiting in " + wchan;
}

// One caller's visits until the run ends.
void caller(soak_state& st, int n, unsigned seed) {
  std::mt19937 rng(seed * 7919u + static_cast<unsigned>(n));
  auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
  auto digits = [&](int k) {
    std::string d;
    for (int i = 0; i < k; ++i) d += static_cast<char>('0' + pick(10));
    return d;
  };
  while (st.running()) {
    e2e_session s;
    if (!start_caller(s, st.in, name_of(n), n)) {
      st.fault("caller " + std::to_string(n) + " could not start");
      return;
    }
    st.pids[n] = s.proc.pid;
    ++st.visits;
    // The intro, the game list (game 1 asked for once game 2 is open), the pause.
    bool ok = false, game_named = false;
    for (int64_t until = e2e_now_ms() + WAIT_MS; !ok && !s.proc.exited && e2e_now_ms() < until;) {
      e2e_settle(s, 150, 2000);
      if (at_loop(s)) {
        ok = true;
      } else if (!game_named && screen_has(s, "Enter Current Game no")) {
        e2e_send(s, "1\r");
        game_named = true;
      } else if (screen_has(s, "Press any key")) {
        e2e_send(s, " ");
      }
    }
    if (!ok && game_named && !s.proc.exited) ok = settle_to_prompt(s, 8);
    if (!ok && !s.proc.exited) {
      st.fault("caller " + std::to_string(n) + ": no command prompt at the start of a visit" + e2e_dump(s));
    }
    scripted_player p(s);
    bool mapped = false;
    const int plan = 5 + pick(40);
    for (int c = 0; ok && c < plan && st.running() && !s.proc.exited; ++c) {
      s.received.clear();
      std::string keys;
      switch (pick(16)) {
        case 0: case 1: case 2: case 3: {  // a train run
          ++st.commands;
          if (!mapped) mapped = p.read_map();
          if (!mapped || !p.enter_train(1 + pick(2))) break;
          if (pick(2)) p.schedule(1 + pick(3));
          for (int k = 0, m = 1 + pick(12); k < m && !s.proc.exited; ++k) {
            ++st.train_keys;
            p.key(std::string(1, "8246"[pick(4)]));
          }
          if (!s.proc.exited) p.leave_train();
          break;
        }
        case 4: keys = "B" + std::string(pick(2) ? "F" : "") + digits(1); break;   // a purchase
        case 5: keys = "S" + digits(1); break;                                      // a scrap
        case 6: keys = "C" + std::string(pick(2) ? "Y" : "") + digits(1) + digits(2) + "\r"; break;  // an offer
        case 7: keys = "XY" + digits(1) + digits(2) + "\r"; break;                 // a bid
        case 8: keys = "R" + digits(1) + (pick(2) ? "Y" : "N"); break;              // a resale
        case 9:                                                                     // mail
          keys = pick(2) ? "MS" + digits(1) + "Soak mail " + digits(3) + "\x1b" : "MR" + digits(1);
          break;
        case 10: keys = "J" + digits(1) + "\r"; break;                              // rates
        case 11: keys = std::string(1, "0123456WILAN"[pick(12)]); break;            // views, lists, news
        case 12: keys = "F" + digits(1) + "\r"; break;                              // a find
        case 13: keys = std::string(1, static_cast<char>(pick(256))); break;        // a stray byte
        case 14: keys = "\x1b[" + digits(2) + "~"; break;                           // an escape sequence
        default: keys = std::string(1, "HD?"[pick(3)]); break;                     // help
      }
      if (!keys.empty()) {
        ++st.commands;
        e2e_send(s, keys);
      }
      if (!s.proc.exited && !settle_to_prompt(s, 12) && !s.proc.exited) {
        st.fault("caller " + std::to_string(n) + ": no prompt again after " +
                 (keys.empty() ? "a train run" : keys) + waiting_in(s.proc.pid) + e2e_dump(s));
        break;
      }
    }
    if (!s.proc.exited) e2e_send(s, "E");
    int code = -1;
    if (!e2e_wait_exit(s, 30000, code)) {
      st.fault("caller " + std::to_string(n) + ": velgame does not end" + waiting_in(s.proc.pid) + e2e_dump(s));
      e2e_proc_kill(s.proc);
    } else if (code != 0 && !(code == 128 + SIGKILL && st.was_killed(s.proc.pid))) {
      st.fault("caller " + std::to_string(n) + ": velgame ended with " + std::to_string(code) + "\n" +
               e2e_stderr(s) + e2e_dump(s));
    }
    st.pids[n] = 0;
    if (keystore_err(st)) {
      st.fault("KEYSTORE.ERR written (caller " + std::to_string(n) + "): " + e2e_stderr(s));
      return;
    }
  }
}

// velturn /A every few seconds, a check after each; with kills, some runs are killed.
void turns(soak_state& st, unsigned seed) {
  std::mt19937 rng(seed * 104729u);
  int last = turn_of(st.in, 1);
  while (st.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 + rng() % 3000));
    if (!st.running()) break;
    e2e_proc p;
    e2e_options o;
    o.cwd = st.in.root;
    if (!e2e_spawn(p, e2e_bin("velturn"), {"/A", "/Z" + st.in.root}, o)) {
      st.fault("velturn could not start");
      return;
    }
    bool killed = false;
    if (st.kills && rng() % 3 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
      st.mark_killed(p.pid);
      if (kill(p.pid, SIGKILL) == 0) {
        killed = true;
        ++st.killed;
        ++st.killed_turns;
      }
    }
    int code = -1;
    if (!e2e_proc_wait(p, 120000, code)) {
      st.fault("velturn does not end");
      e2e_proc_kill(p);
    } else if (!killed && code != 0) {
      st.fault("velturn ended with " + std::to_string(code) + ": " + p.err);
    }
    if (!killed) ++st.turns;
    check(st, killed ? "after velturn was killed" : "after a turn");
    // A finished turn is there whole; a killed one whole or not at all.
    const int now = turn_of(st.in, 1);
    if (last >= 0 && !(now == last + 1 || (killed && now == last)))
      st.fault("game 1 went from turn " + std::to_string(last) + " to " + std::to_string(now) +
               (killed ? " over a killed velturn" : " over one velturn"));
    last = now;
  }
}

// With kills: a velgame killed every second or few, and a check after each.
void killer(soak_state& st, unsigned seed) {
  std::mt19937 rng(seed * 15485863u);
  while (st.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + rng() % 2500));
    const int n = 1 + static_cast<int>(rng() % CALLERS);
    const pid_t pid = st.pids[n];
    if (pid <= 0) continue;
    st.mark_killed(pid);
    if (kill(pid, SIGKILL) != 0) continue;
    ++st.killed;
    check(st, "after caller " + std::to_string(n) + "'s velgame was killed");
  }
}

TEST(Soak, SixCallersTurnsAndChecks) {
  soak_state st;
  st.in = make_install();
  const unsigned seed = static_cast<unsigned>(env_long("SOAK_SEED", 1));
  st.kills = env_long("SOAK_KILLS", 0) != 0;
  // Six companies join game 1 one after another (the sixth opens game 2, so that
  // velturn /A turns game 1).
  for (int n = 1; n <= CALLERS; ++n) {
    e2e_session s;
    enrol(s, st.in, name_of(n), n, "Soak Lines " + std::to_string(n));
    if (::testing::Test::HasFatalFailure()) return;
    leave(s);
  }
  const int first_turn = turn_of(st.in, 1);
  const int64_t start = e2e_now_ms();
  st.deadline = start + env_long("SOAK_SECONDS", 120) * 1000;
  std::vector<std::thread> threads;
  for (int n = 1; n <= CALLERS; ++n) threads.emplace_back(caller, std::ref(st), n, seed);
  threads.emplace_back(turns, std::ref(st), seed);
  if (st.kills) threads.emplace_back(killer, std::ref(st), seed);
  for (std::thread& t : threads) t.join();

  check(st, "at the end");
  // Every company is still there, and the game went on by the turns that ran: a killed
  // turn either happened whole or not at all.
  database db(st.in);
  for (int n = 1; n <= CALLERS; ++n) {
    bool found = false;
    db.game(1, n, found);
    EXPECT_TRUE(found) << "player " << n << " of game 1 is gone";
  }
  const int last_turn = turn_of(st.in, 1);
  EXPECT_GE(last_turn - first_turn, st.turns.load()) << "a turn that ran is lost";
  EXPECT_LE(last_turn - first_turn, st.turns.load() + st.killed_turns.load()) << "a turn counted twice";
  for (const std::string& f : st.faults) ADD_FAILURE() << f;
  std::printf("soak: %.1f minutes, %ld visits, %ld commands, %ld train keys, %ld turns "
              "(game 1 from turn %d to %d), %ld checks, %ld kills (%ld of velturn), %ld checks rolled a change back\n",
              (e2e_now_ms() - start) / 60000.0, st.visits.load(), st.commands.load(),
              st.train_keys.load(), st.turns.load(), first_turn, last_turn, st.checks.load(),
              st.killed.load(), st.killed_turns.load(), st.rolled_back.load());
}

}  // namespace
