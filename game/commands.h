// The commands of the loop's prompt, one row each: the key, whether the prompt accepts it,
// whether a won game allows it, whether the map is redrawn as an overlay after it, the
// routine, and what the prompt shows of it. This table (game/commands.cc) is the only
// place that names a command key of the loop; a new screen is one file with its routine
// and one row here. The train screen has a table of its own in the same form (below).
//
// Two keys are never typed: a screen hands the loop its next command with them, and the
// loop runs it without a prompt.
#pragma once

#include <span>
#include <string>

#include "game/control.h"

struct command_row {
  char key;
  bool prompt;       // the prompt accepts the key (false: only handed over by a screen)
  bool in_won_game;  // allowed once the game has a winner (else refused without a word)
  bool overlay;      // after it the map is redrawn as an overlay, not whole
  void (*run)(control_state& cs);
  const char* shown = nullptr;  // its entry in the prompt's list (nullptr: not listed)
};

// Handed over by the train screen when the caller asks for "F" or "O" there: the
// overlay find, then back to the train screen.
inline constexpr char KEY_FIND_FROM_TRAIN = '~';
inline constexpr char KEY_TRAIN_AGAIN = '`';
// What a screen leaves in cs.command when it hands nothing over: a command that moves
// nothing and redraws nothing after it (the train screen's own key).
inline constexpr char KEY_TRAIN = 'T';

// The row of key in a command table; Escape is read as "Q", as on every screen of the
// door. nullptr for a key without a row.
template <typename Row>
const Row* key_row(std::span<const Row> table, char key) {
  constexpr char ESCAPE = 27, ESCAPE_MEANS = 'Q';
  if (key == ESCAPE) key = ESCAPE_MEANS;
  for (const Row& r : table) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

// The row of a key of the loop's prompt (Escape is read as "Q"), nullptr for a key that is
// no command.
const command_row* command_of(char key);
// The whole table, in the order of the prompt's list.
std::span<const command_row> loop_commands();
// The loop's prompt: "Enter " and the shown entries of the rows, with commas, then " >".
const std::string& loop_prompt();

// ---- the routines the rows name, one file each
// game/train_screen.cc: "T" asks for the train, the handed-over key resumes the last one.
void train_screen(control_state& cs);
void train_screen_again(control_state& cs);
// game/find_screen.cc: "F" highlights a railroad and moves to its zone, "O" overlays it
// on the view, the train screen's find overlays and goes back to the train.
void find_screen(control_state& cs);
void overlay_screen(control_state& cs);
void find_from_train(control_state& cs);
// game/bank_screens.cc: "B" the sales screen, "S" the scrap screen.
void buy_screen(control_state& cs);
void scrap_screen(control_state& cs);
// game/market.cc: "C" offers a railroad and accepts a bid, "X" bids on other companies'
// offers, "R" resells a railroad to the bank.
void offer_screen(control_state& cs);
void shop_screen(control_state& cs);
void resale_screen(control_state& cs);
// game/mail.cc: "M" reads and writes mail (the screen is cleared: the map is drawn again).
void mail_screen(control_state& cs);
// game/rate_screen.cc: "J" sets the caller's switch rate.
void rate_screen(control_state& cs);
// game/commands.cc: the commands without a screen of their own.
void move_view(control_state& cs);        // a zone key or "W": the loop moves and redraws
void clear_highlight(control_state& cs);  // "I"
void list_by_number(control_state& cs);   // "L"
void list_by_abbreviation(control_state& cs);  // "A"
void help_screen(control_state& cs);      // "H", "?"
void help_commands(control_state& cs);    // "D"
void news_screen(control_state& cs);      // "N"
void end_visit(control_state& cs);        // "E", "Q"

// ---- the train screen's commands (game/moverr.cc), one row each
//
// MOVERR reads one key a step and runs its row's routine; the train screen's loop
// (game/train_screen.cc) then stays, leaves the screen, or hands the loop the find that
// comes back to the train. A key without a row does nothing at that step.
enum class train_after : char {
  stay,   // the next step reads the next key
  leave,  // back to the loop's prompt
  find,   // the overlay find, then back to this train (KEY_FIND_FROM_TRAIN)
};
struct train_step;  // one step: the train, the cell it stands in, its city (game/moverr.cc)
struct train_command_row {
  char key;
  train_after after;
  void (*run)(train_step& step);  // nullptr: nothing happens at the step itself
};
// The row of a key of the train screen (Escape is read as "Q"), nullptr for any other key.
const train_command_row* train_command_of(char key);
std::span<const train_command_row> train_commands();
