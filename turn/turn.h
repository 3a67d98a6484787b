// VELTURN, the turn processor: one run gives each selected game one turn.
//
// The turn of one game, in order: pay every railroad's dividend out of its treasury
// (LOADTABLES), advance the calendar by the days per turn, draw the bank's list of
// railroads for sale (NEWFORSALE), settle each player (debt relief, dividends, winner
// test), bring every train up to the new turn, write the newspaper with the weather
// forecast (WEATHER also rewrites the game's map), write the control record once, and
// write the game's standings for the BBS's bulletins (turn/standings.h).
// Each game's turn runs inside one critical region (the database lock), so callers may
// play meanwhile. The newspaper and the standings (the bulletins the BBS shows) are
// gathered in it and replaced in a region of their own once the turn has taken effect:
// a crash never leaves them showing a turn that is then rolled back (at worst they stay
// one turn behind).
//
// The day limit: the player record's DATA1[2] that the winner test compares with the day
// limit is never set by any program, so a game whose money goal nobody reaches would never
// end. When the new last day of a turn reaches the day limit, every player qualifies:
// the largest positive bank wins (ties: the lower player number).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "gamedb/gamedb.h"
#include "platform/fileio.h"
#include "turn/database.h"
#include "turn/news.h"
#include "turn/standings.h"

namespace velturn {

// The run's state, all of it: one struct so that a test can make a fresh one.
struct turn_state {
  std::vector<std::string> PARAMS;  // upper-cased
  std::string GAMEFILEPATH;
  bool ALLOK = false;
  bool NEWOK = false;      // "/N": the newest game too
  bool DEFAULTOK = false;
  std::vector<int> GAMES;  // the games to turn, in order (an entry per GAMEIND)
  int MAXGAME = 0;
  int HIGAME = 0;
  int GAMEIND = 0;
  uint8_t GAMENO = 0;
  std::string GAMESTR;
  GAMEREC GAME0;
  GAMEREC GAME;
  int TURNNO = 0;
  int BEGINNO = 0;
  int ABSTURN = 0;
  int WINGOAL = 0;
  int WINTIME = 0;
  int WINAMT = 0;
  int WINNER = 0;

  // Working tables of one game (1-based as the rules count them).
  arr1<arr1<int16_t, 3>, MAXRAILROADS> INCOME;      // [r]: owner, dividend, treasury after
  arr1<arr1<uint8_t, MAXRAILROADS>, MAXPLAYERS> STOCKS;  // [p][r] not 0: p owns r
  arr1<arr1<uint8_t, 3>, MAXPLAYERS> TRAINMAST;     // [p][type]: trains by type
  std::string NAMEX[MAXPLAYERS];                    // company names as the newspaper shows them
                                                    // (a hub's with its system), "" for a missing player

  NEWSPAPER NEWS;          // the current game's newspaper, PAGE and LINE within
  std::string NEWSNAME;    // its file name (root + "VEL\DATA\News" + nn + ".txt")
  // The newspaper's content until it replaces the file after the turn. Held here, not on
  // the stack, with the standings' below.
  atomic_file NEWSFILE;
  // The game's standings (VEL\SCORESnn.ANS, .ASC and .html): a row per player as settled,
  // and the files, replaced with the newspaper once the game's turn has taken effect.
  standings_table STANDINGS;
  standings_map MAPVIEW;   // what SCORES<nn>.html draws of the map
  // The game's files as host paths, resolved before its region: a name is resolved by
  // reading each directory on its way, work that need not hold the lock.
  struct game_files {
    std::string news, ans, asc, html, map;
  } FILES;
  // Read once in a run, before the first game's region: the base map every game's weather
  // is drawn over, and what every game's web map shares (the track file's pieces, the
  // cities), installation data that no game's turn changes.
  bool RUNDATA = false;
  STRARRAY BASEMAP{};
  standings_map MAPBASE;   // its track and cities only
  atomic_file SCORESANS, SCORESASC, SCORESHTML;
  int LOGFD = -1;          // the turn log
  std::string LOGNAME;
  std::string LOGHOST;     // its host path
  off_t LOGPOS = 0;        // where its next line goes
  std::FILE* CONSOLE = stdout;
  bool HAVENOW = false;    // NOW preset (tests); else the local time at start
  std::tm NOW{};
  int FAILED = 0;          // games refused (a lost railroad index)
  std::vector<int> DONE;   // games whose turn took effect in this run
};

// The whole program: console lines, command line, log, file sets, every selected game.
// Returns the exit code: 0, 1 when a game was refused (its railroad index lost), 2 when
// the command line names no game (parameters given, but no game number, /A or /N). Fatal
// failures (store, files, ABORT) end the process with exit code 1, the reason on standard
// error; once a game's turn has taken effect, with EXIT_TURN_DONE and the line "turn done,
// clean-up failed" naming the games whose turn took effect.
inline constexpr int EXIT_TURN_DONE = 3;
int velturn_main(turn_state& ts, const std::vector<std::string>& params);

// The turn of game entry GAMEIND (already resolved to GAMENO); skips a missing or won game.
void TURN_GAME(turn_state& ts, int game);

// Clears the tables and pays every railroad of the game: treasury t becomes t + 2 minus
// the dividend trunc((t + 2) / 2); a missing railroad is added, owned by the bank with
// treasury 0. Flushes the railroad file and index afterwards.
void LOADTABLES(turn_state& ts, int game);
// The bank's list for sale from INCOME: none unowned sets all_sold (the slots stay 0); up
// to six fill the slots in number order; more are drawn, six distinct, in drawing order.
void NEWFORSALE(turn_state& ts, DAT6BBB& list, bool& all_sold);


}  // namespace velturn
