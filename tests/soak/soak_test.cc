// Soak run: six callers play one installation at once, each velgame in a pseudo-terminal
// of its own with its own drop file, driven by a seeded random plan (commands, train runs
// through the scripted player, schedules, purchases, scraps, offers, bids, resales, mail,
// rates, Escape and stray keys); velturn /A runs every few seconds and velutil --check
// after each turn. Ended visits start again. With SOAK_KILLS set, velgame and velturn
// processes are also killed with SIGKILL at random moments, and after each kill the
// installation must pass --check as it is (no rebuild), and what was committed before
// the kill must still be there. Every company's money is explained: each reading of its
// bank (the door's train screen shows it; the files are read after each visit) must equal
// the one before plus what the screens showed it pay or earn in between (purchases, scraps,
// resales, sales to a bidder, the train screen's bank line) and what the turns' newspapers
// and standings reported (dividends, a sale's price taken from the buyer).
//
// Not part of the test suite: .ci/run runs two minutes of it.
//   SOAK_SECONDS  length of the run (default 120)
//   SOAK_SEED     the plan (default 1)
//   SOAK_KILLS    1: kill processes at random moments
//   SOAK_SHOW_ALL / SOAK_SHOW_UNKNOWN   print every company's ledger between readings / the
//                 ones a kill left uncheckable
// At the end it prints the figures: minutes, visits, commands, train keys, turns, checks,
// kills, and the money changes and readings the ledger explained.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// ---- the money ledger

// When something happened: between from and to (e2e_now_ms).
struct window {
  int64_t from = 0, to = 0;
};

// A change to a company's bank made by another program: a turn's dividends, or a sale that
// another company's caller accepted (the price taken from the buyer). sure: it happened;
// otherwise it may have (its program was killed while it ran).
struct foreign_change {
  int company = 0;
  int delta = 0;
  window w;
  bool sure = true;
  std::string what;
};

// A train run: the door read the bank for its first bank line during `first` and for its
// last during `last`; a change made by another program between the two shows in the
// difference of the lines.
struct train_run {
  window first, last, leave;
};

// The changes a caller's screens showed between two readings of its company's bank.
struct interval {
  int company = 0;
  int from_value = 0, to_value = 0;
  window from_w, to_w;
  long own = 0;              // sure changes the screens showed
  std::vector<train_run> runs;
  bool unknown = false;      // a change no screen showed (killed in the middle of one)
  std::string trail;         // what the caller did, for the report
};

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
  std::mutex db_mu;     // the test's own reads of the files, one at a time
  std::mutex money_mu;  // the ledger
  std::vector<foreign_change> foreign;
  std::vector<interval> intervals;
  interval open[CALLERS + 1];  // each company's since its last reading
  long money_changes = 0;      // changes the screens and reports showed
  void add_foreign(const foreign_change& f) {
    std::lock_guard<std::mutex> g(money_mu);
    foreign.push_back(f);
    ++money_changes;
  }
  void own(int n, int delta, const std::string& what) {
    std::lock_guard<std::mutex> g(money_mu);
    open[n].own += delta;
    if (delta != 0) ++money_changes;
    if (open[n].trail.size() < 4000) open[n].trail += what + (delta ? " " + std::to_string(delta) : "") + "; ";
  }
  void unknown(int n, const std::string& what) {
    std::lock_guard<std::mutex> g(money_mu);
    open[n].unknown = true;
    open[n].trail += what + " (unknown); ";
  }
  void run(int n, const train_run& r, int first, int last) {
    std::lock_guard<std::mutex> g(money_mu);
    open[n].runs.push_back(r);
    open[n].own += last - first;
    if (last != first) ++money_changes;
    open[n].trail += "train run " + std::to_string(first) + " to " + std::to_string(last) + "; ";
  }
  // A reading of company n's bank: closes its interval and opens the next.
  void reading(int n, int value, window w) {
    std::lock_guard<std::mutex> g(money_mu);
    interval& i = open[n];
    i.company = n;
    i.to_value = value;
    i.to_w = w;
    intervals.push_back(i);
    i = interval{};
    i.company = n;
    i.from_value = value;
    i.from_w = w;
  }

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
// won: the game has a winner (velturn gives it no more turns).
int turn_of(soak_state& st, int g, bool* won = nullptr) {
  std::lock_guard<std::mutex> lock(st.db_mu);
  database db(st.in);
  bool found = false;
  GAMEREC ctl = db.game(g, 0, found);
  if (won) *won = found && ctl.WINNER != 0;
  return found && game_days_per_turn(ctl) > 0 ? game_end_day(ctl) / game_days_per_turn(ctl) : -1;
}

// Company n's bank as the files hold it (read in the database's own regions, so a change
// a killed program left half made is rolled back first); a reading of the ledger.
void read_bank(soak_state& st, int n) {
  window w;
  w.from = e2e_now_ms();
  bool found = false;
  int bank = 0;
  {
    std::lock_guard<std::mutex> lock(st.db_mu);
    database db(st.in);
    const GAMEREC me = db.game(1, n, found);
    bank = player_bank(me);
  }
  w.to = e2e_now_ms();
  if (!found) {
    st.fault("player " + std::to_string(n) + " of game 1 is gone");
    return;
  }
  st.reading(n, bank, w);
}

// The turn's report for game 1: each company's bank before the turn (the newspaper; a bank
// below 0 is shown after the turn's one unit of interest) and after it (the standings).
void turn_report(soak_state& st, window w, bool sure) {
  const std::string news = e2e_read_file(st.in.root + "/VEL/DATA/News01.txt");
  const std::string scores = e2e_read_file(st.in.root + "/VEL/SCORES01.ASC");
  auto lines = [](const std::string& t) {
    std::vector<std::string> v;
    size_t a = 0;
    for (size_t b; (b = t.find('\n', a)) != std::string::npos; a = b + 1) v.push_back(t.substr(a, b - a));
    return v;
  };
  int before[CALLERS + 1], after[CALLERS + 1];
  bool have_before[CALLERS + 1] = {}, have_after[CALLERS + 1] = {};
  for (const std::string& l : lines(news)) {
    for (int n = 1; n <= CALLERS; ++n) {
      const std::string c = "Soak Lines " + std::to_string(n) + " ";
      // the company's block (its name comes again in the rolling stock table)
      if (!have_before[n] && l.compare(0, c.size(), c) == 0 && l.find('$') != std::string::npos) {
        before[n] = money_units(l);
        have_before[n] = true;
      }
    }
  }
  for (const std::string& l : lines(scores)) {
    for (int n = 1; n <= CALLERS; ++n) {
      const size_t at = l.find("Soak Lines " + std::to_string(n) + " ");
      if (at != std::string::npos && l.find('$', at) != std::string::npos) {
        after[n] = money_units(l.substr(at));
        have_after[n] = true;
      }
    }
  }
  for (int n = 1; n <= CALLERS; ++n) {
    if (!have_before[n] || !have_after[n]) {
      st.fault("the turn's " + std::string(have_before[n] ? "standings do" : "newspaper does") +
               " not show company " + std::to_string(n) + ":\n" + news.substr(0, 1500) + "\n" + scores);
      continue;
    }
    foreign_change f;
    f.company = n;
    f.w = w;
    f.sure = sure;
    f.delta = after[n] - before[n] + (before[n] < 0 ? 1 : 0);
    f.what = "turn (" + std::to_string(before[n]) + " to " + std::to_string(after[n]) + ")";
    st.add_foreign(f);
    if (before[n] == 0) {  // a bank of -1 before the turn shows as 0 too
      f.delta = 1;
      f.sure = false;
      f.what = "a turn's unit of interest";
      st.add_foreign(f);
    }
  }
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
  const size_t to = row.find(" to $", at == std::string::npos ? row.size() : at);
  if (to == std::string::npos) return false;
  lowest = std::max(0, money_units(row.substr(at)));
  highest = money_units(row.substr(to));
  return highest >= lowest;
}

// Sends keys and waits until the door has drawn what they ask for and waits again.
void send_settled(e2e_session& s, const std::string& keys) {
  e2e_send(s, keys);
  e2e_settle(s, 120, 3000);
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
      } else if (row.find("Enter map zone") == std::string::npos && ask != std::string::npos &&
                 ask + 2 < row.size() && std::isdigit(static_cast<unsigned char>(row[ask + 1])) &&
                 (row[ask + 2] == ')' || row[ask + 2] == ',') &&
                 row.find('>', ask) != std::string::npos) {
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

// The train screen's bank line (row 21): "BANK:" and the amount.
bool bank_line(scripted_player& p, int& units) {
  if (p.text(21, 3, 5) != "BANK:") return false;
  units = money_units("$" + p.text(21, 8, 12));
  return true;
}

// The bank's sales screen: "You have $ X to spend."
bool spend_limit(e2e_session& s, int& units) {
  for (int r = 1; r <= 25; ++r) {
    const std::string row = e2e_row(s, r);
    const size_t at = row.find("You have $");
    if (at != std::string::npos && row.find(" to spend.", at) != std::string::npos) {
      units = money_units(row.substr(at));
      return true;
    }
  }
  return false;
}

// A list row "[k] name" at column 5 with its amount at column col.
bool listed_price(scripted_player& p, char k, int col, int& units) {
  const std::string label = std::string("[") + k + "] ";
  for (int r = 1; r <= 25; ++r) {
    if (p.text(r, 5, 4) != label) continue;
    units = money_units(p.text(r, col, 13));
    return true;
  }
  return false;
}

// The scrap screen: the value of the type whose column lists train k, 0 when none does.
int scrap_value_of(scripted_player& p, char k) {
  for (int r = 3; r <= 25; ++r) {
    if (p.text(r, 5, 28) != "Select a train no. to scrap.") continue;
    const int value_col[3] = {10, 35, 55}, owned_col[3] = {15, 39, 59};
    for (int i = 0; i < 3; ++i) {
      const std::string owned = p.text(r - 1, owned_col[i], 9);
      const size_t close = owned.find(']');
      if (owned.empty() || owned[0] != '[' || close == std::string::npos) continue;
      if (owned.substr(0, close).find(k) == std::string::npos) continue;
      return money_units(p.text(r - 2, value_col[i], 13));
    }
    return 0;
  }
  return 0;
}

// The offer screen's bid k: "[k] Soak Lines n" with the bid at column 64, red when the
// bidder cannot pay it.
bool bid_row(e2e_session& s, scripted_player& p, char k, int& buyer, int& bid, bool& red) {
  const std::string label = std::string("[") + k + "] Soak Lines ";
  for (int r = 1; r <= 25; ++r) {
    if (p.text(r, 5, static_cast<int>(label.size())) != label) continue;
    buyer = std::atoi(p.text(r, 5 + static_cast<int>(label.size()), 1).c_str());
    red = e2e_cell(s, r, 5).fg == 12;
    bid = money_units(p.text(r, 64, 13));
    return buyer >= 1 && buyer <= CALLERS;
  }
  return false;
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
    bool money_busy = false;  // a command that may change the bank is under way
    const int plan = 5 + pick(40);
    for (int c = 0; ok && c < plan && st.running() && !s.proc.exited; ++c) {
      s.received.clear();
      std::string keys;
      switch (pick(16)) {
        case 0: case 1: case 2: case 3: {  // a train run
          ++st.commands;
          if (!mapped) mapped = p.read_map();
          if (!mapped) break;
          // A space first: it moves nothing and changes nothing, so the bank line it brings
          // is the bank the door read on entry. The line after leaving is the last.
          money_busy = true;
          train_run run;
          run.first.from = e2e_now_ms();
          if (!p.enter_train(1 + pick(2))) {
            if (!s.proc.exited) st.own(n, 0, "no train screen");  // Escape leaves it unmoved
            money_busy = false;
            break;
          }
          run.first.to = e2e_now_ms();
          // Each step's line shows the bank the door read before the step, with the step's
          // own change; the door reads it while it finishes the step before (or the one
          // before that, when a delay or switching window held the step until the next key).
          // A trailing space shows the bank as the last step left it (a delivery is paid on
          // the way). Both spaces must come back to the train's prompt.
          int first = 0, last = 0;
          std::vector<window> actions;
          bool prompt = true;
          auto action = [&](const std::function<train_wait()>& f) {
            window w;
            w.from = e2e_now_ms();
            const train_wait got = f();
            w.to = e2e_now_ms();
            actions.push_back(w);
            return got;
          };
          prompt = action([&] { return p.key(" "); }) == train_wait::command;
          const bool first_read = prompt && bank_line(p, first);
          if (pick(2)) action([&] { p.schedule(1 + pick(3)); return train_wait::command; });
          for (int k = 0, m = 1 + pick(12); k < m && !s.proc.exited; ++k) {
            ++st.train_keys;
            action([&] { return p.key(std::string(1, "8246"[pick(4)])); });
          }
          if (s.proc.exited) break;
          prompt = action([&] { return p.key(" "); }) == train_wait::command && prompt;
          const bool last_read = prompt && bank_line(p, last);
          // the last line's bank was read during the action two before the trailing space
          run.last = actions.size() >= 4 ? actions[actions.size() - 3] : run.first;
          run.leave.from = actions.back().from;
          const bool left = p.leave_train();
          run.leave.to = e2e_now_ms();
          if (s.proc.exited) break;
          if (first_read && last_read) {
            st.run(n, run, first, last);
          } else {
            st.unknown(n, "a train run whose bank lines could not be read" +
                              std::string(first_read ? "" : " (first)") + (last_read ? "" : " (last)") +
                              (prompt ? "" : " (a space was held by a window)") + "\n" + e2e_dump(s));
          }
          if (!left) st.own(n, 0, "(the train screen was not left at once)");
          money_busy = false;
          break;
        }
        case 4: {  // a purchase: what the bank's sales screen lists and what it was asked
          ++st.commands;
          money_busy = true;
          const std::string choice = pick(2) ? "F" : digits(1);
          send_settled(s, "B");
          int limit = 0, price = 0;
          const bool listed = screen_has(s, "Select  Railroad Name") && spend_limit(s, limit) &&
                              listed_price(p, choice[0], 48, price);
          send_settled(s, choice);
          if (s.proc.exited) break;
          // refused inside the purchase's region: nothing is charged
          const bool taken = screen_has(s, "just sold to another player") ||
                             screen_has(s, "already bought from the bank this turn") ||
                             screen_has(s, "Your bank no longer covers that.") ||
                             screen_has(s, "was just bought on another node") ||
                             screen_has(s, "The bank no longer offers this railroad.");
          st.own(n, listed && price <= limit && !taken ? -price : 0, "B" + choice);
          keys = digits(1);  // a stray key, or the new train's number
          money_busy = false;
          break;
        }
        case 5: {  // a scrap: the scrap screen's values and the trains of each type
          ++st.commands;
          money_busy = true;
          const std::string choice = digits(1);
          send_settled(s, "S");
          const int value = scrap_value_of(p, choice[0]);
          send_settled(s, choice);
          if (s.proc.exited) break;
          st.own(n, value, "S" + choice);
          money_busy = false;
          break;
        }
        case 6: {  // an offer, or the acceptance of a bid on it
          ++st.commands;
          money_busy = true;
          const bool accept = pick(2);
          const std::string choice = digits(1);
          send_settled(s, "C");
          const bool bids = screen_has(s, "Do You want to accept one of these bids?");
          int buyer = 0, bid = 0;
          bool red = false;
          const bool listed = bids && bid_row(s, p, choice[0], buyer, bid, red);
          if (!accept) {
            keys = choice + digits(2) + "\r";
            money_busy = false;
            break;
          }
          send_settled(s, "Y");
          window w;
          w.from = e2e_now_ms();
          send_settled(s, choice);
          w.to = e2e_now_ms();
          const bool refused = screen_has(s, "The buyer can no longer pay.") ||
                               screen_has(s, "This railroad is no longer yours.") ||
                               screen_has(s, "This offer or bid is no longer open.");
          const bool sold = listed && !red && !refused && !s.proc.exited;
          if (s.proc.exited) {
            // killed while it sold, or before: the price may have moved
            if (listed && !red) {
              foreign_change f{buyer, -bid, w, false, "a purchase from a killed seller"};
              st.add_foreign(f);
            }
            break;
          }
          st.own(n, sold ? bid : 0, "CY" + choice);
          if (sold) st.add_foreign(foreign_change{buyer, -bid, w, true, "bought from company " + std::to_string(n)});
          keys = digits(2) + "\r";
          money_busy = false;
          break;
        }
        case 7: keys = "XY" + digits(1) + digits(2) + "\r "; break;  // a bid (and a key for a cut bid's line)
        case 8: {  // a resale: the price the list shows for the railroad chosen
          ++st.commands;
          money_busy = true;
          const std::string choice = digits(1);
          send_settled(s, "R");
          int price = 0;
          const bool listed = screen_has(s, "Select a Railroad by number to resale to Bank.") &&
                              listed_price(p, choice[0], 48, price);
          if (screen_has(s, "Press any Key to Continue")) st.unknown(n, "a resale list of pages");
          send_settled(s, choice);
          if (s.proc.exited) break;
          const bool resold = listed && !screen_has(s, "This railroad is no longer yours.") &&
                              !screen_has(s, "Your bank is now over $50,000,000");
          st.own(n, resold ? price : 0, "R" + choice);
          keys = pick(2) ? "Y" : "N";
          money_busy = false;
          break;
        }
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
    // The visit's end: its bank as the files hold it. Killed in the middle of a command
    // that may change money, the visit's changes cannot all be known. (A door that ended
    // by itself, at a stray "E", did so at the loop's prompt, between commands.)
    if (money_busy && code == 128 + SIGKILL) st.unknown(n, "killed while money may have changed");
    read_bank(st, n);
    if (keystore_err(st)) {
      st.fault("KEYSTORE.ERR written (caller " + std::to_string(n) + "): " + e2e_stderr(s));
      return;
    }
  }
}

// Whether the interval explains its reading: the difference of the two readings is the
// screens' sure changes, plus every other program's change made between them (one made
// during a train run between its bank lines is in the run's difference already), plus any
// of the changes that may or may not have happened or fall on an edge.
bool explained(const interval& i, const std::vector<foreign_change>& foreign, std::string& why) {
  long sure = i.own;
  std::vector<int> maybe;
  std::string seen;
  for (const foreign_change& f : foreign) {
    if (f.company != i.company) continue;
    if (f.w.to < i.from_w.from || f.w.from > i.to_w.to) continue;  // before or after
    const bool inside = f.w.from > i.from_w.to && f.w.to < i.to_w.from;
    bool in_run = false, edge = false;
    for (const train_run& r : i.runs) {
      if (f.w.from > r.first.to && f.w.to < r.last.from) in_run = true;
      else if (!(f.w.to < r.first.from || f.w.from > r.leave.to)) edge = true;
    }
    seen += f.what + " " + std::to_string(f.delta) + (f.sure ? "" : "?") + (inside ? "" : " (edge)") +
            (in_run ? " (in a run)" : "") + (edge ? " (a run's edge)" : "") + "; ";
    if (in_run && inside && !edge) continue;
    if (inside && f.sure && !edge) {
      sure += f.delta;
    } else {
      maybe.push_back(f.delta);
    }
  }
  std::set<long> sums = {0};
  for (int m : maybe) {
    std::set<long> more = sums;
    for (long v : sums) more.insert(v + m);
    sums.swap(more);
    if (sums.size() > 100000) return true;  // too many to tell apart: nothing to say
  }
  const long rest = long(i.to_value) - i.from_value - sure;
  if (sums.count(rest)) return true;
  why = "company " + std::to_string(i.company) + " went from " + std::to_string(i.from_value) +
        " to " + std::to_string(i.to_value) + " (units of $100,000); the screens showed " +
        std::to_string(i.own) + ", other programs " + std::to_string(sure - i.own) + " for sure and " +
        std::to_string(maybe.size()) + " changes that may have happened: " + i.trail + " | " + seen;
  return false;
}

// Which newspaper and standings files game 1's bulletins are (each file's inode and time):
// a run that replaced them changes it.
std::string bulletins_stamp(soak_state& st) {
  std::string out;
  for (const std::string f : {"/VEL/DATA/News01.txt", "/VEL/SCORES01.ASC"}) {
    struct stat sb {};
    if (::stat((st.in.root + f).c_str(), &sb) == 0)
      out += std::to_string(sb.st_ino) + "." + std::to_string(sb.st_mtim.tv_sec) + "." +
             std::to_string(sb.st_mtim.tv_nsec) + " ";
    else
      out += "none ";
  }
  return out;
}

// velturn /A every few seconds, a check after each; with kills, some runs are killed.
void turns(soak_state& st, unsigned seed) {
  std::mt19937 rng(seed * 104729u);
  bool won = false;
  int last = turn_of(st, 1, &won);
  while (st.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 + rng() % 3000));
    if (!st.running()) break;
    e2e_proc p;
    e2e_options o;
    o.cwd = st.in.root;
    window w;
    w.from = e2e_now_ms();
    const std::string stamp = bulletins_stamp(st);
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
    w.to = e2e_now_ms();
    if (!killed && !won) ++st.turns;  // a won game has no more turns
    check(st, killed ? "after velturn was killed" : "after a turn");
    // A finished turn is there whole; a killed one whole or not at all.
    const bool was_won = won;
    const int now = turn_of(st, 1, &won);
    // The bulletins are replaced in a region of their own after the turn has taken effect:
    // a velturn killed in between leaves those of the turn before (or none). Its turn is
    // read from them only when that run replaced them.
    if (last >= 0 && now == last + 1) {
      if (!killed || bulletins_stamp(st) != stamp) {
        turn_report(st, w, true);
      } else {
        for (int n = 1; n <= CALLERS; ++n)
          st.unknown(n, "a turn whose velturn was killed before its bulletins");
      }
    }
    if (last >= 0 && !(now == last + 1 || ((killed || was_won) && now == last)))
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
  const int first_turn = turn_of(st, 1);
  for (int n = 1; n <= CALLERS; ++n) read_bank(st, n);  // where each company's ledger starts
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
  const int last_turn = turn_of(st, 1);
  // Every company's money explained, from reading to reading.
  for (int n = 1; n <= CALLERS; ++n) read_bank(st, n);
  long explained_ok = 0, not_known = 0, unexplained = 0;
  for (const interval& i : st.intervals) {
    if (i.from_w.to == 0) continue;  // before the first reading
    if (i.unknown) {
      if (std::getenv("SOAK_SHOW_UNKNOWN") && not_known < 5) std::printf("not checkable: %s\n", i.trail.c_str());
      ++not_known;
      continue;
    }
    std::string why;
    if (std::getenv("SOAK_SHOW_ALL"))
      std::printf("company %d: %d to %d: %s\n", i.company, i.from_value, i.to_value, i.trail.c_str());
    if (explained(i, st.foreign, why)) {
      ++explained_ok;
    } else if (++unexplained <= 10) {
      ADD_FAILURE() << "money not explained: " << why;
    }
  }
  EXPECT_EQ(unexplained, 0) << "readings of a bank that the screens and the turns do not explain";
  EXPECT_GE(last_turn - first_turn, st.turns.load()) << "a turn that ran is lost";
  EXPECT_LE(last_turn - first_turn, st.turns.load() + st.killed_turns.load()) << "a turn counted twice";
  for (const std::string& f : st.faults) ADD_FAILURE() << f;
  std::printf("soak: %.1f minutes, %ld visits, %ld commands, %ld train keys, %ld turns "
              "(game 1 from turn %d to %d), %ld checks, %ld kills (%ld of velturn), %ld checks rolled a change back; "
              "money: %ld changes shown or reported, %ld readings explained, %ld not checkable (killed while money moved)\n",
              (e2e_now_ms() - start) / 60000.0, st.visits.load(), st.commands.load(),
              st.train_keys.load(), st.turns.load(), first_turn, last_turn, st.checks.load(),
              st.killed.load(), st.killed_turns.load(), st.rolled_back.load(), st.money_changes,
              explained_ok, not_known);
}

}  // namespace
