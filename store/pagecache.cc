// The page cache shared by every open index: PAGESTACKSIZE slots in static storage, taken
// in order as they are first needed, least-recently-used replacement through a doubly
// linked recency list, a hash table from (index, page) to slot, and each index's slots on a
// list of their own, so that writing back or dropping one index's pages visits only those.
// Changed pages are written back when their slot is taken for another page, and when their
// index is flushed, closed or written back (store_writeback_all, at a region's end).
#include <cstring>

#include "store/internal.h"

namespace {

// Key characters are read four at a time whatever KEYL (past the last item the page buffer
// still has room: TABUFFERSIZE > MAXPAGEBYTES + MAXKEYLEN) and the ones past KEYL cleared.
static_assert(TABUFFERSIZE >= MAXPAGEBYTES + MAXKEYLEN);
constexpr uint8_t k_key_mask[MAXKEYLEN + 1][MAXKEYLEN] = {
    {0, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}, {255, 255, 255, 255}};

// A slot's bookkeeping.
//   owner == nullptr: the slot is free (detached) and updated is false.
//   Otherwise the slot holds page pageref of that open index; no two slots hold the same
//   (owner, pageref). prev/next: the recency list (0 ends it); ixprev/ixnext: the owner's
//   list, whose first slot is the owner's DATAF.PAGESLOTS.
struct slot_meta {
  INDEXFILE* owner = nullptr;
  int32_t pageref = 0;
  bool updated = false;
  int prev = 0, next = 0;
  int ixprev = 0, ixnext = 0;
  int old = 0;  // the first slot of the fifty (below) that holds the same page, or 0
};


// Which slot holds a page: a hash table over (owner, page number) kept beside the slots,
// so that a lookup probes one or two buckets instead of scanning the slots. It holds
// exactly the attached slots; only attach() and detach() change it.
constexpr int HASHSIZE = 4096;  // a power of two at least twice PAGESTACKSIZE
static_assert(HASHSIZE >= 2 * PAGESTACKSIZE && (HASHSIZE & (HASHSIZE - 1)) == 0);
static_assert(PAGESTACKSIZE < 65536);

// ---- the fifty slots the files were always written through
// A page that ALLOCPAGE makes goes to disk with whatever its slot's image held past its
// live items, and a page that lost items keeps the bytes of those items. So that every page
// keeps getting the very bytes it always got, the cache keeps the fifty slots of the first
// design beside its own: their least-recently-used order, which page each holds and
// whether it changed, and the image each held when its page left it; a page ALLOCPAGE
// makes starts from the image of the slot of the fifty that it would have taken. A page
// that one of the fifty holds has its image in the large cache (linked through `big`),
// where the fifty's write-backs (a change written when the slot is taken, a flush) are
// made to the image as well, so that it is the page's image in both.
constexpr int OLDSLOTS = 50;
struct old_slot {
  INDEXFILE* owner = nullptr;
  int32_t pageref = 0;
  bool updated = false;
  int big = 0;                       // the large cache's slot of the page (0: none)
  int prev = 0, next = 0;            // the fifty's recency list
  uint8_t image[TABUFFERSIZE] = {};  // the image as the page left the slot
};

// The cache's whole state, all zero in a fresh process (static storage: no page of it is
// touched before it is needed); cache_reset() makes it so again.
struct page_cache {
  TASTACKREC slots[PAGESTACKSIZE + 1];
  slot_meta meta[PAGESTACKSIZE + 1];
  recency_list<slot_meta> recency;  // least and most recently used
  int used = 0;                     // slots 1..used have been used; the others never were
  uint16_t bucket[HASHSIZE] = {};   // slot number, 0 = empty
  // The fifty, taken in order as first needed, then least recently used first: the first
  // design's order of them, which began as 1..50, least recently used first.
  old_slot old[OLDSLOTS + 1];
  recency_list<old_slot> old_order;
  int old_used = 0;
  int old_apart = 0;  // slots of the fifty holding a page without a large-cache slot

  // Slots past `used` are as a fresh process has them, so only the used ones are cleared.
  // The images go too: a page ALLOCPAGE makes starts from one, and the files written after
  // a reset must be those a fresh process writes.
  void reset() {
    for (int s = 1; s <= used; s++) {
      slots[s] = TASTACKREC{};
      meta[s] = slot_meta{};
    }
    for (old_slot& o : old) o = old_slot{};
    old_order = {};
    old_used = old_apart = 0;
    recency = {};
    used = 0;
    std::memset(bucket, 0, sizeof bucket);
  }
};
page_cache PC;

int home(const INDEXFILE* ix, int32_t pageref) {
  uint32_t h = static_cast<uint32_t>(pageref) * 2654435761u ^
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ix) >> 4) * 40503u;
  return static_cast<int>((h >> 16) & (HASHSIZE - 1));
}

// The slot holding page pageref of ix, or 0.
int find_slot(const INDEXFILE& ix, int32_t pageref) {
  for (int b = home(&ix, pageref);; b = (b + 1) & (HASHSIZE - 1)) {
    int s = PC.bucket[b];
    if (s == 0) return 0;
    if (PC.meta[s].pageref == pageref && PC.meta[s].owner == &ix) return s;
  }
}

void attach(int s, INDEXFILE& ix, int32_t pageref) {
  slot_meta& m = PC.meta[s];
  m.owner = &ix;
  m.pageref = pageref;
  m.updated = false;
  int b = home(&ix, pageref);
  while (PC.bucket[b] != 0) b = (b + 1) & (HASHSIZE - 1);
  PC.bucket[b] = static_cast<uint16_t>(s);
  int32_t& first = ix.DATAF.PAGESLOTS;
  m.ixprev = 0;
  m.ixnext = first;
  if (first) PC.meta[first].ixprev = s;
  first = s;
}

void old_unlink(int o);

void detach(int s) {
  slot_meta& m = PC.meta[s];
  if (m.old) old_unlink(m.old);
  if (m.owner) {
    // Remove s from its bucket and close the gap (linear probing).
    int i = home(m.owner, m.pageref);
    while (PC.bucket[i] != s) i = (i + 1) & (HASHSIZE - 1);
    PC.bucket[i] = 0;
    for (int j = (i + 1) & (HASHSIZE - 1); PC.bucket[j] != 0; j = (j + 1) & (HASHSIZE - 1)) {
      const slot_meta& other = PC.meta[PC.bucket[j]];
      int k = home(other.owner, other.pageref);
      // The entry at j may move to i if its home is not within (i, j] cyclically.
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!stays) {
        PC.bucket[i] = PC.bucket[j];
        PC.bucket[j] = 0;
        i = j;
      }
    }
    if (m.ixprev) PC.meta[m.ixprev].ixnext = m.ixnext; else m.owner->DATAF.PAGESLOTS = m.ixnext;
    if (m.ixnext) PC.meta[m.ixnext].ixprev = m.ixprev;
    m.ixprev = m.ixnext = 0;
  }
  m.owner = nullptr;
  m.updated = false;
}

// ---- the fifty slots the files were always written through (their types are above)

void old_promote(int o) { PC.old_order.to_recent_end(PC.old, o); }

// The slot of the fifty the next page takes: one never used while there are any (the
// first design's order held them before the used ones, lowest first), else the least
// recently used one.
int old_next() { return PC.old_used < OLDSLOTS ? ++PC.old_used : PC.old_order.lru; }

// Old slot o without its large-cache slot: the page's bytes kept as the slot's image.
void old_unlink(int o) {
  old_slot& os = PC.old[o];
  if (os.big == 0) return;
  const int n = os.owner ? os.owner->DATAF.ITEMSIZE : TABUFFERSIZE;
  std::memcpy(os.image, PC.slots[os.big].IMAGE, static_cast<size_t>(n));
  PC.meta[os.big].old = 0;
  os.big = 0;
  if (os.owner) PC.old_apart++;
}

// What the fifty's write of a changed page did to its image.
void old_write(int o) {
  old_slot& os = PC.old[o];
  if (os.big) PACKPAGE(PC.slots[os.big].PAGE, PC.slots[os.big].IMAGE, os.owner->KEYL);
  os.updated = false;
}

// The page leaves old slot o: written first when write and changed.
void old_leave(int o, bool write) {
  old_slot& os = PC.old[o];
  if (!os.owner) return;
  if (write && os.updated) old_write(o);
  old_unlink(o);
  if (os.big == 0) PC.old_apart--;  // it was apart, or just made so
  os.owner = nullptr;
  os.updated = false;
}

void old_attach(int o, INDEXFILE& ix, int32_t pageref, int big) {
  old_slot& os = PC.old[o];
  os.owner = &ix;
  os.pageref = pageref;
  os.updated = false;
  os.big = big;
  PC.meta[big].old = o;
}

// The fifty's answer to a fetch of the page in large-cache slot s.
void old_fetch(INDEXFILE& ix, int32_t pageref, int s) {
  if (int o = PC.meta[s].old) {
    old_promote(o);
    return;
  }
  for (int o = 1; PC.old_apart > 0 && o <= OLDSLOTS; o++) {
    if (PC.old[o].owner == &ix && PC.old[o].pageref == pageref) {  // held, its image apart
      PC.old[o].big = s;
      PC.meta[s].old = o;
      PC.old_apart--;
      std::memcpy(PC.slots[s].IMAGE, PC.old[o].image, static_cast<size_t>(ix.DATAF.ITEMSIZE));
      old_promote(o);
      return;
    }
  }
  const int o = old_next();
  old_leave(o, true);
  old_attach(o, ix, pageref, s);  // read from the file: the large cache's image
  old_promote(o);
}

void write_page(int s) {
  slot_meta& m = PC.meta[s];
  INDEXFILE& owner = *m.owner;
  TASTACKREC& slot = PC.slots[s];
  PACKPAGE(slot.PAGE, slot.IMAGE, owner.KEYL);
  write_record(owner.DATAF, m.pageref, slot.IMAGE, owner.DATAF.ITEMSIZE);
  m.updated = false;
}

// A slot for another page, the most recently used: one never used while there are any,
// else the least recently used one, written back if changed and detached.
int take_slot() {
  int s;
  if (PC.used < PAGESTACKSIZE) {
    s = ++PC.used;
  } else {
    s = PC.recency.lru;
    if (PC.meta[s].owner && PC.meta[s].updated) write_page(s);
    detach(s);
  }
  PC.recency.to_recent_end(PC.meta, s);
  return s;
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
  if (const int last = PC.recency.mru;
      last && PC.meta[last].owner == &ix && PC.meta[last].pageref == pageref) {
    if (PC.meta[last].old) old_promote(PC.meta[last].old);
    else old_fetch(ix, pageref, last);
    return last;
  }
  if (int s = find_slot(ix, pageref)) {
    PC.recency.to_recent_end(PC.meta, s);
    old_fetch(ix, pageref, s);
    return s;
  }
  if (pageref < 1 || pageref >= ix.DATAF.NUMREC) store_fail(ix.DATAF, pageref, PAGEDAMAGED);
  int s = take_slot();
  TASTACKREC& slot = PC.slots[s];
  // The slot stays detached if the read or the check fails; it is then the next one taken.
  PC.recency.to_old_end(PC.meta, s);
  read_record(ix.DATAF, pageref, slot.IMAGE, ix.DATAF.ITEMSIZE);
  unpack_checked(ix, pageref, slot.IMAGE, slot.PAGE);
  attach(s, ix, pageref);
  PC.recency.to_recent_end(PC.meta, s);
  old_fetch(ix, pageref, s);
  return s;
}

// The new page's content is whatever the slot held; the caller fills in what it uses. Its
// image is that of the slot of the fifty it takes.
int ALLOCPAGE(INDEXFILE& ix, int32_t& pageref) {
  const int o = old_next();
  old_leave(o, true);
  int s = take_slot();
  PC.recency.to_old_end(PC.meta, s);
  pageref = TAKERECNO(ix.DATAF);
  attach(s, ix, pageref);
  PC.recency.to_recent_end(PC.meta, s);
  std::memcpy(PC.slots[s].IMAGE, PC.old[o].image, sizeof PC.slots[s].IMAGE);
  old_attach(o, ix, pageref, s);
  old_promote(o);
  return s;
}

void MARKDIRTY(int s) {
  note_write();
  PC.meta[s].updated = true;
  if (PC.meta[s].old) PC.old[PC.meta[s].old].updated = true;
}

void FREEPAGE(int s) {
  note_write();
  if (PC.meta[s].old) old_leave(PC.meta[s].old, false);
  delete_record(PC.meta[s].owner->DATAF, PC.meta[s].pageref);
  detach(s);
  PC.recency.to_old_end(PC.meta, s);
}

void write_back_pages(INDEXFILE& ix) {
  for (int o = 1; o <= OLDSLOTS; o++)
    if (PC.old[o].owner == &ix && PC.old[o].updated) old_write(o);
  for (int s = ix.DATAF.PAGESLOTS; s; s = PC.meta[s].ixnext)
    if (PC.meta[s].updated) write_page(s);
}

void detach_pages(INDEXFILE& ix) {
  for (int o = 1; o <= OLDSLOTS; o++)
    if (PC.old[o].owner == &ix) old_leave(o, false);
  while (int s = ix.DATAF.PAGESLOTS) {
    detach(s);
    PC.recency.to_old_end(PC.meta, s);
  }
}

void DROPPAGES(INDEXFILE& ix) {
  for (int o = 1; o <= OLDSLOTS; o++)
    if (PC.old[o].owner == &ix) old_leave(o, true);
  write_back_pages(ix);
  detach_pages(ix);
  ix.DATAF.INT1 = ix.RR;
}

void cache_reset() { PC.reset(); }

TAPAGE& slot_page(int slot) { return PC.slots[slot].PAGE; }

const TAPAGE* peek_page(const INDEXFILE& ix, int32_t pageref) {
  int s = find_slot(ix, pageref);
  return s ? &PC.slots[s].PAGE : nullptr;
}
