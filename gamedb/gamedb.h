// The game database shared by VELGAME, VELTURN and VELUTIL: the file set's names, opening
// and closing a set, the abort hook, and the record routines over games, players, the
// reference table, the track map, railroads and trains.
//
// Record layouts and keys: gamedb/records.h. Map files: gamedb/map.h. Cell codes and the
// game's rules: gamedb/rules.h.
// Critical regions: platform/lock.h. The store: store/store.h.
//
// ---- The file set: names, record sizes, key lengths and duplicates in gamedb/filesets.h.
//
// ---- Opening and closing a set: one layer for every program
//
// The sets are numbered once, by fileset_id (gamedb/filesets.h): GAME, TRACK, RAILROAD,
// TABLE, TRAIN, MARKET, MAIL. open_database(id, abort) opens a set's files in the table's
// order (OPENDATAFILE, then each OPENINDEXFILE: a missing file is created empty, silently)
// and then makes closing that set the store's error procedure (KS.TAERRORPROC), so that a
// fatal store error closes the set opened last. close_database(id) closes the indexes in
// order, then the data file; closing a set that is not open does nothing. Every open and
// close runs inside one critical region (so two processes never both create a file).
//
// A set is opened either into its handles in GDB (the long-lived sets: Game, Track,
// RailRoad, Table; VELTURN's and VELUTIL's Train and Market) or into handles of the caller's
// (a command of VELGAME that uses Train, Mail or Market): the error procedure closes the
// handles the set was opened into until close_database closes them. set_handle is such a
// pair of handles that opens the set when made and closes it when it goes.
//
// Each program's ABORT and its open_database on its ABORT live in its own folder:
// game/database.h (velgame::), turn/database.h (velturn::), util/database.h (velutil::).
// The record routines are gamedb's alone: each takes the handles of its set, and the sets
// a program keeps in GDB have forms without them (find_game, find_railroad, find_table ...).
//
// ---- Typical start-up of a program
//
//   gamedb_init(vel_program::VELGAME, root);   // GDB fresh, the sixteen names built
//   GDB.ABORT = velgame::ABORT;                 // the program's abort (its open procedures
//                                               // set it as well)
//   lock_layer_on(GDB.GAMEFILEPATH.c_str());   // cross-process regions and coherence
//   DV_AWARE_ON();
//   velgame::open_database(fileset_id::GAME); velgame::open_database(fileset_id::TRACK); ...
//
// ---- Failures
//
// A file that can be neither opened nor created stops the program through the program's
// ABORT with "Could not create data file: " / "Could not create index file " and the
// whole host file name. A file of the wrong record size (or an index of the wrong key
// length) halts through the store's fatal path (1003 / 1004, report KEYSTORE.ERR naming
// it). Map-file failures end with the run-time error line. Every path ends with exit 0.
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/map.h"
#include "gamedb/records.h"
#include "store/store.h"

enum class vel_program { VELGAME, VELTURN, VELUTIL };

inline constexpr int MAXPLAYERS = 6;     // players per game
inline constexpr int MAXRAILROADS = 32;  // railroads per game
inline constexpr int MAXGAMES = 99;      // games per database (two-digit map file names)
// What the caller and the sysop are told when the newest game is full and it is game 99.
inline constexpr const char* DATABASE_FULL_TEXT =
    "The database is full: no new game can be opened.";
inline constexpr int FIRSTHOMECITY = 101;
// A railroad record's OWNER: 0 is the bank (the railroad is for sale), 1..6 a player.
inline constexpr int OWNER_BANK = 0;
// ADDUPRAILROAD's owner codes besides a player's number 1..6: the owner stays as it is, or
// the railroad goes back to the bank.
inline constexpr int OWNER_KEPT = 0;
inline constexpr int OWNER_TO_BANK = 9;
inline constexpr int LASTHOMECITY = 171;

// The database state of one program: root path, file names and handles. GDB is the
// process's one instance; gamedb_init() makes it fresh. Handles must stay where they are
// while open (the store keeps pointers to them), so GDB is never copied.
struct fileset;
enum class fileset_id;
inline constexpr int NFILESETS = 7;

struct gamedb_state {
  vel_program PROGRAM = vel_program::VELGAME;
  std::string GAMEFILEPATH;  // root path, ends in a separator

  // The sixteen file names: GAMEFILEPATH + the DOS-style relative name from the file-set
  // table (gamedb/filesets.h), held whole.
  std::string GAMEFILENM, GAMEINDEXNM;
  std::string RAILROADFILENM, RAILROADINDEXNM;
  std::string TRAINFILENM, TRAININDEXNM;
  std::string TRACKFILENM, TRACKXYINDEXNM, TRACKRR1INDEXNM, TRACKRR2INDEXNM;
  std::string TABLEFILENM, TABLEKEYINDEXNM;
  std::string MARKETFILENM, MARKETINDEXNM;
  std::string MAILFILENM, MAILINDEXNM;

  // Handles of the sets a program keeps in globals.
  DATAFILE GAMEFILE;
  INDEXFILE GAMEINDEX;
  DATAFILE TRACKFILE;
  INDEXFILE TRACKXYINDEX, TRACKRR1INDEX, TRACKRR2INDEX;
  DATAFILE RAILROADFILE;
  INDEXFILE RAILROADINDEX;
  DATAFILE TABLEFILE;
  INDEXFILE TABLEINDEX;
  DATAFILE TRAINFILE;  // VELTURN, VELUTIL (VELGAME uses a command's own handles)
  INDEXFILE TRAININDEX;
  DATAFILE MARKETFILE;  // VELTURN
  INDEXFILE MARKETINDEX;
  DATAFILE MAILFILE;  // not used by the three programs (VELGAME's mail has its own)
  INDEXFILE MAILINDEX;

  // The program's ABORT (gamedb_abort); null: the message to standard error, exit 0.
  void (*ABORT)(const std::string& msg) = nullptr;

  // Per set (fileset_id): the handles it was opened into, that its error procedure closes
  // (null once the set is closed).
  DATAFILE* OPENFILE[NFILESETS] = {};
  INDEXFILE* OPENINDEX[NFILESETS] = {};
};
extern gamedb_state GDB;

// Makes GDB fresh for program prog with the root path (a separator is added when missing)
// and builds the sixteen names. Call with no file of GDB open (tests: after store_reset()).
void gamedb_init(vel_program prog, const std::string& gamefilepath);

// The sysop's warning when this process's user is not the owner of VEL/DATA below the
// root path ("" when it is, or there is no such directory): what such a run makes may be
// closed to the BBS's own user. Every program says it where its sysop reads.
std::string data_owner_warning(const std::string& gamefilepath);

// Why the file host could not be made (err: the system's error, 0 when none is known), in
// plain words, and what to do: what the open procedures stop with after "Could not create".
std::string create_failure(const std::string& host, int err);

// True while the handle is open in the store.
bool is_open(const DATAFILE& f);
bool is_open(const INDEXFILE& ix);

// ---- opening one file (the same in every program)

// OPENFILE; when that fails, MAKEFILE and created = true; when that fails too, the
// program's ABORT with "Could not create data file: " + the file name.
void OPENDATAFILE(DATAFILE& f, const std::string& name, int recsize, bool& created);
// OPENINDEX; when that fails, MAKEINDEX; when that fails too, ABORT with
// "Could not create index file " + the file name.
void OPENINDEXFILE(INDEXFILE& ix, const std::string& name, int keylen, int dupflag);

// ---- stopping

// The program's ABORT, through the hook GDB.ABORT that each program's open procedures
// (and its start-up) set; without one, the message goes to standard error and the program
// ends with exit code 0. Ends any critical region first.
[[noreturn]] void gamedb_abort(const std::string& msg);
// Ends any critical region, writes the message to standard error and exits with code.
[[noreturn]] void abort_to_stderr(const std::string& msg, int code);

// ---- opening and closing a set (each program's open procedures are made of these)

// Opens the set's files in the table's order inside one critical region (OPENDATAFILE,
// then each OPENINDEXFILE), into the given handles (null: the set's handles in GDB; index
// stands for the first index).
void open_set(const fileset& s, DATAFILE* data = nullptr, INDEXFILE* index = nullptr);
// A program's open procedure: abort becomes the database layer's abort, the set is opened
// (open_set) and cleanup becomes the store's error procedure (KS.TAERRORPROC).
void open_procedure(const fileset& s, void (*abort)(const std::string& msg), void (*cleanup)(),
                    DATAFILE* data = nullptr, INDEXFILE* index = nullptr);
// Closes the indexes in order, then the data file, inside one critical region; a file that
// is not open is left alone.
void close_set(const fileset& s, DATAFILE* data = nullptr, INDEXFILE* index = nullptr);

// ---- the one layer over the sets (see the head of this file)

using abort_proc = void (*)(const std::string& msg);
// Set id into GDB's handles: abort becomes the layer's abort, the set is opened (open_set)
// and closing it becomes the store's error procedure.
void open_database(fileset_id id, abort_proc abort);
// The same into the caller's handles (the first index into index), which must stay where
// they are until close_database(id, data, index).
void open_database(fileset_id id, abort_proc abort, DATAFILE& data, INDEXFILE& index);
// Closes set id in GDB's handles, or in the caller's; a set not open there: nothing.
void close_database(fileset_id id);
void close_database(fileset_id id, DATAFILE& data, INDEXFILE& index);

// A set open in handles of its own for as long as this lives (a command's set).
class set_handle {
 public:
  set_handle(fileset_id id, abort_proc abort) : id_(id) { open_database(id, abort, file, index); }
  ~set_handle() { close_database(id_, file, index); }
  set_handle(const set_handle&) = delete;
  set_handle& operator=(const set_handle&) = delete;
  DATAFILE file;
  INDEXFILE index;

 private:
  fileset_id id_;
};




// ---- game and player records (VELGAME's forms: handles passed in)
//
// Each routine that does more than one store call runs inside one critical region, so
// its lookup and read (or rewrite) see one state of the files.

// Blank record of any kind: CODE = two characters of code 0, GAMENO = NOPLAYER = 0,
// PLAYER and COMPANY 30 blanks, PLAYERBBSNO 4 blanks, all numbers 0, flags false; RECNO
// is left as it was.
void INITGAME(GAMEREC& r);
// The member system of a hub's caller is kept in the player record's PLAYERBBSNO: the
// system's tag (1..4 letters and digits, upper case) padded with blanks. A player of a
// single BBS keeps the 4 blanks a new record gets, so the name alone names them as before.
// A caller is the player of a record when both the name and this field match.
constexpr int SYSTEMTAGLEN = 4;
// The field's tag, blanks at the end dropped ("" for a single BBS's player).
std::string system_tag_text(const KEY4& field);
// The field of a tag ("" gives the 4 blanks).
KEY4 system_tag_field(const std::string& tag);
// True when the record is the player of this name and system (tag "" on a single BBS).
bool is_caller(const GAMEREC& r, const std::string& name, const std::string& tag);
// How the screens and the standings name a player: "[TAG] NAME" for a hub's caller, the
// name alone on a single BBS.
std::string player_label(const std::string& name, const std::string& tag);
// How the screens and the newspaper name another player's company: "COMPANY [TAG]" for a
// hub's player, the company alone on a single BBS.
std::string company_label(const std::string& company, const std::string& tag);
std::string company_label(const GAMEREC& player);
// A new game's control record (all but CODE): days per turn 7, turns run 0,
// DATA1 = (7, 1, 999, 2000), no winner, MAIL[1..6] six distinct railroads 1..32 drawn
// with rng_random(32) (a draw that repeats an earlier one is drawn again).
void INITGAMECONTROL(GAMEREC& r);
// INITGAME, then FINDKEY and GETREC; true only when both succeed (else the record stays
// blank).
[[nodiscard]] bool FINDGAME(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, GAMEREC& r);
// FINDKEY; when found rewrites that record with r (PUTREC) and true; false writes nothing.
[[nodiscard]] bool UPDATEGAME(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, const GAMEREC& r);
// FINDGAME and UPDATEGAME on GDB's Game set (every program's one form of them).
[[nodiscard]] bool find_game(const TAKEYSTR& key, GAMEREC& r);
[[nodiscard]] bool update_game(const TAKEYSTR& key, const GAMEREC& r);
// The master record (CODE two blanks): newest game gameno, the next player to join it
// nextplayer (MAXPLAYERS + 1 when it is full), all else as INITGAME leaves it.
GAMEREC master_record(int gameno, int nextplayer);
// The master record's GAMENO and NOPLAYER; both 0 when it is missing.
void GETMASTREC(DATAFILE& f, INDEXFILE& ix, int& gameno, int& nextplayer);
// From the control record of game g: WINNER, DATA1[1], DATA1[2], DATA1[4], DATA1[3],
// BOUGHTYES; all left unchanged when it is missing.
void GETGAME0(DATAFILE& f, INDEXFILE& ix, int g, int& winner, int& lastday, int& firstday,
              int& moneygoal, int& daylimit, bool& bought);
// Counts one more player into the newest game. When NOPLAYER passes 6: NOPLAYER = 1,
// GAMENO + 1 = the new game g, the base map copied to g's map file, the master record
// rewritten, and g's control record (INITGAMECONTROL, CODE #(g) " ") added with its key.
// When the newest game is game MAXGAMES (or above) no game is opened: NOPLAYER stays at 7
// (the game is full, nobody joins), the counter never wraps, and DATABASE_FULL_TEXT goes
// to standard error for the sysop.
// A missing master record: nothing. A missing base map: run-time error before the master
// record is rewritten. Makes no region of its own beyond its store calls' and does not
// flush: the caller brackets it with the player's addition.
void UPMASTREC(DATAFILE& f, INDEXFILE& ix, const std::string& gamefilepath);

// ---- read-modify-write of records other nodes change meanwhile
//
// Other nodes pay to and take from the same company meanwhile (fees, sales, turns), so no
// screen writes back a copy it read earlier: the record is read again inside the region
// that writes it, and only what the screen changed is applied to it.

// Flushes the data file, then the index, each in its own critical region.
void flush_set(DATAFILE& f, INDEXFILE& ix);
// Applies what a screen changed in the player record (after against before) to fresh, a
// record read again just now: the bank (DATA1[1]) as a difference held within INTEGER,
// every other field only where the screen changed it.
void merge_player_change(const GAMEREC& before, const GAMEREC& after, GAMEREC& fresh);
// On GDB's Game set, in one region: reads player p of game g again, merges the screen's
// change, writes it and flushes the game file. A missing record is not created.
void write_player_change(int g, int p, const GAMEREC& before, const GAMEREC& after);
// On GDB's Game set, in one region: reads player p of game g again, adds diff to its bank
// (held within INTEGER), writes it and flushes the game file. A missing record: nothing.
void apply_bank_difference(int g, int p, int diff);
// The bank's offer list (the control record's MAIL[1..6]; filled entries first): empties
// entry n (1..6), later entries moving up in order; other n change nothing.
void compact_offer_list(DAT6BBB& offers, int n);
// The number of filled entries of the offer list.
int offer_count(const DAT6BBB& offers);
// Takes railroad r off the offer list of game g: the control record is read again inside
// the region, so what other nodes took off meanwhile stays off. No record, or r not on
// the list: nothing.
void take_off_offer_list(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int r);

// ---- reference table and track map

// FINDKEY and GETREC; true when both succeed (the record is unchanged otherwise).
[[nodiscard]] bool FINDXTABLE(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, TABLEREC& r);
// FINDXTABLE on GDB's Table set.
[[nodiscard]] bool find_table(const TAKEYSTR& key, TABLEREC& r);
// Railroad r's name from its table record in GDB's Table set: false (name untouched) when
// the table does not name it; railroad_name gives "NONE" then.
[[nodiscard]] bool find_railroad_name(int r, std::string& name);
STRING36 railroad_name(int r);
// Railroad name lookup by the second character of code ("N" + that character): name
// "NONE", abbreviation "????", the values untouched and false when missing; otherwise
// DATANAME, DATA4 and VALUES[1], VALUES[2], VALUES[4] as first, second and fourth value.
[[nodiscard]] bool FINDRRNAME(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& code, int& fourth,
                              int& second, int& first, KEY4& abbreviation, STRING36& name);
// city = 101 + rng_random(71); column and row from its table entry "C" #(city), or 0 and
// 0 when it has none (the city is returned all the same).
void RANDOMCITY(DATAFILE& f, INDEXFILE& ix, int& column, int& row, int& city);
// RROFFER = ASK = ACTUAL = 0, BID all 0; RECNO and CODENO untouched.
void INITMARKET(MARKETREC& m);
// Clears the map to blanks and draws, for every track record whose OWNER1 is code, its
// RAIL1 at the cell (column #, row #) of its TRACKGXY. Cells outside the map are skipped.
void LISTRR_1(INDEXFILE& rr1, DATAFILE& track, const TAKEYSTR& code, TRKARRAY& map);
// The same over TrackRR2.IX with OWNER2 and RAIL2, without clearing the map.
void LISTRR_2(INDEXFILE& rr2, DATAFILE& track, const TAKEYSTR& code, TRKARRAY& map);
// Adds t with its keys: TRACKGXY in Trackxy.IX, OWNER1 and OWNER2 in the two owner
// indexes, inside one critical region of the caller's. A cell that already has a record
// leaves the files unchanged: false then.
bool ADDTRACK(DATAFILE& track, INDEXFILE& xy, INDEXFILE& rr1, INDEXFILE& rr2,
              const TRACKREC& t);

// ---- railroad records (handles passed in; the forms on GDB's handles follow)

// OWNER, FORMERO, EXTRA, TREASURY, DIVIDEND = 0 (RECNO and RRCODE untouched).
void INITRAILROAD(RAILROADREC& r);
// FINDKEY and GETREC; true only when both succeed.
[[nodiscard]] bool FINDRAILROAD(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, RAILROADREC& r);
// FINDKEY and PUTREC of r at that record; true when the key was found (and r written).
[[nodiscard]] bool UPDATERAILROAD(DATAFILE& f, INDEXFILE& ix, const RAILROADREC& r,
                                  const TAKEYSTR& key);
// ADDREC and ADDKEY of r.RRCODE. A key already present leaves the file unchanged.
void ADDRAILROAD(DATAFILE& f, INDEXFILE& ix, const RAILROADREC& r);
// Changes railroad r of game g in one critical region, re-reading it there: adds amount
// to TREASURY (a missing record is created with TREASURY = amount); owner code 1..6 takes
// the railroad for that player when the bank owns it, otherwise false (the amount is added
// all the same); OWNER_TO_BANK gives it back to the bank; OWNER_KEPT (any other code)
// leaves the owner; true unless a claim failed. Then
// flushes the data file and the index, each in its own region. The treasury stays within
// -32768..32767 (a sum beyond is held at the limit).
[[nodiscard]] bool ADDUPRAILROAD(DATAFILE& f, INDEXFILE& ix, int g, int r, int ownercode,
                                 int amount);
// The number of railroads 1..32 of game g whose record exists with OWNER not 0.
int COUNTSOLD(DATAFILE& f, INDEXFILE& ix, int g);
// The railroad routines above on GDB's RailRoad set.
[[nodiscard]] bool find_railroad(const TAKEYSTR& key, RAILROADREC& r);
[[nodiscard]] bool update_railroad(const TAKEYSTR& key, const RAILROADREC& r);
void add_railroad(const RAILROADREC& r);
[[nodiscard]] bool addup_railroad(int g, int r, int ownercode, int amount);
int count_sold(int g);
// The railroad value: round(base * q) + treasury, base = 20 * values2 + values1,
// q = (sold + 80) / 80 formed first in long double, halves to even. Pass treasury 0 when
// the railroad has no record.
int railroad_value(int values1, int values2, int sold, int treasury);

// ---- train records (handles passed in)

// Train t of player p of game g: builds the key, FINDKEY and GETREC; true only when both
// succeed, recno then the record's number.
[[nodiscard]] bool GETTRAIN(DATAFILE& f, INDEXFILE& ix, int g, int p, int t, TRAINREC& r,
                            int32_t& recno);
// PUTREC at recno inside one critical region; the store's outcome flag.
[[nodiscard]] bool UPDATETRAIN(const TRAINREC& r, DATAFILE& f, INDEXFILE& ix, int32_t recno);
// DELETEREC of recno and DELETEKEY of r.CODENO inside one critical region; the store's
// outcome flag (false: the key was not there).
[[nodiscard]] bool DELETETRAIN(const TRAINREC& r, DATAFILE& f, INDEXFILE& ix, int32_t recno);
// A fresh train (TRAINIII 0, 0, 0, day; TRAINBBB type, rrvalue, 0, 0, 0, 0; both glyphs
// 4; everything else 0) added with its key inside one critical region. Not reported; a
// key already present leaves the file unchanged (no orphan record).
void ADDTRAIN(DATAFILE& f, INDEXFILE& ix, int type, int column, int row, int rrvalue, int g,
              int p, int t, int day);
// The record ADDTRAIN writes (its RECNO 0).
TRAINREC new_train(int type, int column, int row, int rrvalue, int g, int p, int t, int day);
