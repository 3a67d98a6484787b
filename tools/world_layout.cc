// Laying the track: every railroad's route, point by point, becomes a chain of
// neighbouring cells over land.
//
// Between two route points the line is the cheapest chain of cells (Dijkstra, ties to the
// lower cell index, so the result depends on the sources alone) where a step costs
//   100                 for every cell,
//   + 4 per tenth of a column that the cell lies off the straight line between the points
//                       (a row counting two columns, as on the real map),
//   + 30                in mountains,
//   + 3000              over water (the cell becomes a bridge, terrain 2),
//   + 200               on a cell the same railroad already uses.
// A line never enters column 1 or 116, a shore cell, a city other than the point it is
// going to, or a cell that already carries four other railroads. A city cell takes at
// most three railroads (slot 1 of its first record names the city). Once a railroad's
// routes are laid, a waypoint that its line reaches and leaves through the same neighbour
// is cut back, so that the line ends in cities only.
//
// Each cell records, per railroad, the sides its line leaves the cell by; the map cell's
// track code is the union of those sides (single lines), so every cell away from a city
// has at least two sides of each railroad and a drawable glyph.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <queue>

#include "tools/world.h"

namespace {

struct step {
  int dc, dr, arm, back;
};
constexpr step STEPS[] = {
    {0, -1, ARM_N, ARM_S},
    {1, 0, ARM_E, ARM_W},
    {0, 1, ARM_S, ARM_N},
    {-1, 0, ARM_W, ARM_E},
};

world_track* find_track(world_layout& lay, int col, int row, int rr) {
  for (world_track& t : lay.track[row][col]) {
    if (t.rr == rr) return &t;
  }
  return nullptr;
}

void add_arm(world_layout& lay, int col, int row, int rr, int arm) {
  world_track* t = find_track(lay, col, row, rr);
  if (!t) {
    auto& v = lay.track[row][col];
    auto at = std::find_if(v.begin(), v.end(), [rr](const world_track& x) { return x.rr > rr; });
    t = &*v.insert(at, world_track{rr, 0});
    lay.line[rr].push_back({col, row});
  }
  t->arms |= arm;
}

// Tenths of a column between cell (c, r) and the segment a..b, rows counted double.
long off_line(int c, int r, int ac, int ar, int bc, int br) {
  double px = c, py = 2.0 * r, ax = ac, ay = 2.0 * ar, bx = bc, by = 2.0 * br;
  double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
  double t = len == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / len, 0.0, 1.0);
  double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::lround(10.0 * std::sqrt(ex * ex + ey * ey));
}

struct router {
  const world_sources& w;
  world_layout& lay;

  // The cheapest chain from (sc, sr) to (tc, tr) for railroad rr, both ends included;
  // empty when there is none.
  std::vector<std::pair<int, int>> route(int rr, int sc, int sr, int tc, int tr) {
    constexpr int N = (WROWS + 1) * (WCOLS + 1);
    std::vector<long> cost(N, -1);
    std::vector<int> from(N, -1);
    auto idx = [](int c, int r) { return r * (WCOLS + 1) + c; };
    using item = std::pair<long, int>;
    std::priority_queue<item, std::vector<item>, std::greater<item>> q;
    cost[idx(sc, sr)] = 0;
    q.push({0, idx(sc, sr)});
    std::vector<bool> done(N, false);
    while (!q.empty()) {
      auto [d, i] = q.top();
      q.pop();
      if (done[i]) continue;
      done[i] = true;
      int c = i % (WCOLS + 1), r = i / (WCOLS + 1);
      if (c == tc && r == tr) break;
      for (const step& s : STEPS) {
        int nc = c + s.dc, nr = r + s.dr;
        if (nc < 2 || nc > WCOLS - 1 || nr < 1 || nr > WROWS) continue;
        bool target = nc == tc && nr == tr;
        if (lay.city[nr][nc] && !target) continue;
        int t = lay.terrain[nr][nc];
        if (!(t == 0 || t == 1 || t == 2 || t == 3 || t == 9)) continue;
        bool own = find_track(lay, nc, nr, rr) != nullptr;
        if (!target && !own && lay.track[nr][nc].size() >= 4) continue;
        long step_cost = 100 + 4 * off_line(nc, nr, sc, sr, tc, tr);
        if (t == 3) step_cost += 30;
        if (t == 0 || t == 2) step_cost += 3000;
        if (own) step_cost += 200;
        int j = idx(nc, nr);
        if (cost[j] < 0 || d + step_cost < cost[j]) {
          cost[j] = d + step_cost;
          from[j] = i;
          q.push({cost[j], j});
        }
      }
    }
    std::vector<std::pair<int, int>> path;
    int i = idx(tc, tr);
    if (cost[i] < 0) return path;
    for (; i >= 0; i = from[i]) path.push_back({i % (WCOLS + 1), i / (WCOLS + 1)});
    std::reverse(path.begin(), path.end());
    return path;
  }
};

// Cuts back spurs of railroad rr: a cell away from a city where its line has a single side
// (a waypoint reached and left by the same neighbour) is dropped, and so on back.
void prune_spurs(world_layout& lay, int rr) {
  bool changed = true;
  while (changed) {
    changed = false;
    auto& cells = lay.line[rr];
    for (size_t i = 0; i < cells.size(); i++) {
      auto [c, r] = cells[i];
      if (lay.city[r][c]) continue;
      world_track* t = find_track(lay, c, r, rr);
      int n = 0;
      for (const step& s : STEPS) n += (t->arms & s.arm) ? 1 : 0;
      if (n >= 2) continue;
      for (const step& s : STEPS) {
        if (t->arms & s.arm) find_track(lay, c + s.dc, r + s.dr, rr)->arms &= ~s.back;
      }
      auto& v = lay.track[r][c];
      v.erase(std::find_if(v.begin(), v.end(), [rr](const world_track& x) { return x.rr == rr; }));
      if (v.empty() && lay.terrain[r][c] == 2) lay.terrain[r][c] = 0;
      cells.erase(cells.begin() + static_cast<long>(i));
      changed = true;
      break;
    }
  }
}

const world_city* city_at(const world_sources& w, int number) {
  for (const world_city& c : w.cities) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

std::string point_name(const world_point& p) {
  char buf[80];
  if (p.city) return p.label;
  std::snprintf(buf, sizeof buf, "@%.2f,%.2f%s%s", p.lat, p.lon, p.label.empty() ? "" : " ",
                p.label.c_str());
  return buf;
}

}  // namespace

bool world_lay(const world_sources& w, world_layout& lay, std::vector<std::string>& errors) {
  size_t before = errors.size();
  for (int r = 1; r <= WROWS; r++) {
    for (int c = 1; c <= WCOLS; c++) {
      lay.terrain[r][c] = terrain_digit(w.terrain[r - 1][c - 1]);
      lay.city[r][c] = 0;
      lay.track[r][c].clear();
    }
  }
  lay.line.assign(NRAILROADS + 1, {});
  for (const world_city& c : w.cities) {
    lay.terrain[c.row][c.col] = 9;
    lay.city[c.row][c.col] = c.number;
  }
  router rt{w, lay};
  for (const world_railroad& rr : w.railroads) {
    std::string who = "railroad " + std::to_string(rr.number) + " (" + rr.abbr + ")";
    for (size_t li = 0; li < rr.legs.size(); li++) {
      const auto& leg = rr.legs[li];
      if (li > 0 && !find_track(lay, leg[0].col, leg[0].row, rr.number)) {
        errors.push_back(who + ": route " + std::to_string(li + 1) + " begins at " +
                         point_name(leg[0]) + ", which is not on its line");
        continue;
      }
      for (size_t k = 1; k < leg.size(); k++) {
        const world_point& a = leg[k - 1];
        const world_point& b = leg[k];
        if (a.col == b.col && a.row == b.row) continue;
        for (const world_point* p : {&a, &b}) {
          int city = lay.city[p->row][p->col];
          if (city && !find_track(lay, p->col, p->row, rr.number) &&
              lay.track[p->row][p->col].size() >= 3) {
            const world_city* c = city_at(w, city);
            errors.push_back(who + ": " + (c ? c->name : std::string("a city")) +
                             " already has three railroads");
          }
        }
        auto path = rt.route(rr.number, a.col, a.row, b.col, b.row);
        if (path.empty()) {
          errors.push_back(who + ": no way over land from " + point_name(a) + " to " +
                           point_name(b));
          continue;
        }
        for (size_t i = 0; i + 1 < path.size(); i++) {
          auto [c0, r0] = path[i];
          auto [c1, r1] = path[i + 1];
          for (const step& s : STEPS) {
            if (c0 + s.dc == c1 && r0 + s.dr == r1) {
              add_arm(lay, c0, r0, rr.number, s.arm);
              add_arm(lay, c1, r1, rr.number, s.back);
            }
          }
        }
        for (auto [c, r] : path) {
          if (lay.terrain[r][c] == 0) lay.terrain[r][c] = 2;
        }
      }
    }
    prune_spurs(lay, rr.number);
  }
  return errors.size() == before;
}

int16_t world_cell_code(const world_layout& lay, int col, int row) {
  int t = lay.terrain[row][col];
  if (lay.city[row][col]) return static_cast<int16_t>(9 * 100 + 99);
  int arms = 0;
  for (const world_track& x : lay.track[row][col]) arms |= x.arms;
  return static_cast<int16_t>(t * 100 + arms_code(arms));
}

std::vector<TRACKREC> world_track_records(const world_layout& lay) {
  std::vector<TRACKREC> out;
  for (int r = 1; r <= WROWS; r++) {
    for (int c = 1; c <= WCOLS; c++) {
      std::vector<std::pair<int, uint8_t>> entries;  // owner number, glyph
      if (lay.city[r][c]) {
        entries.push_back({lay.city[r][c], 4});
        for (const world_track& t : lay.track[r][c]) entries.push_back({t.rr, 4});
      } else {
        for (const world_track& t : lay.track[r][c]) entries.push_back({t.rr, arms_glyph(t.arms)});
      }
      for (size_t i = 0; i < entries.size(); i += 2) {
        TRACKREC t;
        t.TRACKGXY = from_key<4>(track_key(c, r, static_cast<int>(i / 2) + 1));
        t.OWNER1 = from_key<2>(track_owner_key(entries[i].first));
        t.RAIL1 = entries[i].second;
        if (i + 1 < entries.size()) {
          t.OWNER2 = from_key<2>(track_owner_key(entries[i + 1].first));
          t.RAIL2 = entries[i + 1].second;
        } else {
          t.OWNER2 = from_key<2>(track_owner_key(0));
          t.RAIL2 = ' ';
        }
        out.push_back(t);
      }
    }
  }
  return out;
}

std::vector<TABLEREC> world_table_records(const world_sources& w) {
  std::vector<TABLEREC> out;
  for (const world_city& c : w.cities) {
    TABLEREC t;
    t.CODE = from_key<2>(table_key('C', c.number));
    t.DATANAME.set(c.name);
    city_map_column(t) = static_cast<uint8_t>(c.col);
    city_map_row(t) = static_cast<uint8_t>(c.row);
    for (size_t i = 0; i < c.products.size() && i < 4; i++) {
      city_product(t, 1 + static_cast<int>(i)) = static_cast<uint8_t>(c.products[i]);
    }
    out.push_back(t);
  }
  for (const world_product& p : w.products) {
    TABLEREC t;
    t.CODE = from_key<2>(table_key('P', p.number));
    t.DATANAME.set(p.name);
    for (size_t i = 0; i < p.dests.size() && i < 5; i++) {
      product_destination(t, 1 + static_cast<int>(i)) = static_cast<uint8_t>(p.dests[i]);
    }
    product_value(t) = static_cast<uint8_t>(p.value);
    out.push_back(t);
  }
  for (const world_railroad& r : w.railroads) {
    TABLEREC t;
    t.CODE = from_key<2>(table_key('N', r.number));
    t.DATA4.set(r.abbr);
    t.DATANAME.set(r.name);
    railroad_base_ones(t) = static_cast<uint8_t>(r.v1);
    railroad_base_twenties(t) = static_cast<uint8_t>(r.v2);
    railroad_zone(t) = static_cast<uint8_t>(r.zone);
    out.push_back(t);
  }
  return out;
}

namespace {
struct zone_view {
  int top, left;
};
// Zones 1..6 of the map display: 18 rows by 79 columns from these corners.
constexpr zone_view ZONES[7] = {{0, 0}, {1, 1}, {1, 19}, {1, 38}, {16, 1}, {16, 19}, {16, 38}};
}  // namespace

int world_best_zone(const world_layout& lay, int r, int counts[7]) {
  double mc = 0, mr = 0;
  for (auto [c, row] : lay.line[r]) {
    mc += c;
    mr += row;
  }
  size_t n = lay.line[r].empty() ? 1 : lay.line[r].size();
  mc /= static_cast<double>(n);
  mr /= static_cast<double>(n);
  // distance of the line's centre from a zone's centre, a row counting two columns
  auto off = [&](int z) {
    double dc = ZONES[z].left + 39 - mc, dr = 2 * (ZONES[z].top + 8.5 - mr);
    return dc * dc + dr * dr;
  };
  int best = 1;
  for (int z = 1; z <= 6; z++) {
    counts[z] = 0;
    for (auto [c, row] : lay.line[r]) {
      if (row >= ZONES[z].top && row < ZONES[z].top + 18 && c >= ZONES[z].left &&
          c < ZONES[z].left + 79) {
        counts[z]++;
      }
    }
  }
  for (int z = 2; z <= 6; z++) {
    if (counts[z] > counts[best] || (counts[z] == counts[best] && off(z) < off(best))) best = z;
  }
  return best;
}

std::string world_text_map(const world_layout& lay, bool unicode) {
  // Box-drawing characters of single-line arm masks (index: ARM_* bits).
  static const char* const BOX[16] = {
      nullptr, nullptr, nullptr, "┐", nullptr, "─", "┌", "┬",
      nullptr, "┘", "│", "┤", "└", "┴", "├", "┼",
  };
  std::string out;
  for (int r = 1; r <= WROWS; r++) {
    for (int c = 1; c <= WCOLS; c++) {
      if (lay.city[r][c]) {
        out += unicode ? "♦" : "*";
        continue;
      }
      int arms = 0;
      for (const world_track& t : lay.track[r][c]) arms |= t.arms;
      if (arms && BOX[arms]) {
        out += unicode ? BOX[arms] : "#";
        continue;
      }
      switch (lay.terrain[r][c]) {
        case 0: out += '~'; break;
        case 1: out += '.'; break;
        case 2: out += '='; break;
        case 3: out += '^'; break;
        case 4: out += ';'; break;
        case 7: out += ','; break;
        case 8: out += '\''; break;
        default: out += '?'; break;
      }
    }
    out += '\n';
  }
  return out;
}

world_stats world_summary(const world_sources& w, const world_layout& lay) {
  world_stats s;
  s.cities = static_cast<int>(w.cities.size());
  for (int r = 1; r <= WROWS; r++) {
    for (int c = 1; c <= WCOLS; c++) {
      size_t n = lay.track[r][c].size();
      if (n > 0) s.track_cells++;
      if (n >= 2) s.shared_cells++;
    }
  }
  for (const world_railroad& r : w.railroads) {
    if (r.zone >= 1 && r.zone <= 6) s.per_zone[r.zone]++;
    int base = 20 * r.v2 + r.v1;
    if (s.cheapest_rr == 0 || base < s.cheapest_base) {
      s.cheapest_rr = r.number;
      s.cheapest_base = base;
    }
    if (s.dearest_rr == 0 || base > s.dearest_base) {
      s.dearest_rr = r.number;
      s.dearest_base = base;
    }
  }
  s.track_records = static_cast<int>(world_track_records(lay).size());
  return s;
}
