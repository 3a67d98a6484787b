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

// Key characters are read four at a time whatever KEYL (past the last item the page buffer
// still has room: TABUFFERSIZE > MAXPAGEBYTES + MAXKEYLEN) and the ones past KEYL cleared.
static_assert(TABUFFERSIZE >= MAXPAGEBYTES + MAXKEYLEN);
constexpr uint8_t k_key_mask[MAXKEYLEN + 1][MAXKEYLEN] = {
    {0, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}, {255, 255, 255, 255}};

// Which slot holds a page: a hash table over (owner, page number) kept beside the slots,
// so that a lookup probes one or two buckets instead of scanning the 50 slots. It holds
// exactly the attached slots; only attach() and detach() change it.
constexpr int HASHSIZE = 128;  // a power of two above twice PAGESTACKSIZE
static_assert(HASHSIZE >= 2 * PAGESTACKSIZE && (HASHSIZE & (HASHSIZE - 1)) == 0);
uint8_t g_bucket[HASHSIZE];  // slot number, 0 = empty

int home(const INDEXFILE* ix, int32_t pageref) {
  uint32_t h = static_cast<uint32_t>(pageref) * 2654435761u ^
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ix) >> 4) * 40503u;
  return static_cast<int>((h >> 16) & (HASHSIZE - 1));
}

// The slot holding page pageref of ix, or 0.
int find_slot(const INDEXFILE& ix, int32_t pageref) {
  for (int b = home(&ix, pageref);; b = (b + 1) & (HASHSIZE - 1)) {
    int s = g_bucket[b];
    if (s == 0) return 0;
    if (TAPAGESTACK[s].PAGEREF == pageref && TAPAGESTACK[s].INDEXFPTR == &ix) return s;
  }
}

void attach(int s, INDEXFILE& ix, int32_t pageref) {
  TASTACKREC& slot = TAPAGESTACK[s];
  slot.INDEXFPTR = &ix;
  slot.PAGEREF = pageref;
  slot.UPDATED = false;
  int b = home(&ix, pageref);
  while (g_bucket[b] != 0) b = (b + 1) & (HASHSIZE - 1);
  g_bucket[b] = static_cast<uint8_t>(s);
}

void detach(int s) {
  TASTACKREC& slot = TAPAGESTACK[s];
  if (slot.INDEXFPTR) {
    // Remove s from its bucket and close the gap (linear probing).
    int i = home(slot.INDEXFPTR, slot.PAGEREF);
    while (g_bucket[i] != s) i = (i + 1) & (HASHSIZE - 1);
    g_bucket[i] = 0;
    for (int j = (i + 1) & (HASHSIZE - 1); g_bucket[j] != 0; j = (j + 1) & (HASHSIZE - 1)) {
      const TASTACKREC& other = TAPAGESTACK[g_bucket[j]];
      int k = home(other.INDEXFPTR, other.PAGEREF);
      // The entry at j may move to i if its home is not within (i, j] cyclically.
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!stays) {
        g_bucket[i] = g_bucket[j];
        g_bucket[j] = 0;
        i = j;
      }
    }
  }
  slot.INDEXFPTR = nullptr;
  slot.UPDATED = false;
}

void write_page(TASTACKREC& slot) {
  INDEXFILE& owner = *slot.INDEXFPTR;
  PACKPAGE(slot.PAGE, slot.IMAGE, owner.KEYL);
  write_record(owner.DATAF, slot.PAGEREF, slot.IMAGE, owner.DATAF.ITEMSIZE);
  slot.UPDATED = false;
}

// Frees slot s for another page: writes it back if changed, detaches it.
void evict(int s) {
  TASTACKREC& slot = TAPAGESTACK[s];
  if (slot.INDEXFPTR && slot.UPDATED) write_page(slot);
  detach(s);
}

// Moves slot s to the most recently used end of TAPAGEMAP; `from` is where to look for it
// (searching towards element 1: a slot in use is usually near the recent end).
void PROMOTESLOT(int s, int from = PAGESTACKSIZE) {
  int i = from;
  while (i > 1 && TAPAGEMAP[i] != s) i--;
  for (; i < PAGESTACKSIZE; i++) TAPAGEMAP[i] = TAPAGEMAP[i + 1];
  TAPAGEMAP[PAGESTACKSIZE] = s;
}

// One on-disk item (DATAREF, PAGEREF, key length, KEYL key characters) into item.
inline const TAITEM& unpack_item(const uint8_t* it, int keyl, TAITEM& item) {
  item.DATAREF = get_le32(it + IT_DATAREF);
  item.PAGEREF = get_le32(it + IT_PAGEREF);
  item.KEY.LEN = it[IT_KEYLEN];
  for (int j = 0; j < MAXKEYLEN; j++) item.KEY.CH[j] = it[IT_KEYCH + j] & k_key_mask[keyl][j];
  return item;
}

// Unpacks a page just read from disk and checks it before anything uses it: an item count
// above 98, a key longer than the index's, a reference at or past the end of the file or
// to the page itself, or a mix of leaf and inner references would otherwise lead to reads
// outside the page or to wrong results. The same conversion as UNPACKPAGE, in one pass.
void unpack_checked(INDEXFILE& ix, int32_t pageref, const uint8_t* disk, TAPAGE& p) {
  DATAFILE& f = ix.DATAF;
  const int n = disk[PG_ITEMSONPAGE];
  if (n > PAGESIZE) store_fail(f, pageref, PAGEDAMAGED);
  const int keyl = ix.KEYL;
  const uint32_t end = static_cast<uint32_t>(f.NUMREC);
  // r in 0..NUMREC-1 and not the page itself (as unsigned, a negative r is out of range)
  auto bad_ref = [&](int32_t r) { return (static_cast<uint32_t>(r) >= end) | (r == pageref); };
  p.ITEMSONPAGE = n;
  p.BCKWPAGEREF = get_le32(disk + PG_BCKWPAGEREF);
  const bool leaf = p.BCKWPAGEREF == 0;
  bool bad = bad_ref(p.BCKWPAGEREF);
  const int isz = item_bytes(keyl);
  const uint8_t* it = disk + PG_ITEMS;
  for (int i = 1; i <= n; i++, it += isz) {
    const TAITEM& item = unpack_item(it, keyl, p.ITEMARRAY[i]);
    bad |= bad_ref(item.PAGEREF) | ((item.PAGEREF == 0) != leaf) | (item.KEY.LEN > keyl);
  }
  if (bad) store_fail(f, pageref, PAGEDAMAGED);
}

}  // namespace

// With KEYL < 4 an on-disk item is narrower than in memory; each item carries DATAREF,
// PAGEREF, the key length byte and KEYL key characters. Only the live items 1..ITEMSONPAGE
// are converted: the stale slots past them are ignored in memory and keep their bytes on
// disk. (Key characters past KEYL are zero in memory.)
void UNPACKPAGE(const uint8_t* disk, TAPAGE& page, int keyl) {
  page.ITEMSONPAGE = disk[PG_ITEMSONPAGE];
  page.BCKWPAGEREF = get_le32(disk + PG_BCKWPAGEREF);
  const int isz = item_bytes(keyl);
  const uint8_t* it = disk + PG_ITEMS;
  const int n = page.ITEMSONPAGE <= PAGESIZE ? page.ITEMSONPAGE : PAGESIZE;
  for (int i = 1; i <= n; i++, it += isz) unpack_item(it, keyl, page.ITEMARRAY[i]);
}

void PACKPAGE(const TAPAGE& page, uint8_t* disk, int keyl) {
  disk[PG_ITEMSONPAGE] = static_cast<uint8_t>(page.ITEMSONPAGE);
  put_le32(disk + PG_BCKWPAGEREF, page.BCKWPAGEREF);
  const int isz = item_bytes(keyl);
  uint8_t* it = disk + PG_ITEMS;
  const int n = page.ITEMSONPAGE <= PAGESIZE ? page.ITEMSONPAGE : PAGESIZE;
  for (int i = 1; i <= n; i++, it += isz) {
    const TAITEM& item = page.ITEMARRAY[i];
    put_le32(it + IT_DATAREF, item.DATAREF);
    put_le32(it + IT_PAGEREF, item.PAGEREF);
    it[IT_KEYLEN] = item.KEY.LEN;
    switch (keyl) {  // constant sizes: plain stores
      case 4: std::memcpy(it + IT_KEYCH, item.KEY.CH, 4); break;
      case 3: std::memcpy(it + IT_KEYCH, item.KEY.CH, 3); break;
      case 2: std::memcpy(it + IT_KEYCH, item.KEY.CH, 2); break;
      default: std::memcpy(it + IT_KEYCH, item.KEY.CH, 1); break;
    }
  }
}

int FETCHPAGE(INDEXFILE& ix, int32_t pageref) {
  int mru = TAPAGEMAP[PAGESTACKSIZE];
  if (TAPAGESTACK[mru].INDEXFPTR == &ix && TAPAGESTACK[mru].PAGEREF == pageref) return mru;
  if (int s = find_slot(ix, pageref)) {
    PROMOTESLOT(s);
    return s;
  }
  if (pageref < 1 || pageref >= ix.DATAF.NUMREC) store_fail(ix.DATAF, pageref, PAGEDAMAGED);
  int s = TAPAGEMAP[1];
  evict(s);
  TASTACKREC& slot = TAPAGESTACK[s];
  read_record(ix.DATAF, pageref, slot.IMAGE, ix.DATAF.ITEMSIZE);
  unpack_checked(ix, pageref, slot.IMAGE, slot.PAGE);  // the slot stays detached if it fails
  attach(s, ix, pageref);
  PROMOTESLOT(s, 1);
  return s;
}

// The new page's content is whatever the slot held; the caller fills in what it uses.
int ALLOCPAGE(INDEXFILE& ix, int32_t& pageref) {
  int s = TAPAGEMAP[1];
  evict(s);
  pageref = TAKERECNO(ix.DATAF);
  attach(s, ix, pageref);
  PROMOTESLOT(s, 1);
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
  detach(s);
}

void DROPPAGES(INDEXFILE& ix) {
  for (int s = 1; s <= PAGESTACKSIZE; s++) {
    if (TAPAGESTACK[s].INDEXFPTR != &ix) continue;
    if (TAPAGESTACK[s].UPDATED) write_page(TAPAGESTACK[s]);
    detach(s);
  }
  ix.DATAF.INT1 = ix.RR;
}

void write_back_pages(INDEXFILE& ix) {
  for (int s = 1; s <= PAGESTACKSIZE; s++)
    if (TAPAGESTACK[s].INDEXFPTR == &ix && TAPAGESTACK[s].UPDATED) write_page(TAPAGESTACK[s]);
}

void detach_pages(INDEXFILE& ix) {
  for (int s = 1; s <= PAGESTACKSIZE; s++)
    if (TAPAGESTACK[s].INDEXFPTR == &ix) detach(s);
}

void cache_reset() {
  for (int s = 1; s <= PAGESTACKSIZE; s++) {
    TAPAGESTACK[s].INDEXFPTR = nullptr;
    TAPAGESTACK[s].UPDATED = false;
    TAPAGEMAP[s] = s;
  }
  std::memset(g_bucket, 0, sizeof g_bucket);
}

const TAPAGE* peek_page(const INDEXFILE& ix, int32_t pageref) {
  int s = find_slot(ix, pageref);
  return s ? &TAPAGESTACK[s].PAGE : nullptr;
}
