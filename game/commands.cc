// The command table and the commands without a screen of their own.
#include "game/commands.h"

#include "game/helpers.h"
#include "game/state.h"

namespace {

// key, prompt, in a won game, overlay after, routine, shown in the prompt (the zone keys
// are listed once, on the first of them)
constexpr command_row COMMANDS[] = {
    {'0', true, true, false, move_view, "map zone (0-6)"},
    {'1', true, true, false, move_view},
    {'2', true, true, false, move_view},
    {'3', true, true, false, move_view},
    {'4', true, true, false, move_view},
    {'5', true, true, false, move_view},
    {'6', true, true, false, move_view},
    {'W', true, true, false, move_view},
    {KEY_TRAIN, true, false, false, train_screen, "T(rain)"},
    {KEY_TRAIN_AGAIN, false, false, true, train_screen_again},
    {'F', true, true, false, find_screen, "F(ind)"},
    {'O', true, true, true, overlay_screen},
    {KEY_FIND_FROM_TRAIN, false, true, false, find_from_train},
    {'I', true, true, false, clear_highlight},
    {'L', true, true, false, list_by_number, "L(ist)"},
    {'A', true, true, false, list_by_abbreviation},
    {'H', true, true, false, help_screen, "H(elp)"},
    {'?', true, true, false, help_screen},
    {'D', true, true, false, help_commands},
    {'N', true, true, false, news_screen},
    {'B', true, false, false, buy_screen},
    {'S', true, false, false, scrap_screen},
    {'M', true, true, false, mail_screen},
    {'C', true, false, false, offer_screen},
    {'X', true, false, false, shop_screen},
    {'R', true, false, false, resale_screen},
    {'J', true, false, false, rate_screen},
    {'E', true, true, false, end_visit, "E(nd)"},
    {'Q', true, true, false, end_visit},
};

}  // namespace

// The span refers to the constant table itself, so a row found through it or through command_of
// stays valid for the whole run.
std::span<const command_row> loop_commands() { return COMMANDS; }

// Escape comes back as the 'Q' row, so a caller that goes on with row->key instead of the typed
// key never meets Escape.
const command_row* command_of(char key) { return key_row(loop_commands(), key); }

const std::string& loop_prompt() {
  // Built on the first call and kept, since the table is constant. The rows give "Enter map zone
  // (0-6),T(rain),F(ind),L(ist),H(elp),E(nd) >".
  static const std::string text = [] {
    std::string t = "Enter ";
    bool first = true;
    for (const command_row& c : COMMANDS) {
      if (c.shown == nullptr) continue;
      if (!first) t += ',';
      t += c.shown;
      first = false;
    }
    return t + " >";
  }();
  return text;
}

// Nothing to do here: after the routine GAMECONTROL hands cs.command and the view to SETMAPLIMITS,
// then redraws because cs.redraw is still true.
void move_view(control_state&) {}

// The railroad found stays in the status area.
void clear_highlight(control_state& cs) { cs.view.highlight = false; }

// LISTRRNAME clears the whole screen, so cs.redraw has to stay true for the loop to draw the map
// again.
void list_by_number(control_state&) { LISTRRNAME(true); }
void list_by_abbreviation(control_state&) { LISTRRNAME(false); }
void help_screen(control_state&) { HELP('1', GS.GAMEFILEPATH); }
void help_commands(control_state&) { HELP('3', GS.GAMEFILEPATH); }
void news_screen(control_state& cs) { NEWS(cs.game, GS.GAMEFILEPATH); }
// A top below 1 is the loop's end mark: GAMECONTROL skips the redraw for it and its while
// condition fails.
void end_visit(control_state& cs) { cs.view.top = 0; }
