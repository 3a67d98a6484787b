// velsim: one seeded game of six scripted players through the real programs. Every turn
// each player calls once: velgame on a pseudo-terminal, played from the screen by the
// tests' scripted player with a fixed budget of keys; then velturn runs the turn. The
// game ends with a winner or after the last turn asked for. The players' plans are
// seeded: where they aim their trains, what they buy, how they trade railroads and what
// switch rate they ask. The files are read between visits only, for the report.
//
//   velsim --seed 7 --turns 60 --keys 400 --out DIR [--root DIR] [--quiet MS]
//   velsim --homes 1     every home city's chance of an offer a Freight makes on time
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <queue>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "game/track_cells.h"
#include "game/train_rules.h"
#include "gamedb/map.h"
#include "gamedb/rules.h"
#include "tests/support/callers.h"
#include "tests/support/scripted_player.h"
#include "tools/simulate/sim.h"
#include "store/sysio.h"

namespace {

struct options {
  int seed = 1;
  int turns = 60;
  int keys = 400;
  int quiet = 6;
  std::string out = ".";
  std::string root;
  bool homes = false;
};

struct city_info {
  int number = 0, x = 0, y = 0;
  std::string name;
};

struct sim_player {
  int n = 0;
  std::string name, company;
  plan_kind plan = plan_kind::hauler;
  char train_type = 'F';  // the type it buys
  int reserve = 0;        // bank kept back from a purchase
  int rate = 0;           // its switch rate, 0..9
  int ask_percent = 100;  // asking price, percent of the value
  int bid_percent = 100;  // bid, percent of the offer's estimate
  bool greedy = false;    // takes the best revenue whether or not it can be on time
  bool enrolled = false;
  int visits = 0;
  std::mt19937 rng;
  int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
};

// The railroads of every map cell, as the installation laid them (a player who has
// studied the railroads' lines on the map knows as much).
struct track_grid {
  track_entry e[MAPROWS + 1][MAPCOLS + 1][4];
  bool city(int c, int r) const { return e[r][c][0].railroad > 99; }
};

struct sim_state {
  options opt;
  track_grid* track = nullptr;
  int rr_owner[SIM_RAILROADS + 1] = {};   // as read before the visit
  int rate[SIM_PLAYERS + 1] = {};         // the players' switch rates, likewise
  install in;
  game_record rec;
  std::vector<city_info> cities;
  sim_player players[SIM_PLAYERS + 1];
  int turn = 0;  // turns run so far
};

const char* const FIRST_NAMES[SIM_PLAYERS] = {"Ada", "Ben", "Cora", "Dan", "Eve", "Finn"};
const char* const LAST_NAMES[SIM_PLAYERS] = {"Alder", "Birch", "Cedar", "Dogwood", "Elm", "Fir"};

int arg_int(const char* v) { return std::atoi(v); }

void mkdirs(const std::string& p) {
  std::string cur;
  for (size_t i = 0; i <= p.size(); ++i) {
    if ((i == p.size() || p[i] == '/') && !cur.empty()) sys_mkdir(cur.c_str(), 0755);
    if (i < p.size()) cur += p[i];
  }
}

// ---- the files, read between visits

struct snapshot {
  int bank[SIM_PLAYERS + 1] = {};
  bool bought[SIM_PLAYERS + 1] = {};
  int rate[SIM_PLAYERS + 1] = {};
  int trains[SIM_PLAYERS + 1][5] = {};  // type of train 1..4, 0 = none
  int owner[SIM_RAILROADS + 1] = {};
  int treasury[SIM_RAILROADS + 1] = {};
  int last_day = 0, first_day = 0, winner = 0, turns_run = 0, goal = 0;
};

snapshot read_state(const install& in) {
  snapshot sn;
  database db(in);
  bool found = false;
  const GAMEREC g0 = db.game(1, 0, found);
  if (found) {
    sn.last_day = game_end_day(g0);
    sn.first_day = game_first_day(g0);
    sn.goal = game_money_goal(g0);
    sn.winner = g0.WINNER;
    sn.turns_run = game_turns_run(g0);
  }
  for (int p = 1; p <= SIM_PLAYERS; p++) {
    const GAMEREC me = db.game(1, p, found);
    if (!found) continue;
    sn.bank[p] = player_bank(me);
    sn.bought[p] = me.BOUGHTYES;
    sn.rate[p] = me.RATE;
    for (int t = 1; t <= 4; t++) {
      TRAINREC tr;
      if (db.train(1, p, t, tr)) sn.trains[p][t] = train_kind(tr);
    }
  }
  for (int r = 1; r <= SIM_RAILROADS; r++) {
    RAILROADREC rr;
    if (db.railroad(1, r, rr)) {
      sn.owner[r] = rr.OWNER;
      sn.treasury[r] = rr.TREASURY;
    }
  }
  return sn;
}

bool train_record(const install& in, int p, int t, TRAINREC& tr) {
  database db(in);
  return db.train(1, p, t, tr);
}

void read_cities(sim_state& st) {
  database db(st.in);
  for (int c = 101; c <= 173; c++) {
    const TABLEREC t = db.table('C', c);
    st.cities.push_back({c, city_map_column(t), city_map_row(t), t.DATANAME.str()});
  }
  for (int r = 1; r <= SIM_RAILROADS; r++) st.rec.railroad_name[r] = db.table('N', r).DATANAME.str();
  st.track = new track_grid;
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) track_entries(c, r, st.track->e[r][c]);
}

const city_info* city_at(const sim_state& st, int x, int y) {
  for (const city_info& c : st.cities)
    if (c.x == x && c.y == y) return &c;
  return nullptr;
}

const city_info* city_number(const sim_state& st, int n) {
  for (const city_info& c : st.cities)
    if (c.number == n) return &c;
  return nullptr;
}

// The city the offer window names (the name may be cut at the window's column).
const city_info* city_named(const sim_state& st, const std::string& shown) {
  if (shown.empty()) return nullptr;
  for (const city_info& c : st.cities)
    if (c.name == shown) return &c;
  for (const city_info& c : st.cities)
    if (c.name.rfind(shown, 0) == 0) return &c;
  return nullptr;
}


// ---- routes that know the railroads

struct move_key {
  char key;
  int dx, dy, leaves, enters;
};
constexpr move_key MOVES[] = {{'8', 0, -1, ARM_N, ARM_S}, {'2', 0, 1, ARM_S, ARM_N},
                              {'4', -1, 0, ARM_W, ARM_E}, {'6', 1, 0, ARM_E, ARM_W}};

int open_sides(uint8_t g) { return g == 0 ? (ARM_N | ARM_E | ARM_S | ARM_W) : glyph_openings(g); }

// What a switch onto railroad r costs player p.
int switch_fee(const sim_state& st, int p, int r) {
  const int owner = st.rr_owner[r];
  if (owner == p) return 1;
  if (owner >= 1 && owner <= SIM_PLAYERS) return st.rate[owner] == 0 ? 8 : st.rate[owner] + 3;
  return 4;
}

struct planned {
  std::string keys;
  std::vector<int> railroads;  // the railroad planned for the cell each key enters
};

// The cheapest way from (from, on railroad rr; 0 = none yet) to `to` in time and fees:
// a move keeps the train's railroad where that railroad's track carries it and costs
// the railroad's switching fee where it does not (a fee unit counts as 150 hundredths
// of an hour). Over the glyphs the screen showed, avoiding the blocked cells.
planned plan_with_railroads(const sim_state& st, const seen_map& m, int player, cell from, int rr,
                            cell to, const std::set<cell>& blocked, int fee_weight = 150) {
  const int R = SIM_RAILROADS + 1;
  auto id = [&](int c, int r, int k) { return ((r * (MAPCOLS + 1)) + c) * R + k; };
  const int N = (MAPROWS + 1) * (MAPCOLS + 1) * R;
  std::vector<int> dist(static_cast<size_t>(N), INT_MAX), prev(static_cast<size_t>(N), -1);
  std::vector<char> via(static_cast<size_t>(N), 0);
  using item = std::pair<int, int>;
  std::priority_queue<item, std::vector<item>, std::greater<item>> q;
  const int start = id(from.first, from.second, rr >= 1 && rr <= SIM_RAILROADS ? rr : 0);
  dist[static_cast<size_t>(start)] = 0;
  q.push({0, start});
  int goal = -1;
  const track_grid& T = *st.track;
  while (!q.empty()) {
    const auto [d, u] = q.top();
    q.pop();
    if (d != dist[static_cast<size_t>(u)]) continue;
    const int k = u % R, cr = u / R, c = cr % (MAPCOLS + 1), r = cr / (MAPCOLS + 1);
    if (c == to.first && r == to.second) {
      goal = u;
      break;
    }
    for (const move_key& mv : MOVES) {
      const int nc = c + mv.dx, nr = r + mv.dy;
      if (nc < 2 || nc > 115 || nr < 1 || nr > MAPROWS || blocked.count({nc, nr})) continue;
      const uint8_t ga = m.g[r][c], gb = m.g[nr][nc];
      if (!(open_sides(ga) & mv.leaves) || !(open_sides(gb) & mv.enters)) continue;
      if (gb != 0 && glyph_openings(gb) == 0) continue;
      const int step = (mv.dy != 0 ? 4500 : 2500) / 45;
      std::vector<std::pair<int, int>> next;  // (railroad, fee)
      if (T.city(nc, nr)) {
        next.push_back({k, 0});
      } else {
        // a junction entered from a line: the railroads of this cell that lead there;
        // elsewhere those of the next cell that the move enters
        const bool junction = gb == 4 && ga != 4 && !T.city(c, r);
        const track_entry* probe = junction ? T.e[r][c] : T.e[nr][nc];
        const int side = junction ? mv.leaves : mv.enters;
        bool keeps = false;
        std::vector<int> cands;
        for (int i = 0; i < 4; i++) {
          const int rrn = probe[i].railroad;
          if (rrn < 1 || rrn > SIM_RAILROADS || !(glyph_openings(probe[i].glyph) & side)) continue;
          cands.push_back(rrn);
          keeps = keeps || rrn == k;
        }
        if (cands.empty()) {
          next.push_back({k, 0});
        } else if (keeps) {
          next.push_back({k, 0});
        } else {
          for (int cnd : cands) next.push_back({cnd, switch_fee(st, player, cnd)});
        }
      }
      for (const auto& [nk, fee] : next) {
        const int v = id(nc, nr, nk);
        const int nd = d + step + fee * fee_weight;
        if (nd < dist[static_cast<size_t>(v)]) {
          dist[static_cast<size_t>(v)] = nd;
          prev[static_cast<size_t>(v)] = u;
          via[static_cast<size_t>(v)] = mv.key;
          q.push({nd, v});
        }
      }
    }
  }
  planned p;
  for (int v = goal; v >= 0 && v != start; v = prev[static_cast<size_t>(v)]) {
    p.keys.insert(p.keys.begin(), via[static_cast<size_t>(v)]);
    p.railroads.insert(p.railroads.begin(), v % R);
  }
  return p;
}

// The railroad the train runs on, from row 20 ("ON: " and its name; 0 in the roundhouse).
int railroad_shown(const sim_state& st, scripted_player& sp) {
  const std::string on = trimmed(sp.text(20, 7, 36));
  for (int r = 1; r <= SIM_RAILROADS; r++) {
    const std::string& n = st.rec.railroad_name[r];
    if (!n.empty() && on.rfind(n, 0) == 0) return r;
  }
  return 0;
}

// Hooks the railroad-aware planner into the scripted player for one drive.
void know_railroads(sim_state& st, int player, scripted_player& sp) {
  auto plan = std::make_shared<std::map<cell, int>>();
  sp.planner = [&st, &sp, player, plan](cell from, cell to, const std::set<cell>& blocked) {
    const planned p = plan_with_railroads(st, sp.map, player, from, railroad_shown(st, sp), to, blocked);
    plan->clear();
    cell c = from;
    for (size_t i = 0; i < p.keys.size(); i++) {
      for (const move_key& mv : MOVES)
        if (mv.key == p.keys[i]) c = {c.first + mv.dx, c.second + mv.dy};
      (*plan)[c] = p.railroads[i];
    }
    return p.keys;
  };
  sp.choose_switch = [&st, plan](const std::vector<std::string>& listed, cell target) {
    auto it = plan->find(target);
    if (it == plan->end()) return 0;
    const std::string& name = st.rec.railroad_name[it->second];
    for (size_t i = 0; i < listed.size(); i++)
      if (!name.empty() && listed[i].find(name.substr(0, 20)) != std::string::npos) return static_cast<int>(i);
    return 0;
  };
}


// ---- every home city's first offers, from the tables and the base map

// What the first offers of a home city depend on: the base map's track and terrain, the
// products' destinations and values, and the products each city ships.
struct offer_world {
  seen_map track;                               // the base map's glyphs (1: no track)
  int terrain[MAPROWS + 1][MAPCOLS + 1] = {};   // 3: mountains
  int products[21][7] = {};                     // [p][1..5] destinations, [p][6] value
  int city_products[174][4] = {};               // [city][0..3] products it ships
};

void read_offer_world(sim_state& st, offer_world& w) {
  STRARRAY map;
  {
    database db(st.in);
    READMAP(map, base_map_name(st.in.root + "/"));
  }
  for (int r = 1; r <= MAPROWS; r++)
    for (int c = 1; c <= MAPCOLS; c++) {
      const uint8_t g = cell_glyph(map[r][c]);
      w.track.g[r][c] = g == ' ' ? 1 : g;  // a blank is no track (0 would read as unseen)
      w.terrain[r][c] = cell_terrain(map[r][c]);
    }
  database db(st.in);
  for (int p = 1; p <= 20; p++) {
    const TABLEREC t = db.table('P', p);
    for (int i = 1; i <= 6; i++) w.products[p][i] = t.VALUES[i];
  }
  for (int c = 101; c <= 173; c++) {
    const TABLEREC t = db.table('C', c);
    for (int i = 0; i < 4; i++) w.city_products[c][i] = city_product(t, 1 + i);
  }
}

// A Freight's time from the home city to every city 20 or more away that track reaches
// (the fastest way, at 45 on open land and 41 in the mountains).
std::map<int, int> freight_times(sim_state& st, offer_world& w, const city_info& h) {
  std::map<int, int> time_to;
  for (const city_info& c : st.cities) {
    if (city_distance(h.x, h.y, c.x, c.y) < 20) continue;
    const planned p = plan_with_railroads(st, w.track, 0, {h.x, h.y}, 0, {c.x, c.y}, {}, 0);
    if (p.keys.empty()) continue;
    int t = 0, x = h.x, y = h.y;
    for (char k : p.keys) {
      const int speed = w.terrain[y][x] == 3 ? 41 : 45;
      t += (k == '8' || k == '2' ? 4500 : 2500) / speed;
      x += k == '4' ? -1 : k == '6' ? 1 : 0;
      y += k == '8' ? -1 : k == '2' ? 1 : 0;
    }
    time_to[c.number] = t;
    if (std::getenv("VELSIM_TIMES"))  // home, destination, distance, a Freight's time
      std::fprintf(stderr, "%d %d %d %d\n", h.number, c.number, city_distance(h.x, h.y, c.x, c.y), t);
  }
  return time_to;
}

// The percentage of two fresh offer lists at the home city (a first and a second visit)
// that hold at least one delivery the Freight makes on time, the draws enumerated exactly.
int on_time_percent(sim_state& st, const offer_world& w, const city_info& h,
                    const std::map<int, int>& time_to) {
  auto on_time = [&](int dest, int urgency) {
    const city_info* c = city_number(st, dest);
    auto it = time_to.find(dest);
    if (!c || it == time_to.end()) return false;
    const int d = city_distance(h.x, h.y, c->x, c->y);
    const int a = d * 2500 / (urgency + 42);
    return it->second <= 25 * (a / 25) + 25;
  };
  // a random destination: uniform over the cities at distance 20 or more
  auto random_share = [&](int urgency) {
    int n = 0, ok = 0;
    for (const city_info& c : st.cities) {
      if (city_distance(h.x, h.y, c.x, c.y) < 20) continue;
      n++;
      ok += on_time(c.number, urgency);
    }
    return n ? static_cast<double>(ok) / n : 0.0;
  };
  auto product_share = [&](int p) {
    double sh = 0;
    for (int j = 1; j <= 5; j++) {
      const int dest = w.products[p][j];
      const city_info* c = dest ? city_number(st, dest) : nullptr;
      if (!c || city_distance(h.x, h.y, c->x, c->y) < 20) sh += random_share(w.products[p][6]) / 5;
      else sh += on_time(dest, w.products[p][6]) / 5.0;
    }
    return sh;
  };
  double none = 1;  // no on-time offer in either list
  for (int visit = 0; visit < 2; visit++) {
    for (int t = 1; t <= 4; t++) {
      double pt = 0;
      for (int k = 0; k < 4; k++) {
        const int p = w.city_products[h.number][k];
        if (p) {
          pt += product_share(p) / 4;
        } else {
          double any = 0;
          for (int q = 1; q <= 20; q++) any += product_share(q) / 20;
          pt += any / (2.0 * t) / 4;
        }
      }
      none *= 1 - pt;
    }
  }
  return static_cast<int>(100 * (1 - none) + 0.5);
}

// For each home city: the chance that two fresh offer lists there hold a delivery a Freight
// leaving at day 1, time 0 reaches on time over the installation's track.
int check_homes(sim_state& st) {
  static offer_world w;
  read_offer_world(st, w);
  int worst = 100, under = 0;
  std::string report;
  for (int home = FIRSTHOMECITY; home <= LASTHOMECITY; home++) {
    const city_info* h = city_number(st, home);
    const int percent = on_time_percent(st, w, *h, freight_times(st, w, *h));
    worst = std::min(worst, percent);
    if (percent < 95) under++;
    report += std::to_string(home) + " " + h->name + ": " + std::to_string(percent) + "%\n";
  }
  std::printf("%shomes below 95%%: %d of %d; the lowest %d%%\n", report.c_str(), under,
              LASTHOMECITY - FIRSTHOMECITY + 1, worst);
  return 0;
}

// ---- driving

// Hundredths of an hour the route's keys take at the speed.
int route_time(const std::string& route, int speed) {
  if (speed <= 0) return INT_MAX / 4;
  int t = 0;
  for (char k : route) t += (k == '8' || k == '2' ? 4500 : 2500) / speed;
  return t;
}

int type_speed(int type) { return type * 13 + 32; }

int now_of(scripted_player& sp) {
  const std::string d = sp.date_text();  // "Date:ddd.hh:mm Speed:nn"
  const size_t dot = d.find('.'), colon = d.find(':', d.find('.'));
  if (dot == std::string::npos || colon == std::string::npos) return 0;
  return sp.train_day() * 2400 + std::atoi(d.c_str() + dot + 1) * 100 +
         std::atoi(d.c_str() + colon + 1) * 100 / 60;
}

int keys_left(const sim_state& st, const scripted_player& sp) { return st.opt.keys - sp.keys_sent; }

// Schedules at the city the train stands in; true with the destination set.
bool schedule_here(sim_state& st, sim_player& P, scripted_player& sp, int type, int& dest,
                   bool home_first) {
  if (sp.key("S") != train_wait::offers) return false;
  const std::vector<shown_offer> offers = sp.offers_shown();
  const int now = now_of(sp);
  const int speed = sp.train_speed() > 0 ? sp.train_speed() : type_speed(type);
  int best = -1, best_on_time = -1;
  double best_rate = -1;
  bool freight_feasible = false;
  std::vector<bool> on_time(offers.size());
  for (size_t i = 0; i < offers.size(); i++) {
    const city_info* c = city_named(st, offers[i].dest);
    if (!c) continue;
    const std::string route = sp.planner({sp.x, sp.y}, {c->x, c->y}, {});
    if (route.empty()) continue;
    const int due = offers[i].due_day * 2400 + offers[i].due_time;
    on_time[i] = now + route_time(route, speed) <= due + 25;
    freight_feasible = freight_feasible || now + route_time(route, type_speed(1)) <= due + 25;
    if (on_time[i] && (best_on_time < 0 || offers[i].revenue > offers[best_on_time].revenue))
      best_on_time = static_cast<int>(i);
    const double rate = offers[i].revenue * (on_time[i] ? 1.0 : 0.85) /
                        (route_time(route, speed) + 600.0);
    if (P.greedy) {
      if (best < 0 || offers[i].revenue > offers[best].revenue) best = static_cast<int>(i);
    } else if (rate > best_rate) {
      best_rate = rate;
      best = static_cast<int>(i);
    }
  }
  if (home_first) {
    const city_info* here = city_at(st, sp.x, sp.y);
    st.rec.homes.push_back({P.n, here ? here->number : 0, here ? here->name : "",
                            freight_feasible, static_cast<int>(offers.size())});
  }
  const int pick = !P.greedy && best_on_time >= 0 ? best_on_time : best;
  if (pick < 0) {
    sp.pick_offer(0);
    return false;
  }
  if (!sp.pick_offer(offers[pick].n)) return false;
  const city_info* c = city_named(st, offers[pick].dest);
  dest = c->number;
  delivery_row d;
  d.turn = st.turn + 1;
  d.player = P.n;
  d.product = offers[pick].product;
  const city_info* here = city_at(st, sp.x, sp.y);
  d.from = here ? here->name : "?";
  d.to = c->name;
  d.revenue = offers[pick].revenue;
  d.on_time_expected = on_time[pick];
  st.rec.deliveries.push_back(d);
  return true;
}

// The nearest other city by the map's track, for a train with nothing to carry.
const city_info* nearest_city(const sim_state& st, scripted_player& sp) {
  const city_info* best = nullptr;
  size_t best_len = 0;
  for (const city_info& c : st.cities) {
    if (c.x == sp.x && c.y == sp.y) continue;
    if (city_distance(sp.x, sp.y, c.x, c.y) > 40) continue;
    const std::string route = plan_route(sp.map, {sp.x, sp.y}, {c.x, c.y}, {});
    if (route.empty()) continue;
    if (!best || route.size() < best_len) {
      best = &c;
      best_len = route.size();
    }
  }
  return best;
}

void run_train(sim_state& st, sim_player& P, scripted_player& sp, int t, int type, int last_day) {
  TRAINREC tr;
  if (!train_record(st.in, P.n, t, tr)) return;
  if (train_day(tr) > last_day) return;  // stands still until the next turn
  if (!sp.enter_train(t)) {
    st.rec.troubles.push_back("turn " + std::to_string(st.turn + 1) + " player " +
                              std::to_string(P.n) + ": no train " + std::to_string(t));
    return;
  }
  know_railroads(st, P.n, sp);
  int dest = train_destination(tr);
  size_t delivery = 0;  // the delivery row of the run in progress (0: started earlier)
  for (size_t i = st.rec.deliveries.size(); i-- > 0;) {
    const delivery_row& d = st.rec.deliveries[i];
    if (d.player == P.n && d.train == t && d.verdict.empty()) {
      delivery = i + 1;
      break;
    }
  }
  bool first = P.visits == 0 && t == 1;
  for (int round = 0; round < 12 && keys_left(st, sp) > 4; round++) {
    if (sp.train_day() > last_day) break;
    if (dest == 0) {
      if (!city_at(st, sp.x, sp.y)) break;  // a train between cities without a delivery
      if (schedule_here(st, P, sp, type, dest, first)) {
        st.rec.deliveries.back().train = t;
        delivery = st.rec.deliveries.size();
      }
      first = false;
      if (dest == 0) {
        const city_info* c = nearest_city(st, sp);
        if (!c || !sp.drive_to(c->x, c->y, keys_left(st, sp))) break;
        continue;
      }
    }
    const city_info* c = city_number(st, dest);
    if (!c) break;
    if (!sp.drive_to(c->x, c->y, keys_left(st, sp))) break;
    if (delivery > 0) st.rec.deliveries[delivery - 1].verdict = trimmed(sp.verdict);
    dest = 0;
    delivery = 0;
  }
  if (std::getenv("VELSIM_DEBUG")) std::fprintf(stderr, "player %d train %d:\n%s\n", P.n, t, sp.log.c_str());
  sp.leave_train();
}

// ---- the other screens

bool back_at_loop(scripted_player& sp, int answer) {
  if (answer == ASK_LOOP) return true;
  return sp.ask(" ", {}) == ASK_LOOP;  // a "Press any key" on the way
}

void set_rate(sim_player& P, scripted_player& sp) {
  if (sp.ask("J", {"Select Switch Rate by Number >"}) != 0) return;
  back_at_loop(sp, sp.ask(std::string(1, static_cast<char>('0' + P.rate)), {}));
}

void buy(sim_state& st, sim_player& P, scripted_player& sp, const snapshot& sn) {
  if (sn.bought[P.n]) return;
  int free_slots = 0;
  for (int t = 1; t <= 4; t++) free_slots += sn.trains[P.n][t] == 0;
  if (sp.ask("B", {"Enter selection number or letter. >"}) != 0) return;
  struct entry {
    char key;
    std::string name;
    int price;
  };
  std::vector<entry> rails;
  int limit = 0;
  for (int r = 1; r <= 18; r++) {
    const std::string head = sp.text(r, 5, 4);
    if (head.size() == 4 && head[0] == '[' && head[2] == ']' && head[1] >= '1' && head[1] <= '6')
      rails.push_back({head[1], trimmed(sp.text(r, 9, 38)), money_units(sp.text(r, 48, 16))});
    if (sp.text(r, 5, 10) == "You have $") limit = money_units(sp.text(r, 14, 14));
  }
  const int spend = limit - P.reserve;
  const int prices[] = {100, 150, 200};
  const char types[] = {'F', 'X', 'S'};
  char k = 0;
  std::string what;
  int price = 0;
  const bool rail_first = P.plan == plan_kind::baron || (P.plan != plan_kind::hauler && free_slots < 2);
  auto pick_rail = [&]() {
    // the dearest it can pay for (the trunk lines carry the most trains and fees)
    const entry* best = nullptr;
    for (const entry& e : rails)
      if (e.price <= spend && (!best || e.price > best->price)) best = &e;
    if (best) {
      k = best->key;
      what = best->name;
      price = best->price;
    }
  };
  if (rail_first) pick_rail();
  if (k == 0 && free_slots > 0) {
    const int want = P.train_type == 'S' ? 2 : P.train_type == 'X' ? 1 : 0;
    for (int i = want; i >= 0 && k == 0; i--) {
      if (spend >= prices[i] || (i == 0 && limit >= prices[0] && free_slots == 4)) {
        k = types[i];
        what = i == 0 ? "Freight" : i == 1 ? "Express" : "Super Express";
        price = prices[i];
      }
    }
  }
  if (k == 0 && !rail_first && P.plan != plan_kind::hauler) pick_rail();
  if (k == 0) {
    back_at_loop(sp, sp.ask("0", {}));
    return;
  }
  const int a = sp.ask(std::string(1, k), {"What train number will this be"});
  if (a == 0) {
    int row = 0, col = 0;
    e2e_cursor(sp.s, row, col);
    const std::string line = sp.text(row, 5, 60);
    const size_t open = line.find('(');
    const char slot = open != std::string::npos ? line[open + 1] : '1';
    back_at_loop(sp, sp.ask(std::string(1, slot), {}));
  } else {
    back_at_loop(sp, a);
  }
  st.rec.purchases.push_back({st.turn + 1, P.n, price, what});
}

// Amount text of n units, as the field takes it (four digits at most).
std::string amount_keys(int n) { return std::to_string(std::clamp(n, 0, 9999)) + "\r"; }

void offer_or_accept(sim_state& st, sim_player& P, scripted_player& sp, const snapshot& sn) {
  int own = 0;
  for (int r = 1; r <= SIM_RAILROADS; r++) own += sn.owner[r] == P.n;
  if (own == 0) return;
  const std::vector<std::string> texts = {
      "Do You want to accept one of these bids? [y/N]>", "Do you wish to change this offering? [y/N]>",
      "Select a Railroad by number to Offer for Sale. >", "Press any key to exit."};
  int a = sp.ask("C", texts);
  if (a == 0) {
    // the bids: "[i] company" rows with the amount at column 64
    int best_i = 0, best = 0, ask = 0;
    for (int r = 1; r <= 18; r++) {
      const std::string head = sp.text(r, 5, 4);
      const int amount = money_units(sp.text(r, 64, 14));
      if (head.size() == 4 && head[0] == '[' && head[2] == ']' && amount > best) {
        best = amount;
        best_i = head[1] - '0';
      } else if (ask == 0 && amount > 0) {
        ask = amount;  // the offered railroad's line comes first
      }
    }
    if (best_i > 0 && best * 100 >= ask * 80) {
      if (sp.ask("Y", {"Select bid of company number? >"}) == 0) {
        back_at_loop(sp, sp.ask(std::to_string(best_i), {"Press any key. >"}));
        st.rec.market.push_back("turn " + std::to_string(st.turn + 1) + ": " + P.company +
                                " accepts a bid of " + std::to_string(best));
      }
      return;
    }
    a = sp.ask("N", texts);
  }
  if (a == 1) {
    back_at_loop(sp, sp.ask("N", {}));
    return;
  }
  if (a == 3) {
    back_at_loop(sp, sp.ask(" ", {}));
    return;
  }
  if (a != 2) return;
  // a railroad of its list, chosen by the seed; the price asked from the value shown
  int n = 0;
  std::vector<int> values;
  for (int r = 1; r <= 18; r++) {
    const std::string head = sp.text(r, 5, 4);
    if (head.size() == 4 && head[0] == '[' && head[2] == ']') {
      n++;
      values.push_back(money_units(sp.text(r, 48, 14)));
    }
  }
  if (n == 0) {
    back_at_loop(sp, sp.ask("0", {}));
    return;
  }
  const int i = P.below(n);
  if (sp.ask(std::string(1, static_cast<char>('1' + i)), {"Set Asking price from $"}) != 0) return;
  const int v = values[static_cast<size_t>(i)];
  const int ask = std::clamp(v * P.ask_percent / 100, v / 2 + 1, 2 * v);
  back_at_loop(sp, sp.ask(amount_keys(ask), {}));
  st.rec.market.push_back("turn " + std::to_string(st.turn + 1) + ": " + P.company + " offers a railroad worth " +
                          std::to_string(v) + " for " + std::to_string(ask));
}

void bid(sim_state& st, sim_player& P, scripted_player& sp, const snapshot& sn) {
  const int a = sp.ask("X", {"Do you want to bid on one of these offers? [y/N]>", "Press any key to exit."});
  if (a == 1) {
    back_at_loop(sp, sp.ask(" ", {}));
    return;
  }
  if (a != 0) return;
  int seller = 0, estimate = 0;
  for (int r = 1; r <= 18; r++) {
    const std::string head = sp.text(r, 5, 4);
    if (head.size() < 4 || head[0] != '[' || head[2] != ']') continue;
    const int v = money_units(sp.text(r, 48, 14));
    if (v > 0 && v * P.bid_percent / 100 < sn.bank[P.n] / 2 && (seller == 0 || v < estimate)) {
      seller = head[1] - '0';
      estimate = v;
    }
  }
  if (seller == 0) {
    back_at_loop(sp, sp.ask("N", {}));
    return;
  }
  if (sp.ask("Y", {"Select a Listed Offered Railroad by number>"}) != 0) return;
  if (sp.ask(std::to_string(seller), {"Enter bid from $"}) != 0) return;
  const int amount = std::clamp(estimate * P.bid_percent / 100, (estimate + 1) / 2, 2 * estimate);
  back_at_loop(sp, sp.ask(amount_keys(amount), {}));
  st.rec.market.push_back("turn " + std::to_string(st.turn + 1) + ": " + P.company + " bids " +
                          std::to_string(amount) + " on " + st.rec.company[seller] + "'s offer");
}

// ---- a visit and a turn

std::vector<std::string> seed_env(const sim_state& st, int who) {
  return {"VEL_SEED=" + std::to_string(st.opt.seed * 100000 + st.turn * 10 + who)};
}

void visit(sim_state& st, sim_player& P) {
  const snapshot before = read_state(st.in);
  for (int r = 1; r <= SIM_RAILROADS; r++) st.rr_owner[r] = before.owner[r];
  for (int p = 1; p <= SIM_PLAYERS; p++) st.rate[p] = before.rate[p];
  e2e_session s;
  std::string why;
  const bool in_game = P.enrolled ? caller_visit(s, st.in, P.name, P.n, seed_env(st, P.n), why)
                                  : caller_enrol(s, st.in, P.name, P.n, P.company, seed_env(st, P.n), why);
  if (!in_game) {
    st.rec.troubles.push_back("turn " + std::to_string(st.turn + 1) + " player " + std::to_string(P.n) +
                              ": " + why);
    std::fprintf(stderr, "%s\n", why.c_str());
    return;
  }
  if (!P.enrolled) {
    P.enrolled = true;
    database db(st.in);
    bool found = false;
    const GAMEREC me = db.game(1, P.n, found);
    st.rec.home[P.n] = player_home_city(me);
    const city_info* c = city_number(st, player_home_city(me));
    st.rec.home_name[P.n] = c ? c->name : "?";
  }
  const snapshot entered = read_state(st.in);  // the first caller's enrolment made the game
  scripted_player sp(s);
  sp.quiet_ms = st.opt.quiet;
  sp.last_day = entered.last_day;
  if (sp.read_map()) {
    if (P.visits == 0) set_rate(P, sp);
    // the trains first (they earn), then the bank and the market with what is left
    const snapshot now = read_state(st.in);
    for (int t = 1; t <= 4 && keys_left(st, sp) > 4; t++) {
      if (now.trains[P.n][t] != 0) run_train(st, P, sp, t, now.trains[P.n][t], entered.last_day);
    }
    const snapshot later = read_state(st.in);
    buy(st, P, sp, later);
    if (P.plan != plan_kind::hauler && P.below(3) == 0) offer_or_accept(st, P, sp, later);
    if (P.plan != plan_kind::hauler || P.below(4) == 0) bid(st, P, sp, later);
  } else {
    st.rec.troubles.push_back("turn " + std::to_string(st.turn + 1) + " player " + std::to_string(P.n) +
                              ": map not read");
  }
  caller_leave(s, why);
  P.visits++;
  // the fees of this visit: what the railroads' treasuries gained while it lasted
  const snapshot after = read_state(st.in);
  for (int r = 1; r <= SIM_RAILROADS; r++) {
    const int gained = after.treasury[r] - before.treasury[r];
    if (gained > 0) st.rec.fees.push_back({st.turn + 1, P.n, r, after.owner[r], gained});
  }
}

bool run_turn_processor(sim_state& st) {
  e2e_proc t;
  e2e_options o;
  o.env = seed_env(st, 0);
  int code = -1;
  return e2e_spawn(t, e2e_bin("velturn"), {"/Z" + st.in.root, "1"}, o) && e2e_proc_wait(t, 60000, code) &&
         code == 0;
}

void record_turn(sim_state& st, const snapshot& sn) {
  turn_row row;
  row.turn = st.turn;
  for (int p = 1; p <= SIM_PLAYERS; p++) {
    row.c[p].bank = sn.bank[p];
    for (int t = 1; t <= 4; t++) row.c[p].trains += sn.trains[p][t] != 0;
  }
  for (int r = 1; r <= SIM_RAILROADS; r++) {
    if (sn.owner[r] >= 1 && sn.owner[r] <= SIM_PLAYERS) {
      row.c[sn.owner[r]].railroads++;
      st.rec.ever_owned[r] = true;
    }
  }
  st.rec.turns.push_back(row);
}

void setup_players(sim_state& st) {
  std::mt19937 r(static_cast<unsigned>(st.opt.seed));
  const plan_kind kinds[] = {plan_kind::hauler, plan_kind::baron, plan_kind::trader, plan_kind::mixed};
  for (int p = 1; p <= SIM_PLAYERS; p++) {
    sim_player& P = st.players[p];
    P.n = p;
    P.name = std::string(FIRST_NAMES[p - 1]) + " " + LAST_NAMES[p - 1];
    P.company = std::string(LAST_NAMES[p - 1]) + " Rail Trust";
    P.plan = kinds[r() % 4];
    P.train_type = "FFXXS"[r() % 5];
    P.reserve = static_cast<int>(r() % 4) * 20;
    P.rate = static_cast<int>(r() % 10);
    P.ask_percent = 90 + static_cast<int>(r() % 50);
    P.bid_percent = 60 + static_cast<int>(r() % 60);
    P.greedy = r() % 4 == 0;
    P.rng.seed(static_cast<unsigned>(st.opt.seed * 7919 + p));
    st.rec.company[p] = P.company;
    st.rec.plan[p] = P.plan;
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim_state st;
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    const bool valued = i + 1 < argc;  // a flag without its value (--help) gets the usage
    if (valued && a == "--seed") st.opt.seed = arg_int(argv[i + 1]);
    else if (valued && a == "--turns") st.opt.turns = arg_int(argv[i + 1]);
    else if (valued && a == "--keys") st.opt.keys = arg_int(argv[i + 1]);
    else if (valued && a == "--quiet") st.opt.quiet = arg_int(argv[i + 1]);
    else if (valued && a == "--out") st.opt.out = argv[i + 1];
    else if (valued && a == "--root") st.opt.root = argv[i + 1];
    else if (valued && a == "--homes") st.opt.homes = std::string(argv[i + 1]) == "1";
    else {
      std::fprintf(stderr, "usage: velsim --seed N --turns N --keys N --out DIR [--root DIR] [--quiet MS]\n"
                           "       velsim --homes 1\n");
      return 2;
    }
  }
  if (!std::getenv("VEL_BIN_DIR")) {
    const std::string dir = sys_readlink("/proc/self/exe");
    if (!dir.empty()) {
      setenv("VEL_BIN_DIR", dir.substr(0, dir.rfind('/')).c_str(), 1);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  st.in.root = st.opt.root.empty() ? e2e_tempdir("sim") : st.opt.root;
  mkdirs(st.in.root);
  {
    e2e_proc p;
    e2e_options o;
    int code = -1;
    if (!e2e_spawn(p, e2e_bin("velsetup"), {st.in.root}, o) || !e2e_proc_wait(p, 60000, code) || code != 0) {
      std::fprintf(stderr, "velsim: velsetup failed: %s\n", p.err.c_str());
      return 1;
    }
  }
  read_cities(st);
  if (st.opt.homes) return check_homes(st);
  setup_players(st);
  st.rec.seed = st.opt.seed;
  st.rec.keys_per_visit = st.opt.keys;
  while (st.turn < st.opt.turns) {
    for (int p = 1; p <= SIM_PLAYERS; p++) visit(st, st.players[p]);
    if (!run_turn_processor(st)) {
      st.rec.troubles.push_back("velturn failed after turn " + std::to_string(st.turn + 1));
      break;
    }
    st.turn++;
    const snapshot sn = read_state(st.in);
    st.rec.money_goal = sn.goal;
    record_turn(st, sn);
    std::fprintf(stderr, "seed %d turn %d:", st.opt.seed, st.turn);
    for (int p = 1; p <= SIM_PLAYERS; p++) std::fprintf(stderr, " %d", sn.bank[p]);
    std::fprintf(stderr, "\n");
    // the report so far after every turn: a run stopped early still leaves one
    st.rec.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    mkdirs(st.opt.out);
    write_report(st.rec, st.opt.out);
    if (sn.winner != 0) {
      st.rec.winner = sn.winner;
      st.rec.win_turn = st.turn;
      break;
    }
  }
  st.rec.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  mkdirs(st.opt.out);
  write_report(st.rec, st.opt.out);
  return 0;
}
