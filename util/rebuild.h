// Index rebuild: a fresh index from a data file's records.
#pragma once

#include <cstdint>
#include <vector>

#include "store/store.h"

// The slots of data file d (index 0..FILELEN-1) that lie on its free chain. The chain is
// followed from the header until its end (-1), a link out of 1..FILELEN-1 or a slot seen
// before; a damaged chain thus marks only the slots before the damage.
std::vector<bool> free_slots(DATAFILE& d);

// Adds one key per live slot of d to the empty index x, in ascending slot order: the key is
// the string at offset 4 of the record (length byte first). Slots on the free chain are
// skipped: a freed record holds only its link and leftover bytes, and its key would be a
// bogus entry (or bring a scrapped train back). A key already in x keeps its first (lower)
// slot; later slots with that key get no entry. Returns the number of keys added.
int32_t add_keys_from_records(DATAFILE& d, INDEXFILE& x);
