// The least bytes of a screen (least.h).
#include "bench/wire_bytes/least.h"

#include <algorithm>
#include <array>
#include <queue>
#include <string>
#include <vector>

namespace {

// ---- shortest colour sequences: states are fore 0..31 x back 0..7
constexpr int NSTATES = 256;

constexpr int PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int apply_code(const std::string& c, int s) {
  int fore = s / 8, back = s % 8;
  const int v = std::stoi(c);
  if (v == 0) return state_of(7, 0);
  if (v == 1) fore |= 8;
  if (v == 5) fore |= 16;
  if (v >= 30 && v <= 37) fore = (fore & 24) | PC_OF_ANSI[v - 30];
  if (v >= 40 && v <= 47) back = PC_OF_ANSI[v - 40];
  return state_of(fore, back);
}

std::vector<std::string> all_codes() {
  std::vector<std::string> c = {"0", "1", "5"};
  for (int i = 30; i <= 37; ++i) c.push_back(std::to_string(i));
  for (int i = 40; i <= 47; ++i) c.push_back(std::to_string(i));
  return c;
}

// DIST[a][b]: bytes of the shortest ESC [ ... m from a to b (0 when a == b).
// UNKNOWN[b]: from a state not known (any sequence whose end state does not depend on
// where it started: it begins with 0, or sets all four attributes).
std::array<std::array<int, NSTATES>, NSTATES> DIST;
std::array<int, NSTATES> UNKNOWN;

}  // namespace

void build_tables() {
  const std::vector<std::string> codes = all_codes();
  for (int a = 0; a < NSTATES; ++a) {
    std::array<int, NSTATES> d;
    d.fill(1 << 20);
    d[a] = 0;
    using item = std::pair<int, int>;
    std::priority_queue<item, std::vector<item>, std::greater<>> q;
    q.push({0, a});
    while (!q.empty()) {
      auto [cost, s] = q.top();
      q.pop();
      if (cost > d[s]) continue;
      for (const std::string& c : codes) {
        const int t = apply_code(c, s);
        const int nc = cost + static_cast<int>(c.size()) + 1;
        if (nc < d[t]) {
          d[t] = nc;
          q.push({nc, t});
        }
      }
    }
    for (int b = 0; b < NSTATES; ++b) DIST[a][b] = (a == b) ? 0 : 2 + d[b];
  }
  for (int b = 0; b < NSTATES; ++b) {
    const int fore = b / 8;
    // "0" and the path from 7 on 0, or 1|22 ; 5|25 ; 3x ; 4x
    const int reset_path = DIST[state_of(7, 0)][b] == 0 ? 4 : DIST[state_of(7, 0)][b] + 2;
    const int explicit_all = 2 + ((fore & 8) ? 1 : 2) + ((fore & 16) ? 1 : 2) + 8;
    UNKNOWN[b] = std::min(reset_path, explicit_all);
  }
}

namespace {

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// Cheapest cursor move from (x1, y1) to (x2, y2); bg0 tells whether blanks on black may
// be written over the gap (the current background is black).
int move_cost(int x1, int y1, int x2, int y2, bool bg0) {
  if (x1 == x2 && y1 == y2) return 0;
  auto horizontal = [&](int from, int to) {
    if (from == to) return 0;
    if (to > from) {
      const int g = to - from;
      return std::min(bg0 ? g : 1 << 20, 3 + digits(g));
    }
    return 3 + digits(from - to);
  };
  int best = 4 + digits(y2) + digits(x2);                 // ESC [ y ; x H
  if (x2 == 1) best = std::min(best, 3 + digits(y2));      // ESC [ y H
  if (y2 == 1 && x2 == 1) best = std::min(best, 3);        // ESC [ H
  if (y1 == y2) best = std::min(best, horizontal(x1, x2));
  if (y2 > y1) {
    const int dy = y2 - y1;
    const int down = std::min(dy, 3 + digits(dy));
    best = std::min(best, 1 + down + horizontal(1, x2));   // CR, LFs or ESC [ n B
    best = std::min(best, down + horizontal(x1, x2));
  }
  return best;
}

}  // namespace

// The least bytes that draw screen s (rows 1..rows) from a cleared screen.
long least_bytes(const SCREENMODEL& s, int rows) {
  long total = 4;  // ESC [ 2 J
  int x = 1, y = 1;
  int colour = -1;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= SCREEN_COLS; ++c) {
      const SCREENCELL& cell = screen_cell(s, c, r);
      if (cell.CH == ' ' && cell.BACK == 0) continue;  // what the clear left
      total += move_cost(x, y, c, r, colour >= 0 && colour % 8 == 0);
      int best = 1 << 20, pick = 0;
      for (int f = 0; f < 32; ++f) {  // a blank may take any foreground
        if (cell.CH != ' ' && f != cell.FORE) continue;
        const int st = state_of(f, cell.BACK);
        const int cost = colour < 0 ? UNKNOWN[st] : DIST[colour][st];
        if (cost < best) {
          best = cost;
          pick = st;
        }
      }
      total += best + 1;
      colour = pick;
      x = c + 1;
      y = r;
      if (x > SCREEN_COLS) {  // the next character wraps by itself
        x = 1;
        y = r + 1;
      }
    }
  }
  return total;
}

