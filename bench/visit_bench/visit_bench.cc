// A whole visit through the pseudo-terminal harness, measured key by key.
//
// A fresh velsetup installation (VEL_SEED fixed, 1919 unless set) gets five players, then
// the visitor enrols as the sixth, looks at map zones, drives train 1 for 200 steps (a
// delivery scheduled at the home city and driven to, switches as the track asks, then
// back and forth), buys a train, sends mail, lists the railroads and leaves. The visit
// runs twice: with the five other players gone, and with their five nodes left idle at
// the command prompt of the same game.
//
// For every key: the time from the key sent to the screen settled (the last byte of the
// answer, once the screen shows the answer's end and nothing more comes for QUIET_MS), the
// bytes received, and the disk syncs and lock calls of the VELGAME process, counted by the
// shim visit_sync_count (LD_PRELOAD). The floor is visit_echo_floor, which echoes each key
// on the same kind of pseudo-terminal, measured the same way, one key after each of the
// visit's train keys (so that both meet the same load of the machine). Peak memory
// is VmHWM of the visitor's VELGAME just before its last key. An idle node's reads, writes,
// syncs and lock calls (/proc/PID/io and the shim) are taken before and after the visit.
//
// Prints one line per kind of key, then (for the visit alone and with idle nodes):
//   ratio key_p99 <p99 of every direction key / floor p99>
//   syncs_per_step <syncs of the train screen's keys / direction keys>
//   bytes_per_step <mean over steps that change two cells and the status line>
//   peak_rss_kib <VmHWM>
// Usage: visit_bench [--steps N] [--keep]   (VEL_BIN_DIR: the built programs; default the
// bench's own directory).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/visit_bench/visit_counts.h"
#include "game/database.h"
#include "game/mapview.h"
#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "gamedb/rules.h"
#include "platform/lock.h"
#include "tests/e2e/harness.h"
#include "tests/support.h"
#include "tests/support/callers.h"

namespace {

constexpr int QUIET_MS = 25;
constexpr int WAIT_MS = 20000;
const char* const LOOP_PROMPT = "Enter map zone (0-6),T(rain),F(ind),L(ist),H(elp),E(nd) >";
const char* const TRAIN_PROMPT = "Enter Train Command >";
const char* const SWITCH_PROMPT = "Switch to new railroad by number >";
const char* const DELAY_PROMPT = "Press ENTER to Continue.";

std::string g_bindir, g_velgame, g_seed = "1919";
int g_steps = 200;
bool g_keep = false;

double now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

[[noreturn]] void die(const std::string& why, e2e_session* s = nullptr) {
  std::fprintf(stderr, "visit_bench: %s\n", why.c_str());
  if (s) std::fprintf(stderr, "%s\nstderr: %s\n", e2e_dump(*s).c_str(), e2e_stderr(*s).c_str());
  std::exit(1);
}

// ---- one node: a session, its counter file and its directory

struct counters {
  uint64_t v[VISIT_SLOTS] = {};
  uint64_t syncs() const { return v[VISIT_FSYNC] + v[VISIT_FDATASYNC] + v[VISIT_OTHERSYNC]; }
  uint64_t locks() const { return v[VISIT_LOCK]; }
  uint64_t allocs() const { return v[VISIT_ALLOC]; }
};

struct node {
  e2e_session s;
  std::string dir, countfile;
  const uint64_t* mapped = nullptr;
  counters read() const {
    counters c;
    for (int i = 0; i < VISIT_SLOTS; i++) c.v[i] = __atomic_load_n(&mapped[i], __ATOMIC_RELAXED);
    return c;
  }
};

const uint64_t* map_counts(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, VISIT_COUNT_BYTES) != 0) die("cannot make " + path);
  void* p = mmap(nullptr, VISIT_COUNT_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) die("cannot map " + path);
  return static_cast<const uint64_t*>(p);
}

void start_node(node& n, const std::string& root, const std::string& name, int number,
                int inactivity) {
  n.dir = root + "/node" + std::to_string(number);
  std::filesystem::create_directories(n.dir);
  e2e_write_file(n.dir + "/DOOR32.SYS", door32_sys(name, number, 60));
  e2e_write_file(n.dir + "/VEL.CTL",
                 "INACTIVITY " + std::to_string(inactivity) + "\nSTATUSLINE no\n");
  n.countfile = n.dir + "/counts";
  n.mapped = map_counts(n.countfile);
  e2e_options o;
  o.cwd = n.dir;
  o.cp437 = true;
  o.env = {"VEL_SEED=" + g_seed, "VISIT_COUNT_FILE=" + n.countfile,
           "LD_PRELOAD=" + g_bindir + "/libvisit_sync_count.so"};
  std::vector<std::string> args = {"-D", n.dir, "/Z" + root};
  std::string program = g_velgame;
  // VISIT_STRACE=1: the visitor runs under strace, its calls written to node7/strace
  if (number == 7 && std::getenv("VISIT_STRACE")) {
    args.insert(args.begin(), {"-tt", "-o", n.dir + "/strace", g_velgame});
    program = "/usr/bin/strace";
  }
  if (!e2e_start_pty(n.s, program, args, o)) die("cannot start VELGAME");
}

// ---- screen predicates

bool screen_has(e2e_session& s, const char* text) {
  for (int r = 1; r <= 25; r++) {
    if (e2e_row(s, r).find(text) != std::string::npos) return true;
  }
  return false;
}

bool row_has(e2e_session& s, int row, const char* text) {
  return e2e_row(s, row).find(text) != std::string::npos;
}

bool cursor_at(e2e_session& s, int row, int col) {
  int r = 0, c = 0;
  e2e_cursor(s, r, c);
  return r == row && c == col;
}

// Where the cursor waits at the loop's prompt and at the train screen's (found at the
// first sight of each).
int g_loop_col = 0, g_train_col = 0;

bool at_loop_prompt(e2e_session& s) {
  return row_has(s, 22, LOOP_PROMPT) && (g_loop_col == 0 || cursor_at(s, 22, g_loop_col));
}
bool at_train_prompt(e2e_session& s) {
  return row_has(s, 22, TRAIN_PROMPT) && (g_train_col == 0 || cursor_at(s, 22, g_train_col));
}

// ---- timing one key

struct sample {
  std::string kind;
  double us = 0;
  size_t bytes = 0;
  uint64_t syncs = 0, locks = 0, allocs = 0;
};

using pred = std::function<bool(e2e_session&)>;

// Sends keys, waits until done holds and nothing more arrives for QUIET_MS; the time is
// from the send to the last byte received.
sample timed(node& n, const std::string& kind, const std::string& keys, const pred& done,
             int timeout_ms = WAIT_MS) {
  e2e_session& s = n.s;
  const counters c0 = n.mapped ? n.read() : counters{};
  const size_t before = s.received.size();
  const double t0 = now_us();
  e2e_send(s, keys);
  double last = t0;
  bool seen = false;
  for (;;) {
    const size_t had = s.received.size();
    e2e_pump(s, 1);
    const double t = now_us();
    if (s.received.size() != had) {
      last = t;
      seen = false;
    }
    if (!seen && s.received.size() > before && done(s)) seen = true;
    if (seen && t - last >= QUIET_MS * 1000.0) break;
    if (s.proc.exited) break;
    if (t - t0 > timeout_ms * 1000.0) die("no answer to " + kind + " key(s) '" + keys + "'", &s);
  }
  sample r;
  r.kind = kind;
  r.us = last - t0;
  r.bytes = s.received.size() - before;
  if (n.mapped) {
    const counters c1 = n.read();
    r.syncs = c1.syncs() - c0.syncs();
    r.locks = c1.locks() - c0.locks();
    r.allocs = c1.allocs() - c0.allocs();
  }
  return r;
}

void wait_for(node& n, const char* text) {
  if (!e2e_wait_text(n.s, text, WAIT_MS)) die(std::string("waiting for ") + text, &n.s);
}

void settle(node& n) { e2e_settle(n.s, 100, 5000); }

// ---- the test's own view of the installation

struct world {
  STRARRAY map;
  std::map<std::string, int> city_by_name;  // name cut to 19 characters
  std::map<int, std::pair<int, int>> city_cell;
  std::unique_ptr<database> db;  // the sets a visit keeps open, the train set

  void load(const std::string& root) {
    db = std::make_unique<database>(install{root});
    READMAP(map, game_map_name(root + "/", 1));
    for (int c = 101; c <= 173; c++) {
      TABLEREC t;
      bool found = FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('C', c), t);
      if (!found) continue;
      std::string name = t.DATANAME.str();
      if (name.size() > 19) name.resize(19);
      city_by_name[name] = c;
      city_cell[c] = {city_map_column(t), city_map_row(t)};
    }
  }
  void close() { db.reset(); }
  TRAINREC train(int p, int t) {
    TRAINREC tr;
    if (!db->train(1, p, t, tr)) die("train " + std::to_string(t) + " of player " + std::to_string(p) + " missing");
    return tr;
  }
  // The last day of game 1's turn moved on, so that 200 moves fit in it.
  void lengthen_turn(int lastday) {
    GAMEREC ctl;
    bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 0), ctl);
    if (!found) die("game 1 has no control record");
    game_end_day(ctl) = static_cast<int16_t>(lastday);
    critical_region region;
    (void)UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, 0), ctl);
    flush_set(GDB.GAMEFILE, GDB.GAMEINDEX);
  }
  int player_of(const std::string& upper_name) {
    for (int p = 1; p <= 6; p++) {
      GAMEREC r;
      bool found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, game_key(1, p), r);
      if (found && r.PLAYER.str() == upper_name) return p;
    }
    return 0;
  }

  uint8_t glyph(int x, int y) const {
    return cell_glyph(map[y][x]);
  }
  bool flooded(int x, int y) const {
    int16_t d5, d4, d3, t;
    UNPACK(d5, d4, d3, t, map[y][x]);
    return d5 > 1;
  }
};

struct dir {
  char key;
  int dx, dy;
};
constexpr dir DIRS[] = {{'8', 0, -1}, {'2', 0, 1}, {'4', -1, 0}, {'6', 1, 0}};

// The shortest list of direction keys from one cell to another over the cells' glyphs
// (the move rule of the train screen), avoiding floods and the moves in refused.
std::string route(const world& w, int x0, int y0, int x1, int y1,
                  const std::set<std::array<int, 3>>& refused) {
  std::map<std::pair<int, int>, std::pair<std::pair<int, int>, char>> from;
  std::deque<std::pair<int, int>> q;
  q.push_back({x0, y0});
  from[{x0, y0}] = {{0, 0}, 0};
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    if (x == x1 && y == y1) break;
    for (const dir& d : DIRS) {
      const int nx = x + d.dx, ny = y + d.dy;
      if (nx < 2 || nx > 115 || ny < 1 || ny > MAPROWS) continue;
      if (from.count({nx, ny}) || w.flooded(nx, ny)) continue;
      if (refused.count({x, y, d.key})) continue;
      if (!move_allowed(d.key, w.glyph(x, y), w.glyph(nx, ny))) continue;
      from[{nx, ny}] = {{x, y}, d.key};
      q.push_back({nx, ny});
    }
  }
  if (!from.count({x1, y1})) return "";
  std::string keys;
  for (std::pair<int, int> at{x1, y1}; at != std::pair<int, int>{x0, y0};) {
    keys += from[at].second;
    at = from[at].first;
  }
  std::reverse(keys.begin(), keys.end());
  return keys;
}

// ---- the floor: the echo program on the same kind of terminal, keyed between the
// visit's train keys so that both meet the same load of the machine

node* g_floor = nullptr;

void start_floor() {
  g_floor = new node;
  e2e_options o;
  o.cp437 = true;
  if (!e2e_start_pty(g_floor->s, g_bindir + "/visit_echo_floor", {}, o)) die("cannot start the floor");
  wait_for(*g_floor, "ready");
  settle(*g_floor);
}

sample floor_key() {
  static int i = 0;
  const std::string k(1, static_cast<char>('a' + i++ % 26));
  const size_t before = g_floor->s.received.size();
  return timed(*g_floor, "floor echo", k, [before](e2e_session& s) { return s.received.size() > before; });
}

// ---- the visit

struct visit_result {
  std::vector<sample> samples;
  long peak_rss_kib = 0;
  int moves = 0, refused = 0, switches = 0, deliveries = 0;
  bool purchase = false;
};

long vm_hwm_kib(pid_t pid) {
  const std::string st = e2e_read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = st.find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtol(st.c_str() + at + 6, nullptr, 10);
}

// The text of len cells from (row, col), 1-based.
std::string text_at(e2e_session& s, int row, int col, int len) {
  std::string t;
  for (int c = col; c < col + len && c <= 80; c++) t += e2e_cell(s, row, c).ch;
  return t;
}

// The first "[n]" listed in a window: the key that picks it.
char first_choice(e2e_session& s) {
  for (int r = 1; r <= 18; r++) {
    const std::string row = e2e_row(s, r);
    const size_t at = row.find('[');
    if (at != std::string::npos && at + 2 < row.size() && row[at + 2] == ']' &&
        row[at + 1] >= '1' && row[at + 1] <= '4') {
      return row[at + 1];
    }
  }
  return '1';
}

// Enrols a caller at the loop's prompt (keys not measured unless into is given).
void enrol(node& n, const std::string& company, std::vector<sample>* into) {
  wait_for(n, "Press any key to continue");
  settle(n);
  auto record = [&](const sample& x) {
    if (into) into->push_back(x);
  };
  record(timed(n, "enrol", " ", [](e2e_session& s) { return screen_has(s, "Company Name"); }));
  wait_for(n, "Do you want to read about the game?");
  record(timed(n, "enrol", "N", [](e2e_session& s) { return screen_has(s, "? [Y/N] >"); }));
  record(timed(n, "enrol", "Y", [](e2e_session& s) {
    return screen_has(s, "Enter your own Railroad Trust Co. Name");
  }));
  record(timed(n, "enrol+map", company + "\r", at_loop_prompt));
  if (g_loop_col == 0) {
    int r = 0, c = 0;
    e2e_cursor(n.s, r, c);
    if (r == 22) g_loop_col = c;
  }
}

visit_result visit(node& n, world& w, const std::string& root) {
  visit_result v;
  auto& out = v.samples;
  start_node(n, root, "Vera Visit", 7, 600);
  enrol(n, "Visiting Lines", &out);
  const int me = w.player_of("VERA VISIT");
  if (me == 0) die("the visitor is not in game 1", &n.s);

  // the map, zone by zone and back
  for (const char* z : {"1", "2", "3", "0", "4", "0"}) out.push_back(timed(n, "map", z, at_loop_prompt));

  // the train screen
  out.push_back(timed(n, "train select", "T", [](e2e_session& s) {
    return screen_has(s, "Enter Train No.");
  }));
  out.push_back(timed(n, "train select", "1", [](e2e_session& s) {
    return row_has(s, 22, TRAIN_PROMPT);
  }));
  if (g_train_col == 0) {
    int r = 0, c = 0;
    e2e_cursor(n.s, r, c);
    if (r == 22) g_train_col = c;
  }

  TRAINREC tr = w.train(me, 1);
  const int home = train_railroad(tr);
  if (!w.city_cell.count(home)) die("the home city has no record");
  const auto [hx, hy] = w.city_cell[home];
  std::set<std::array<int, 3>> refused;

  // a delivery: the reachable offer with the shortest route
  out.push_back(timed(n, "schedule", "S", [](e2e_session& s) {
    return screen_has(s, "Select a Destination by number. >") ||
           screen_has(s, "No shipments today");
  }));
  int dest = 0;
  std::string pick = "0";
  size_t best = 0;
  for (int r = 1; r <= 18; r++) {
    const std::string row = e2e_row(n.s, r);
    const size_t at = row.find('[');
    if (at == std::string::npos || at + 2 >= row.size() || row[at + 2] != ']') continue;
    std::string name = text_at(n.s, r, 31, 19);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!w.city_by_name.count(name)) continue;
    const int c = w.city_by_name[name];
    const auto [cx, cy] = w.city_cell[c];
    const std::string keys = route(w, hx, hy, cx, cy, refused);
    if (keys.empty()) continue;
    if (dest == 0 || keys.size() < best) {
      dest = c;
      best = keys.size();
      pick = std::string(1, row[at + 1]);
    }
  }
  if (std::getenv("VISIT_DEBUG")) std::fprintf(stderr, "offers, pick %s:\n%s\n", pick.c_str(), e2e_dump(n.s).c_str());
  out.push_back(timed(n, "schedule", pick, at_train_prompt));

  // 200 steps: to the destination, then between it and home
  int gx = hx, gy = hy;
  if (dest != 0) std::tie(gx, gy) = w.city_cell[dest];
  std::string plan;
  int fails_here = 0;
  while (v.moves + v.refused < g_steps) {
    tr = w.train(me, 1);
    const int x = tr.XCOORD, y = tr.YCOORD;
    if (x == gx && y == gy) {
      std::tie(gx, gy) = (gx == hx && gy == hy && dest != 0) ? w.city_cell[dest]
                                                              : std::pair<int, int>{hx, hy};
      if (gx == x && gy == y) die("nowhere to drive to");
      plan.clear();
    }
    if (plan.empty()) plan = route(w, x, y, gx, gy, refused);
    if (plan.empty()) die("no route from " + std::to_string(x) + "," + std::to_string(y), &n.s);
    const char key = plan[0];
    const dir* d = nullptr;
    for (const dir& dd : DIRS) {
      if (dd.key == key) d = &dd;
    }
    const bool delivering = train_destination(tr) != 0;
    const std::string row20 = e2e_row(n.s, 20), row21 = e2e_row(n.s, 21);
    sample st = timed(n, "train step", std::string(1, key), [](e2e_session& s) {
      return at_train_prompt(s) || screen_has(s, SWITCH_PROMPT) ||
             screen_has(s, DELAY_PROMPT);
    });
    while (screen_has(n.s, SWITCH_PROMPT) || screen_has(n.s, DELAY_PROMPT)) {
      if (screen_has(n.s, SWITCH_PROMPT)) {
        st.kind = "train step, switch window";
        out.push_back(st);
        v.switches++;
        st = timed(n, "switch", std::string(1, first_choice(n.s)), [](e2e_session& s) {
          return at_train_prompt(s) || screen_has(s, DELAY_PROMPT);
        });
      } else {
        out.push_back(st);
        st = timed(n, "delay", "\r", at_train_prompt);
      }
    }
    TRAINREC after = w.train(me, 1);
    const bool moved = after.XCOORD == x + d->dx && after.YCOORD == y + d->dy;
    if (moved) {
      v.moves++;
      plan.erase(0, 1);
      fails_here = 0;
    } else {
      v.refused++;
      refused.insert({x, y, key});
      plan.clear();
      if (++fails_here > 8) die("the train is stuck", &n.s);
    }
    if (st.kind == "train step") {
      if (st.bytes >= 2000) {
        st.kind = "train step, map redrawn";
      } else if (delivering && train_destination(after) == 0) {
        st.kind = "train step, delivery";
        v.deliveries++;
      } else if (!moved) {
        st.kind = "train step, refused";
      } else if (e2e_row(n.s, 20) != row20 || e2e_row(n.s, 21) != row21) {
        st.kind = "train step, city or bank";  // more than two cells and the status line
      }
    }
    if (std::getenv("VISIT_DEBUG")) {
      std::string esc;
      for (char ch : n.s.received.substr(n.s.received.size() - st.bytes)) {
        if (ch == 27) esc += "\\e"; else if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(ch)); esc += b; } else esc += ch;
      }
      std::fprintf(stderr, "%-26s %7.0f us %4zu bytes %llu syncs %llu locks  %s\n", st.kind.c_str(), st.us, st.bytes,
                   static_cast<unsigned long long>(st.syncs), static_cast<unsigned long long>(st.locks), esc.c_str());
    }
    out.push_back(st);
    out.push_back(floor_key());
  }
  out.push_back(timed(n, "leave train", "Q", at_loop_prompt));

  // a purchase: a freight train as number 2
  out.push_back(timed(n, "purchase", "B", [](e2e_session& s) {
    return screen_has(s, "Enter selection number or letter. >");
  }));
  sample f = timed(n, "purchase", "F", [](e2e_session& s) {
    return screen_has(s, "What train number will this be") || at_loop_prompt(s);
  });
  out.push_back(f);
  if (screen_has(n.s, "What train number will this be")) {
    out.push_back(timed(n, "purchase", "2", at_loop_prompt));
    v.purchase = true;
  }

  // mail to player 1
  out.push_back(timed(n, "mail", "M", [](e2e_session& s) {
    return screen_has(s, "Enter 'R' to Read or 'S' to Send mail");
  }));
  out.push_back(timed(n, "mail", "S", [](e2e_session& s) { return screen_has(s, "Select an Option >"); }));
  out.push_back(timed(n, "mail", "1", [](e2e_session& s) { return screen_has(s, "[Escape - to Finish]"); }));
  out.push_back(timed(n, "mail", "See you at the junction\x1b", [](e2e_session& s) {
    return screen_has(s, " Press any key to continue");
  }));
  out.push_back(timed(n, "mail", " ", [](e2e_session& s) { return screen_has(s, "Enter 'R' to Read"); }));
  out.push_back(timed(n, "mail", "Q", at_loop_prompt));

  // the railroad list, its pages answered
  sample l = timed(n, "railroad list", "L", [](e2e_session& s) {
    return at_loop_prompt(s) || screen_has(s, "-Pause-") || screen_has(s, "Press any key");
  });
  for (int pages = 0; pages < 20; pages++) {
    out.push_back(l);
    if (at_loop_prompt(n.s)) break;
    const std::string k = screen_has(n.s, "-Pause-") ? "C" : " ";
    l = timed(n, "railroad list", k, [](e2e_session& s) {
      return at_loop_prompt(s) || screen_has(s, "-Pause-") || screen_has(s, "Press any key");
    });
  }

  // the peak before the last key, then the exit
  v.peak_rss_kib = vm_hwm_kib(n.s.proc.pid);
  if (std::getenv("VISIT_ALLOC_TRACE")) e2e_write_file(n.dir + "/stderr", e2e_stderr(n.s));
  out.push_back(timed(n, "exit", "E", [](e2e_session& s) { return s.proc.exited; }));
  int code = -1;
  if (!e2e_wait_exit(n.s, WAIT_MS, code) || code != 0) die("the visitor's exit", &n.s);
  return v;
}


// ---- idle nodes

struct io_figures {
  long syscr = 0, syscw = 0;
  counters c;
};

io_figures io_of(node& n) {
  io_figures f;
  const std::string io = e2e_read_file("/proc/" + std::to_string(n.s.proc.pid) + "/io");
  auto field = [&](const char* name) {
    const size_t at = io.find(name);
    return at == std::string::npos ? -1L : std::strtol(io.c_str() + at + std::strlen(name), nullptr, 10);
  };
  f.syscr = field("syscr:");
  f.syscw = field("syscw:");
  f.c = n.read();
  return f;
}

// ---- figures

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct kind_figures {
  int n = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0, bytes = 0, syncs = 0, locks = 0, allocs = 0;
};

std::map<std::string, kind_figures> by_kind(const std::vector<sample>& all) {
  std::map<std::string, std::vector<const sample*>> groups;
  for (const sample& s : all) groups[s.kind].push_back(&s);
  std::map<std::string, kind_figures> out;
  for (const auto& [kind, list] : groups) {
    kind_figures k;
    std::vector<double> us;
    for (const sample* s : list) {
      us.push_back(s->us);
      k.bytes += static_cast<double>(s->bytes);
      k.syncs += static_cast<double>(s->syncs);
      k.locks += static_cast<double>(s->locks);
      k.allocs += static_cast<double>(s->allocs);
    }
    k.n = static_cast<int>(list.size());
    k.p50 = percentile(us, 0.50);
    k.p90 = percentile(us, 0.90);
    k.p99 = percentile(us, 0.99);
    k.max = percentile(us, 1.0);
    k.bytes /= k.n;
    k.syncs /= k.n;
    k.locks /= k.n;
    k.allocs /= k.n;
    out[kind] = k;
  }
  return out;
}

void print_kinds(const char* title, const std::map<std::string, kind_figures>& kinds) {
  std::printf("%s\n  %-26s %5s %8s %8s %8s %8s %8s %6s %6s %7s\n", title, "kind", "keys",
              "p50 us", "p90 us", "p99 us", "max us", "bytes", "syncs", "locks", "allocs");
  for (const auto& [kind, k] : kinds) {
    std::printf("  %-26s %5d %8.0f %8.0f %8.0f %8.0f %8.1f %6.2f %6.2f %7.1f\n", kind.c_str(),
                k.n, k.p50, k.p90, k.p99, k.max, k.bytes, k.syncs, k.locks, k.allocs);
  }
}

struct run_summary {
  double ratio = 0, syncs_per_step = 0, locks_per_step = 0, allocs_per_step = 0;
  double bytes_per_step = 0, map_bytes = 0;
  long peak = 0;
};

run_summary summarise(const char* title, const visit_result& v) {
  // every direction key of the train screen, whatever its answer, as one kind too
  std::vector<sample> all = v.samples;
  for (const sample& s : v.samples) {
    if (s.kind.rfind("train step", 0) == 0) {
      all.push_back(s);
      all.back().kind = "train step (every kind)";
    }
  }
  const auto kinds = by_kind(all);
  print_kinds(title, kinds);
  run_summary r;
  if (kinds.count("train step (every kind)") && kinds.count("floor echo")) {
    r.ratio = kinds.at("train step (every kind)").p99 / kinds.at("floor echo").p99;
  }
  if (kinds.count("train step")) r.bytes_per_step = kinds.at("train step").bytes;
  if (kinds.count("map")) r.map_bytes = kinds.at("map").bytes;
  // every key of the train screen's steps: plain, refused, redrawn, switch and delay keys
  double syncs = 0, locks = 0, allocs = 0;
  int steps = 0;
  for (const sample& s : v.samples) {
    if (s.kind.rfind("train step", 0) == 0) steps++;
    if (s.kind.rfind("train step", 0) == 0 || s.kind == "switch" || s.kind == "delay") {
      syncs += static_cast<double>(s.syncs);
      locks += static_cast<double>(s.locks);
      allocs += static_cast<double>(s.allocs);
    }
  }
  r.syncs_per_step = steps ? syncs / steps : 0;
  r.locks_per_step = steps ? locks / steps : 0;
  r.allocs_per_step = steps ? allocs / steps : 0;
  r.peak = v.peak_rss_kib;
  std::printf("  steps %d: %d moves, %d refused, %d switches, %d deliveries; purchase %s\n",
              steps, v.moves, v.refused, v.switches, v.deliveries, v.purchase ? "made" : "refused");
  return r;
}

void print_summary(const char* tag, const run_summary& r) {
  std::printf("%sratio key_p99 %.2f\n", tag, r.ratio);
  std::printf("%ssyncs_per_step %.2f\n", tag, r.syncs_per_step);
  std::printf("%slocks_per_step %.2f\n", tag, r.locks_per_step);
  std::printf("%sallocs_per_step %.1f\n", tag, r.allocs_per_step);
  std::printf("%sbytes_per_step %.1f\n", tag, r.bytes_per_step);
  std::printf("%sbytes_per_map_redraw %.0f\n", tag, r.map_bytes);
  std::printf("%speak_rss_kib %ld\n", tag, r.peak);
}

// One installation and one visit; with idle true the five others stay at their prompt.
run_summary run(bool idle) {
  const std::string root = e2e_tempdir("visit");
  {
    e2e_proc p;
    e2e_options o;
    o.env = {"VEL_SEED=" + g_seed};
    int code = -1;
    if (!e2e_spawn(p, g_bindir + "/velsetup", {root}, o) || !e2e_proc_wait(p, 60000, code) ||
        code != 0) {
      die("velsetup: " + p.err);
    }
  }
  const char* names[] = {"Ada One", "Ben Two", "Cy Three", "Di Four", "Ed Five"};
  std::vector<std::unique_ptr<node>> others;
  for (int i = 0; i < 5; i++) {
    others.push_back(std::make_unique<node>());
    start_node(*others.back(), root, names[i], i + 1, 900);
    enrol(*others.back(), std::string("Other Lines ") + static_cast<char>('A' + i), nullptr);
    if (!idle) {
      e2e_send(others.back()->s, "E");
      int code = -1;
      if (!e2e_wait_exit(others.back()->s, WAIT_MS, code)) die("a player's exit", &others.back()->s);
    }
  }
  world w;
  w.load(root);
  w.lengthen_turn(30);

  std::vector<io_figures> io0;
  for (auto& o : others) {
    if (idle) io0.push_back(io_of(*o));
  }
  node n;
  const visit_result v = visit(n, w, root);
  const run_summary r = summarise(idle ? "visit, five nodes idle in the same game:" : "visit alone:", v);
  if (idle) {
    long dr = 0, dw = 0;
    uint64_t ds = 0, dl = 0;
    for (size_t i = 0; i < others.size(); i++) {
      const io_figures io1 = io_of(*others[i]);
      dr += io1.syscr - io0[i].syscr;
      dw += io1.syscw - io0[i].syscw;
      ds += io1.c.syncs() - io0[i].c.syncs();
      dl += io1.c.locks() - io0[i].c.locks();
    }
    std::printf("  idle nodes during the visit (all five): %ld reads, %ld writes, %llu syncs, "
                "%llu locks\n", dr, dw, static_cast<unsigned long long>(ds),
                static_cast<unsigned long long>(dl));
    for (auto& o : others) {
      e2e_send(o->s, "E");
      int code = -1;
      e2e_wait_exit(o->s, WAIT_MS, code);
    }
  }
  w.close();
  if (!g_keep) {
    const std::string rm = "rm -rf '" + root + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
  } else {
    std::printf("  installation kept in %s\n", root.c_str());
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--steps" && i + 1 < argc) {
      g_steps = std::atoi(argv[++i]);
    } else if (a == "--keep") {
      g_keep = true;
    } else {
      std::fprintf(stderr, "usage: visit_bench [--steps N] [--keep]\n");
      return 2;
    }
  }
  g_bindir = e2e_bin_dir_of_self();
  if (const char* seed = std::getenv("VEL_SEED"); seed && *seed) g_seed = seed;
  for (const char* name : {"VELGAME", "velgame"}) {
    if (access((g_bindir + "/" + name).c_str(), X_OK) == 0) {
      g_velgame = g_bindir + "/" + name;
      break;
    }
  }
  if (g_velgame.empty()) die("no VELGAME in " + g_bindir);

  start_floor();
  const run_summary alone = run(false);
  const run_summary idle = run(true);
  e2e_hangup(g_floor->s);
  print_summary("", alone);
  print_summary("idle5 ", idle);
  return 0;
}
