// Menu choice 3 and --rebuild: Game.IX, RailRoad.IX and Train.IX made anew from their
// data files.
#include <unistd.h>

#include <cstdio>

#include "util/database.h"
#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"
#include "platform/dosname.h"
#include "platform/lock.h"
#include "util/console.h"
#include "util/rebuild.h"
#include "util/velutil.h"

namespace {

// The host path of a DOS-style name; a name in two spellings stops the utility.
std::string host_or_abort(const std::string& name) {
  std::string host, error;
  if (!dos_resolve(name, host, error))
    velutil::ABORT("Could not Rebuild index file " + name + " (" + error + ")");
  return host;
}

// Steps 2..4 of a rebuild, once the old index is gone: a fresh index under name, one key
// per live record, both files flushed. Returns the number of keys.
int32_t fill_new_index(DATAFILE& d, INDEXFILE& x, const std::string& name, int keylen) {
  std::string host = host_or_abort(name);
  MAKEINDEX(x, host.c_str(), keylen, NODUPLICATES);
  if (!KS.OK) velutil::ABORT("Could not Rebuild index file " + name);
  int32_t keys = add_keys_from_records(d, x);
  FLUSHINDEX(x);
  FLUSHFILE(d);
  return keys;
}

void rebuild_index(DATAFILE& d, INDEXFILE& x, const std::string& name, int keylen) {
  FLUSHINDEX(x);
  ERASEINDEX(x);
  fill_new_index(d, x, name, keylen);
}

// --rebuild works on its own handles, so that its error procedure closes exactly what it
// has open.
DATAFILE script_data;
INDEXFILE script_index;

void close_script_set() {
  if (is_open(script_index)) CLOSEINDEX(script_index);
  if (is_open(script_data)) CLOSEFILE(script_data);
}

}  // namespace

void REBUILDINDEXGAME(DATAFILE& d, INDEXFILE& x, const std::string& name) {
  rebuild_index(d, x, name, fileset_of(fileset_id::GAME).ix[0].keylen);
}

void REBUILDINDEXRAILROAD(DATAFILE& d, INDEXFILE& x, const std::string& name) {
  rebuild_index(d, x, name, fileset_of(fileset_id::RAILROAD).ix[0].keylen);
}

void REBUILDINDEXTRAIN(DATAFILE& d, INDEXFILE& x, const std::string& name) {
  rebuild_index(d, x, name, fileset_of(fileset_id::TRAIN).ix[0].keylen);
}

void REBUILD_VITAL() {
  con_flush();
  critical_region hold;  // no other program sees the indexes while they are rebuilt
  velutil::OPENDATABASE2();
  velutil::OPENDATABASE4();
  REBUILDINDEXGAME(GDB.GAMEFILE, GDB.GAMEINDEX, GDB.GAMEINDEXNM);
  REBUILDINDEXRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, GDB.RAILROADINDEXNM);
  REBUILDINDEXTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, GDB.TRAININDEXNM);
  velutil::CLEANUP2();
  velutil::CLEANUP4();
}

void velutil_rebuild() {
  critical_region hold;
  KS.TAERRORPROC = close_script_set;
  for (const fileset& s : FILESETS) {
    if (!s.vital) continue;
    const std::string& indexname = GDB.*(s.ix[0].name);
    bool created = false;
    OPENDATAFILE(script_data, GDB.*(s.name), s.recsize, created);
    // The old index is deleted unopened: one whose header is damaged could not be opened.
    std::string host = host_or_abort(indexname);
    ::unlink(host.c_str());
    int32_t keys = fill_new_index(script_data, script_index, indexname, s.ix[0].keylen);
    close_script_set();
    std::printf("%s: rebuilt with %ld keys\n", indexname.c_str(), static_cast<long>(keys));
  }
  std::fflush(stdout);
}
