// Many callers at once: N doors on N pseudo-terminals, each driving its train at a human
// pace (one key every 250 ms, or as soon as the previous answer has settled when that took
// longer), while an echo program on a terminal of the same kind is keyed at the same pace
// as the floor.
//
// One velsetup installation (VEL_SEED fixed, 1919 unless set) gets the most callers asked
// for; they enrol one after another, six a game (a game's cap), so that callers 1-6 play
// game 1, 7-12 game 2 and so on, and each goes to its train screen with train 1. A run
// keys the first N callers for --seconds; the others stay idle at their train prompt.
// "One game" runs N = 1 and 6 (game 1's players); "several games" runs N = 8, 32, 64 (and
// 128 with --max 128), spread over ceil(N / 6) games. Each N runs with the counting shim
// (visit_sync_count) adding 0 and 10 ms to every sync.
//
// Per key: the time from the key sent to the last byte of its answer (the train prompt
// back, or the switch window or the delay prompt, then nothing more for QUIET_MS). A step
// that raises the switch window or the delay prompt is answered as the next key.
// One line per N and sync latency:
//   many callers <N> sync_ms <ms> key_p99_ratio <p99 / floor p99> key_p99_ms <ms>
//     lock_wait_max_ms <ms> syncs_per_step <s> cpu_us_per_key <us>
// key_p99 over every key of the active callers; lock_wait_max the longest a door waited for
// a lock during the run (the shim's figure); syncs_per_step the active doors' syncs over
// their keys; cpu_us_per_key the doors' CPU time (/proc/PID/schedstat) over their keys.
// With --turn G, G games in all are filled (callers past the first --max enrol and leave),
// and last comes the turn of every game (velturn /A /N) while min(64, --max) callers play:
//   turn games <G> callers <N> turn_s <s> key_p99_ms <during> without_turn_ms <before>
//     ratio <during / before> lock_wait_max_ms <ms>
// Usage: many_callers [--max N] [--seconds S] [--sync-ms list] [--turn G] [--keep]
//   (VEL_BIN_DIR: the built programs; default the bench's own directory).
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/visit_bench/visit_counts.h"
#include "game/database.h"
#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "gamedb/rules.h"
#include "platform/lock.h"
#include "tests/e2e/harness.h"
#include "tests/support.h"
#include "tests/support/callers.h"

namespace {

constexpr int QUIET_MS = 25;
constexpr int WAIT_MS = 30000;
constexpr double KEY_GAP_US = 250000;
const char* const LOOP_PROMPT = "Enter map zone (0-6),T(rain),F(ind),L(ist),H(elp),E(nd) >";
const char* const TRAIN_PROMPT = "Enter Train Command >";
const char* const SWITCH_PROMPT = "Switch to new railroad by number >";
const char* const DELAY_PROMPT = "Press ENTER to Continue.";

std::string g_bindir, g_seed = "1919";
int g_max = 64, g_seconds = 10;
std::vector<int> g_sync_ms = {0, 10};
bool g_keep = false;
int g_turn_games = 0;  // --turn G: G games filled (six callers each) for the turn run

double now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

[[noreturn]] void die(const std::string& why, e2e_session* s = nullptr) {
  std::fprintf(stderr, "many_callers: %s\n", why.c_str());
  if (s) std::fprintf(stderr, "%s\nstderr: %s\n", e2e_dump(*s).c_str(), e2e_stderr(*s).c_str());
  std::exit(1);
}

bool screen_has(e2e_session& s, const char* text) {
  for (int r = 1; r <= 25; r++) {
    if (e2e_row(s, r).find(text) != std::string::npos) return true;
  }
  return false;
}

void wait_for(e2e_session& s, const char* text) {
  if (!e2e_wait_text(s, text, WAIT_MS)) die(std::string("waiting for ") + text, &s);
}

uint64_t* map_counts(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, VISIT_COUNT_BYTES) != 0) die("cannot make " + path);
  void* p = mmap(nullptr, VISIT_COUNT_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) die("cannot map " + path);
  return static_cast<uint64_t*>(p);
}

uint64_t slot(const uint64_t* c, int i) { return __atomic_load_n(&c[i], __ATOMIC_RELAXED); }
void set_slot(uint64_t* c, int i, uint64_t v) { __atomic_store_n(&c[i], v, __ATOMIC_RELAXED); }

// A terminal being keyed: what it answers to, and the samples of its keys.
struct keyed {
  e2e_session s;
  uint64_t* counts = nullptr;  // the shim's counters (none for the floor)
  bool waiting = false, seen = false;
  size_t before = 0, had = 0;
  double sent = 0, last = 0, next_at = 0;
  std::vector<double> us;
  virtual ~keyed() = default;
  virtual bool answered() = 0;        // the answer to the key is on the screen
  virtual std::string next_key() = 0;  // the key to send next
};

struct caller : keyed {
  std::string name, dir;
  int game = 0;
  char fwd = '8', back = '2';
  bool out = true;  // the next direction key is fwd
  int steps = 0;
  bool answered() override {
    return (e2e_row(s, 22).find(TRAIN_PROMPT) != std::string::npos) ||
           screen_has(s, SWITCH_PROMPT) || screen_has(s, DELAY_PROMPT);
  }
  std::string next_key() override {
    if (screen_has(s, SWITCH_PROMPT)) {
      for (int r = 1; r <= 18; r++) {
        const std::string row = e2e_row(s, r);
        const size_t at = row.find('[');
        if (at != std::string::npos && at + 2 < row.size() && row[at + 2] == ']' &&
            row[at + 1] >= '1' && row[at + 1] <= '4') {
          return std::string(1, row[at + 1]);
        }
      }
      return "1";
    }
    if (screen_has(s, DELAY_PROMPT)) return "\r";
    steps++;
    const char k = out ? fwd : back;
    out = !out;
    return std::string(1, k);
  }
};

struct echo_floor : keyed {
  int i = 0;
  bool answered() override { return s.received.size() > before; }
  std::string next_key() override { return std::string(1, static_cast<char>('a' + i++ % 26)); }
};

void send_key(keyed& k, double t) {
  const std::string key = k.next_key();
  k.before = k.had = k.s.received.size();
  k.sent = k.last = t;
  k.seen = false;
  k.waiting = true;
  e2e_send(k.s, key);
}

// After new bytes or time passing: ends the key's wait once its answer has settled.
void look(keyed& k, double t) {
  if (!k.waiting) return;
  if (k.s.received.size() != k.had) {
    k.had = k.s.received.size();
    k.last = t;
    k.seen = k.answered();
  }
  if (k.seen && t - k.last >= QUIET_MS * 1000.0) {
    k.us.push_back(k.last - k.sent);
    k.waiting = false;
    k.next_at = std::max(k.sent + KEY_GAP_US, t);
  }
  if (t - k.sent > WAIT_MS * 1000.0) die("no answer to a key", &k.s);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Nanoseconds on a CPU of a process so far.
double cpu_ns(pid_t pid) {
  const std::string st = e2e_read_file("/proc/" + std::to_string(pid) + "/schedstat");
  return std::strtod(st.c_str(), nullptr);
}

// ---- the installation

struct dir_key {
  char key, back;
  int dx, dy;
};
constexpr dir_key DIRS[] = {{'8', '2', 0, -1}, {'2', '8', 0, 1}, {'4', '6', -1, 0}, {'6', '4', 1, 0}};

struct setup {
  std::string root;
  std::vector<std::unique_ptr<caller>> callers;
};

void start_door(caller& c, const std::string& root, int number) {
  c.dir = root + "/node" + std::to_string(number);
  std::filesystem::create_directories(c.dir);
  e2e_write_file(c.dir + "/DOOR32.SYS", door32_sys(c.name, number, 600));
  e2e_write_file(c.dir + "/VEL.CTL", "INACTIVITY 3000\nSTATUSLINE no\n");
  const std::string countfile = c.dir + "/counts";
  c.counts = map_counts(countfile);
  e2e_options o;
  o.cwd = c.dir;
  o.cp437 = true;
  o.env = {"VEL_SEED=" + g_seed, "VISIT_COUNT_FILE=" + countfile,
           "LD_PRELOAD=" + g_bindir + "/libvisit_sync_count.so"};
  if (!e2e_start_pty(c.s, g_bindir + "/velgame", {"-D", c.dir, "/Z" + root}, o)) die("cannot start VELGAME");
}

// A new caller through the first screens to the command prompt; joins the newest game.
void enrol(caller& c, const std::string& company) {
  e2e_session& s = c.s;
  wait_for(s, "Press any key to continue");
  e2e_settle(s, 30, 5000);
  e2e_send(s, " ");
  const int64_t until = e2e_now_ms() + WAIT_MS;
  for (;;) {
    e2e_pump(s, 5);
    if (screen_has(s, "Company Name")) break;
    if (screen_has(s, "Enter Current Game no:")) {
      e2e_settle(s, 30, 2000);
      const std::string row = e2e_row(s, 7);
      const size_t at = row.find("(1-");
      if (at == std::string::npos) die("no game range", &s);
      e2e_send(s, std::to_string(std::atoi(row.c_str() + at + 3)) + "\r");
      wait_for(s, "Company Name");
      break;
    }
    if (e2e_now_ms() > until) die("no game list", &s);
  }
  wait_for(s, "Do you want to read about the game?");
  e2e_send(s, "N");
  wait_for(s, "? [Y/N] >");
  e2e_send(s, "Y");
  wait_for(s, "Enter your own Railroad Trust Co. Name");
  e2e_send(s, company + "\r");
  if (!e2e_wait_text_at(s, 22, 3, LOOP_PROMPT, WAIT_MS)) die("no command prompt", &s);
  e2e_settle(s, 30, 2000);
}

void to_train_screen(caller& c) {
  e2e_send(c.s, "T");
  wait_for(c.s, "Enter Train No.");
  e2e_settle(c.s, 30, 2000);
  e2e_send(c.s, "1");
  wait_for(c.s, TRAIN_PROMPT);
  e2e_settle(c.s, 60, 5000);
}

// The direction a caller drives out and back: the first one whose move from the train's
// cell and back both go by the track.
void pick_directions(caller& c, database& db, const STRARRAY& map, int player) {
  TRAINREC tr;
  if (!db.train(c.game, player, 1, tr)) die("no train 1 for " + c.name);
  auto glyph = [&](int x, int y) {
    return cell_glyph(map[y][x]);
  };
  auto flooded = [&](int x, int y) {
    int16_t d5, d4, d3, t;
    UNPACK(d5, d4, d3, t, map[y][x]);
    return d5 > 1;
  };
  const int x = tr.XCOORD, y = tr.YCOORD;
  for (const dir_key& d : DIRS) {
    const int nx = x + d.dx, ny = y + d.dy;
    if (nx < 2 || nx > 115 || ny < 1 || ny > MAPROWS || flooded(nx, ny)) continue;
    if (move_allowed(d.key, glyph(x, y), glyph(nx, ny)) &&
        move_allowed(d.back, glyph(nx, ny), glyph(x, y))) {
      c.fwd = d.key;
      c.back = d.back;
      return;
    }
  }
}

setup make_setup() {
  setup st;
  st.root = e2e_tempdir("many");
  {
    e2e_proc p;
    e2e_options o;
    o.env = {"VEL_SEED=" + g_seed};
    int code = -1;
    if (!e2e_spawn(p, g_bindir + "/velsetup", {st.root}, o) || !e2e_proc_wait(p, 60000, code) || code != 0)
      die("velsetup: " + p.err);
  }
  const double t0 = now_us();
  for (int i = 0; i < g_max; i++) {
    auto c = std::make_unique<caller>();
    char name[32];
    std::snprintf(name, sizeof name, "Caller N%03d", i + 1);
    c->name = name;
    c->game = i / MAXPLAYERS + 1;
    start_door(*c, st.root, i + 1);
    std::snprintf(name, sizeof name, "Lines %03d", i + 1);
    enrol(*c, name);
    st.callers.push_back(std::move(c));
  }
  // For the turn run: the games after the callers' own filled by callers who enrol and leave.
  for (int i = g_max; i < g_turn_games * MAXPLAYERS; i++) {
    caller c;
    char name[32];
    std::snprintf(name, sizeof name, "Caller N%03d", i + 1);
    c.name = name;
    start_door(c, st.root, i + 1);
    std::snprintf(name, sizeof name, "Lines %03d", i + 1);
    enrol(c, name);
    std::string why;
    if (!caller_leave(c.s, why)) die("a caller's leaving: " + why, &c.s);
    munmap(c.counts, VISIT_COUNT_BYTES);
  }
  // Every game's turn made long enough for the runs' steps, then the trains' directions.
  {
    install in{st.root};
    database db(in);
    STRARRAY map;
    READMAP(map, game_map_name(st.root + "/", 1));
    const int games = (g_max + MAXPLAYERS - 1) / MAXPLAYERS;
    for (int g = 1; g <= games; g++) {
      GAMEREC ctl;
      bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, 0), ctl);
      if (!found) die("game " + std::to_string(g) + " has no control record");
      game_end_day(ctl) = 999;
      critical_region region;
      (void)UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(g, 0), ctl);
      flush_set(GDB.GAMEFILE, GDB.GAMEINDEX);
    }
    for (auto& c : st.callers) {
      int player = 0;
      for (int p = 1; p <= MAXPLAYERS && player == 0; p++) {
        bool found = false;
        GAMEREC r = db.game(c->game, p, found);
        std::string upper = c->name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (found && r.PLAYER.str() == upper) player = p;
      }
      if (player == 0) die(c->name + " is not in game " + std::to_string(c->game));
      pick_directions(*c, db, map, player);
    }
  }
  for (auto& c : st.callers) to_train_screen(*c);
  std::printf("%d callers enrolled in %d games and at their train screens in %.1f s\n",
              std::max(g_max, g_turn_games * MAXPLAYERS),
              std::max((g_max + MAXPLAYERS - 1) / MAXPLAYERS, g_turn_games), (now_us() - t0) / 1e6);
  std::fflush(stdout);
  return st;
}

// ---- one run

struct figures {
  std::vector<double> keys, floor;
  uint64_t syncs = 0, wait_max = 0;
  uint64_t wait_sum = 0, waits = 0, hold_sum = 0, holds = 0, hold_max = 0;
  double cpu_ns = 0, seconds = 0;
};

// Keys the first n callers and the floor for --seconds, or while turn (when given) runs;
// the shim adds sync_ms to every sync.
figures drive(setup& st, echo_floor& floor, int n, int sync_ms, e2e_proc* turn = nullptr) {
  std::vector<caller*> active;
  for (int i = 0; i < n; i++) active.push_back(st.callers[static_cast<size_t>(i)].get());
  for (auto& c : st.callers) {
    set_slot(c->counts, VISIT_SYNC_DELAY_US, static_cast<uint64_t>(sync_ms) * 1000u);
    set_slot(c->counts, VISIT_LOCK_WAIT_MAX_US, 0);
    for (int i = VISIT_FLOCK_WAIT_SUM_US; i <= VISIT_FLOCK_HOLD_MAX_US; i++)
      set_slot(c->counts, i, 0);
  }
  auto syncs_of = [](caller* c) {
    return slot(c->counts, VISIT_FSYNC) + slot(c->counts, VISIT_FDATASYNC) + slot(c->counts, VISIT_OTHERSYNC);
  };
  figures f;
  uint64_t syncs0 = 0;
  double cpu0 = 0;
  for (caller* c : active) {
    syncs0 += syncs_of(c);
    cpu0 += cpu_ns(c->s.proc.pid);
    c->us.clear();
    c->waiting = false;
  }
  floor.us.clear();
  const double t0 = now_us();
  double end = t0 + g_seconds * 1e6;
  for (size_t i = 0; i < active.size(); i++)
    active[i]->next_at = t0 + KEY_GAP_US * static_cast<double>(i) / static_cast<double>(active.size());
  floor.next_at = t0 + KEY_GAP_US / 2;
  std::vector<keyed*> all(active.begin(), active.end());
  all.push_back(&floor);
  std::vector<pollfd> fds(all.size());
  for (;;) {
    double t = now_us();
    if (turn) {
      int code = -1;
      end = e2e_proc_wait(*turn, 0, code) ? std::min(end, t) : t + 1e6;
    }
    bool busy = false;
    for (keyed* k : all) {
      if (!k->waiting && t < end && t >= k->next_at) send_key(*k, t);
      busy |= k->waiting;
    }
    if (!busy && t >= end) break;
    for (size_t i = 0; i < all.size(); i++) fds[i] = {all[i]->s.fd, POLLIN, 0};
    poll(fds.data(), fds.size(), 1);
    t = now_us();
    for (size_t i = 0; i < all.size(); i++) {
      if (fds[i].revents) e2e_pump(all[i]->s, 0);
      look(*all[i], t);
      if (all[i]->s.proc.exited) die("a door ended", &all[i]->s);
    }
  }
  f.seconds = (now_us() - t0) / 1e6;
  double cpu1 = 0;
  uint64_t syncs1 = 0;
  for (caller* c : active) {
    f.keys.insert(f.keys.end(), c->us.begin(), c->us.end());
    syncs1 += syncs_of(c);
    cpu1 += cpu_ns(c->s.proc.pid);
  }
  for (auto& c : st.callers) f.wait_max = std::max(f.wait_max, slot(c->counts, VISIT_LOCK_WAIT_MAX_US));
  for (caller* c : active) {
    f.wait_sum += slot(c->counts, VISIT_FLOCK_WAIT_SUM_US);
    f.waits += slot(c->counts, VISIT_FLOCK_WAITS);
    f.hold_sum += slot(c->counts, VISIT_FLOCK_HOLD_SUM_US);
    f.holds += slot(c->counts, VISIT_FLOCK_HOLDS);
    f.hold_max = std::max(f.hold_max, slot(c->counts, VISIT_FLOCK_HOLD_MAX_US));
  }
  f.floor = floor.us;
  f.syncs = syncs1 - syncs0;
  f.cpu_ns = cpu1 - cpu0;
  return f;
}

void run(setup& st, echo_floor& floor, int n, int sync_ms) {
  const figures f = drive(st, floor, n, sync_ms);
  const double p99 = percentile(f.keys, 0.99), floor99 = percentile(f.floor, 0.99);
  const double nkeys = f.keys.empty() ? 1 : static_cast<double>(f.keys.size());
  std::printf("many callers %d sync_ms %d key_p99_ratio %.2f key_p99_ms %.1f lock_wait_max_ms %.1f "
              "syncs_per_step %.2f cpu_us_per_key %.0f\n",
              n, sync_ms, floor99 > 0 ? p99 / floor99 : 0, p99 / 1000, static_cast<double>(f.wait_max) / 1000,
              static_cast<double>(f.syncs) / nkeys, f.cpu_ns / 1000 / nkeys);
  std::fflush(stdout);
  // What lies behind the figures: the keys' spread, and the lock's holds and waits.
  std::fprintf(stderr,
               "  keys p50 %.2f p90 %.2f p99 %.2f max %.2f ms; floor p99 %.2f; %.1f holds a key, "
               "hold mean %.0f max %.0f us; %.1f%% of holds waited, wait mean %.0f us\n",
               percentile(f.keys, 0.5) / 1000, percentile(f.keys, 0.9) / 1000, p99 / 1000,
               percentile(f.keys, 1.0) / 1000, floor99 / 1000, static_cast<double>(f.holds) / nkeys,
               f.holds ? static_cast<double>(f.hold_sum) / static_cast<double>(f.holds) : 0.0,
               static_cast<double>(f.hold_max),
               f.holds ? 100.0 * static_cast<double>(f.waits) / static_cast<double>(f.holds) : 0.0,
               f.waits ? static_cast<double>(f.wait_sum) / static_cast<double>(f.waits) : 0.0);
}

// The turn of every game (velturn /A /N) while n callers play, against n callers without it.
void turn_run(setup& st, echo_floor& floor, int n) {
  const figures without = drive(st, floor, n, 0);
  e2e_proc p;
  e2e_options o;
  o.env = {"VEL_SEED=" + g_seed};
  if (!e2e_spawn(p, g_bindir + "/velturn", {"/Z" + st.root, "/A", "/N"}, o)) die("cannot start VELTURN");
  const figures during = drive(st, floor, n, 0, &p);
  int code = -1;
  if (!e2e_proc_wait(p, WAIT_MS, code) || code != 0) die("velturn /A /N: exit " + std::to_string(code) + " " + p.err);
  const double a = percentile(without.keys, 0.99), b = percentile(during.keys, 0.99);
  std::printf("turn games %d callers %d turn_s %.1f key_p99_ms %.1f without_turn_ms %.1f ratio %.2f "
              "lock_wait_max_ms %.1f\n",
              g_turn_games, n, during.seconds, b / 1000,
              a / 1000, a > 0 ? b / a : 0, static_cast<double>(during.wait_max) / 1000);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--max" && i + 1 < argc) {
      g_max = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      g_seconds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--sync-ms" && i + 1 < argc) {
      g_sync_ms.clear();
      for (const char* p = argv[++i]; *p;) {
        char* e = nullptr;
        g_sync_ms.push_back(static_cast<int>(std::strtol(p, &e, 10)));
        p = *e == ',' ? e + 1 : e;
        if (e == p && *p) break;
      }
    } else if (a == "--turn" && i + 1 < argc) {
      g_turn_games = std::min(99, std::max(1, std::atoi(argv[++i])));
    } else if (a == "--keep") {
      g_keep = true;
    } else {
      std::fprintf(stderr, "usage: many_callers [--max N] [--seconds S] [--sync-ms 0,10] [--turn G] [--keep]\n");
      return 2;
    }
  }
  g_bindir = e2e_bin_dir_of_self();
  if (const char* seed = std::getenv("VEL_SEED"); seed && *seed) g_seed = seed;

  echo_floor floor;
  e2e_options o;
  o.cp437 = true;
  if (!e2e_start_pty(floor.s, g_bindir + "/visit_echo_floor", {}, o)) die("cannot start the floor");
  wait_for(floor.s, "ready");
  e2e_settle(floor.s, 100, 5000);

  setup st = make_setup();
  std::vector<int> one_game = {1, std::min(MAXPLAYERS, g_max)};
  std::vector<int> several;
  for (int n : {8, 32, 64, 128}) {
    if (n <= g_max) several.push_back(n);
  }
  std::printf("one game (callers of game 1):\n");
  for (int n : one_game) {
    for (int ms : g_sync_ms) run(st, floor, n, ms);
  }
  std::printf("several games (six callers a game):\n");
  for (int n : several) {
    for (int ms : g_sync_ms) run(st, floor, n, ms);
  }
  if (g_turn_games > 0) turn_run(st, floor, std::min(64, g_max));
  for (auto& c : st.callers) e2e_hangup(c->s);
  e2e_hangup(floor.s);
  if (!g_keep) {
    std::error_code ec;
    std::filesystem::remove_all(st.root, ec);
  } else {
    std::printf("installation kept in %s\n", st.root.c_str());
  }
  return 0;
}
