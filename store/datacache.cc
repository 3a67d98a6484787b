// The data-record cache: blocks of whole records of the data files (never index pages or
// a header), read from a file with one read of the whole block, so that a scan or a run of
// lookups costs a read per block rather than per record.
//
// A block holds records [b * per, (b + 1) * per) of one file, per = BLOCKBYTES / ITEMSIZE,
// and says which of them it holds (valid) and which of them changed since they were last
// written (changed). Blocks belong to a file by its identity (device and inode), so that two
// handles of one file share them. Outside a journaled region a record written stays in its
// block, changed, until the file is flushed or closed, a region ends (store_writeback_all),
// a raw reader asks (the checker), or the block is taken for another; then each run of
// changed records is written with one write. Inside one the journal holds the write and
// the block takes the new bytes unchanged (the journal writes them at the region's end; a
// region given up is followed by store_refresh_all, which drops every block).
//
// Static storage: DATABLOCKS blocks of BLOCKBYTES bytes (8 MiB), their bookkeeping apart
// from them; blocks are taken in order as first needed, then least recently used first.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/internal.h"
#include "store/sysio.h"
#include "store/wal.h"

namespace {

constexpr int DATABLOCKS = 2048;
constexpr int BLOCKBYTES = 4096;
constexpr int MAXPERBLOCK = BLOCKBYTES / MINDATARECSIZE;
constexpr int WORDS = (MAXPERBLOCK + 63) / 64;
constexpr int HASHSIZE = 4096;
static_assert((HASHSIZE & (HASHSIZE - 1)) == 0 && DATABLOCKS < 65536);

struct block_meta {
  dev_t dev = 0;
  ino_t ino = 0;                 // 0: the block is free
  int32_t block = 0;
  uint16_t itemsize = 0;
  DATAFILE* writer = nullptr;    // the handle whose descriptor writes the changed records
  bool dirty = false;            // on the dirty list with changed records
  bool hashed = false;           // on a hash chain
  uint64_t valid[WORDS] = {};
  uint64_t changed[WORDS] = {};
  int prev = 0, next = 0;        // recency list
  int hnext = 0;                 // hash chain
};

// The cache's whole state, all zero in a fresh process (static storage: no page of it is
// touched before it is needed).
struct data_cache {
  block_meta meta[DATABLOCKS + 1];
  uint8_t bytes[DATABLOCKS + 1][BLOCKBYTES];
  uint8_t read_buf[BLOCKBYTES];
  uint16_t head[HASHSIZE];
  int dirty_blocks[DATABLOCKS];
  int ndirty = 0;
  recency_list<block_meta> recency;
  int used = 0;
};
data_cache DC;

bool has(const uint64_t* bits, int i) { return (bits[i >> 6] >> (i & 63)) & 1u; }
void set(uint64_t* bits, int i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }

int per_block(const DATAFILE& f) { return BLOCKBYTES / f.ITEMSIZE; }

uint32_t hash_of(dev_t dev, ino_t ino, int32_t block) {
  uint64_t h = static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(dev) * 40503u ^
               static_cast<uint64_t>(static_cast<uint32_t>(block)) * 2654435761u;
  return static_cast<uint32_t>(h >> 20) & (HASHSIZE - 1);
}

bool same_file(const block_meta& m, const DATAFILE& f) {
  return m.ino == f.INO && m.dev == f.DEV && m.itemsize == f.ITEMSIZE;
}

int find_block(const DATAFILE& f, int32_t block) {
  for (int b = DC.head[hash_of(f.DEV, f.INO, block)]; b; b = DC.meta[b].hnext)
    if (DC.meta[b].block == block && same_file(DC.meta[b], f)) return b;
  return 0;
}

void unhash(int b) {
  block_meta& m = DC.meta[b];
  if (!m.hashed) return;
  uint16_t& head = DC.head[hash_of(m.dev, m.ino, m.block)];
  if (head == b) {
    head = static_cast<uint16_t>(m.hnext);
  } else {
    int p = head;
    while (DC.meta[p].hnext != b) p = DC.meta[p].hnext;
    DC.meta[p].hnext = m.hnext;
  }
  m.hashed = false;
  m.hnext = 0;
}

// Writes each run of changed records of block b with one write.
void write_changed(int b) {
  block_meta& m = DC.meta[b];
  DATAFILE& f = *m.writer;
  const int per = BLOCKBYTES / m.itemsize;
  for (int i = 0; i < per;) {
    if (!has(m.changed, i)) {
      i++;
      continue;
    }
    int j = i;
    while (j < per && has(m.changed, j)) j++;
    const int32_t first = m.block * per + i;
    write_bytes(f, first, DC.bytes[b] + i * m.itemsize, (j - i) * m.itemsize);
    i = j;
  }
  std::memset(m.changed, 0, sizeof m.changed);
  m.dirty = false;
}

void remove_from_dirty(int b) {
  for (int i = 0; i < DC.ndirty; i++) {
    if (DC.dirty_blocks[i] == b) {
      DC.dirty_blocks[i] = DC.dirty_blocks[--DC.ndirty];
      return;
    }
  }
}

// A block for block `block` of f with nothing in it, the most recently used: one never
// used while there are any, else the least recently used (its changed records written
// first).
int take_block(const DATAFILE& f, int32_t block) {
  int b;
  if (DC.used < DATABLOCKS) {
    b = ++DC.used;
    DC.meta[b] = block_meta{};
  } else {
    b = DC.recency.lru;
    if (DC.meta[b].dirty) {
      write_changed(b);
      remove_from_dirty(b);
    }
    unhash(b);
  }
  block_meta& m = DC.meta[b];
  m.dev = f.DEV;
  m.ino = f.INO;
  m.block = block;
  m.itemsize = f.ITEMSIZE;
  m.writer = nullptr;
  m.dirty = false;
  std::memset(m.valid, 0, sizeof m.valid);
  std::memset(m.changed, 0, sizeof m.changed);
  uint16_t& head = DC.head[hash_of(m.dev, m.ino, block)];
  m.hnext = head;
  head = static_cast<uint16_t>(b);
  m.hashed = true;
  DC.recency.to_recent_end(DC.meta, b);
  return b;
}

// The records of block b that it does not hold, read from f's file with one read.
void fill(int b, DATAFILE& f) {
  block_meta& m = DC.meta[b];
  const int per = per_block(f);
  const off_t pos = static_cast<off_t>(m.block) * per * f.ITEMSIZE;
  const size_t want = static_cast<size_t>(per) * f.ITEMSIZE;
  // Fewer bytes at the end of the file; none after an error, which the record's own read
  // then reports.
  const ssize_t n = sys_pread_ahead(f.FD, DC.read_buf, want, pos);
  const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
  // The door's commit log over them: a block holds the records as the programs see them
  // (another program's commits drop every block, store_refresh_all).
  wal_patch(m.dev, m.ino, pos, DC.read_buf, got);
  const int whole = static_cast<int>(got / f.ITEMSIZE);
  for (int i = 0; i < whole; i++) {
    if (has(m.valid, i)) continue;
    std::memcpy(DC.bytes[b] + i * f.ITEMSIZE, DC.read_buf + i * f.ITEMSIZE, f.ITEMSIZE);
    set(m.valid, i);
  }
}

// Writes the changed records of every block of the file (dev, ino); with drop, frees those
// blocks (the next ones taken).
void for_file(dev_t dev, ino_t ino, bool write, bool drop) {
  auto of_file = [&](const block_meta& m) { return m.ino == ino && m.dev == dev; };
  if (write) {
    for (int i = 0; i < DC.ndirty;) {
      const int b = DC.dirty_blocks[i];
      if (of_file(DC.meta[b])) {
        write_changed(b);
        DC.dirty_blocks[i] = DC.dirty_blocks[--DC.ndirty];
      } else {
        i++;
      }
    }
  }
  if (!drop) return;
  for (int b = 1; b <= DC.used; b++) {
    block_meta& m = DC.meta[b];
    if (m.ino != 0 && of_file(m)) {
      if (m.dirty) remove_from_dirty(b);
      unhash(b);
      m.ino = 0;
      m.dirty = false;
      DC.recency.to_old_end(DC.meta, b);
    }
  }
}

}  // namespace

bool dcache_usable(const DATAFILE& f, int32_t recno, int len) {
  return !f.ISINDEX && recno >= 1 && len == f.ITEMSIZE && f.ITEMSIZE >= MINDATARECSIZE &&
         f.ITEMSIZE <= MAXDATARECSIZE && f.INO != 0;
}

bool dcache_read(DATAFILE& f, int32_t recno, void* buf) {
  const int per = per_block(f);
  const int32_t block = recno / per;
  const int i = recno % per;
  int b = find_block(f, block);
  if (b == 0) {
    b = take_block(f, block);
    fill(b, f);
  } else {
    DC.recency.to_recent_end(DC.meta, b);
    if (!has(DC.meta[b].valid, i)) fill(b, f);
  }
  if (!has(DC.meta[b].valid, i)) return false;
  std::memcpy(buf, DC.bytes[b] + i * f.ITEMSIZE, f.ITEMSIZE);
  return true;
}

void dcache_write(DATAFILE& f, int32_t recno, const void* buf, bool hold) {
  const int per = per_block(f);
  const int32_t block = recno / per;
  const int i = recno % per;
  int b = find_block(f, block);
  if (b == 0) {
    if (!hold) return;  // the journal has it; nothing cached to keep in step
    b = take_block(f, block);
  } else {
    DC.recency.to_recent_end(DC.meta, b);
  }
  block_meta& m = DC.meta[b];
  std::memcpy(DC.bytes[b] + i * f.ITEMSIZE, buf, f.ITEMSIZE);
  set(m.valid, i);
  if (!hold) return;
  set(m.changed, i);
  m.writer = &f;
  if (!m.dirty) {
    m.dirty = true;
    DC.dirty_blocks[DC.ndirty++] = b;
  }
}

void dcache_writeback(const DATAFILE& f) {
  if (DC.ndirty > 0 && f.INO != 0) for_file(f.DEV, f.INO, true, false);
}

void dcache_writeback_all() {
  while (DC.ndirty > 0) write_changed(DC.dirty_blocks[--DC.ndirty]);
}

void dcache_release(const DATAFILE& f) {
  if (DC.used > 0 && f.INO != 0) for_file(f.DEV, f.INO, true, true);
}

void dcache_forget(dev_t dev, ino_t ino) {
  if (DC.used > 0 && ino != 0) for_file(dev, ino, false, true);
}

// Every block free at once: nothing of the old blocks is looked at again (take_block sets
// up each block anew).
void dcache_forget_all() {
  if (DC.used == 0) return;
  std::memset(DC.head, 0, sizeof DC.head);
  DC.ndirty = 0;
  DC.recency.lru = DC.recency.mru = DC.used = 0;
}

void dcache_reset() { dcache_forget_all(); }
