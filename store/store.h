// The keyed record store: fixed-length record files with a free chain, and B-tree key
// indexes over them, sharing one page cache. The only persistence layer of VELGAME,
// VELTURN and VELUTIL. Byte formats are described in store/format.h.
//
// Every operation reports through KS.OK / KS.TASTATUS or takes the fatal path
// (STOREFAILURE): report file KEYSTORE.ERR, one console line, KS.TAERRORPROC once, halt
// with exit code 0. No operation allocates memory; all buffers exist from start-up.
#pragma once

#include <cstdint>
#include <vector>
#include <sys/types.h>

// ---- constants, identical in all three programs
inline constexpr int MINDATARECSIZE = 14;
inline constexpr int MAXDATARECSIZE = 110;
inline constexpr int FILEHEADERSIZE = 14;
inline constexpr int MAXKEYLEN = 4;
inline constexpr int PAGESIZE = 98;
inline constexpr int ORDER = 49;
inline constexpr int MAXHEIGHT = 3;       // the designed height; the search path is longer
inline constexpr int PATHLEVELS = 8;      // lifted limit: trees of up to 8 levels
inline constexpr int PAGESTACKSIZE = 2048;  // page cache slots (about 2.9 KB each, used on demand)
inline constexpr int PAGEOVERHEAD = 5;
inline constexpr int ITEMOVERHEAD = 9;
inline constexpr int NODUPLICATES = 0;
inline constexpr int DUPLICATES = 1;
inline constexpr int MAXPAGEBYTES = PAGEOVERHEAD + PAGESIZE * (ITEMOVERHEAD + MAXKEYLEN);  // 1279
inline constexpr int TABUFFERSIZE = 1288;  // one cache slot, one record or one link

// ---- status codes (KS.TASTATUS)
// A file of no bytes at all (created, then the process was killed before its header was
// written) halts with status 100 and the note "<file> is empty: run velutil --repair".
inline constexpr uint16_t RECTOOLARGE = 1000;
inline constexpr uint16_t RECTOOSMALL = 1001;
inline constexpr uint16_t KEYTOOLARGE = 1002;
inline constexpr uint16_t RECSIZEMISMATCH = 1003;
inline constexpr uint16_t KEYSIZEMISMATCH = 1004;
inline constexpr uint16_t MEMOVERFLOW = 1005;
inline constexpr uint16_t PAGEDAMAGED = 1006;   // a page read from disk breaks the format
inline constexpr uint16_t TREETOODEEP = 1007;   // a tree would need (or has) more than 8 levels

// A key: length-prefixed, at most 4 characters. Characters past LEN are not defined.
struct TAKEYSTR {
  uint8_t LEN = 0;
  uint8_t CH[MAXKEYLEN] = {0, 0, 0, 0};
};
TAKEYSTR make_key(const char* s);                // up to 4 characters of s
TAKEYSTR make_key(const uint8_t* s, int len);    // len clipped to 4

// An open data file. The caller owns it; it must stay at one place in memory while open.
struct DATAFILE {
  int FD = -1;
  int32_t FIRSTFREE = -1;
  int32_t NUMBERFREE = 0;
  int32_t INT1 = 0;
  uint16_t ITEMSIZE = 0;
  int32_t NUMREC = 0;
  char NAME[4096] = {0};  // the name as given at open/make, held whole
  dev_t DEV = 0;          // identity of the open file, to see a replacement on disk
  ino_t INO = 0;
  DATAFILE* NEXTOPEN = nullptr;  // the store's list of open files (no allocation)
  bool ISINDEX = false;
  bool READONLY = false;  // opened for reading only: flush and close write nothing
  // Inside a journaled region (store/journal.h): the file's place in the region's table,
  // valid while JGEN is the journal's current generation.
  int32_t JSLOT = -1;
  uint32_t JGEN = 0;
  // The 14 header bytes as last read from or written to the file (HDRKNOWN), so that a
  // journaled region does not rewrite a header that did not change.
  bool HDRKNOWN = false;
  uint8_t HDRDISK[FILEHEADERSIZE] = {};
  // An index's cached pages: the first of its slots in the page cache (0: none), linked
  // through the cache's own table. Set empty whenever a file is made or opened into it.
  int32_t PAGESLOTS = 0;
};

struct TASEARCHSTEP {
  int32_t PAGEREF = 0;
  int32_t ITEMARRINDEX = 0;
};

// An open index file.
struct INDEXFILE {
  DATAFILE DATAF;
  bool ALLOWDUPLKEYS = false;
  uint8_t KEYL = 0;
  int32_t RR = 0;  // root page, 0 = empty
  int32_t PP = 0;  // depth of the current position, 0 = none
  TASEARCHSTEP PATH[PATHLEVELS + 1];  // 1-based
  // The entry at the current position (when PP > 0), and whether PATH must be found again
  // from it before the next step because store_refresh_all dropped the pages it names.
  TAKEYSTR CURKEY;
  int32_t CURREF = 0;
  bool REPOSITION = false;
};

// The store's process-wide state. KS is the process's one instance; store_reset() makes
// it fresh (tests).
struct KEYSTORE {
  bool OK = true;
  uint16_t TASTATUS = 0;
  void (*TAERRORPROC)() = nullptr;
  bool INHANDLER = false;
  // How the program halts after a fatal error (nullptr: flush stdio, exit with EXITCODE);
  // tests and tools may replace it. It must not return; if it does, the program ends anyway.
  void (*HALT)(int code) = nullptr;
  // The exit code of a fatal halt: 0 for the door (BBS software reads it), non-zero for the
  // batch programs, so that a script sees the failure.
  int EXITCODE = 0;
  // Where the fatal report's console line goes (the line names the status, the file and the
  // record, and ends in a line end): nullptr writes it to standard error. A program whose
  // standard error may reach the caller routes it to the sysop's side instead.
  void (*CONSOLE)(const char* line) = nullptr;
  // The directory of the report file KEYSTORE.ERR (the database directory); empty: the
  // current directory.
  char REPORTDIR[4096] = {0};
  // Write no report file at all (a checker that must create no file).
  bool NOREPORTFILE = false;
  // Called before the fatal path when the failure came after the ending region's change had
  // taken effect: its files written and synced, its journal emptied, only the sync of the
  // emptied journal failed. Every program that runs next finds the change made (a power cut
  // before the disk takes the emptied header may still undo it). A program that tells its
  // user whether its change happened learns it here (velturn: the turn is done).
  void (*MADE)() = nullptr;
};
extern KEYSTORE KS;
// Fresh state: flags, empty cache, no registered error procedure, hooks off; how the process
// halts and reports (HALT, EXITCODE, CONSOLE, REPORTDIR) is kept.
// Files still open are forgotten, not closed (tests close theirs first).
void store_reset();

// ---- data files
void MAKEFILE(DATAFILE& f, const char* name, int recsize);
void OPENFILE(DATAFILE& f, const char* name, int recsize);
// As OPENFILE, for reading only: FLUSHFILE and CLOSEFILE write nothing, and a write to the
// file is fatal. The checker's form.
void OPENFILEREADONLY(DATAFILE& f, const char* name, int recsize);
void CLOSEFILE(DATAFILE& f);
void FLUSHFILE(DATAFILE& f);
void ADDREC(DATAFILE& f, int32_t& recno, const void* buffer);
void DELETEREC(DATAFILE& f, int32_t recno);
void GETREC(DATAFILE& f, int32_t recno, void* buffer);
void PUTREC(DATAFILE& f, int32_t recno, const void* buffer);
int32_t FILELEN(DATAFILE& f);

// ---- index files
void MAKEINDEX(INDEXFILE& ix, const char* name, int keylen, int dupflag);
void OPENINDEX(INDEXFILE& ix, const char* name, int keylen, int dupflag);
void OPENINDEXREADONLY(INDEXFILE& ix, const char* name, int keylen, int dupflag);
void CLOSEINDEX(INDEXFILE& ix);
void FLUSHINDEX(INDEXFILE& ix);
void ERASEINDEX(INDEXFILE& ix);
void CLEARKEY(INDEXFILE& ix);
void FINDKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key);
void SEARCHKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key);
void NEXTKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key);
void ADDKEY(INDEXFILE& ix, int32_t recno, TAKEYSTR& key);
void DELETEKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key);

int KEYORDER(const TAKEYSTR& k, const TAKEYSTR& k2, int32_t d1, int32_t d2, bool dups);

// ---- the fatal path (also used by the game database for its own fatal checks)
[[noreturn]] void STOREFAILURE(const char* filename, int32_t recno);
// The report file's directory (see KEYSTORE::REPORTDIR); nullptr or "" for the current one.
void store_set_report_dir(const char* dir);

// ---- cross-process coherence. Off unless a program installs hooks (platform/lock.h does).
// With hooks set, every public operation above runs inside region_enter/region_leave, and
// before_write is called once per operation before its first change to any file: its first
// write, or the first index page it changes in the cache (which reaches the file later).
// store_refresh_all and store_writeback_all call no hook (the hooks call them).
struct store_hooks {
  void (*region_enter)() = nullptr;
  void (*region_leave)() = nullptr;
  void (*before_write)() = nullptr;
};
void store_set_hooks(const store_hooks* hooks);  // nullptr: off
// Re-read the header of every open file (NUMREC again from its length), drop every cached
// page, and reopen any file replaced on disk. Call it only with nothing changed since the
// last store_writeback_all: cached changes are discarded. An index's current position is
// kept by its entry (found again by key at the next NEXTKEY).
void store_refresh_all();
// Write back every dirty page and the header of every open file (no sync).
void store_writeback_all();
// Removes a data or index file by name (not open in this process). Inside a journaled
// region the removal waits for the region's end and is undone with it (store/journal.h).
void store_remove_file(const char* name);
// Makes the file name (created when missing, mode 0660) hold exactly n bytes, records of
// recsize bytes; outside a journaled region written and synced at once. Returns false with
// errno set on failure.
bool store_write_file(const char* name, const void* bytes, size_t n, int recsize);

// ---- checking
// Walks a data file and its index and reports every breach of the format and the tree's
// invariants through report(text, ctx). key_offset >= 0: the index is unique and each live
// record's key is the string[KEYL] at that byte offset (length byte first); every live
// record must then have exactly one entry with its own key. key_offset < 0: no record check.
// Returns the number of breaches. Reads through the cache; does not change anything.
// Unlike the operations it allocates its working tables (a few bytes per record).
struct store_check_opts {
  int key_offset = -1;
  // optional: derive a record's key (for keys built from several fields); returns false
  // for records that have no key in this index.
  bool (*key_of)(const uint8_t* rec, TAKEYSTR& key, void* ctx) = nullptr;
  void* key_ctx = nullptr;
  // optional: called for every entry found in the tree that names a record of the data
  // file (1..NUMREC-1), as the walk meets it; what a damaged index still says.
  void (*on_entry)(int32_t recno, const TAKEYSTR& key, void* ctx) = nullptr;
  void* entry_ctx = nullptr;
};
int store_check(DATAFILE& data, INDEXFILE& ix, const store_check_opts& opts,
                void (*report)(const char* text, void* ctx), void* ctx);
// Calls f(recno, key) for every entry of ix in key order (CLEARKEY, then NEXTKEY until the
// end); f returns false to stop early.
template <class F>
void for_each_entry(INDEXFILE& ix, F f) {
  CLEARKEY(ix);
  for (;;) {
    int32_t recno = 0;
    TAKEYSTR k;
    NEXTKEY(ix, recno, k);
    if (!KS.OK || !f(recno, k)) break;
  }
}

// The free chain of f, followed from the header: on_chain[r] (r in 0..NUMREC-1) is set for
// each record on it. The walk ends at the chain's end (-1), at a link outside 1..NUMREC-1,
// at a record met before (a cycle) or at one that cannot be read; a damaged chain thus
// marks only the records before the damage. Reads the links from the file, never halts.
struct free_chain {
  enum ending { END, OUTSIDE, CYCLE, UNREADABLE };
  std::vector<uint8_t> on_chain;
  int32_t count = 0;   // records on the chain up to where the walk ended
  ending how = END;
  int32_t stop = -1;   // the link the walk stopped at (-1 at the end)
};
free_chain walk_free_chain(const DATAFILE& f);
// The data file alone: header, partial tail, free chain.
int store_check_data(DATAFILE& data, void (*report)(const char* text, void* ctx), void* ctx);
