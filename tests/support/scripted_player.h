// A scripted player for the tests: it plays VELGAME through the terminal harness the way
// a caller does, from what the screen shows and nothing else. It pages through the map
// zones to learn the track, finds its train and the blinking destination city, plans a
// route over the glyphs it saw by the move rule (a step must leave one cell where its
// track opens and enter the next where that one opens), and drives it cell by cell,
// answering the switching screen and the delay window on the way. A refused step (a
// flood, a marker hiding the track) marks the cell and the route is planned again.
//
//   scripted_player p(session);
//   p.read_map();                      // at the command prompt: zones 1..6
//   p.enter_train(1);                  // "T1": the train screen
//   p.schedule(1);                     // "S" and the first offer
//   p.leave_train();  p.read_map();    // the destination blinks on the map
//   p.enter_train(1);  p.drive_to(p.dest_x, p.dest_y);
//
// Soak runs and balance simulations drive whole games with it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gamedb/map.h"
#include "tests/e2e/harness.h"

// The glyphs of the map as the screen showed them (CP437), row first; 0: never seen or
// hidden under a train marker.
struct seen_map {
  uint8_t g[MAPROWS + 1][MAPCOLS + 1] = {};
};

using cell = std::pair<int, int>;  // (column, row)

// The keys ("8", "2", "4", "6") of a shortest way from one cell to another by the move
// rule over the glyphs, avoiding the blocked cells; an unseen glyph counts as open on
// all sides. Empty when there is none (or when from is to).
std::string plan_route(const seen_map& m, cell from, cell to, const std::set<cell>& blocked);

// What the door waits for after a key of the train screen.
enum class train_wait {
  command,   // "Enter Train Command >"
  switching, // the switching screen's prompt
  delay,     // the delay window's "Press ENTER to Continue."
  offers,    // the offer list's prompt
  loop,      // the command loop's prompt
  timeout,
};

// One row of the offer window as the screen shows it.
struct shown_offer {
  int n = 0;  // the key that picks it
  std::string product, dest;
  int revenue = 0;  // money units
  int due_day = 0, due_time = 0;
};

// What ask() returns besides the index of the text it found.
constexpr int ASK_LOOP = -1;     // back at the command loop's prompt
constexpr int ASK_TIMEOUT = -2;  // neither came

struct scripted_player {
  explicit scripted_player(e2e_session& s) : s(s) {}
  e2e_session& s;
  seen_map map;
  int top = 0, left = 0;       // the view's origin as last seen
  int x = 0, y = 0;            // the train's cell
  int dest_x = 0, dest_y = 0;  // the blinking destination (0: none seen)
  std::string log;             // what it did, for failure messages
  // seen during the last drive
  int switches = 0, delays = 0, refusals = 0;
  std::vector<std::string> listed;  // the railroads of the last switching screen
  std::string verdict;              // row 21 after the delivery was paid
  std::string bank;                 // "BANK:" text of row 21 (the dollars)
  int quiet_ms = 25;      // how long the door must stay silent before a prompt counts
  int keys_sent = 0;      // every key sent through key() and ask()
  int last_day = 0;       // drive_to stops once the train's day is past it (0: never)
  // A player who knows the railroads may plan its own routes and pick its own railroad on
  // the switching screen (the listed "[n] ABBR Name" rows; the index of the one to take,
  // for the move into target). Unset: plan_route over the glyphs, the first railroad.
  std::function<std::string(cell from, cell to, const std::set<cell>& blocked)> planner;
  std::function<int(const std::vector<std::string>& listed, cell target)> choose_switch;

  // At the loop's prompt: pages through zones 1..6, learning every cell (and where the
  // destination blinks). False when the prompt did not come back.
  bool read_map();
  // At the loop's prompt: "T" and the train number, then finds the train on the window.
  bool enter_train(int train);
  // In the train screen: "0", back to the loop's prompt.
  bool leave_train();
  // In the train screen in a city: "S", then offer n (0: none). False when the offers did
  // not come or had no offer n.
  bool schedule(int n);
  // In the train screen: drives to (tx, ty); false when no way was left.
  bool drive_to(int tx, int ty, int max_steps = 400);
  // In the offer window: offer n (0: none), as schedule() does after its "S".
  bool pick_offer(int n);
  // The offers the window shows now.
  std::vector<shown_offer> offers_shown();
  // One train-screen key; waits for the next prompt of any kind.
  train_wait key(const std::string& k);
  // Any screen: sends keys and waits until the door is quiet with one of texts on the
  // cursor's row (its index) or at the command loop's prompt (ASK_LOOP).
  int ask(const std::string& keys, const std::vector<std::string>& texts);
  // The train's day and speed from row 22.
  int train_day();
  int train_speed();
  // The UTF-8 text of n cells from (row, col).
  std::string text(int row, int col, int n);
  // The train's date and speed text on row 22 ("Date:" at column 55).
  std::string date_text();
  // Where the window shows map cell (c, r) now.
  bool on_window(int c, int r) const;

 private:
  bool find_view();
  bool find_train(int train);
};

// Text without its leading and trailing blanks.
std::string trimmed(const std::string& t);
// The money units of a "$ 12,300,000" text (the first "$" in it; 0 without one).
int money_units(const std::string& t);
// The UTF-8 text of a terminal cell as a CP437 byte (0 for a text not in CP437).
uint8_t cp437_of(const std::string& utf8);
