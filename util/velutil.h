// VELUTIL, the sysop's maintenance utility on the local console: for one game at a time
// it renames a player or a company, changes the days per turn, and rebuilds the Game,
// RailRoad and Train indexes. Two options for scripts: --check and --rebuild (below).
//
// Screen (80 x 25, PC colours; see MAIN_MENU): a frame over rows 1..10 with the title in
// row 1 and " GAME NO. nn " in row 10, the five menu lines at column 30 of rows 4..8, the
// player list from row 12, prompts at (20, 21), entry fields in row 22.
//
// Files: the Game set is open from start-up until the sysop quits; RailRoad and Train only
// inside a rebuild. Every game-record lookup and rewrite is a critical region of its own,
// and a rename re-reads the record inside the region that writes it, so that what a door
// changed meanwhile (a bank balance, a mail flag) is kept.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

struct velutil_state {
  int GAMENO = 0;       // the selected game
  bool EXITOK = false;  // the sysop chose to quit
  std::string S;        // the typed game-number line
  int A = 0;            // its value
  int E = 0;            // conversion error position (0: a number)
  int C = 0;            // the menu key
};
extern velutil_state VU;

// What the command line asks for.
struct velutil_options {
  std::string GAMEFILEPATH;  // root path, upper-cased, ending in a separator
  bool check = false;        // --check
  bool rebuild = false;      // --rebuild
};
// "/Z<path>" (any case; the first argument that is "/" followed by Z ends the scan) gives
// the root path, default "./" (a bare "/Z" too); arguments are upper-cased, and a path
// that does not end in a separator gets a backslash. "--check" and "--rebuild" (any case,
// anywhere) choose the script modes; other arguments are ignored.
velutil_options velutil_parse_args(const std::vector<std::string>& args);

// Pascal's Val for an integer: optional leading blanks, an optional sign, decimal digits,
// nothing after them, within -32768..32767. err = 0 for a number, else the 1-based
// position of the first character that does not fit (the length + 1 for an empty text).
void VAL(const std::string& s, int& value, int& err);

// ---- the screen
void MAIN_MENU(const std::string& title, int g);
void LISTGAMES(int g);
void NEW_PLAYER(int g);
void NEW_COMPANY(int g);
void CHANGE_DAYS(int g);
// One-row entry of at most m characters at columns x+1..x+m of row y (no blanking; the
// caller draws the field). Enter ends; Escape ends and sets esc (never cleared here).
void FRAMEENTRY(int m, int x, int y, std::string& text, bool& esc);
void WRITETOEOL(char c);  // c until the cursor reaches column 79
void ENDOFDISP();         // a full block, a line end, a full block at column 1

// One key from the console, not echoed. When the input ends the console's end procedure
// closes the Game set and the utility ends with exit code 0.
int util_readkey();

// ---- index rebuild
// Menu choice 3: holds the lock for the whole rebuild; opens RailRoad and Train, rebuilds
// Game.IX, RailRoad.IX and Train.IX, closes RailRoad and Train. The Game set must be open
// and stays open with its new index.
void REBUILD_VITAL();
// Flush and erase index x, make it anew under name (DOS-style) and add one key per live
// record slot of d (slots on the free chain are skipped; of two records with one key the
// lower slot keeps it); then flush both. They differ only in the key length (2, 2, 3).
void REBUILDINDEXGAME(DATAFILE& d, INDEXFILE& x, const std::string& name);
void REBUILDINDEXRAILROAD(DATAFILE& d, INDEXFILE& x, const std::string& name);
void REBUILDINDEXTRAIN(DATAFILE& d, INDEXFILE& x, const std::string& name);

// ---- script modes (the database set up with gamedb_init and the lock layer)
// --check: store_check over every data file and index of the installation; prints each
// breach as "<file>: <text>", or one line saying all is well. Returns 1 when it found a
// breach (a fatal store error while checking also ends with 1), 0 otherwise. Opens the
// files without creating any; a missing file is named and is no breach, unless its data
// file has records that its missing index should list, or its index holds keys of the
// missing data file's records.
int velutil_check();
// True when the database directory exists; otherwise says so on standard output.
bool velutil_data_dir_exists();
// --rebuild: as menu choice 3, without the screen, and also when an index is too damaged
// to open: each of the three indexes is deleted and made anew rather than opened first.
// Prints one line per index rebuilt with its number of keys.
void velutil_rebuild();

// The whole program; returns the exit code.
int velutil_main(const std::vector<std::string>& args);
