// The file-set table.
#include "gamedb/filesets.h"

namespace {
using S = gamedb_state;
}  // namespace

// Each row ties a data file and its indexes to members of gamedb_state, so one loop can build
// names, open or close whichever set it is given. fileset_of indexes by the enum's value, so rows
// must keep the order of fileset_id. Loops must stop at nindex, since unused index slots hold null
// member pointers. Offsets count the length byte: Trackxy's key at 4 takes 1 + 4 bytes, so OWNER1
// starts at 9, and OWNER2 at 9 + 3 = 12.
const fileset FILESETS[NFILESETS] = {
    {"Game.dat", &S::GAMEFILENM, &S::GAMEFILE, GAMEREC::SIZE, 1,
     {{"Game.IX", &S::GAMEINDEXNM, &S::GAMEINDEX, 2, NODUPLICATES, 4}}, true},
    // Every track record has one entry in each of its three indexes, whatever its owner
    // fields hold; the owner indexes allow duplicates.
    {"Track.dat", &S::TRACKFILENM, &S::TRACKFILE, TRACKREC::SIZE, 3,
     {{"Trackxy.IX", &S::TRACKXYINDEXNM, &S::TRACKXYINDEX, 4, NODUPLICATES, 4},
      {"TrackRR1.IX", &S::TRACKRR1INDEXNM, &S::TRACKRR1INDEX, 2, DUPLICATES, 9},
      {"TrackRR2.IX", &S::TRACKRR2INDEXNM, &S::TRACKRR2INDEX, 2, DUPLICATES, 12}}, false},
    {"RailRoad.dat", &S::RAILROADFILENM, &S::RAILROADFILE, RAILROADREC::SIZE, 1,
     {{"RailRoad.IX", &S::RAILROADINDEXNM, &S::RAILROADINDEX, 2, NODUPLICATES, 4}}, true},
    {"Table.dat", &S::TABLEFILENM, &S::TABLEFILE, TABLEREC::SIZE, 1,
     {{"Table.IX", &S::TABLEKEYINDEXNM, &S::TABLEINDEX, 2, NODUPLICATES, 4}}, false},
    {"Train.dat", &S::TRAINFILENM, &S::TRAINFILE, TRAINREC::SIZE, 1,
     {{"Train.IX", &S::TRAININDEXNM, &S::TRAININDEX, 3, NODUPLICATES, 4}}, true},
    {"Market.dat", &S::MARKETFILENM, &S::MARKETFILE, MARKETREC::SIZE, 1,
     {{"Market.IX", &S::MARKETINDEXNM, &S::MARKETINDEX, 3, NODUPLICATES, 4}}, false},
    {"Mail.dat", &S::MAILFILENM, &S::MAILFILE, MAILREC::SIZE, 1,
     {{"Mail.IX", &S::MAILINDEXNM, &S::MAILINDEX, 4, NODUPLICATES, 4}}, false},
};
