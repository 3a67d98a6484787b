// The file set: names, the open and close procedure of every set per program, ABORT.
#include "gamedb/gamedb.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "gamedb/filesets.h"
#include "platform/dosname.h"
#include "platform/lock.h"

gamedb_state GDB;

namespace {

const fileset& SET_GAME = fileset_of(fileset_id::GAME);
const fileset& SET_TRACK = fileset_of(fileset_id::TRACK);
const fileset& SET_RAILROAD = fileset_of(fileset_id::RAILROAD);
const fileset& SET_TABLE = fileset_of(fileset_id::TABLE);
const fileset& SET_TRAIN = fileset_of(fileset_id::TRAIN);
const fileset& SET_MAIL = fileset_of(fileset_id::MAIL);
const fileset& SET_MARKET = fileset_of(fileset_id::MARKET);

// Opens a set into the given handles (null: the set's handles in GDB).
void open_set(const fileset& s, DATAFILE* data = nullptr, INDEXFILE* index = nullptr) {
  critical_region region;
  bool created = false;
  OPENDATAFILE(data ? *data : GDB.*(s.handle), GDB.*(s.name), s.recsize, created);
  for (int i = 0; i < s.nindex; i++) {
    INDEXFILE& ix = (i == 0 && index) ? *index : GDB.*(s.ix[i].handle);
    OPENINDEXFILE(ix, GDB.*(s.ix[i].name), s.ix[i].keylen, s.ix[i].dupflag);
  }
}

void close_set(const fileset& s, DATAFILE* data = nullptr, INDEXFILE* index = nullptr) {
  critical_region region;
  for (int i = 0; i < s.nindex; i++) {
    INDEXFILE& ix = (i == 0 && index) ? *index : GDB.*(s.ix[i].handle);
    if (is_open(ix)) CLOSEINDEX(ix);
  }
  DATAFILE& f = data ? *data : GDB.*(s.handle);
  if (is_open(f)) CLOSEFILE(f);
}

// VELGAME's command-handle sets: 0 Train, 1 Mail, 2 Market.
void bind_set(int k, DATAFILE& f, INDEXFILE& ix) {
  GDB.BOUNDFILE[k] = &f;
  GDB.BOUNDINDEX[k] = &ix;
}
void close_bound(const fileset& s, int k, DATAFILE& f, INDEXFILE& ix) {
  close_set(s, &f, &ix);
  if (GDB.BOUNDFILE[k] == &f) {
    GDB.BOUNDFILE[k] = nullptr;
    GDB.BOUNDINDEX[k] = nullptr;
  }
}
void cleanup_bound(const fileset& s, int k) {
  if (GDB.BOUNDFILE[k] != nullptr) close_bound(s, k, *GDB.BOUNDFILE[k], *GDB.BOUNDINDEX[k]);
}
void velgame_errproc4() { cleanup_bound(SET_TRAIN, 0); }
void velgame_errproc5() { cleanup_bound(SET_MAIL, 1); }
void velgame_errproc6() { cleanup_bound(SET_MARKET, 2); }

std::string resolve_or_abort(const std::string& name, const char* what) {
  std::string host, error;
  if (!dos_resolve(name, host, error)) gamedb_abort(what + name + " (" + error + ")");
  return host;
}

}  // namespace

void gamedb_init(vel_program prog, const std::string& gamefilepath) {
  GDB.~gamedb_state();
  new (&GDB) gamedb_state();
  GDB.PROGRAM = prog;
  std::string root = gamefilepath;
  if (!root.empty() && root.back() != '/' && root.back() != '\\') root += '/';
  GDB.GAMEFILEPATH = root;
  const std::string d = root + DATADIR;
  for (const fileset& set : FILESETS) {
    GDB.*(set.name) = d + set.file;
    for (int i = 0; i < set.nindex; i++) GDB.*(set.ix[i].name) = d + set.ix[i].file;
  }
  // The store's fatal report goes to the database directory, not wherever the program was
  // started.
  std::string dir, error;
  if (!dos_resolve(root + "VEL\\DATA", dir, error)) dir = root + "VEL/DATA";
  store_set_report_dir(dir.c_str());
}

bool is_open(const DATAFILE& f) { return f.FD >= 0; }
bool is_open(const INDEXFILE& ix) { return ix.DATAF.FD >= 0; }

void OPENDATAFILE(DATAFILE& f, const std::string& name, int recsize, bool& created) {
  const char* what = "Could not create data file: ";
  std::string host = resolve_or_abort(name, what);
  critical_region region;
  OPENFILE(f, host.c_str(), recsize);
  if (!KS.OK) {
    MAKEFILE(f, host.c_str(), recsize);
    created = true;
    if (!KS.OK) gamedb_abort(what + host);
  }
}

void OPENINDEXFILE(INDEXFILE& ix, const std::string& name, int keylen, int dupflag) {
  const char* what = "Could not create index file ";
  std::string host = resolve_or_abort(name, what);
  critical_region region;
  OPENINDEX(ix, host.c_str(), keylen, dupflag);
  if (!KS.OK) {
    MAKEINDEX(ix, host.c_str(), keylen, dupflag);
    if (!KS.OK) gamedb_abort(what + host);
  }
}

void flush_set(DATAFILE& f, INDEXFILE& ix) {
  {
    critical_region region;
    FLUSHFILE(f);
  }
  critical_region region;
  FLUSHINDEX(ix);
}

void gamedb_abort(const std::string& msg) {
  switch (GDB.PROGRAM) {
    case vel_program::VELUTIL: velutil::ABORT(msg);
    case vel_program::VELTURN: velturn::ABORT(msg);
    case vel_program::VELGAME: break;
  }
  velgame::ABORT(msg);
}

// ---- VELGAME

namespace velgame {

void ABORT(const std::string& msg) {
  dv_end_all();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::exit(0);
}

void OPENDATABASE() {
  open_set(SET_GAME);
  KS.TAERRORPROC = CLEANUP;
}
void CLEANUP() { close_set(SET_GAME); }
void OPENDATABASE1() {
  open_set(SET_TRACK);
  KS.TAERRORPROC = CLEANUP1;
}
void CLEANUP1() { close_set(SET_TRACK); }
void OPENDATABASE2() {
  open_set(SET_RAILROAD);
  KS.TAERRORPROC = CLEANUP2;
}
void CLEANUP2() { close_set(SET_RAILROAD); }
void OPENDATABASE3() {
  open_set(SET_TABLE);
  KS.TAERRORPROC = CLEANUP3;
}
void CLEANUP3() { close_set(SET_TABLE); }

void OPENDATABASE4(DATAFILE& trainfile, INDEXFILE& trainindex) {
  open_set(SET_TRAIN, &trainfile, &trainindex);
  bind_set(0, trainfile, trainindex);
  KS.TAERRORPROC = velgame_errproc4;
}
void CLEANUP4(DATAFILE& trainfile, INDEXFILE& trainindex) {
  close_bound(SET_TRAIN, 0, trainfile, trainindex);
}
void OPENDATABASE5(DATAFILE& mailfile, INDEXFILE& mailindex) {
  open_set(SET_MAIL, &mailfile, &mailindex);
  bind_set(1, mailfile, mailindex);
  KS.TAERRORPROC = velgame_errproc5;
}
void CLEANUP5(DATAFILE& mailfile, INDEXFILE& mailindex) {
  close_bound(SET_MAIL, 1, mailfile, mailindex);
}
void OPENDATABASE6(DATAFILE& marketfile, INDEXFILE& marketindex) {
  open_set(SET_MARKET, &marketfile, &marketindex);
  bind_set(2, marketfile, marketindex);
  KS.TAERRORPROC = velgame_errproc6;
}
void CLEANUP6(DATAFILE& marketfile, INDEXFILE& marketindex) {
  close_bound(SET_MARKET, 2, marketfile, marketindex);
}

}  // namespace velgame

// ---- VELTURN

namespace velturn {

void ABORT(const std::string& msg) {
  dv_end_all();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::exit(1);  // a batch program: a script must see the failure
}

void OPENDATABASE() {
  open_set(SET_GAME);
  KS.TAERRORPROC = CLEANUP;
}
void CLEANUP() { close_set(SET_GAME); }
void OPENDATABASE2() {
  open_set(SET_RAILROAD);
  KS.TAERRORPROC = CLEANUP2;
}
void CLEANUP2() { close_set(SET_RAILROAD); }
void OPENDATABASE3() {
  open_set(SET_TABLE);
  KS.TAERRORPROC = CLEANUP3;
}
void CLEANUP3() { close_set(SET_TABLE); }
void OPENDATABASE4() {
  open_set(SET_TRAIN);
  KS.TAERRORPROC = CLEANUP4;
}
void CLEANUP4() { close_set(SET_TRAIN); }
void OPENDATABASE5() {
  open_set(SET_MARKET);
  KS.TAERRORPROC = CLEANUP5;
}
void CLEANUP5() { close_set(SET_MARKET); }

}  // namespace velturn

// ---- VELUTIL

namespace velutil {

void ABORT(const std::string& msg) {
  std::printf("\x1b[24;1H\x1b[K%s terminating execution", msg.c_str());
  std::fflush(stdout);
  dv_end_all();
  std::exit(0);
}

void OPENDATABASE() {
  open_set(SET_GAME);
  KS.TAERRORPROC = CLEANUP;
}
void CLEANUP() { close_set(SET_GAME); }
void OPENDATABASE2() {
  open_set(SET_RAILROAD);
  KS.TAERRORPROC = CLEANUP2;
}
void CLEANUP2() { close_set(SET_RAILROAD); }
void OPENDATABASE4() {
  open_set(SET_TRAIN);
  KS.TAERRORPROC = CLEANUP4;
}
void CLEANUP4() { close_set(SET_TRAIN); }

}  // namespace velutil
