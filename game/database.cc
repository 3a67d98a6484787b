// VELGAME's open and close procedures of its sets, its ABORT and its forms of the record
// routines on the handles in GDB.
#include "game/database.h"

#include "gamedb/filesets.h"
#include "platform/door.h"
#include "platform/lock.h"

namespace {

// Opens and closes the seven file sets of the game and forwards railroad calls to the global
// routines on the handles in GDB. Game, Track, Railroad and Table are opened without handles of
// the caller; Train, Mail and Market use handles the caller owns. Since an error procedure takes
// no arguments, the addresses of those handles are kept in GDB.BOUNDFILE and GDB.BOUNDINDEX. The
// caller must therefore close such a set before its handles go out of scope, and each set must use
// the same slot number throughout.
const fileset& SET_GAME = fileset_of(fileset_id::GAME);
const fileset& SET_TRACK = fileset_of(fileset_id::TRACK);
const fileset& SET_RAILROAD = fileset_of(fileset_id::RAILROAD);
const fileset& SET_TABLE = fileset_of(fileset_id::TABLE);
const fileset& SET_TRAIN = fileset_of(fileset_id::TRAIN);
const fileset& SET_MAIL = fileset_of(fileset_id::MAIL);
const fileset& SET_MARKET = fileset_of(fileset_id::MARKET);

// The command-handle sets: 0 Train, 1 Mail, 2 Market.
void bind_set(int k, DATAFILE& f, INDEXFILE& ix) {
  GDB.BOUNDFILE[k] = &f;
  GDB.BOUNDINDEX[k] = &ix;
}
void close_bound(const fileset& s, int k, DATAFILE& f, INDEXFILE& ix) {
  close_set(s, &f, &ix);
  // Clears the slot only if it still names this file: when a second pair has been bound since,
  // closing the first leaves the newer binding in place.
  if (GDB.BOUNDFILE[k] == &f) {
    GDB.BOUNDFILE[k] = nullptr;
    GDB.BOUNDINDEX[k] = nullptr;
  }
}
void cleanup_bound(const fileset& s, int k) {
  // An empty slot means there is nothing to close, so a second call does nothing.
  if (GDB.BOUNDFILE[k] != nullptr) close_bound(s, k, *GDB.BOUNDFILE[k], *GDB.BOUNDINDEX[k]);
}
// These wrappers give open_procedure a routine without arguments; each fixes the set and its slot.
void velgame_errproc4() { cleanup_bound(SET_TRAIN, 0); }
void velgame_errproc5() { cleanup_bound(SET_MAIL, 1); }
void velgame_errproc6() { cleanup_bound(SET_MARKET, 2); }

}  // namespace

namespace velgame {
// The visit ends through the door kit: the caller gets one line, the sysop the message
// (standard error and the local console), readable after the program ends.
void ABORT(const std::string& msg) {
  // Critical regions are ended first, because door_fatal ends the visit and no code here would
  // release them afterwards.
  dv_end_all();
  door_fatal(msg);
}

void OPENDATABASE() { open_procedure(SET_GAME, ABORT, CLEANUP); }
void CLEANUP() { close_set(SET_GAME); }
void OPENDATABASE1() { open_procedure(SET_TRACK, ABORT, CLEANUP1); }
void CLEANUP1() { close_set(SET_TRACK); }
void OPENDATABASE2() { open_procedure(SET_RAILROAD, ABORT, CLEANUP2); }
void CLEANUP2() { close_set(SET_RAILROAD); }
void OPENDATABASE3() { open_procedure(SET_TABLE, ABORT, CLEANUP3); }
void CLEANUP3() { close_set(SET_TABLE); }

void OPENDATABASE4(DATAFILE& trainfile, INDEXFILE& trainindex) {
  open_procedure(SET_TRAIN, ABORT, velgame_errproc4, &trainfile, &trainindex);
  // Bound only once the open has returned, so the slot does not name handles whose opening failed.
  bind_set(0, trainfile, trainindex);
}
void CLEANUP4(DATAFILE& trainfile, INDEXFILE& trainindex) {
  close_bound(SET_TRAIN, 0, trainfile, trainindex);
}
void OPENDATABASE5(DATAFILE& mailfile, INDEXFILE& mailindex) {
  open_procedure(SET_MAIL, ABORT, velgame_errproc5, &mailfile, &mailindex);
  bind_set(1, mailfile, mailindex);
}
void CLEANUP5(DATAFILE& mailfile, INDEXFILE& mailindex) {
  close_bound(SET_MAIL, 1, mailfile, mailindex);
}
void OPENDATABASE6(DATAFILE& marketfile, INDEXFILE& marketindex) {
  open_procedure(SET_MARKET, ABORT, velgame_errproc6, &marketfile, &marketindex);
  bind_set(2, marketfile, marketindex);
}
void CLEANUP6(DATAFILE& marketfile, INDEXFILE& marketindex) {
  close_bound(SET_MARKET, 2, marketfile, marketindex);
}

// The leading :: selects the global routine that takes the file handles, not this form of the same
// name.
void FINDRAILROAD(RAILROADREC& r, const TAKEYSTR& key, bool& found) {
  ::FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r, key, found);
}
void UPDATERAILROAD(const RAILROADREC& r, const TAKEYSTR& key, bool& done) {
  ::UPDATERAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r, key, done);
}
void ADDRAILROAD(const RAILROADREC& r) { ::ADDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r); }
void ADDUPRAILROAD(int g, int r, int ownercode, int amount, bool& ok) {
  ::ADDUPRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, g, r, ownercode, amount, ok);
}
void COUNTSOLD(int g, int& count) { ::COUNTSOLD(GDB.RAILROADFILE, GDB.RAILROADINDEX, g, count); }

// Reads the table under the N prefix, the one LISTRRNAME walks, and keeps only the name; the
// figures and abbreviation are dropped.
STRING36 railroad_name(int r) {
  int fourth = 0, second = 0, first = 0;
  bool found = false;
  KEY4 abbr;
  STRING36 name;
  ::FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('N', r), fourth, second, first, found,
               abbr, name);
  return name;
}

}  // namespace velgame
