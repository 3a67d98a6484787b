// Filling a fresh index from the records of its data file.
#include "util/rebuild.h"

namespace {

// The link is put together byte by byte, lowest first, so neither the host's byte order nor the
// buffer's alignment matters; FF FF FF FF gives -1, the end of the chain.
int32_t link_of(const uint8_t* rec) {
  return static_cast<int32_t>(static_cast<uint32_t>(rec[0]) | static_cast<uint32_t>(rec[1]) << 8 |
                              static_cast<uint32_t>(rec[2]) << 16 |
                              static_cast<uint32_t>(rec[3]) << 24);
}

}  // namespace

std::vector<bool> free_slots(DATAFILE& d) {
  int32_t n = FILELEN(d);
  // A length below zero would become a huge size_t here, so it counts as no slots.
  std::vector<bool> marked(static_cast<size_t>(n > 0 ? n : 0), false);
  uint8_t rec[MAXDATARECSIZE];
  int32_t r = d.FIRSTFREE;
  while (r >= 1 && r < n && !marked[static_cast<size_t>(r)]) {
    marked[static_cast<size_t>(r)] = true;
    GETREC(d, r, rec);
    r = link_of(rec);
  }
  return marked;
}

int32_t add_keys_from_records(DATAFILE& d, INDEXFILE& x) {
  std::vector<bool> freed = free_slots(d);
  uint8_t rec[MAXDATARECSIZE];
  int32_t added = 0;
  int32_t n = FILELEN(d);
  // Slot 0 is the header record and never gets a key.
  for (int32_t r = 1; r < n; r++) {
    if (freed[static_cast<size_t>(r)]) continue;
    GETREC(d, r, rec);
    TAKEYSTR key = make_key(rec + 5, rec[4]);
    ADDKEY(x, r, key);
    if (KS.OK) added++;
  }
  return added;
}
