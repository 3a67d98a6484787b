// VELUTIL, the sysop's maintenance utility on the local console: for one game at a time
// it renames a player or a company, changes the days per turn, and rebuilds the Game,
// RailRoad and Train indexes. Options for scripts: --check and --repair (or --rebuild), below.
//
// Screen (80 x 25, PC colours; see MAIN_MENU): a frame over rows 1..10 with the title in
// row 1 and " GAME NO. nn " in row 10, the five menu lines at column 30 of rows 4..8, the
// player list from row 12, prompts at (20, 21), entry fields in row 22.
//
// Files: the Game set is open from start-up until the sysop quits; RailRoad and Train only
// inside a repair. Every game-record lookup and rewrite is a critical region of its own,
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
  // The files a check, a repair or an index scan has open (the store's error procedure
  // closes them; all are closed whenever VU is reset).
  DATAFILE CHECKDATA;
  INDEXFILE CHECKINDEX;
  DATAFILE SCANDATA;
  INDEXFILE SCANINDEX;
  DATAFILE REPAIRDATA;
  INDEXFILE REPAIRINDEX;
};
extern velutil_state VU;

// What the command line asks for.
struct velutil_options {
  std::string GAMEFILEPATH;  // root path, upper-cased, ending in a separator
  bool check = false;        // --check
  bool rebuild = false;      // --rebuild or --repair
};
// "/Z<path>" (any case; the first argument that is "/" followed by Z ends the scan) gives
// the root path, default "./" (a bare "/Z" too); arguments are upper-cased, and a path
// that does not end in a separator gets a backslash. "--check", "--repair" and "--rebuild"
// (the same as --repair) (any case, anywhere) choose the script modes; other arguments are
// ignored.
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

// ---- index rebuild and repair
// Menu choice 3: the repair below, without a word on the screen; the Game set, which the
// utility keeps open, is closed around it and reopened with its new index.
void REBUILD_VITAL();

// ---- script modes (the database set up with gamedb_init and the lock layer)
// --check: every data file and index of the installation (all seven sets, opened for
// reading only, nothing created, a fault in one set does not stop the others), and the
// map files: the base map and the map of every game of the master record. Prints each
// breach as "<file>: <text>" (duplicate keys, records without entries, entries without
// records, partial records, free chains into records an index names, zero-length files,
// damaged headers and pages, cells no map holds), or one line saying all is well. Returns 1 when it found
// a breach, 0 otherwise. A missing file is named and is no breach, unless its data file
// has records that its missing index should list, or its index holds keys of the missing
// data file's records.
int velutil_check();
// The same without the closing line; returns the number of breaches.
int velutil_check_breaches();
// True when the database directory exists; otherwise says so on standard error.
bool velutil_data_dir_exists();
// --repair (and --rebuild): under the database lock for the whole run, every set made
// sound from its data file and every index made anew (util/repair.cc says how records are
// told live or free and which copy of a key is kept; dropped copies go to
// VEL/DATA/REPAIR.LOG as hex), stale temporary files of killed runs removed; then the
// check. Prints a line per thing mended and per index rebuilt. Returns 0 when the check
// then passes, 1 otherwise.
int velutil_repair();
// The repair alone (quiet: print nothing); returns the number of faults it could not mend.
int velutil_repair_all(bool quiet);

// The whole program; returns the exit code.
int velutil_main(const std::vector<std::string>& args);
