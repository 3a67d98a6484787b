// The rollback journal (format and rules in store/journal.h; how its pieces divide the work
// in store/journal_internal.h): what a region holds (the files it changes, its held writes
// and replacements) and the entry points of the store and the lock layer.
#include "store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/internal.h"
#include "store/journal_internal.h"
#include "store/sysio.h"
#include "store/wal.h"

// Keeps every file change of a journaled region in memory: writes go into an arena as entries
// found by file slot and offset, cuts and removals are marks on the slot, whole-file replacements
// sit in a list of their own. A slot stands for one file by device and inode, so all handles of a
// file share it. Control runs from jnl_begin through the read, write, open and replace calls to
// jnl_commit or jnl_abandon. When a table or the arena is full, flush_held(false) makes room and
// the caller must look up its slot again. With no region active, the same calls act on the files
// directly or leave the work to the caller.
bool g_jnl_active = false;
// A handle's JSLOT counts only while its JGEN equals this number, so raising it in clear_held
// makes every handle's slot stale at once without visiting the handles.
uint32_t g_jnl_gen = 1;

namespace jnl {

jstate J;

// Marks the region failed before entering the fatal path, so that a jnl_commit or jnl_abandon
// reached afterwards drops what is held instead of writing it.
[[noreturn]] void fail_file(const char* name, int err, uint16_t code) {
  J.failed = true;
  fail_named(name, err, code);
}

[[noreturn]] void fail_named(const char* name, int err, uint16_t code) {
  DATAFILE tmp;
  std::strncpy(tmp.NAME, name, sizeof tmp.NAME - 1);
  // Code 101 is refined by write_status into 5 or 101; with another code a full disk still gives
  // 101. So code 100 with EIO stays 100, and code 100 with ENOSPC becomes 101.
  KS.TASTATUS = code == 101 ? write_status(err) : err == ENOSPC ? 101 : code;
  STOREFAILURE(tmp.NAME, 0);
}

const char* name_at(uint32_t off) { return J.names + off; }

// Names lie end to end with their terminators and are referred to by offset. False means the name
// did not fit and nothing was changed; the space comes back only in clear_held.
bool add_name(const char* s, uint32_t& off) {
  size_t n = std::strlen(s) + 1;
  if (J.names_used + n > NAMES) return false;
  std::memcpy(J.names + J.names_used, s, n);
  off = static_cast<uint32_t>(J.names_used);
  J.names_used += n;
  return true;
}

void note_first_write() {
  if (J.wrote_any) return;
  // Set before the call, so a write made from within the hook does not run it a second time.
  J.wrote_any = true;
  if (J.before_first_write) J.before_first_write();
}

void read_exact(int fd, const char* name, off_t off, uint8_t* buf, size_t n) {
  const ssize_t r = sys_pread(fd, buf, n, off);
  if (r < 0) fail_file(name, errno, 100);
  if (static_cast<size_t>(r) != n) fail_file(name, EIO, 100);
}

// The file on disk may be shorter than its length in the commit log. With 1000 bytes on disk and a
// logged length of 1500, reading 256 at 900 gets 100 bytes, zeroes the other 156, and then
// wal_patch goes over the whole buffer. A range that passes the logged length too is fatal.
void read_logical(const jslot& s, off_t off, uint8_t* buf, size_t n) {
  const ssize_t r = sys_pread(s.fd, buf, n, off);
  if (r < 0) fail_file(name_at(s.name), errno, 100);
  if (static_cast<size_t>(r) != n) {
    off_t logical = off + r;
    if (!wal_length(s.dev, s.ino, logical) || logical < off + static_cast<off_t>(n))
      fail_file(name_at(s.name), EIO, 100);
    std::memset(buf + r, 0, n - static_cast<size_t>(r));
  }
  wal_patch(s.dev, s.ino, off, buf, n);
}

void clear_held() {
  // Only the buckets in use are zeroed, not the whole table. An entry replaced by one of another
  // size has bucket -1, its bucket now belonging to the newer entry.
  for (int i = 0; i < J.nentries; i++)
    if (J.entries[i].bucket >= 0) J.hash[J.entries[i].bucket] = 0;
  J.nentries = 0;
  J.nreplace = 0;
  J.arena_used = 0;
  for (int i = 0; i < J.nslots; i++) {
    if (J.slots[i].owned && J.slots[i].fd >= 0) sys_close(J.slots[i].fd);
    J.slots[i] = jslot{};
  }
  J.nslots = 0;
  J.names_used = 0;
  J.dirs_dirty = 0;
  g_jnl_gen++;
}

namespace {

int hash_of(int slot, off_t off) {
  uint64_t h = static_cast<uint64_t>(off) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(slot) * 0xC2B2AE3D27D4EB4Full;
  // The mask needs HASHSIZE to be a power of two.
  return static_cast<int>((h >> 40) & (HASHSIZE - 1));
}

// Buckets hold the entry's index plus one, so that 0 can mean empty; the probe ends only at an
// empty bucket. Entries that are no longer live are returned too, so callers that want data must
// check live.
jentry* find_entry(int slot, off_t off) {
  for (int b = hash_of(slot, off);; b = (b + 1) & (HASHSIZE - 1)) {
    int32_t i = J.hash[b];
    if (i == 0) return nullptr;
    jentry& e = J.entries[i - 1];
    if (e.slot == slot && e.off == off) return &e;
  }
}

// The slot of the file open on fd (registered on first use), or -1 with no room left.
int slot_for_fd(int fd, const char* path, bool owned) {
  struct stat st;
  if (sys_fstat(fd, &st) != 0) fail_file(path, errno, 100);
  for (int i = 0; i < J.nslots; i++) {
    if (J.slots[i].dev == st.st_dev && J.slots[i].ino == st.st_ino) {
      // The slot already has a descriptor, so the one handed over is closed here; a caller passing
      // owned must not use fd after a slot is returned.
      if (owned) sys_close(fd);
      return i;
    }
  }
  if (J.nslots == MAXFILES) return -1;
  jslot& s = J.slots[J.nslots];
  s = jslot{};
  if (!add_name(path, s.name)) return -1;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.fd = fd;
  s.owned = owned;
  s.disk_len = st.st_size;
  wal_length(s.dev, s.ino, s.disk_len);  // as the door's commit log has grown it
  s.min_len = s.len = s.disk_len;
  int slot = J.nslots++;
  // Every open handle of this file now names the slot.
  for (DATAFILE* f = store_open_files(); f; f = f->NEXTOPEN) {
    if (f->DEV == st.st_dev && f->INO == st.st_ino) {
      f->JSLOT = slot;
      f->JGEN = g_jnl_gen;
    }
  }
  return slot;
}

// Room for an entry of n bytes, writing everything held first when there is none.
bool room_for(size_t n) {
  // Only tests for room; the flush is the caller's.
  return J.nentries < MAXENTRIES && J.arena_used + n <= ARENA;
}

void hold(int slot, off_t off, const void* buf, size_t n) {
  jslot& s = J.slots[slot];
  jentry* e = find_entry(slot, off);
  // Rewriting a place with the same size reuses its arena bytes, so a record written many times in
  // a region takes one entry. It also revives an entry that a cut had ended.
  if (e && e->len == n) {
    std::memcpy(J.arena + e->data, buf, n);
    e->live = true;
  } else {
    if (e) e->live = false;  // another size at the same place: the new entry replaces it
    jentry& ne = J.entries[J.nentries];
    ne.slot = static_cast<int16_t>(slot);
    ne.off = off;
    ne.len = static_cast<uint32_t>(n);
    ne.data = static_cast<uint32_t>(J.arena_used);
    ne.live = true;
    std::memcpy(J.arena + J.arena_used, buf, n);
    J.arena_used += n;
    if (!e) {
      int b = hash_of(slot, off);
      while (J.hash[b] != 0) b = (b + 1) & (HASHSIZE - 1);
      ne.bucket = b;
    } else {
      // Taking over the bucket in place keeps the probe chain unbroken for entries stored beyond
      // it.
      ne.bucket = e->bucket;  // the bucket now names the new entry
      e->bucket = -1;
    }
    J.hash[ne.bucket] = J.nentries + 1;
    J.nentries++;
  }
  off_t end = off + static_cast<off_t>(n);
  if (end > s.len) s.len = end;
}

// The slot of a store handle in this region, registering the file.
int store_slot(DATAFILE& f) {
  if (f.JGEN == g_jnl_gen) return f.JSLOT;
  int slot = slot_for_fd(f.FD, f.NAME, false);
  if (slot < 0) {
    flush_held(false);
    slot = slot_for_fd(f.FD, f.NAME, false);
  }
  return slot;
}

// Entries past the new end are dropped and one across it is clipped: 256 bytes held at 512, cut to
// 600, keep 88. min_len only ever falls, while len may grow again through hold.
void cut_slot(int slot, off_t len) {
  jslot& s = J.slots[slot];
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = J.entries[i];
    if (e.slot == slot && e.live && e.off + static_cast<off_t>(e.len) > len) {
      if (e.off >= len) {
        e.live = false;
      } else {
        e.len = static_cast<uint32_t>(len - e.off);
      }
    }
  }
  if (len < s.min_len) s.min_len = len;
  s.len = len;
}


}  // namespace

}  // namespace jnl

using namespace jnl;

// ---- the store's side (store/internal.h)

int jnl_read(DATAFILE& f, off_t off, void* buf, int len) {
  if (f.JGEN != g_jnl_gen) return 0;
  const jslot& s = J.slots[f.JSLOT];
  // A lookup matches only the exact offset an entry was written at; a shorter read gets the front
  // of the entry.
  if (const jentry* e = find_entry(f.JSLOT, off); e && e->live && e->len >= static_cast<uint32_t>(len)) {
    std::memcpy(buf, J.arena + e->data, static_cast<size_t>(len));
    return 1;
  }
  // Past min_len the disk's bytes no longer count, as they were cut in this region or never
  // existed. A file of 1000 cut to 400 and then written at 900 for 100 has len 1000: a read of 100
  // at 600 gives zeros, not the old bytes.
  if (off >= s.min_len) {
    if (off + len > s.len) return -1;
    std::memset(buf, 0, static_cast<size_t>(len));
    return 1;
  }
  return 0;
}

void jnl_write(DATAFILE& f, off_t off, const void* buf, int len) {
  // The flush comes before the slot is looked up, because slot numbers do not outlive the clearing
  // of the tables.
  if (!room_for(static_cast<size_t>(len))) flush_held(false);
  int slot = store_slot(f);
  hold(slot, off, buf, static_cast<size_t>(len));
}

bool jnl_length(DATAFILE& f, off_t& len) {
  if (!g_jnl_active || f.JGEN != g_jnl_gen) return false;
  len = J.slots[f.JSLOT].len;
  return true;
}

bool jnl_take_fd(DATAFILE& f, int fd) {
  if (!g_jnl_active || f.JGEN != g_jnl_gen) return false;
  jslot& s = J.slots[f.JSLOT];
  // Only the descriptor the slot itself uses is taken over, to be closed in clear_held; for
  // another one the caller gets false and closes it.
  if (s.fd != fd) return false;
  s.owned = true;
  return true;
}

void jnl_attach(DATAFILE& f) {
  if (!g_jnl_active) return;
  for (int i = 0; i < J.nslots; i++) {
    if (J.slots[i].dev == f.DEV && J.slots[i].ino == f.INO) {
      f.JSLOT = i;
      f.JGEN = g_jnl_gen;
      return;
    }
  }
}

int jnl_open(const char* name, int flags) {
  if (!g_jnl_active) return sys_open(name, O_RDWR | O_CLOEXEC | flags, 0660);
  // Opened without the caller's flags, so that a truncation does not reach the disk before the
  // region ends.
  int fd = sys_open(name, O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (sys_fstat(fd, &st) != 0) {
      sys_close(fd);
      return -1;
    }
    int slot = -1;
    for (int i = 0; i < J.nslots; i++)
      if (J.slots[i].dev == st.st_dev && J.slots[i].ino == st.st_ino) slot = i;
    bool removed = slot >= 0 && J.slots[slot].removed;
    // A file removed in this region is still on disk, so its absence has to be reported here.
    if (removed && !(flags & O_CREAT)) {
      sys_close(fd);
      errno = ENOENT;
      return -1;
    }
    if (flags & O_TRUNC) {
      if (slot < 0) slot = slot_for_fd(fd, name, false);
      if (slot < 0) {
        flush_held(false);
        slot = slot_for_fd(fd, name, false);
      }
      J.slots[slot].removed = false;
      cut_slot(slot, 0);
    }
    return fd;
  }
  if (errno != ENOENT || !(flags & O_CREAT)) return -1;
  // A file that did not exist: its creation is journaled (and synced) first, so that a
  // crash from here on removes it again.
  seg_begin();
  put_file(0, M_INPLACE, false, 0, name);
  seg_end();
  fd = sys_open(name, O_RDWR | O_CLOEXEC | O_CREAT, 0660);
  if (fd >= 0) mark_dir_dirty(name);
  return fd;
}

bool jnl_replace_contents(const char* name, const uint8_t* bytes, size_t n, int unit) {
  int fd = jnl_open(name, O_CREAT);
  if (fd < 0) return false;
  int slot = slot_for_fd(fd, name, true);
  if (slot < 0) {
    flush_held(false);
    fd = sys_open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    slot = slot_for_fd(fd, name, true);
  }
  cut_slot(slot, 0);
  J.slots[slot].removed = false;
  // With n 1000 and unit 512 the pieces are 512 bytes at 0 and 488 at 512. unit must be above 0 or
  // the loop would not advance.
  for (size_t at = 0; at < n; at += static_cast<size_t>(unit)) {
    size_t k = std::min(n - at, static_cast<size_t>(unit));
    if (!room_for(k)) {
      // The cut is not repeated after this flush: the file now has the earlier pieces, and a
      // second cut would lose them.
      flush_held(false);
      fd = sys_open(name, O_RDWR | O_CLOEXEC);
      if (fd < 0) return false;
      slot = slot_for_fd(fd, name, true);
    }
    hold(slot, static_cast<off_t>(at), bytes + at, k);
  }
  return true;
}

void jnl_remove(const char* name) {
  if (!g_jnl_active) {
    sys_unlink(name);
    return;
  }
  int fd = sys_open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  int slot = slot_for_fd(fd, name, true);
  if (slot < 0) {
    flush_held(false);
    fd = sys_open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    slot = slot_for_fd(fd, name, true);
  }
  cut_slot(slot, 0);
  J.slots[slot].removed = true;
}

// ---- the lock layer's side

void jnl_configure(const char* journal_path) {
  jnl_reset();
  if (J.fd >= 0) sys_close(J.fd);
  J.fd = -1;
  J.path[0] = 0;
  J.dirlen = 0;
  J.pending = true;
  if (journal_path) {
    std::strncpy(J.path, journal_path, sizeof J.path - 1);
    J.dirlen = root_prefix_length(J.path);  // names are kept relative to the root
  }
}

bool jnl_configured() { return J.path[0] != 0; }

void jnl_settle() { settle_emptying(false); }

bool jnl_active() { return g_jnl_active; }

void jnl_begin(void (*before_first_write)()) {
  if (!jnl_configured()) return;
  J.before_first_write = before_first_write;
  J.wrote_any = false;
  J.end = 0;
  g_jnl_active = true;  // every handle's JSLOT is stale since the last region's clear_held
}

void jnl_commit() {
  if (!g_jnl_active) return;
  if (J.failed) {  // stays active: whatever follows is held too, and never written
    clear_held();
    return;
  }
  g_jnl_active = false;
  // J.end is tested as well because a file created by jnl_open writes a segment without taking a
  // slot or an entry.
  if (J.nentries == 0 && J.nslots == 0 && J.nreplace == 0 && J.end == 0) return;  // read only
  g_jnl_active = true;
  flush_held(true);
  g_jnl_active = false;
}

void jnl_abandon() {
  if (!g_jnl_active) return;
  if (J.failed) {
    clear_held();
    return;
  }
  // Noted before J.end is zeroed. The region is also made inactive first, since jnl_recover has to
  // run outside the journaled part.
  bool written = J.end > 0;
  clear_held();
  g_jnl_active = false;
  J.end = 0;
  if (written) jnl_recover();  // a segment already reached the files: undo it now
}

void jnl_reset() {
  // The only place the failed mark is lifted. The journal's path and descriptor stay, so
  // journaling remains configured.
  J.failed = false;
  if (J.nslots || J.nentries) clear_held();
  g_jnl_active = false;
  J.end = 0;
}

bool jnl_file_write(int fd, const char* host_path, off_t offset, const void* data, size_t n) {
  if (!g_jnl_active) {
    settle_emptying(false);
    if (sys_pwrite(fd, data, n, offset) != static_cast<ssize_t>(n)) return false;
    return true;
  }
  if (!room_for(n)) flush_held(false);
  int slot = slot_for_fd(fd, host_path, false);
  if (slot < 0) {
    flush_held(false);
    slot = slot_for_fd(fd, host_path, false);
  }
  J.slots[slot].text = true;
  hold(slot, offset, data, n);
  return true;
}

bool jnl_replace_file(const char* host_path, const void* data, size_t n) {
  if (!g_jnl_active) {
    settle_emptying(false);
    return replace_now(host_path, temp_name(host_path).c_str(), static_cast<const uint8_t*>(data), n);
  }
  if (J.nreplace == MAXREPLACE || J.arena_used + n > ARENA) flush_held(false);
  // Content larger than the whole arena cannot fit even after a flush.
  if (n > ARENA) {
    errno = EFBIG;
    return false;
  }
  jreplace& r = J.replace[J.nreplace];
  if (!add_name(host_path, r.name)) {
    flush_held(false);
    if (!add_name(host_path, r.name)) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  r.data = static_cast<uint32_t>(J.arena_used);
  r.len = static_cast<uint32_t>(n);
  std::memcpy(J.arena + J.arena_used, data, n);
  J.arena_used += n;
  // Counted last, so a failed return above leaves no half-filled replacement behind.
  J.nreplace++;
  return true;
}
