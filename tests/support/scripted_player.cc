/*
 * Plays trains by sending keys and reading the screen, with no look at the game's files. read_map
 * pages through the map zones from the command loop and fills map; enter_train then matches the
 * window against map to learn top and left, and finds the train's x and y. From there offers can
 * be picked and drive_to moves the train a cell at a time, planning again when the door refuses a
 * step. Each exchange goes through send_until_quiet, which decides when the screen can be read.
 * Failures are described in log.
 */
#include "tests/support/scripted_player.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "game/mapview.h"
#include "gamedb/rules.h"
#include "platform/cp437.h"

namespace {

constexpr int WAIT = 15000;
const char* const LOOP_PROMPT = "Enter map zone (0-6),T(rain),F(ind),L(ist),H(elp),E(nd) >";
const char* const TRAIN_PROMPT = "Enter Train Command >";
const char* const SWITCH_PROMPT = "Switch to new railroad by number >";
const char* const DELAY_PROMPT = "Press ENTER to Continue.";
const char* const OFFER_PROMPT = "Select a Destination by number. >";
const char* const NO_OFFERS = "No shipments today. Try another city.";

// To take a step, the cell the train stands in must be open on the side leaves and the next cell
// on the side enters.
struct step {
  char key;
  int dx, dy;
  int leaves, enters;  // sides
};
// Rows count downwards, so 8 has dy -1. plan_route stores indexes into this table, and its order
// decides between routes of equal length.
constexpr step STEPS[] = {
    {'8', 0, -1, ARM_N, ARM_S},
    {'2', 0, 1, ARM_S, ARM_N},
    {'4', -1, 0, ARM_W, ARM_E},
    {'6', 1, 0, ARM_E, ARM_W},
};

// A cell not read yet (0) counts as open on all sides, so a route may lead through it.
int openings(uint8_t g) { return g == 0 ? (ARM_N | ARM_E | ARM_S | ARM_W) : glyph_openings(g); }

// The text of cells (row, col .. col + n - 1), UTF-8.
std::string text_at(e2e_session& s, int row, int col, int n) {
  std::string t;
  for (int c = col; c < col + n && c <= 80; c++) t += e2e_cell(s, row, c).ch;
  return t;
}

// The prompt the cursor stands after, if any.
train_wait waiting_for(e2e_session& s) {
  int row = 0, col = 0;
  e2e_cursor(s, row, col);
  struct prompt {
    const char* text;
    int col;  // where the text starts
    train_wait what;
  } prompts[] = {
      {TRAIN_PROMPT, 3, train_wait::command}, {LOOP_PROMPT, 3, train_wait::loop},
      {SWITCH_PROMPT, 5, train_wait::switching}, {DELAY_PROMPT, 20, train_wait::delay},
      {OFFER_PROMPT, 5, train_wait::offers},  {NO_OFFERS, 5, train_wait::offers},
  };
  for (const prompt& p : prompts) {
    const int n = static_cast<int>(std::strlen(p.text));
    if (col == p.col + n && text_at(s, row, p.col, n) == p.text) return p.what;
  }
  return train_wait::timeout;
}

// Sends keys and waits until the door has sent something and then gone quiet for
// quiet_ms with done() true; done's value, or its default when the time is up.
template <class T>
T send_until_quiet(e2e_session& s, const std::string& keys, int quiet_ms, T timeout,
                   const std::function<T()>& done) {
  const size_t before = s.received.size();
  e2e_send(s, keys);
  const int64_t until = e2e_now_ms() + WAIT;
  size_t seen = before;
  int64_t last = e2e_now_ms();
  while (e2e_now_ms() < until) {
    e2e_pump(s, 5);
    if (s.received.size() != seen) {
      seen = s.received.size();
      last = e2e_now_ms();
      continue;
    }
    if (seen == before || e2e_now_ms() - last < quiet_ms) continue;
    const T w = done();
    if (w != timeout) return w;
  }
  return timeout;
}

// Sends keys and waits until the door is quiet at one of the known prompts.
train_wait send_and_wait(e2e_session& s, const std::string& keys, int quiet_ms) {
  return send_until_quiet<train_wait>(s, keys, quiet_ms, train_wait::timeout,
                                      [&] { return waiting_for(s); });
}

}  // namespace

std::string trimmed(const std::string& t) {
  const size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
  return a == std::string::npos ? "" : t.substr(a, b - a + 1);
}

// Whole units of 100,000 dollars, cut towards zero: "$1,250,000" gives 12, "$-300,000" gives -3
// and "$99,999" gives 0. A minus counts only between the dollar sign and the first digit. Text
// without a dollar sign gives 0, the same as a small amount.
int money_units(const std::string& t) {
  const size_t at = t.find('$');
  if (at == std::string::npos) return 0;
  long long dollars = 0;
  bool any = false, negative = false;
  for (size_t i = at + 1; i < t.size(); i++) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      dollars = dollars * 10 + (c - '0');
      any = true;
    } else if (c == '-' && !any) {
      negative = true;
    } else if (c != ',' && !(c == ' ' && !any)) {
      break;
    }
  }
  return static_cast<int>((negative ? -dollars : dollars) / 100000);
}

uint8_t cp437_of(const std::string& utf8) {
  static std::map<std::string, uint8_t> table = [] {
    std::map<std::string, uint8_t> t;
    // Counting down lets the lowest code win when two codes share a character. Code 0 is left out
    // because 0 is the answer for a character not in the table.
    for (int b = 255; b >= 1; b--) {
      std::string u;
      utf8_append(u, cp437_to_unicode(static_cast<uint8_t>(b)));
      t[u] = static_cast<uint8_t>(b);
    }
    return t;
  }();
  auto it = table.find(utf8);
  return it == table.end() ? 0 : it->second;
}

// Breadth-first search, so the route has the fewest steps. A cell is (column, row) while the
// arrays are indexed [row][column]. prev holds the step by which a cell was reached, -1 for one
// not reached and 4 for the start. The result is empty both when from is to and when there is no
// way, so the caller has to compare the cells first.
std::string plan_route(const seen_map& m, cell from, cell to, const std::set<cell>& blocked) {
  if (from == to) return "";
  static int prev[MAPROWS + 1][MAPCOLS + 1];
  for (auto& row : prev)
    for (int& p : row) p = -1;
  std::deque<cell> queue{from};
  prev[from.second][from.first] = 4;  // the start
  while (!queue.empty()) {
    const cell c = queue.front();
    queue.pop_front();
    if (c == to) break;
    for (int i = 0; i < 4; i++) {
      const step& st = STEPS[i];
      const cell n{c.first + st.dx, c.second + st.dy};
      if (n.first < 2 || n.first > 115 || n.second < 1 || n.second > MAPROWS) continue;
      if (prev[n.second][n.first] != -1 || blocked.count(n)) continue;
      if (!(openings(m.g[c.second][c.first]) & st.leaves)) continue;
      if (!(openings(m.g[n.second][n.first]) & st.enters)) continue;
      const uint8_t g = m.g[n.second][n.first];
      if (g != 0 && glyph_openings(g) == 0) continue;  // no track there at all
      prev[n.second][n.first] = i;
      queue.push_back(n);
    }
  }
  if (prev[to.second][to.first] == -1) return "";
  std::string keys;
  // The way is followed back from the goal, so each key goes in front. It stops at from, whose
  // mark 4 is no index into STEPS.
  for (cell c = to; c != from;) {
    const step& st = STEPS[prev[c.second][c.first]];
    keys.insert(keys.begin(), st.key);
    c = {c.first - st.dx, c.second - st.dy};
  }
  return keys;
}

// top and left are the map cell shown at row 1, column 1: with left 21, map column 30 is window
// column 10.
bool scripted_player::on_window(int c, int r) const {
  const int sx = c - left + 1, sy = r - top + 1;
  return sx >= 1 && sx <= WINDOW_COLS && sy >= 1 && sy <= WINDOW_ROWS;
}

// Needs the door at the command loop's prompt, since each zone key is sent there. A cell under a
// train marker keeps what another zone gave it, or stays 0. A blinking character 4 (fg 16 and up)
// is taken as the destination.
bool scripted_player::read_map() {
  for (const map_zone& z : MAP_ZONES) {
    if (z.key == '0') continue;
    if (send_and_wait(s, std::string(1, z.key), quiet_ms) != train_wait::loop) {
      log += "no prompt after zone " + std::string(1, z.key) + "\n";
      return false;
    }
    for (int sy = 1; sy <= WINDOW_ROWS; sy++) {
      for (int sx = 1; sx <= WINDOW_COLS; sx++) {
        const e2e_cell_t cl = e2e_cell(s, sy, sx);
        const int c = z.left + sx - 1, r = z.top + sy - 1;
        const uint8_t b = cp437_of(cl.ch);
        if (b >= '0' && b <= '9') continue;  // a train marker hides the track
        map.g[r][c] = b;
        if (b == 4 && cl.fg >= 16) {
          dest_x = c;
          dest_y = r;
        }
      }
    }
  }
  // The zone shown last need not be the view of the train screen, so enter_train looks for the
  // view again.
  top = 0;
  left = 0;
  return true;
}

// The view of the seven whose cells agree most with what the map showed.
bool scripted_player::find_view() {
  int best = -1;
  for (const map_zone& z : MAP_ZONES) {
    int same = 0;
    for (int sy = 1; sy <= WINDOW_ROWS; sy += 2) {
      for (int sx = 1; sx <= WINDOW_COLS; sx += 2) {
        same += cp437_of(e2e_cell(s, sy, sx).ch) == map.g[z.top + sy - 1][z.left + sx - 1];
      }
    }
    if (same > best) {
      best = same;
      top = z.top;
      left = z.left;
    }
  }
  return best > 0;
}

// The train's number on the window; a city cell wins over a marker on the track.
bool scripted_player::find_train(int train) {
  const std::string digit(1, static_cast<char>('0' + train));
  bool found = false;
  for (int sy = 1; sy <= WINDOW_ROWS; sy++) {
    for (int sx = 1; sx <= WINDOW_COLS; sx++) {
      if (e2e_cell(s, sy, sx).ch != digit) continue;
      const int c = left + sx - 1, r = top + sy - 1;
      if (!found || map.g[r][c] == 4) {
        x = c;
        y = r;
        found = true;
      }
    }
  }
  return found;
}

bool scripted_player::enter_train(int train) {
  if (send_and_wait(s, "T" + std::to_string(train), quiet_ms) != train_wait::command) {
    log += "no train prompt\n" + e2e_dump(s);
    return false;
  }
  // The view comes first: find_train turns window positions into map cells with top and left.
  return find_view() && find_train(train);
}

bool scripted_player::leave_train() { return key("0") == train_wait::loop; }

train_wait scripted_player::key(const std::string& k) {
  keys_sent += static_cast<int>(k.size());
  return send_and_wait(s, k, quiet_ms);
}

// Returns the index of the first of texts found on the cursor's row, so a text contained in
// another should come after it. ASK_LOOP means the door went back to the command loop instead.
int scripted_player::ask(const std::string& keys, const std::vector<std::string>& texts) {
  keys_sent += static_cast<int>(keys.size());
  const int answer = send_until_quiet<int>(s, keys, quiet_ms, ASK_TIMEOUT, [&] {
    int row = 0, col = 0;
    e2e_cursor(s, row, col);
    const std::string line = e2e_row(s, row);
    for (size_t i = 0; i < texts.size(); i++) {
      if (line.find(texts[i]) != std::string::npos) return static_cast<int>(i);
    }
    return waiting_for(s) == train_wait::loop ? ASK_LOOP : ASK_TIMEOUT;
  });
  if (answer == ASK_TIMEOUT) log += "no answer to " + keys + "\n" + e2e_dump(s);
  return answer;
}

// atoi stops at the dot, so "Date:012.08:30" gives 12. Without a date on the screen the result is
// 0, which drive_to never takes as past the last day.
int scripted_player::train_day() {
  const std::string d = date_text();  // "Date:ddd.hh:mm Speed:nn"
  const size_t at = d.find("Date:");
  return at == std::string::npos ? 0 : std::atoi(d.c_str() + at + 5);
}

int scripted_player::train_speed() {
  const std::string d = date_text();
  const size_t at = d.find("Speed:");
  return at == std::string::npos ? 0 : std::atoi(d.c_str() + at + 6);
}

// An offer is a row with "[1]" to "[4]" in columns 5 to 7; rows without a readable due time are
// left out. due_time is in hundredths of an hour: "012.08:30" gives day 12 and 8 * 100 + 30 * 100
// / 60 = 850.
std::vector<shown_offer> scripted_player::offers_shown() {
  std::vector<shown_offer> list;
  for (int r = 1; r <= WINDOW_ROWS; r++) {
    const std::string head = text_at(s, r, 5, 4);
    if (head.size() < 4 || head[0] != '[' || head[2] != ']' || head[1] < '1' || head[1] > '4') continue;
    shown_offer o;
    o.n = head[1] - '0';
    o.product = trimmed(text_at(s, r, 9, 22));
    o.dest = trimmed(text_at(s, r, 31, 20));
    o.revenue = money_units(text_at(s, r, 51, 15));
    const std::string due = text_at(s, r, 66, 10);  // "ddd.hh:mm"
    const size_t dot = due.find('.'), colon = due.find(':');
    if (dot == std::string::npos || colon == std::string::npos) continue;
    o.due_day = std::atoi(due.c_str());
    o.due_time = std::atoi(due.c_str() + dot + 1) * 100 + std::atoi(due.c_str() + colon + 1) * 100 / 60;
    list.push_back(o);
  }
  return list;
}

std::string scripted_player::text(int row, int col, int n) { return text_at(s, row, col, n); }

std::string scripted_player::date_text() { return text_at(s, 22, 55, 25); }

bool scripted_player::schedule(int n) {
  if (key("S") != train_wait::offers) return false;
  return pick_offer(n);
}

// Expects the door at the offer list or its notice of no shipments. For the notice, or n 0, it
// answers 0 and returns false. The destination is found only when the window shows it; otherwise
// dest_x and dest_y keep their old values and the result is still true.
bool scripted_player::pick_offer(int n) {
  int row = 0, col = 0;
  e2e_cursor(s, row, col);
  if (text_at(s, row, 5, static_cast<int>(std::strlen(NO_OFFERS))) == NO_OFFERS || n == 0) {
    key("0");
    return false;
  }
  if (key(std::to_string(n)) != train_wait::command) return false;
  // the marker blinks where the window shows the destination
  for (int sy = 1; sy <= WINDOW_ROWS; sy++) {
    for (int sx = 1; sx <= WINDOW_COLS; sx++) {
      const e2e_cell_t cl = e2e_cell(s, sy, sx);
      if (cl.fg >= 16 && cp437_of(cl.ch) == 4) {
        dest_x = left + sx - 1;
        dest_y = top + sy - 1;
      }
    }
  }
  return true;
}

// One pass sends one step, and refused or delayed steps use up max_steps too. A true result means
// the train is at (tx, ty), with verdict and bank read from row 21. Refused cells stay in blocked
// for the rest of this call only.
bool scripted_player::drive_to(int tx, int ty, int max_steps) {
  std::set<cell> blocked;
  std::string route;  // planned from the cell the train stood in at route_at 0
  size_t route_at = 0;
  for (int n = 0; n < max_steps; n++) {
    if (last_day > 0 && train_day() > last_day) {
      log += "past the turn's last day\n";
      return false;
    }
    if (x == tx && y == ty) {
      verdict = text_at(s, 21, 33, 18);
      bank = text_at(s, 21, 8, 11);
      return true;
    }
    if (route_at >= route.size()) {
      route = planner ? planner({x, y}, {tx, ty}, blocked) : plan_route(map, {x, y}, {tx, ty}, blocked);
      route_at = 0;
    }
    if (route.empty()) {
      log += "no way left from (" + std::to_string(x) + "," + std::to_string(y) + ")\n";
      return false;
    }
    const step* st = nullptr;
    // The keys of a route, a planner's too, have to be the four of STEPS; the entry found gives
    // the target cell.
    for (const step& k : STEPS) {
      if (k.key == route[route_at]) st = &k;
    }
    const cell target{x + st->dx, y + st->dy};
    const std::string before = date_text();
    train_wait w = key(std::string(1, st->key));
    bool delayed = false;
    // One step can bring several prompts in a row, so they are answered until another one comes.
    while (w == train_wait::switching || w == train_wait::delay) {
      if (w == train_wait::switching) {
        // the listed railroads: "[n] ABBR Name" rows of the window
        listed.clear();
        std::vector<char> digits;
        for (int r = 1; r <= WINDOW_ROWS; r++) {
          const std::string t = text_at(s, r, 5, 40);
          if (t.size() > 4 && t[0] == '[' && t[2] == ']') {
            listed.push_back(t);
            digits.push_back(t[1]);
          }
        }
        int pick = 0;
        if (choose_switch && !listed.empty()) pick = choose_switch(listed, target);
        // listed and digits grow together, so a choice indexes both. One outside the list falls
        // back to the first railroad, and with no rows read ENTER is sent.
        if (pick < 0 || pick >= static_cast<int>(digits.size())) pick = 0;
        switches++;
        w = key(digits.empty() ? "\r" : std::string(1, digits[static_cast<size_t>(pick)]));
      } else {
        delays++;
        delayed = true;
        w = key("\r");
      }
    }
    if (w != train_wait::command) {
      log += "lost the train prompt\n" + e2e_dump(s);
      return false;
    }
    // The date and speed text is the sign of a move: if it is the same as before the key, the step
    // is taken as refused. The cell is blocked and the emptied route makes the next pass plan from
    // where the train stands.
    if (date_text() == before) {
      refusals++;
      blocked.insert(target);
      route.clear();
      log += "refused " + std::string(1, st->key) + " into (" + std::to_string(target.first) +
             "," + std::to_string(target.second) + ")\n";
      continue;
    }
    // After a delay the train is taken to be still in its old cell: route_at stays, and the next
    // pass sends the same key again.
    if (!delayed) {
      x = target.first;
      y = target.second;
      route_at++;
    }
    // a step out of the view redraws the map in another zone: the train's number is
    // then not where the old view would put it
    const uint8_t shown = on_window(x, y) ? cp437_of(e2e_cell(s, y - top + 1, x - left + 1).ch) : 0;
    // A number from 1 to 4 in the train's expected cell confirms that top and left still hold.
    if (shown < '1' || shown > '4') find_view();
  }
  log += "out of steps\n";
  return false;
}
