// The command loop of a visit (GAMECONTROL, declared in game/play.h): the map window in
// rows 1..18, the status area in rows 19..23, and a one-key prompt from which every other
// screen is reached. The keys and what each runs: the command table, game/commands.h.
//
// Redraw rules. The map is redrawn whole only when a command may have changed it: a zone
// key, "W", a find ("F" moves the view to the railroad's zone), "I", and the screens that
// clear the whole screen (lists, help, news). An overlay ("O") draws only the highlighted
// cells; a pop-up screen restores just the rows under its window (UNWINDOW); a train move
// redraws the two cells involved. The status area (TITLELINE) is drawn after every
// command.
//
// Writes of the caller's player record go through write_player_change and
// apply_bank_difference (gamedb/gamedb.h), which read the record again and apply only
// what the screen changed. The train screen applies its bank changes after every step.
//
// A turn that runs during the visit is taken up before the next command (take_up_turn):
// at the loop's prompt and at each key of the train screen.
//
// A won game (its control record has a winner): the players may look (map, find, lists,
// help, news, mail) but not play on; the train, bank, scrap, market and rate commands do
// nothing, and row 21 of the status area names the winner.
#pragma once

#include <cstdint>
#include <string>

#include "game/bank.h"
#include "game/mapview.h"
#include "gamedb/records.h"
#include "store/store.h"

// The loop's state for the whole visit; the screens reached from it (the train screen
// above all) take it whole. It holds open file handles: never copied or moved.
struct control_state {
  control_state() = default;
  control_state(const control_state&) = delete;
  control_state& operator=(const control_state&) = delete;

  // the game played
  STRARRAY* trkmap = nullptr;
  int game = 0, player = 0;
  uint8_t trainno = 1;
  int16_t turnno = 0, beginno = 0;
  std::string* companyname = nullptr;
  DAT6BBB* ratex = nullptr;
  bool* soldout = nullptr;
  uint8_t winner = 0;            // the winning player, 0 while the game runs
  std::string winner_company;
  int turns = -1;                // the control record's turn count as last read (-1: not yet)

  // the train file, open for the whole loop
  DATAFILE trainfile;
  INDEXFILE trainindex;
  TRAINSLOTSARR slots;
  int16_t fleetindex = 0;

  // the view
  map_view view;
  TRKARRAY disp;                 // the highlighted railroad's track characters
  LAYOUTARR layout;
  bool firstfind = true;
  std::string rrabbr, rrname;    // the highlighted railroad, for the status area

  // the train screen
  int trainx = 0, trainy = 0;    // the current train's cell
  int prevx = 0, prevy = 0;      // where it stood before the last step
  int16_t bank = 0;              // the bank working value
  int16_t bankbase = 0;          // the working value as last written to the player record
  int lastbank = -100000;        // the bank last shown in row 21 (none yet)
  int lastrr = 0, lastdest = 0;  // screen memory of the train screen
  bool cityshown = false;
  bool newcity = true;
  std::string abbrx[4];          // railroads the train may switch to

  // per command
  char command = ' ';
  bool redraw = true;
  bool hastrains = true;
  int winrow = 0, winheight = 0; // the pop-up window of the last screen
  int sold = 0;                  // railroads of the game with an owner
};

// ---- the loop's services to its screens (game/control.cc)

// The caller's player record as stored now (blank when missing).
GAMEREC read_player(control_state& cs);
// The map window whole, or only the highlighted cells (overlay).
void draw_map(control_state& cs, bool overlay);
// Restores the rows under the last pop-up window (cs.winrow, cs.winheight); the loop then
// draws no map.
void restore_window(control_state& cs);
// Draws map cell (c, r) where the window shows it; a cell outside the view: nothing.
void draw_cell_at(control_state& cs, int c, int r);
// Flush the RailRoad set and the loop's Train set (flush_set).
void flush_railroads();
void flush_trains(control_state& cs);

// Takes up a turn that ran since the loop last read the game's control record (its turn
// count differs): the turn's last and first day, the sold-out flag, the winner and the
// weather digits of the game's map file (the marks of the trains stay); then draws the map
// window and the status area again and forgets what the train screen showed in rows 20
// to 22. Called before each command runs, at the loop's prompt and in the train screen.
// True when a turn was taken up.
bool take_up_turn(control_state& cs);

// Opens a critical region that lasts until the door next waits for the caller: after the
// screen of the key is sent, so that the key's changes take effect (and reach the disk)
// together, once the caller has seen them. A key read or a DELAY ends it first. The
// train screen has READCHAR do this after each key it reads (GS.HOLDAFTERKEY).
void hold_region_until_next_wait();

// One step of the train screen: reads the train, shows it, reads one key and carries out
// its row of the train screen's table (game/commands.h); returns the key in cs.command
// ("Q" when the caller has no such train).
void MOVERR(control_state& cs);

// The status area, rows 19..23: the highlighted railroad (number 0: none), the last day
// of the turn, the switch choices and the company name. Starts at column 1 of row 19.
void TITLELINE(const std::string& name, int number, int16_t turnno, const std::string& abbr,
               const std::string abbrx[4], const std::string& companyname);
// The railroad list: with numbers (true) or abbreviations (false), two to a row; PAUSE.
void LISTRRNAME(bool numbers);
