// The file set of the game database: every data file with its record size and every index
// with its key length, duplicates flag and the place of its key in a record. The programs'
// open procedures, VELUTIL's check and rebuild and the installation builder all read this
// one table.
//
// | Data file              | Record      | Size | Index file            | Key | Dups | At |
// | VEL\DATA\Game.dat      | GAMEREC     |  110 | VEL\DATA\Game.IX      |  2  | no   |  4 |
// | VEL\DATA\Track.dat     | TRACKREC    |   17 | VEL\DATA\Trackxy.IX   |  4  | no   |  4 |
// |                        |             |      | VEL\DATA\TrackRR1.IX  |  2  | yes  |  9 |
// |                        |             |      | VEL\DATA\TrackRR2.IX  |  2  | yes  | 12 |
// | VEL\DATA\RailRoad.dat  | RAILROADREC |   14 | VEL\DATA\RailRoad.IX  |  2  | no   |  4 |
// | VEL\DATA\Table.dat     | TABLEREC    |   55 | VEL\DATA\Table.IX     |  2  | no   |  4 |
// | VEL\DATA\Train.dat     | TRAINREC    |   62 | VEL\DATA\Train.IX     |  3  | no   |  4 |
// | VEL\DATA\Market.dat    | MARKETREC   |   25 | VEL\DATA\Market.IX    |  3  | no   |  4 |
// | VEL\DATA\Mail.dat      | MAILREC     |   90 | VEL\DATA\Mail.IX      |  4  | no   |  4 |
// (names below the root path GAMEFILEPATH, resolved ignoring case; "At": the offset of the
// key field, a string[Key] with its length byte first.)
//
// Game, RailRoad and Train are the vital sets: VELUTIL rebuilds their indexes.
#pragma once

#include <string>

#include "gamedb/gamedb.h"

// One index of a set: its name below VEL\DATA, where its full name and handle live in GDB,
// key length, duplicates flag and the offset of the key field in a record.
struct fileset_index {
  const char* file;
  std::string gamedb_state::*name;
  INDEXFILE gamedb_state::*handle;
  int keylen;
  int dupflag;
  int key_offset;
};

// One file set: the data file and its indexes, in opening order.
struct fileset {
  const char* file;
  std::string gamedb_state::*name;
  DATAFILE gamedb_state::*handle;
  int recsize;
  int nindex;
  fileset_index ix[3];
  bool vital;  // VELUTIL rebuilds its index (the first)
};

// The one numbering of the sets, in every program.
enum class fileset_id { GAME, TRACK, RAILROAD, TABLE, TRAIN, MARKET, MAIL };
static_assert(static_cast<int>(fileset_id::MAIL) + 1 == NFILESETS);

// The seven sets in the order of the table above (the order of fileset_id).
extern const fileset FILESETS[NFILESETS];
inline const fileset& fileset_of(fileset_id id) { return FILESETS[static_cast<int>(id)]; }

// The directory of the data files below the root path.
inline constexpr const char* DATADIR = "VEL\\DATA\\";
