// The journal's commit: what differs from the disk, the one-sector write, the segment of
// before-images and AFTER records, the writes, the syncs and the emptying of the journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/internal.h"
#include "store/journal_internal.h"
#include "store/sysio.h"
#include "store/wal.h"

namespace jnl {

void mark_dir_dirty(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string dir = !slash         ? std::string(".")
                          : slash == path ? std::string("/")
                                          : std::string(path, static_cast<size_t>(slash - path));
  for (int i = 0; i < J.dirs_dirty; i++)
    if (dir == name_at(J.dirs[i])) return;
  if (J.dirs_dirty < MAXDIRS && add_name(dir.c_str(), J.dirs[J.dirs_dirty])) {
    J.dirs_dirty++;
    return;
  }
  // No room to remember it: sync it now (after the rename it covers, so still in order).
  int dfd = sys_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    sys_fsync(dfd);
    sys_close(dfd);
  }
}

// Before a write that no journal of this process covers: a journal a power cut could bring
// back would be rolled back underneath it, so its emptying is made durable first. locked:
// with the lock held, where the empty header is then written again without its mark, so
// that other processes need not sync it again (lost, the mark only costs them a sync);
// without the lock, another process's journal may be under way: the header is not touched.
void settle_emptying(bool locked) {
  if (!J.pending || J.path[0] == 0) return;
  if (J.fd < 0 || J.fd_pid != getpid()) {
    if (J.fd >= 0) sys_close(J.fd);
    J.fd = sys_open(J.path, O_RDWR | O_CLOEXEC);
    J.fd_pid = getpid();
    if (J.fd < 0 && errno == ENOENT) {
      J.pending = false;  // no journal: nothing to bring back
      return;
    }
    if (J.fd < 0) fail_file(J.path, errno, 5);
  }
  if (sys_fdatasync(J.fd) != 0) fail_file(J.path, errno, 101);
  J.pending = false;
  if (locked) {
    uint8_t zero[HEADER] = {};
    if (sys_pwrite(J.fd, zero, HEADER, 0) != HEADER) fail_file(J.path, errno, 101);
  }
}

std::string temp_name(const char* final_path) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(getpid()), J.temps_made++);
  return std::string(final_path) + suffix;
}

// Writes data under a temporary name, syncs it and renames it over path. The new file
// takes the owner, group and mode of the one it replaces (a root shell's run once left
// root's 0640 copies that the BBS's user could not open); the owner only where this process
// may give it away.
bool replace_now(const char* path, const char* temp, const uint8_t* data, size_t n) {
  struct stat old;
  const bool replacing = sys_stat(path, &old) == 0 && S_ISREG(old.st_mode);
  int fd = sys_open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  if (replacing) {
    struct stat now;
    if (sys_fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        sys_fchown(fd, old.st_uid, old.st_gid) != 0) {
      // not ours to give away: the group alone, where this process belongs to it
      if (sys_fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      }
    }
    (void)sys_fchmod(fd, old.st_mode & 07777);
  }
  bool ok = sys_write(fd, data, n) == static_cast<ssize_t>(n) && sys_fdatasync(fd) == 0;
  int err = errno;
  if (sys_close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && sys_rename(temp, path) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    sys_unlink(temp);
    errno = err;
  }
  return ok;
}

namespace {

// A failure once every write of a region's last segment is made: whoever comes next finds
// the region done (recovery keeps a journal whose places hold their after-images), and the
// program learns it before it halts.
[[noreturn]] void fail_made(const char* name, int err) {
  if (KS.MADE) KS.MADE();
  fail_file(name, err, 101);
}

void sync_dirs(bool made) {
  for (int i = 0; i < J.dirs_dirty; i++) {
    int dfd = sys_open(name_at(J.dirs[i]), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) continue;
    if (sys_fsync(dfd) != 0) {
      if (made) fail_made(name_at(J.dirs[i]), errno);
      fail_file(name_at(J.dirs[i]), errno, 101);
    }
    sys_close(dfd);
  }
  J.dirs_dirty = 0;
}

// The kept entries of the segment being written, ordered by (slot, offset), to find the
// bytes a place holds once the writes are made (entries may overlap: the later one wins).
void order_kept() {
  J.norder = 0;
  J.maxlen = 0;
  for (int i = 0; i < J.nentries; i++) {
    if (!J.entries[i].keep) continue;
    J.order[J.norder++] = i;
    J.maxlen = std::max<off_t>(J.maxlen, static_cast<off_t>(J.entries[i].len));
  }
  std::sort(J.order, J.order + J.norder, [](int32_t x, int32_t y) {
    const jentry& a = J.entries[x];
    const jentry& b = J.entries[y];
    return a.slot != b.slot ? a.slot < b.slot : a.off != b.off ? a.off < b.off : x < y;
  });
}

// Adds to the slot's after-CRC the n bytes at off as they will be once the writes are made:
// base (what is on disk there; nullptr: zeros, past the shortest length) overlaid with the
// kept entries that cover them, in the order they are written.
void add_after(int slot, off_t off, const uint8_t* base, size_t n) {
  uint8_t* out = J.after_bytes;
  jslot& s = J.slots[slot];
  if (off >= s.after_len || n == 0) return;
  n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(n), s.after_len - off));
  if (base) std::memcpy(out, base, n);
  else std::memset(out, 0, n);
  const off_t end = off + static_cast<off_t>(n);
  const off_t from = off - J.maxlen + 1;
  int lo = 0, hi = J.norder;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    const jentry& e = J.entries[J.order[mid]];
    if (e.slot < slot || (e.slot == slot && e.off < from)) lo = mid + 1;
    else hi = mid;
  }
  int nh = 0;
  for (int k = lo; k < J.norder; k++) {
    const jentry& e = J.entries[J.order[k]];
    if (e.slot != slot || e.off >= end) break;
    if (e.off + static_cast<off_t>(e.len) > off) J.hits[nh++] = J.order[k];
  }
  std::sort(J.hits, J.hits + nh);
  for (int k = 0; k < nh; k++) {
    const jentry& e = J.entries[J.hits[k]];
    const off_t a = std::max(off, e.off), b = std::min(end, e.off + static_cast<off_t>(e.len));
    std::memcpy(out + (a - off), J.arena + e.data + (a - e.off), static_cast<size_t>(b - a));
  }
  s.after_crc = crc32_update(s.after_crc, out, n);
}

int slot_id(jslot& s) {
  if (s.id < 0) {
    s.id = J.next_id++;
    put_file(s.id, M_INPLACE, true, s.disk_len, name_at(s.name));
  }
  return s.id;
}

// Images of [from, to) of a slot's file as it is on disk (at or past its shortest length);
// after: the region's last segment, which records what the file holds once it is written.
void put_range(jslot& s, off_t from, off_t to, bool after) {
  while (from < to) {
    size_t n = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(CHUNK)));
    read_exact(s.fd, name_at(s.name), from, J.scratch, n);
    put_image(slot_id(s), from, J.scratch, n);
    if (after && !s.removed) add_after(static_cast<int>(&s - J.slots), from, nullptr, n);
    from += static_cast<off_t>(n);
  }
}

// The emptying of the journal failed (errno): once the header is no longer live the region
// is done for whoever comes next (made), and the program learns it before it halts.
[[noreturn]] void fail_journal_emptied(bool made) {
  const int err = errno;
  if (made && KS.MADE) KS.MADE();
  fail_file(J.path, err, 101);
}

// Emptied by a zeroed header (see journal.h); a journal that grew large is cut instead.
// lazy: the region wrote one segment, with the after-images' checksums, so a header a power
// cut brings back is found done by recovery: not synced here, but before the next write no
// journal covers (settle_emptying). Else synced: the region is done only once no power cut
// can bring its journal back. after: the journal ends in AFTER records, which recovery finds
// done, so a failure here comes after the region took effect.
void empty_journal(bool lazy, bool after) {
  ensure_jfd();
  if (J.end > JNL_KEEP) {
    lazy = false;
    if (sys_ftruncate(J.fd, 0) != 0) fail_journal_emptied(after);
  } else {
    uint8_t zero[HEADER] = {};
    if (lazy) zero[PENDING] = 1;
    const ssize_t w = sys_pwrite(J.fd, zero, HEADER, 0);
    // Cut short, the write has still zeroed the magic's first bytes: no longer live.
    if (w != HEADER) fail_journal_emptied(after || w > 0);
  }
  J.end = 0;
  if (lazy) {
    J.pending = true;
    return;
  }
  if (sys_fdatasync(J.fd) != 0) fail_journal_emptied(true);
  J.pending = false;
}

// ---- the phases of a flush

// Starts a flush: no file has an id in the segment yet, none is changed.
void start_flush() {
  J.next_id = 0;
  for (int i = 0; i < J.nslots; i++) {
    J.slots[i].id = -1;
    J.slots[i].changed = false;
  }
}

// Whether the region made a file shorter or removed it.
bool cut_or_removed(const jslot& s) { return s.min_len < s.disk_len || s.removed; }

// What differs from the disk: marks the live entries whose bytes the file does not hold
// already (keep); whether anything is to be written (an entry, a cut, a removal, a
// replacement).
bool mark_differences() {
  bool any = J.nreplace > 0;
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = J.entries[i];
    e.keep = false;
    if (!e.live) continue;
    jslot& s = J.slots[e.slot];
    off_t end = e.off + static_cast<off_t>(e.len);
    if (end <= s.min_len) {
      read_logical(s, e.off, J.scratch, e.len);
      if (std::memcmp(J.scratch, J.arena + e.data, e.len) == 0) continue;
    }
    e.keep = true;
    any = true;
  }
  for (int i = 0; i < J.nslots; i++)
    if (cut_or_removed(J.slots[i])) any = true;
  return any;
}

// One write in place inside one sector of a file, its length unchanged, and nothing else:
// it reaches the disk whole or not at all (a process killed mid-call never tears a write,
// and a disk writes a 512-byte sector whole), so it needs no journal: the write and the
// file's sync. False, nothing done, when the region holds more than that.
bool write_one_sector() {
  int kept = 0, last = -1;
  bool cut = false;
  for (int i = 0; i < J.nentries; i++)
    if (J.entries[i].keep) kept++, last = i;
  for (int i = 0; i < J.nslots; i++) cut |= cut_or_removed(J.slots[i]);
  if (kept != 1 || cut) return false;
  const jentry& e = J.entries[last];
  jslot& s = J.slots[e.slot];
  const off_t end = e.off + static_cast<off_t>(e.len);
  if (end > s.disk_len || e.off / SECTOR != (end - 1) / SECTOR) return false;
  note_first_write();
  settle_emptying(true);
  if (sys_pwrite(s.fd, J.arena + e.data, e.len, e.off) != static_cast<ssize_t>(e.len) ||
      sys_fdatasync(s.fd) != 0)
    fail_file(name_at(s.name), errno, 101);
  return true;
}

// Before the region's last segment: the kept entries in order, and each file's length once
// the writes are made, with its after-CRC started.
void start_after() {
  order_kept();
  for (int i = 0; i < J.nslots; i++) {
    J.slots[i].after_crc = 0;
    J.slots[i].after_len = J.slots[i].min_len;
  }
  for (int i = 0; i < J.nentries; i++) {
    const jentry& e = J.entries[i];
    if (!e.keep) continue;
    jslot& s = J.slots[e.slot];
    s.after_len = std::max(s.after_len, e.off + static_cast<off_t>(e.len));
  }
}

// The segment's images of the kept entries' places below their files' shortest lengths
// (a FILE record first for each file they name).
void put_entry_images(bool after) {
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = J.entries[i];
    if (!e.keep) continue;
    jslot& s = J.slots[e.slot];
    slot_id(s);
    if (e.off < s.min_len) {
      off_t end = std::min(e.off + static_cast<off_t>(e.len), s.min_len);
      read_exact(s.fd, name_at(s.name), e.off, J.scratch, static_cast<size_t>(end - e.off));
      put_image(s.id, e.off, J.scratch, static_cast<size_t>(end - e.off));
      if (after && !s.removed) add_after(e.slot, e.off, J.scratch, static_cast<size_t>(end - e.off));
    }
  }
}

// The segment's images of what the region cut off its files, and the FILE records of the
// files it removes.
void put_cut_images(bool after) {
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = J.slots[i];
    if (s.min_len < s.disk_len) put_range(s, s.min_len, s.disk_len, after);
    else if (s.removed) slot_id(s);
  }
}

// The segment's records of the replacements: each file's old content (restored by one
// rename) and its temporary name.
void put_replaced() {
  for (int i = 0; i < J.nreplace; i++) {
    jreplace& r = J.replace[i];
    const char* path = name_at(r.name);
    r.id = J.next_id++;
    int fd = sys_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) fail_file(path, errno, 100);
    struct stat st{};
    if (fd >= 0 && sys_fstat(fd, &st) != 0) fail_file(path, errno, 100);
    off_t size = fd >= 0 ? st.st_size : 0;
    put_file(r.id, M_REPLACED, fd >= 0, size, path);
    if (fd >= 0) {
      put_image_of_file(r.id, fd, path, size);
      sys_close(fd);
    }
    if (!add_name(temp_name(path).c_str(), r.temp)) fail_file(path, ENAMETOOLONG, 3);
    put_file(J.next_id++, M_TEMP, false, 0, name_at(r.temp));
  }
}

// The AFTER records of the files changed in place or removed: a file's length once written
// and the CRC of its changed places, then of what it grew by.
void put_after_in_place() {
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = J.slots[i];
    if (s.id < 0) continue;
    if (s.removed) {
      put_after(s.id, A_ABSENT, 0, 0);
      continue;
    }
    for (off_t at = s.disk_len; at < s.after_len;) {
      size_t n = static_cast<size_t>(std::min<off_t>(s.after_len - at, static_cast<off_t>(CHUNK)));
      add_after(i, at, nullptr, n);
      at += static_cast<off_t>(n);
    }
    put_after(s.id, A_INPLACE, s.after_len, s.after_crc);
  }
}

// The AFTER records of the replaced files: the new content's length and CRC. False when a
// file is replaced twice, or also written in place: what it holds at the end is not one
// record's to say, so the region's emptying must be synced.
bool put_after_replaced() {
  bool one_each = true;
  for (int i = 0; i < J.nreplace; i++) {
    const jreplace& r = J.replace[i];
    bool last = true;
    for (int k = i + 1; k < J.nreplace; k++)
      if (std::strcmp(name_at(J.replace[k].name), name_at(r.name)) == 0) last = false;
    for (int k = 0; k < J.nslots; k++)
      if (std::strcmp(name_at(J.slots[k].name), name_at(r.name)) == 0) one_each = false;
    if (!last) {
      one_each = false;
      continue;
    }
    put_after(r.id, A_WHOLE, static_cast<off_t>(r.len), crc32_update(0, J.arena + r.data, r.len));
  }
  return one_each;
}

// The writes: files cut, the kept entries written, removed files removed, replacements
// renamed over their files.
void make_writes() {
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = J.slots[i];
    if (s.removed) continue;
    if (s.min_len < s.disk_len) {
      if (sys_ftruncate(s.fd, s.min_len) != 0) fail_file(name_at(s.name), errno, 101);
      s.changed = true;
    }
  }
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = J.entries[i];
    if (!e.keep) continue;
    jslot& s = J.slots[e.slot];
    if (sys_pwrite(s.fd, J.arena + e.data, e.len, e.off) != static_cast<ssize_t>(e.len))
      fail_file(name_at(s.name), errno, 101);
    s.changed = true;
  }
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = J.slots[i];
    if (!s.removed) continue;
    if (sys_unlink(name_at(s.name)) != 0 && errno != ENOENT) fail_file(name_at(s.name), errno, 5);
    mark_dir_dirty(name_at(s.name));
  }
  for (int i = 0; i < J.nreplace; i++) {
    const jreplace& r = J.replace[i];
    if (!replace_now(name_at(r.name), name_at(r.temp), J.arena + r.data, r.len))
      fail_file(name_at(r.name), errno, 101);
    mark_dir_dirty(name_at(r.name));
  }
}

// Every write made: each changed file synced. final: the region's last segment, so a
// failure now comes after the region took effect.
void sync_changed(bool final) {
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = J.slots[i];
    if (s.changed && sys_fdatasync(s.fd) != 0) {
      if (final) fail_made(name_at(s.name), errno);
      fail_file(name_at(s.name), errno, 101);
    }
  }
}

}  // namespace

// A region's end whose changes are all writes to the store's files as they are (none cut,
// replaced, removed or made; no text file written): committed to the door's log
// (store/wal.h) when this process commits there. True: done.
bool commit_to_log() {
  if (!wal_committing() || J.end != 0 || J.nreplace != 0 || J.dirs_dirty != 0) return false;
  for (int i = 0; i < J.nslots; i++) {
    const jslot& s = J.slots[i];
    if (s.text || cut_or_removed(s)) return false;
  }
  for (int i = 0; i < J.nentries; i++) {
    const jentry& e = J.entries[i];
    if (!e.keep) continue;
    const jslot& s = J.slots[e.slot];
    wal_add(s.dev, s.ino, name_at(s.name), e.off, J.arena + e.data, e.len);
  }
  wal_end_commit(note_first_write);
  clear_held();
  return true;
}

void flush_held(bool final) {
  if (J.failed) {  // held, never written (the region stays open: what follows is held too)
    clear_held();
    return;
  }
  start_flush();
  if (!mark_differences()) {
    // Only an earlier segment of this region (or a file's creation), if anything, was written.
    if (final && J.end > 0) {
      sync_dirs(false);
      empty_journal(false, false);
    }
    clear_held();
    return;
  }
  if (final && commit_to_log()) return;
  // Everything below writes the files: the log's commits reach them first.
  wal_checkpoint(note_first_write);
  if (final && J.end == 0 && J.nreplace == 0 && write_one_sector()) {
    clear_held();
    return;
  }
  // The segment. The region's last one also records what each changed file holds once it
  // is written (AFTER records); when it is the region's only segment its emptying is not
  // synced (journal.h).
  const bool after = final;
  bool lazy = final && J.end == 0;
  if (after) start_after();
  seg_begin();
  put_entry_images(after);
  put_cut_images(after);
  put_replaced();
  if (after) {
    put_after_in_place();
    if (!put_after_replaced()) lazy = false;
  }
  seg_end();
  make_writes();
  sync_changed(final);
  sync_dirs(final);
  if (final) empty_journal(lazy, true);
  clear_held();
}

}  // namespace jnl
