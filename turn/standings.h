// The standings of one game for the BBS's bulletins and login screens, written by every
// turn of the game next to the data directory:
//
//   VEL\SCORES<nn>.ANS   CP437 with ANSI colours (a framed title, one coloured row a player)
//   VEL\SCORES<nn>.ASC   the same table as plain text
//   VEL\SCORES<nn>.html  the same table and the game's map as SVG, for a web page: one
//                        self-contained file (no scripts, no outside fonts or images),
//                        UTF-8, laid out for a phone's width as well as a desktop's
//
// Both are lines ended by CR LF, at most 79 characters wide. A row holds the rank, the
// company, the player, the bank (the newspaper's money text), the railroads owned and the
// trains; the ranking is by bank, largest first, a tie going to the lower player number.
// A decided game names its winner below the table. A won game gets no further turn, so its
// last standings stay as they were when it was won. The turn replaces both files inside the
// game's critical region (platform/fileio.h), so a bulletin shows the old standings or the
// new ones, and a turn that does not take effect leaves the old ones.
#pragma once

#include <string>
#include <vector>

#include "gamedb/map.h"

struct standing {
  int player = 0;  // 1..6
  std::string company;
  std::string name;  // the player's name
  int bank = 0;      // money units ($100,000)
  int railroads = 0;
  int trains = 0;
  std::string system;  // the member system's tag of a hub's caller; "" on a single BBS
};

struct standings_table {
  int game = 0;
  int turn = 0;   // turns run, this one included
  int day = 0;    // the last day of the turn that just ended (the newspaper's "Days To:")
  int goal = 0;   // the money goal, money units
  int winner = 0; // player number, 0 while the game runs
  std::vector<standing> rows;  // any order; the writers rank them
};

// The rows ranked: bank descending, then player number ascending.
std::vector<standing> standings_ranked(const std::vector<standing>& rows);

std::string standings_text(const standings_table& t);  // the .ASC file's bytes
std::string standings_ansi(const standings_table& t);  // the .ANS file's bytes

// What the web page draws of the game's map: the grid (terrain and weather), each piece of
// track with its railroad, who owns each railroad, the cities and where the trains stand.
struct standings_map {
  STRARRAY cells{};
  struct track_piece {
    int column = 0, row = 0;
    uint8_t glyph = 0;  // the piece's glyph (its openings give the lines drawn)
    int railroad = 0;   // 1..32
  };
  struct city {
    int column = 0, row = 0;
    std::string name;
  };
  struct train {
    int column = 0, row = 0;
    int player = 0;
  };
  std::vector<track_piece> track;
  int owner[33] = {};  // [r]: owner of railroad r, 0 the bank
  std::vector<city> cities;
  std::vector<train> trains;
  std::string date;  // the run's date and time, "2027-01-02 17:40"
};

std::string standings_html(const standings_table& t, const standings_map& m);  // the .html

// The file names for game g under the root path ("VEL\SCORES" + nn + ".ANS" / ".ASC").
std::string standings_ans_name(const std::string& gamefilepath, int g);
std::string standings_asc_name(const std::string& gamefilepath, int g);
std::string standings_html_name(const std::string& gamefilepath, int g);
