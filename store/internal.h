// The store's private pieces shared between its source files: the in-memory page, the page
// cache, the record buffer, raw record I/O and the coherence hooks.
#pragma once

#include <cstdint>

#include "store/format.h"
#include "store/store.h"

// An item in memory: always the full width of a 4-character key, whatever the index's
// key length, so addressing does not depend on it.
struct TAITEM {
  int32_t DATAREF = 0;
  int32_t PAGEREF = 0;
  TAKEYSTR KEY;
};

// A page in memory. ITEMARRAY is 1-based; element 0 is never used.
struct TAPAGE {
  int32_t ITEMSONPAGE = 0;
  int32_t BCKWPAGEREF = 0;
  TAITEM ITEMARRAY[PAGESIZE + 1];
};

// One cache slot's page.
//   PAGE is the page as read from disk plus the changes its slot's UPDATED marks.
//   IMAGE holds the page's bytes as last read or written (the page is read into it and
//   written from it); only the live items of PAGE are converted, so the stale item slots
//   go back to disk as they came.
// Which index and page a slot holds, whether it changed, its place in the recency order and
// in its index's list are kept apart (pagecache.cc), so that the bookkeeping of the whole
// cache stays small and a slot never used is never touched.
struct TASTACKREC {
  TAPAGE PAGE;
  uint8_t IMAGE[TABUFFERSIZE] = {};
};


// The recency order of a cache: a list threaded through the cache's array of entries by
// each entry's prev and next (entry 0 is none), the array passed in. lru is the entry taken
// next, mru the one used last. The page cache (with the fifty slots of its first design)
// and the data-record cache keep theirs this way; all zero is the empty list.
template <class META>
struct recency_list {
  int lru = 0, mru = 0;

  void unlink(META* meta, int s) {
    META& m = meta[s];
    if (m.prev) meta[m.prev].next = m.next; else lru = m.next;
    if (m.next) meta[m.next].prev = m.prev; else mru = m.prev;
    m.prev = m.next = 0;
  }
  // Entry s (on the list or not) becomes the most recently used.
  void to_recent_end(META* meta, int s) {
    if (mru == s) return;
    if (lru == s || meta[s].prev || meta[s].next) unlink(meta, s);
    META& m = meta[s];
    m.prev = mru;
    m.next = 0;
    if (mru) meta[mru].next = s; else lru = s;
    mru = s;
  }
  // Entry s (on the list) becomes the least recently used: the next one taken.
  void to_old_end(META* meta, int s) {
    if (lru == s) return;
    unlink(meta, s);
    META& m = meta[s];
    m.next = lru;
    m.prev = 0;
    meta[lru].prev = s;  // the list is not empty: s was on it with another entry
    lru = s;
  }
};

// Every public operation runs inside one of these: the hooks' region (if any), and the
// bookkeeping for before_write.
struct op_region {
  op_region();
  ~op_region();
  op_region(const op_region&) = delete;
  op_region& operator=(const op_region&) = delete;
};

// ---- status and raw I/O (keystore.cc)
// The system's error number as the DOS error code a status carries.
uint16_t dos_error(int err);
// The status of a failed write or sync: a refused one (permission, a read-only file system)
// 5, any other 101 (a full disk, a disk that failed to write).
uint16_t write_status(int err);
// Runs the fatal path if KS.TASTATUS is not 0.
void STATUSCHECK(DATAFILE& f, int32_t recno);
// Fatal path with a given status.
[[noreturn]] void store_fail(DATAFILE& f, int32_t recno, uint16_t status);
// Reads / writes exactly len bytes of record recno (len <= ITEMSIZE); fatal on failure.
void read_record(DATAFILE& f, int32_t recno, void* buf, int len);
void write_record(DATAFILE& f, int32_t recno, const void* buf, int len);
// Record number for a new record (the free chain first, else the end of the file).
int32_t TAKERECNO(DATAFILE& f);
void delete_record(DATAFILE& f, int32_t recno);
void close_data(DATAFILE& f);
void flush_data(DATAFILE& f);
// Tells the hooks (if any) that the running operation is about to change a file.
void note_write();

// The list of open files, newest first (through NEXTOPEN).
DATAFILE* store_open_files();

// ---- the journal's side of the raw I/O (journal.cc). Only while g_jnl_active.
extern bool g_jnl_active;
extern uint32_t g_jnl_gen;
// A read served from what the region holds: 1 served, 0 read the disk, -1 past the end.
int jnl_read(DATAFILE& f, off_t off, void* buf, int len);
// A write held until the region's end.
void jnl_write(DATAFILE& f, off_t off, const void* buf, int len);
// The file's length as the region left it, when the region changed it.
bool jnl_length(DATAFILE& f, off_t& len);
// The region takes over closing fd (it still has writes for the file): true.
bool jnl_take_fd(DATAFILE& f, int fd);
// A file just opened into f: links it to its place in the region's table, if any.
void jnl_attach(DATAFILE& f);
// Opens name read-write with flags O_CREAT and O_TRUNC as given, the truncation held and
// the creation journaled first; -1 with errno on failure.
int jnl_open(const char* name, int flags);
void jnl_remove(const char* name);
// The whole content of the file name (created when missing) as bytes, held in pieces of
// unit bytes so that the store's record reads find them.
bool jnl_replace_contents(const char* name, const uint8_t* bytes, size_t n, int unit);

// The handle of the index whose DATAF is f (f.ISINDEX must be true).
INDEXFILE& index_of(DATAFILE& f);

// ---- the data-record cache (datacache.cc)
// Whether record recno of f (len bytes of it) goes through the cache: whole records of a
// data file, never a header or an index page.
bool dcache_usable(const DATAFILE& f, int32_t recno, int len);
// The record from the cache, its block read with one read when needed; false when the
// file has no whole record there (the caller's own read then reports it).
bool dcache_read(DATAFILE& f, int32_t recno, void* buf);
// The record's new bytes; hold: kept as changed until written back (outside a journaled
// region), else only taken in if the block is cached (the journal writes them).
void dcache_write(DATAFILE& f, int32_t recno, const void* buf, bool hold);
void dcache_writeback(const DATAFILE& f);  // the changed records of f's file written
void dcache_writeback_all();
void dcache_release(const DATAFILE& f);    // written back, and f's file's blocks freed
void dcache_forget(dev_t dev, ino_t ino);  // the file's blocks freed, nothing written
void dcache_forget_all();                  // every block freed, nothing written
void dcache_reset();
// Writes len bytes at record recno of f now (no journal, no cache); fatal on failure.
void write_bytes(DATAFILE& f, int32_t recno, const void* buf, int len);

// ---- page cache (pagecache.cc)
void UNPACKPAGE(const uint8_t* disk, TAPAGE& page, int keyl);
void PACKPAGE(const TAPAGE& page, uint8_t* disk, int keyl);
int FETCHPAGE(INDEXFILE& ix, int32_t pageref);                 // returns the slot
int ALLOCPAGE(INDEXFILE& ix, int32_t& pageref);                 // returns the slot
void MARKDIRTY(int slot);
void FREEPAGE(int slot);
void DROPPAGES(INDEXFILE& ix);                                  // write back and detach
void write_back_pages(INDEXFILE& ix);                           // write back, keep cached
void detach_pages(INDEXFILE& ix);                               // detach without writing
void cache_reset();
TAPAGE& slot_page(int slot);  // the page cache slot's page
// The cached copy of a page, if any, without touching the recency order.
const TAPAGE* peek_page(const INDEXFILE& ix, int32_t pageref);

// ---- index helpers (index.cc)
void CLIPKEY(TAKEYSTR& key, int keyl);

// KEYORDER, inline for the searches: string order on unsigned characters, the shorter of
// two keys that share a prefix first; equal keys in an index with duplicates by record
// number.
//
// The characters are compared as one big-endian number with those past the length
// cleared, then the lengths: where two keys first differ within both lengths the number
// decides as the bytes would; where one is a prefix of the other, the longer one is
// greater by its further characters or, if those are all zero, by its length.
inline uint32_t key_number(const TAKEYSTR& k, int n) {
  static constexpr uint32_t k_mask[MAXKEYLEN + 1] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u,
                                                     0xFFFFFFFFu};
  uint32_t v = static_cast<uint32_t>(k.CH[0]) << 24 | static_cast<uint32_t>(k.CH[1]) << 16 |
               static_cast<uint32_t>(k.CH[2]) << 8 | k.CH[3];
  return v & k_mask[n];
}
inline int key_order(const TAKEYSTR& k, const TAKEYSTR& k2, int32_t d1, int32_t d2, bool dups) {
  int n1 = k.LEN > MAXKEYLEN ? MAXKEYLEN : k.LEN;
  int n2 = k2.LEN > MAXKEYLEN ? MAXKEYLEN : k2.LEN;
  uint32_t a = key_number(k, n1), b = key_number(k2, n2);
  if (a != b) return a < b ? -1 : 1;
  if (n1 != n2) return n1 < n2 ? -1 : 1;
  if (!dups) return 0;
  return d1 < d2 ? -1 : (d1 > d2 ? 1 : 0);
}
