// The page cache shared by every open index: 50 slots in static storage, a recency map,
// least-recently-used replacement and write-back of changed pages.
#include <cstring>

#include "store/internal.h"

TASTACKREC TAPAGESTACK[PAGESTACKSIZE + 1];
int TAPAGEMAP[PAGESTACKSIZE + 1] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
uint8_t TARECORDBUFFER[TABUFFERSIZE];

static_assert(sizeof TAPAGEMAP / sizeof TAPAGEMAP[0] == PAGESTACKSIZE + 1);

namespace {

// Checks a page just read from disk before anything uses it: an item count above 98, a key
// longer than the index's, a reference at or past the end of the file or to the page
// itself, or a mix of leaf and inner references would otherwise lead to reads outside the
// page or to wrong results.
void check_page(INDEXFILE& ix, int32_t pageref, const uint8_t* disk) {
  DATAFILE& f = ix.DATAF;
  int n = disk[PG_ITEMSONPAGE];
  if (n > PAGESIZE) store_fail(f, pageref, PAGEDAMAGED);
  int32_t back = get_le32(disk + PG_BCKWPAGEREF);
  auto bad_ref = [&](int32_t r) { return r < 0 || r >= f.NUMREC || r == pageref; };
  if (bad_ref(back)) store_fail(f, pageref, PAGEDAMAGED);
  const int isz = item_bytes(ix.KEYL);
  const uint8_t* it = disk + PG_ITEMS;
  for (int i = 1; i <= n; i++, it += isz) {
    int32_t r = get_le32(it + IT_PAGEREF);
    if (bad_ref(r) || (r == 0) != (back == 0) || it[IT_KEYLEN] > ix.KEYL)
      store_fail(f, pageref, PAGEDAMAGED);
  }
}

void detach(TASTACKREC& slot) {
  slot.INDEXFPTR = nullptr;
  slot.UPDATED = false;
}

void write_page(TASTACKREC& slot) {
  INDEXFILE& owner = *slot.INDEXFPTR;
  PACKPAGE(slot.PAGE, TARECORDBUFFER, owner.KEYL);
  write_record(owner.DATAF, slot.PAGEREF, TARECORDBUFFER, owner.DATAF.ITEMSIZE);
  slot.UPDATED = false;
}

// Frees slot s for another page: writes it back if changed, detaches it.
void evict(int s) {
  TASTACKREC& slot = TAPAGESTACK[s];
  if (slot.INDEXFPTR && slot.UPDATED) write_page(slot);
  detach(slot);
}

void PROMOTESLOT(int s) {
  if (TAPAGEMAP[PAGESTACKSIZE] == s) return;
  int i = 1;
  while (i < PAGESTACKSIZE && TAPAGEMAP[i] != s) i++;
  for (; i < PAGESTACKSIZE; i++) TAPAGEMAP[i] = TAPAGEMAP[i + 1];
  TAPAGEMAP[PAGESTACKSIZE] = s;
}

}  // namespace

// With KEYL < 4 an on-disk item is narrower than in memory; each item carries DATAREF,
// PAGEREF, the key length byte and KEYL key characters. All 98 slots are converted, stale
// ones included, so that a page goes back to disk byte for byte as it came.
void UNPACKPAGE(const uint8_t* disk, TAPAGE& page, int keyl) {
  page.ITEMSONPAGE = disk[PG_ITEMSONPAGE];
  page.BCKWPAGEREF = get_le32(disk + PG_BCKWPAGEREF);
  const int isz = item_bytes(keyl);
  const uint8_t* it = disk + PG_ITEMS;
  for (int i = 1; i <= PAGESIZE; i++, it += isz) {
    TAITEM& item = page.ITEMARRAY[i];
    item.DATAREF = get_le32(it + IT_DATAREF);
    item.PAGEREF = get_le32(it + IT_PAGEREF);
    item.KEY.LEN = it[IT_KEYLEN];
    std::memset(item.KEY.CH, 0, MAXKEYLEN);
    std::memcpy(item.KEY.CH, it + IT_KEYCH, static_cast<size_t>(keyl));
  }
}

void PACKPAGE(const TAPAGE& page, uint8_t* disk, int keyl) {
  disk[PG_ITEMSONPAGE] = static_cast<uint8_t>(page.ITEMSONPAGE);
  put_le32(disk + PG_BCKWPAGEREF, page.BCKWPAGEREF);
  const int isz = item_bytes(keyl);
  uint8_t* it = disk + PG_ITEMS;
  for (int i = 1; i <= PAGESIZE; i++, it += isz) {
    const TAITEM& item = page.ITEMARRAY[i];
    put_le32(it + IT_DATAREF, item.DATAREF);
    put_le32(it + IT_PAGEREF, item.PAGEREF);
    it[IT_KEYLEN] = item.KEY.LEN;
    std::memcpy(it + IT_KEYCH, item.KEY.CH, static_cast<size_t>(keyl));
  }
}

int FETCHPAGE(INDEXFILE& ix, int32_t pageref) {
  int mru = TAPAGEMAP[PAGESTACKSIZE];
  if (TAPAGESTACK[mru].INDEXFPTR == &ix && TAPAGESTACK[mru].PAGEREF == pageref) return mru;
  for (int s = 1; s <= PAGESTACKSIZE; s++) {
    if (TAPAGESTACK[s].INDEXFPTR == &ix && TAPAGESTACK[s].PAGEREF == pageref) {
      PROMOTESLOT(s);
      return s;
    }
  }
  if (pageref < 1 || pageref >= ix.DATAF.NUMREC) store_fail(ix.DATAF, pageref, PAGEDAMAGED);
  int s = TAPAGEMAP[1];
  evict(s);
  read_record(ix.DATAF, pageref, TARECORDBUFFER, ix.DATAF.ITEMSIZE);
  check_page(ix, pageref, TARECORDBUFFER);
  TASTACKREC& slot = TAPAGESTACK[s];
  UNPACKPAGE(TARECORDBUFFER, slot.PAGE, ix.KEYL);
  slot.INDEXFPTR = &ix;
  slot.PAGEREF = pageref;
  slot.UPDATED = false;
  PROMOTESLOT(s);
  return s;
}

// The new page's content is whatever the slot held; the caller fills in what it uses.
int ALLOCPAGE(INDEXFILE& ix, int32_t& pageref) {
  int s = TAPAGEMAP[1];
  evict(s);
  pageref = TAKERECNO(ix.DATAF);
  TASTACKREC& slot = TAPAGESTACK[s];
  slot.INDEXFPTR = &ix;
  slot.PAGEREF = pageref;
  slot.UPDATED = false;
  PROMOTESLOT(s);
  return s;
}

void MARKDIRTY(int s) {
  note_write();
  TAPAGESTACK[s].UPDATED = true;
}

void FREEPAGE(int s) {
  TASTACKREC& slot = TAPAGESTACK[s];
  note_write();
  delete_record(slot.INDEXFPTR->DATAF, slot.PAGEREF);
  detach(slot);
}

void DROPPAGES(INDEXFILE& ix) {
  for (int s = 1; s <= PAGESTACKSIZE; s++) {
    TASTACKREC& slot = TAPAGESTACK[s];
    if (slot.INDEXFPTR != &ix) continue;
    if (slot.UPDATED) write_page(slot);
    detach(slot);
  }
  ix.DATAF.INT1 = ix.RR;
}

void write_back_pages(INDEXFILE& ix) {
  for (int s = 1; s <= PAGESTACKSIZE; s++) {
    TASTACKREC& slot = TAPAGESTACK[s];
    if (slot.INDEXFPTR == &ix && slot.UPDATED) write_page(slot);
  }
}

void detach_pages(INDEXFILE& ix) {
  for (int s = 1; s <= PAGESTACKSIZE; s++)
    if (TAPAGESTACK[s].INDEXFPTR == &ix) detach(TAPAGESTACK[s]);
}

void cache_reset() {
  for (int s = 1; s <= PAGESTACKSIZE; s++) {
    TAPAGESTACK[s] = TASTACKREC{};
    TAPAGEMAP[s] = s;
  }
}

const TAPAGE* peek_page(const INDEXFILE& ix, int32_t pageref) {
  for (int s = 1; s <= PAGESTACKSIZE; s++)
    if (TAPAGESTACK[s].INDEXFPTR == &ix && TAPAGESTACK[s].PAGEREF == pageref)
      return &TAPAGESTACK[s].PAGE;
  return nullptr;
}
