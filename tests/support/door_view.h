// The installation as a door has it, for a test that plays another door (in a process of
// its own) or reads what the doors wrote: the store fresh, VELGAME's paths for the root,
// the lock layer on unless told, the game and railroad sets open. Header only: a test
// that uses it links the game library already.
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
