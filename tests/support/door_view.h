// The installation as a door has it, for a test that plays another door (in a process of
// its own) or reads what the doors wrote: the store fresh, VELGAME's paths for the root,
// the lock layer on unless told, the game and railroad sets open; and the train set on
// handles of the caller's own. Header only: a test that uses it links the game library
// already.
#pragma once

#include <string>

#include "game/database.h"
#include "gamedb/gamedb.h"
#include "platform/lock.h"

// root ends in '/'.
inline void open_as_door(const std::string& root, bool lock = true) {
  lock_layer_off();
  store_reset();
  gamedb_init(vel_program::VELGAME, root);
  if (lock) lock_layer_on(GDB.GAMEFILEPATH.c_str());
  velgame::open_database(fileset_id::GAME);
  velgame::open_database(fileset_id::RAILROAD);
}

// Closes the two sets open_as_door opened (the lock layer stays as it is).
inline void close_as_door() {
  velgame::close_database(fileset_id::RAILROAD);
  velgame::close_database(fileset_id::GAME);
}

// The train set on handles of the caller's own, open for the scope.
struct trains {
  DATAFILE f;
  INDEXFILE ix;
  trains() { velgame::open_database(fileset_id::TRAIN, f, ix); }
  ~trains() { velgame::close_database(fileset_id::TRAIN, f, ix); }
  trains(const trains&) = delete;
  trains& operator=(const trains&) = delete;
  // Train t of player p of game g and its record number; false when there is none.
  [[nodiscard]] bool get(int g, int p, int t, TRAINREC& tr, int32_t& recno) {
    return GETTRAIN(f, ix, g, p, t, tr, recno);
  }
  [[nodiscard]] bool get(int g, int p, int t, TRAINREC& tr) {
    int32_t recno = 0;
    return get(g, p, t, tr, recno);
  }
  // Deletes train t of player p of game g; false when there was none or it stayed.
  bool remove(int g, int p, int t) {
    TRAINREC tr;
    int32_t recno = 0;
    if (!get(g, p, t, tr, recno)) return false;
    return DELETETRAIN(tr, f, ix, recno);
  }
};
