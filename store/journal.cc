// The rollback journal (format and rules in store/journal.h).
//
// Memory: everything a region holds lives in static storage: the written bytes in an arena
// of 4 MiB, their places in a table of 32768 entries with a hash over (file, offset), the
// files written in a table of 256, names in a name arena. A region that outgrows any of
// them writes what it holds as one complete segment (journal synced, writes made, files
// synced) and goes on. Only recovery, which runs on a rare path, allocates.
//
// Invariants while a region is active:
//   - every entry names a slot of the current generation; a live entry's bytes are what
//     the file holds at that offset once the region commits;
//   - a slot's disk_len is the file's length on disk, min_len <= disk_len the shortest the
//     region made it, len its length at the end of the region; bytes in [min_len, len) that
//     no live entry covers read as zeros;
//   - a handle whose JGEN is the current generation names its file's slot in JSLOT.
#include "store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store/internal.h"
#include "store/sysio.h"
#include "store/wal.h"

bool g_jnl_active = false;
uint32_t g_jnl_gen = 1;

namespace {

constexpr int HEADER = 32;
constexpr uint8_t K_FILE = 1, K_IMAGE = 2, K_END = 3, K_AFTER = 4;
constexpr uint8_t A_INPLACE = 0, A_ABSENT = 1, A_WHOLE = 2;
constexpr uint8_t M_INPLACE = 0, M_REPLACED = 1, M_TEMP = 2;
constexpr char MAGIC[8] = {'V', 'E', 'L', 'J', 'N', 'L', '0', '1'};

constexpr size_t ARENA = 4u << 20;
constexpr int MAXENTRIES = 32768;
constexpr int HASHSIZE = 65536;  // a power of two, at least twice MAXENTRIES
constexpr int MAXFILES = 256;
constexpr size_t NAMES = 256u << 10;
constexpr int MAXREPLACE = 64;
constexpr size_t CHUNK = 60u << 10;      // largest image record
constexpr size_t JBUF = 64u << 10;       // journal output buffer
constexpr off_t JNL_KEEP = 1 << 20;      // a journal grown past this is cut when emptied
constexpr off_t SECTOR = 512;            // the unit a disk writes whole
constexpr int PENDING = 16;              // byte of an empty header: 1, its emptying not synced

// ---- CRC-32 (IEEE 802.3, reflected)
uint32_t g_crc_table[256];
bool g_crc_ready = false;
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
  if (!g_crc_ready) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      g_crc_table[i] = c;
    }
    g_crc_ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; i++) crc = g_crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// ---- what a region holds

struct jslot {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  bool owned = false;    // the store closed its handle: closed here after the commit
  uint32_t name = 0;     // offset of the host path in g_names
  off_t disk_len = 0;
  off_t min_len = 0;
  off_t len = 0;
  bool removed = false;  // unlinked by the region
  bool text = false;     // a program's own file (a log), not the store's
  // during a flush
  int id = -1;           // id in the segment being written, -1: none yet
  bool changed = false;  // written: synced after the writes
  off_t after_len = 0;   // during a region's last segment: its length once the writes are made
  uint32_t after_crc = 0;  // and the CRC of its changed bytes as they will be (see journal.h)
};

struct jentry {
  int16_t slot = 0;
  bool live = false;
  bool keep = false;  // during a flush: differs from the disk
  uint32_t len = 0;
  off_t off = 0;
  uint32_t data = 0;  // offset in g_arena
  int32_t bucket = -1;  // its bucket in g_hash, -1: none (replaced by a later entry)
};

struct jreplace {
  uint32_t name = 0;
  uint32_t temp = 0;  // its temporary name (set while the segment is written)
  uint32_t data = 0;
  uint32_t len = 0;
};

struct jstate {
  char path[4096] = {0};  // the journal's host path; empty: journaling off
  size_t dirlen = 0;      // length of the prefix that names are kept relative to
  int fd = -1;
  pid_t fd_pid = 0;
  off_t end = 0;          // where the next record goes; 0: no segment written this region
  uint32_t chain = 0;     // CRC of the last record written
  uint32_t seg_records = 0;
  void (*before_first_write)() = nullptr;
  bool wrote_any = false;
  int nslots = 0;
  int nentries = 0;
  int nreplace = 0;
  size_t arena_used = 0;
  size_t names_used = 0;
  int dirs_dirty = 0;     // a name changed in a directory: sync them
  uint32_t dirs[8] = {};  // offsets in g_names of the directories' paths
  // A write, sync or recovery of the journal's failed: this process changes the database no
  // more. What its error procedure still writes (closing files) is held and dropped, never
  // committed: the change that failed is left to the next program's recovery, whole.
  bool failed = false;
  // The journal's header may still be live on disk: a region's emptying was written but not
  // synced (this process's, or another's: the empty header says so). Synced before a write
  // that no journal of its own covers.
  bool pending = true;
};

jstate J;
jslot g_slots[MAXFILES];
jentry g_entries[MAXENTRIES];
int32_t g_hash[HASHSIZE];  // entry index + 1, 0 = empty
jreplace g_replace[MAXREPLACE];
uint8_t g_arena[ARENA];
char g_names[NAMES];
uint8_t g_jbuf[JBUF];
size_t g_jbuf_used = 0;
off_t g_jbuf_at = 0;  // journal offset of g_jbuf[0]
uint8_t g_scratch[CHUNK];

[[noreturn]] void fail_file(const char* name, int err, uint16_t code) {
  J.failed = true;
  DATAFILE tmp;
  std::strncpy(tmp.NAME, name, sizeof tmp.NAME - 1);
  KS.TASTATUS = code == 101 ? write_status(err) : err == ENOSPC ? 101 : code;
  STOREFAILURE(tmp.NAME, 0);
}

const char* name_at(uint32_t off) { return g_names + off; }

bool add_name(const char* s, uint32_t& off) {
  size_t n = std::strlen(s) + 1;
  if (J.names_used + n > NAMES) return false;
  std::memcpy(g_names + J.names_used, s, n);
  off = static_cast<uint32_t>(J.names_used);
  J.names_used += n;
  return true;
}

int hash_of(int slot, off_t off) {
  uint64_t h = static_cast<uint64_t>(off) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(slot) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<int>((h >> 40) & (HASHSIZE - 1));
}

jentry* find_entry(int slot, off_t off) {
  for (int b = hash_of(slot, off);; b = (b + 1) & (HASHSIZE - 1)) {
    int32_t i = g_hash[b];
    if (i == 0) return nullptr;
    jentry& e = g_entries[i - 1];
    if (e.slot == slot && e.off == off) return &e;
  }
}

// The journal's handle. A journal made here is made durable, its name in its directory
// included, before anything relies on it: a name lost in a power cut would leave the
// region's writes with no journal to undo them.
void ensure_jfd() {
  if (J.fd >= 0 && J.fd_pid == getpid()) return;
  if (J.fd >= 0) ::close(J.fd);
  J.fd = ::open(J.path, O_RDWR | O_CLOEXEC);
  if (J.fd < 0 && errno == ENOENT) {
    J.fd = sys_open(J.path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (J.fd >= 0 && sys_sync_dir_of(J.path) != 0) fail_file(J.path, errno, 101);
  }
  if (J.fd < 0) fail_file(J.path, errno, 5);
  J.fd_pid = getpid();
}

void note_first_write() {
  if (J.wrote_any) return;
  J.wrote_any = true;
  if (J.before_first_write) J.before_first_write();
}

void mark_dir_dirty(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path)) : ".";
  if (dir.empty()) dir = "/";
  for (int i = 0; i < J.dirs_dirty; i++)
    if (dir == name_at(J.dirs[i])) return;
  if (J.dirs_dirty < 8 && add_name(dir.c_str(), J.dirs[J.dirs_dirty])) {
    J.dirs_dirty++;
    return;
  }
  // No room to remember it: sync it now (after the rename it covers, so still in order).
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    sys_fsync(dfd);
    ::close(dfd);
  }
}

// A failure once every write of a region's last segment is made: whoever comes next finds
// the region done (recovery keeps a journal whose places hold their after-images), and the
// program learns it before it halts.
[[noreturn]] void fail_made(const char* name, int err) {
  if (KS.MADE) KS.MADE();
  fail_file(name, err, 101);
}

void sync_dirs(bool made) {
  for (int i = 0; i < J.dirs_dirty; i++) {
    int dfd = ::open(name_at(J.dirs[i]), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) continue;
    if (sys_fsync(dfd) != 0) {
      if (made) fail_made(name_at(J.dirs[i]), errno);
      fail_file(name_at(J.dirs[i]), errno, 101);
    }
    ::close(dfd);
  }
  J.dirs_dirty = 0;
}

// ---- writing the journal

void jbuf_flush() {
  if (g_jbuf_used == 0) return;
  ensure_jfd();
  if (sys_pwrite(J.fd, g_jbuf, g_jbuf_used, g_jbuf_at) != static_cast<ssize_t>(g_jbuf_used))
    fail_file(J.path, errno, 101);
  g_jbuf_at += static_cast<off_t>(g_jbuf_used);
  g_jbuf_used = 0;
}

void jbuf_put(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    if (g_jbuf_used == JBUF) jbuf_flush();
    size_t k = std::min(n, JBUF - g_jbuf_used);
    std::memcpy(g_jbuf + g_jbuf_used, b, k);
    g_jbuf_used += k;
    b += k;
    n -= k;
  }
}

// Starts a segment: the header when it is the region's first.
void seg_begin() {
  note_first_write();
  if (J.end == 0) {
    uint8_t h[HEADER] = {};
    std::memcpy(h, MAGIC, 8);
    static uint64_t counter = 0;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t salt = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                    (static_cast<uint64_t>(getpid()) << 48) ^ (++counter * 0x9E3779B97F4A7C15ull);
    put64(h + 8, salt);
    put_le32(h + 28, static_cast<int32_t>(crc32_update(0, h, 28)));
    g_jbuf_at = 0;
    g_jbuf_used = 0;
    jbuf_put(h, HEADER);
    J.chain = crc32_update(0, h + 8, 8);
    J.end = HEADER;
  } else {
    g_jbuf_at = J.end;
    g_jbuf_used = 0;
  }
  J.seg_records = 0;
}

// One record: the frame around payload pieces a (fixed part) and b (bytes).
void put_record(uint8_t kind, const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  uint8_t head[5];
  put_le32(head, static_cast<int32_t>(na + nb));
  head[4] = kind;
  uint32_t c = crc32_update(J.chain, head, 5);
  c = crc32_update(c, a, na);
  if (nb) c = crc32_update(c, b, nb);
  uint8_t tail[4];
  put_le32(tail, static_cast<int32_t>(c));
  jbuf_put(head, 5);
  jbuf_put(a, na);
  if (nb) jbuf_put(b, nb);
  jbuf_put(tail, 4);
  J.chain = c;
  J.end += static_cast<off_t>(5 + na + nb + 4);
  J.seg_records++;
}

void put_file(int id, uint8_t mode, bool existed, off_t length, const char* path) {
  uint8_t a[12];
  put_le16(a, static_cast<uint16_t>(id));
  a[2] = mode;
  a[3] = existed ? 1 : 0;
  put64(a + 4, static_cast<uint64_t>(length));
  // A file below the installation's root is named relative to it, so that an installation
  // moved or copied elsewhere is restored where it now is.
  if (J.dirlen > 0 && std::strncmp(path, J.path, J.dirlen) == 0) path += J.dirlen;
  put_record(K_FILE, a, sizeof a, reinterpret_cast<const uint8_t*>(path), std::strlen(path));
}

void put_image(int id, off_t off, const uint8_t* bytes, size_t n) {
  uint8_t a[10];
  put_le16(a, static_cast<uint16_t>(id));
  put64(a + 2, static_cast<uint64_t>(off));
  put_record(K_IMAGE, a, sizeof a, bytes, n);
}

void put_after(int id, uint8_t state, off_t length, uint32_t crc) {
  uint8_t a[15];
  put_le16(a, static_cast<uint16_t>(id));
  a[2] = state;
  put64(a + 3, static_cast<uint64_t>(length));
  put_le32(a + 11, static_cast<int32_t>(crc));
  put_record(K_AFTER, a, sizeof a, nullptr, 0);
}

// The kept entries of the segment being written, ordered by (slot, offset), to find the
// bytes a place holds once the writes are made (entries may overlap: the later one wins).
int32_t g_order[MAXENTRIES];
int32_t g_hits[MAXENTRIES];
int g_norder = 0;
off_t g_maxlen = 0;

void order_kept() {
  g_norder = 0;
  g_maxlen = 0;
  for (int i = 0; i < J.nentries; i++) {
    if (!g_entries[i].keep) continue;
    g_order[g_norder++] = i;
    g_maxlen = std::max<off_t>(g_maxlen, static_cast<off_t>(g_entries[i].len));
  }
  std::sort(g_order, g_order + g_norder, [](int32_t x, int32_t y) {
    const jentry& a = g_entries[x];
    const jentry& b = g_entries[y];
    return a.slot != b.slot ? a.slot < b.slot : a.off != b.off ? a.off < b.off : x < y;
  });
}

// Adds to the slot's after-CRC the n bytes at off as they will be once the writes are made:
// base (what is on disk there; nullptr: zeros, past the shortest length) overlaid with the
// kept entries that cover them, in the order they are written.
void add_after(int slot, off_t off, const uint8_t* base, size_t n) {
  static uint8_t out[CHUNK];
  jslot& s = g_slots[slot];
  if (off >= s.after_len || n == 0) return;
  n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(n), s.after_len - off));
  if (base) std::memcpy(out, base, n);
  else std::memset(out, 0, n);
  const off_t end = off + static_cast<off_t>(n);
  const off_t from = off - g_maxlen + 1;
  int lo = 0, hi = g_norder;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    const jentry& e = g_entries[g_order[mid]];
    if (e.slot < slot || (e.slot == slot && e.off < from)) lo = mid + 1;
    else hi = mid;
  }
  int nh = 0;
  for (int k = lo; k < g_norder; k++) {
    const jentry& e = g_entries[g_order[k]];
    if (e.slot != slot || e.off >= end) break;
    if (e.off + static_cast<off_t>(e.len) > off) g_hits[nh++] = g_order[k];
  }
  std::sort(g_hits, g_hits + nh);
  for (int k = 0; k < nh; k++) {
    const jentry& e = g_entries[g_hits[k]];
    const off_t a = std::max(off, e.off), b = std::min(end, e.off + static_cast<off_t>(e.len));
    std::memcpy(out + (a - off), g_arena + e.data + (a - e.off), static_cast<size_t>(b - a));
  }
  s.after_crc = crc32_update(s.after_crc, out, n);
}

// Before a write that no journal of this process covers: a journal a power cut could bring
// back would be rolled back underneath it, so its emptying is made durable first. locked:
// with the lock held, where the empty header is then written again without its mark, so
// that other processes need not sync it again (lost, the mark only costs them a sync);
// without the lock, another process's journal may be under way: the header is not touched.
void settle_emptying(bool locked) {
  if (!J.pending || J.path[0] == 0) return;
  if (J.fd < 0 || J.fd_pid != getpid()) {
    if (J.fd >= 0) ::close(J.fd);
    J.fd = ::open(J.path, O_RDWR | O_CLOEXEC);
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

// Reads n bytes at off of fd into buf (all of them, or fatal).
void read_exact(int fd, const char* name, off_t off, uint8_t* buf, size_t n) {
  const ssize_t r = sys_pread(fd, buf, n, off);
  if (r < 0) fail_file(name, errno, 100);
  if (static_cast<size_t>(r) != n) fail_file(name, EIO, 100);
}

// Reads n bytes at off of a slot's file as the door's log has them (all of them, or fatal):
// the disk's, the log's commits laid over them, zeros where the log grows the file.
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

// One image of the whole content of the open file fd (size bytes), read in pieces.
void put_image_of_file(int id, int fd, const char* path, off_t size) {
  uint8_t a[10];
  put_le16(a, static_cast<uint16_t>(id));
  put64(a + 2, 0);
  uint8_t head[5];
  put_le32(head, static_cast<int32_t>(sizeof a + static_cast<size_t>(size)));
  head[4] = K_IMAGE;
  uint32_t c = crc32_update(J.chain, head, 5);
  c = crc32_update(c, a, sizeof a);
  jbuf_put(head, 5);
  jbuf_put(a, sizeof a);
  for (off_t at = 0; at < size;) {
    size_t n = static_cast<size_t>(std::min<off_t>(size - at, static_cast<off_t>(CHUNK)));
    read_exact(fd, path, at, g_scratch, n);
    c = crc32_update(c, g_scratch, n);
    jbuf_put(g_scratch, n);
    at += static_cast<off_t>(n);
  }
  uint8_t tail[4];
  put_le32(tail, static_cast<int32_t>(c));
  jbuf_put(tail, 4);
  J.chain = c;
  J.end += static_cast<off_t>(5 + sizeof a + static_cast<size_t>(size) + 4);
  J.seg_records++;
}

// Ends the segment: END, everything written, the journal synced.
void seg_end() {
  uint8_t a[4];
  put_le32(a, static_cast<int32_t>(J.seg_records));
  put_record(K_END, a, sizeof a, nullptr, 0);
  jbuf_flush();
  if (sys_fdatasync(J.fd) != 0) fail_file(J.path, errno, 101);
  J.pending = false;  // this journal's header, synced, has replaced any older one
}

int next_id = 0;
int slot_id(jslot& s) {
  if (s.id < 0) {
    s.id = next_id++;
    put_file(s.id, M_INPLACE, true, s.disk_len, name_at(s.name));
  }
  return s.id;
}

// Images of [from, to) of a slot's file as it is on disk (at or past its shortest length);
// after: the region's last segment, which records what the file holds once it is written.
void put_range(jslot& s, off_t from, off_t to, bool after) {
  while (from < to) {
    size_t n = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(CHUNK)));
    read_exact(s.fd, name_at(s.name), from, g_scratch, n);
    put_image(slot_id(s), from, g_scratch, n);
    if (after && !s.removed) add_after(static_cast<int>(&s - g_slots), from, nullptr, n);
    from += static_cast<off_t>(n);
  }
}

void close_owned() {
  for (int i = 0; i < J.nslots; i++) {
    if (g_slots[i].owned && g_slots[i].fd >= 0) ::close(g_slots[i].fd);
    g_slots[i] = jslot{};
  }
}

// Forgets what the region holds (a new generation: every handle's JSLOT is stale).
void clear_held() {
  for (int i = 0; i < J.nentries; i++)
    if (g_entries[i].bucket >= 0) g_hash[g_entries[i].bucket] = 0;
  J.nentries = 0;
  J.nreplace = 0;
  J.arena_used = 0;
  close_owned();
  J.nslots = 0;
  J.names_used = 0;
  J.dirs_dirty = 0;
  g_jnl_gen++;
}

std::string temp_name(const char* final_path) {
  static unsigned counter = 0;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(getpid()), counter++);
  return std::string(final_path) + suffix;
}

// Writes data under a temporary name, syncs it and renames it over path. The new file
// takes the owner, group and mode of the one it replaces (a root shell's run once left
// root's 0640 copies that the BBS's user could not open); the owner only where this process
// may give it away.
bool replace_now(const char* path, const char* temp, const uint8_t* data, size_t n) {
  struct stat old;
  const bool replacing = ::stat(path, &old) == 0 && S_ISREG(old.st_mode);
  int fd = sys_open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  if (replacing) {
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // not ours to give away: the group alone, where this process belongs to it
      if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      }
    }
    ::fchmod(fd, old.st_mode & 07777);
  }
  bool ok = sys_write(fd, data, n) == static_cast<ssize_t>(n) && sys_fdatasync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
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

// A region's end whose changes are all writes to the store's files as they are (none cut,
// replaced, removed or made; no text file written): committed to the log
// (store/wal.h) when this process commits there. True: done.
bool commit_to_log() {
  if (!wal_committing() || J.end != 0 || J.nreplace != 0 || J.dirs_dirty != 0) return false;
  for (int i = 0; i < J.nslots; i++) {
    const jslot& s = g_slots[i];
    if (s.text || s.removed || s.min_len < s.disk_len) return false;
  }
  for (int i = 0; i < J.nentries; i++) {
    const jentry& e = g_entries[i];
    if (!e.keep) continue;
    const jslot& s = g_slots[e.slot];
    wal_add(s.dev, s.ino, name_at(s.name), e.off, g_arena + e.data, e.len);
  }
  wal_end_commit(note_first_write);
  clear_held();
  return true;
}

// Writes everything held as one segment and makes it take effect; final: the region ends
// and the journal is emptied.
void flush_held(bool final) {
  if (J.failed) {  // held, never written (the region stays open: what follows is held too)
    clear_held();
    return;
  }
  next_id = 0;
  for (int i = 0; i < J.nslots; i++) {
    g_slots[i].id = -1;
    g_slots[i].changed = false;
  }
  // What differs from the disk.
  bool any = J.nreplace > 0;
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = g_entries[i];
    e.keep = false;
    if (!e.live) continue;
    jslot& s = g_slots[e.slot];
    off_t end = e.off + static_cast<off_t>(e.len);
    if (end <= s.min_len) {
      read_logical(s, e.off, g_scratch, e.len);
      if (std::memcmp(g_scratch, g_arena + e.data, e.len) == 0) continue;
    }
    e.keep = true;
    any = true;
  }
  for (int i = 0; i < J.nslots; i++)
    if (g_slots[i].min_len < g_slots[i].disk_len || g_slots[i].removed) any = true;
  if (!any) {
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

  // One write in place inside one sector of a file: it reaches the disk whole or not at all
  // (a process killed mid-call never tears a write, and a disk writes a 512-byte sector
  // whole), so it needs no journal: the write and the file's sync.
  if (final && J.end == 0 && J.nreplace == 0) {
    int kept = 0, last = -1;
    bool cut = false;
    for (int i = 0; i < J.nentries; i++)
      if (g_entries[i].keep) kept++, last = i;
    for (int i = 0; i < J.nslots; i++)
      cut |= g_slots[i].min_len < g_slots[i].disk_len || g_slots[i].removed;
    if (kept == 1 && !cut) {
      const jentry& e = g_entries[last];
      jslot& s = g_slots[e.slot];
      const off_t end = e.off + static_cast<off_t>(e.len);
      if (end <= s.disk_len && e.off / SECTOR == (end - 1) / SECTOR) {
        note_first_write();
        settle_emptying(true);
        if (sys_pwrite(s.fd, g_arena + e.data, e.len, e.off) != static_cast<ssize_t>(e.len) ||
            sys_fdatasync(s.fd) != 0)
          fail_file(name_at(s.name), errno, 101);
        clear_held();
        return;
      }
    }
  }

  // The segment. The region's last one also records what each changed file holds once it
  // is written (AFTER records); when it is the region's only segment its emptying is not
  // synced (journal.h).
  const bool after = final;
  bool lazy = final && J.end == 0;
  if (after) {
    order_kept();
    for (int i = 0; i < J.nslots; i++) {
      g_slots[i].after_crc = 0;
      g_slots[i].after_len = g_slots[i].min_len;
    }
    for (int i = 0; i < J.nentries; i++) {
      const jentry& e = g_entries[i];
      if (!e.keep) continue;
      jslot& s = g_slots[e.slot];
      s.after_len = std::max(s.after_len, e.off + static_cast<off_t>(e.len));
    }
  }
  seg_begin();
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = g_entries[i];
    if (!e.keep) continue;
    jslot& s = g_slots[e.slot];
    slot_id(s);
    if (e.off < s.min_len) {
      off_t end = std::min(e.off + static_cast<off_t>(e.len), s.min_len);
      read_exact(s.fd, name_at(s.name), e.off, g_scratch, static_cast<size_t>(end - e.off));
      put_image(s.id, e.off, g_scratch, static_cast<size_t>(end - e.off));
      if (after && !s.removed) add_after(e.slot, e.off, g_scratch, static_cast<size_t>(end - e.off));
    }
  }
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = g_slots[i];
    if (s.min_len < s.disk_len) put_range(s, s.min_len, s.disk_len, after);
    else if (s.removed) slot_id(s);
  }
  int rid[MAXREPLACE];
  for (int i = 0; i < J.nreplace; i++) {
    jreplace& r = g_replace[i];
    const char* path = name_at(r.name);
    int id = next_id++;
    rid[i] = id;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) fail_file(path, errno, 100);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) != 0) fail_file(path, errno, 100);
    off_t size = fd >= 0 ? st.st_size : 0;
    put_file(id, M_REPLACED, fd >= 0, size, path);
    if (fd >= 0) {
      put_image_of_file(id, fd, path, size);  // the whole old content, restored by one rename
      ::close(fd);
    }
    if (!add_name(temp_name(path).c_str(), r.temp)) fail_file(path, ENAMETOOLONG, 3);
    put_file(next_id++, M_TEMP, false, 0, name_at(r.temp));
  }
  if (after) {
    for (int i = 0; i < J.nslots; i++) {
      jslot& s = g_slots[i];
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
    for (int i = 0; i < J.nreplace; i++) {
      const jreplace& r = g_replace[i];
      // A file replaced twice, or also written in place: what it holds at the end is not one
      // record's to say, so this region's emptying is synced.
      bool last = true;
      for (int k = i + 1; k < J.nreplace; k++)
        if (std::strcmp(name_at(g_replace[k].name), name_at(r.name)) == 0) last = false;
      for (int k = 0; k < J.nslots; k++)
        if (std::strcmp(name_at(g_slots[k].name), name_at(r.name)) == 0) lazy = false;
      if (!last) {
        lazy = false;
        continue;
      }
      put_after(rid[i], A_WHOLE, static_cast<off_t>(r.len), crc32_update(0, g_arena + r.data, r.len));
    }
  }
  seg_end();

  // The writes.
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = g_slots[i];
    if (s.removed) continue;
    if (s.min_len < s.disk_len) {
      if (sys_ftruncate(s.fd, s.min_len) != 0) fail_file(name_at(s.name), errno, 101);
      s.changed = true;
    }
  }
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = g_entries[i];
    if (!e.keep) continue;
    jslot& s = g_slots[e.slot];
    if (sys_pwrite(s.fd, g_arena + e.data, e.len, e.off) != static_cast<ssize_t>(e.len))
      fail_file(name_at(s.name), errno, 101);
    s.changed = true;
  }
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = g_slots[i];
    if (!s.removed) continue;
    if (sys_unlink(name_at(s.name)) != 0 && errno != ENOENT) fail_file(name_at(s.name), errno, 5);
    mark_dir_dirty(name_at(s.name));
  }
  for (int i = 0; i < J.nreplace; i++) {
    const jreplace& r = g_replace[i];
    if (!replace_now(name_at(r.name), name_at(r.temp), g_arena + r.data, r.len))
      fail_file(name_at(r.name), errno, 101);
    mark_dir_dirty(name_at(r.name));
  }
  // Every write made: what follows only makes them durable.
  for (int i = 0; i < J.nslots; i++) {
    jslot& s = g_slots[i];
    if (s.changed && sys_fdatasync(s.fd) != 0) {
      if (final) fail_made(name_at(s.name), errno);
      fail_file(name_at(s.name), errno, 101);
    }
  }
  sync_dirs(final);
  if (final) empty_journal(lazy, true);
  clear_held();
}

// The slot of the file open on fd (registered on first use), or -1 with no room left.
int slot_for_fd(int fd, const char* path, bool owned) {
  struct stat st;
  if (::fstat(fd, &st) != 0) fail_file(path, errno, 100);
  for (int i = 0; i < J.nslots; i++) {
    if (g_slots[i].dev == st.st_dev && g_slots[i].ino == st.st_ino) {
      if (owned) ::close(fd);
      return i;
    }
  }
  if (J.nslots == MAXFILES) return -1;
  jslot& s = g_slots[J.nslots];
  s = jslot{};
  if (!add_name(path, s.name)) return -1;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.fd = fd;
  s.owned = owned;
  s.disk_len = st.st_size;
  wal_length(s.dev, s.ino, s.disk_len);  // as the door's log has grown it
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
  return J.nentries < MAXENTRIES && J.arena_used + n <= ARENA;
}

void hold(int slot, off_t off, const void* buf, size_t n) {
  jslot& s = g_slots[slot];
  jentry* e = find_entry(slot, off);
  if (e && e->len == n) {
    std::memcpy(g_arena + e->data, buf, n);
    e->live = true;
  } else {
    if (e) e->live = false;  // another size at the same place: the new entry replaces it
    jentry& ne = g_entries[J.nentries];
    ne.slot = static_cast<int16_t>(slot);
    ne.off = off;
    ne.len = static_cast<uint32_t>(n);
    ne.data = static_cast<uint32_t>(J.arena_used);
    ne.live = true;
    std::memcpy(g_arena + J.arena_used, buf, n);
    J.arena_used += n;
    if (!e) {
      int b = hash_of(slot, off);
      while (g_hash[b] != 0) b = (b + 1) & (HASHSIZE - 1);
      ne.bucket = b;
    } else {
      ne.bucket = e->bucket;  // the bucket now names the new entry
      e->bucket = -1;
    }
    g_hash[ne.bucket] = J.nentries + 1;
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

void cut_slot(int slot, off_t len) {
  jslot& s = g_slots[slot];
  for (int i = 0; i < J.nentries; i++) {
    jentry& e = g_entries[i];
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

// ---- the store's side (store/internal.h)

int jnl_read(DATAFILE& f, off_t off, void* buf, int len) {
  if (f.JGEN != g_jnl_gen) return 0;
  const jslot& s = g_slots[f.JSLOT];
  if (const jentry* e = find_entry(f.JSLOT, off); e && e->live && e->len >= static_cast<uint32_t>(len)) {
    std::memcpy(buf, g_arena + e->data, static_cast<size_t>(len));
    return 1;
  }
  if (off >= s.min_len) {
    if (off + len > s.len) return -1;
    std::memset(buf, 0, static_cast<size_t>(len));
    return 1;
  }
  return 0;
}

void jnl_write(DATAFILE& f, off_t off, const void* buf, int len) {
  if (!room_for(static_cast<size_t>(len))) flush_held(false);
  int slot = store_slot(f);
  hold(slot, off, buf, static_cast<size_t>(len));
}

bool jnl_length(DATAFILE& f, off_t& len) {
  if (!g_jnl_active || f.JGEN != g_jnl_gen) return false;
  len = g_slots[f.JSLOT].len;
  return true;
}

bool jnl_take_fd(DATAFILE& f, int fd) {
  if (!g_jnl_active || f.JGEN != g_jnl_gen) return false;
  jslot& s = g_slots[f.JSLOT];
  if (s.fd != fd) return false;
  s.owned = true;
  return true;
}

void jnl_attach(DATAFILE& f) {
  if (!g_jnl_active) return;
  for (int i = 0; i < J.nslots; i++) {
    if (g_slots[i].dev == f.DEV && g_slots[i].ino == f.INO) {
      f.JSLOT = i;
      f.JGEN = g_jnl_gen;
      return;
    }
  }
}

int jnl_open(const char* name, int flags) {
  if (!g_jnl_active) return ::open(name, O_RDWR | O_CLOEXEC | flags, 0660);
  int fd = ::open(name, O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return -1;
    }
    int slot = -1;
    for (int i = 0; i < J.nslots; i++)
      if (g_slots[i].dev == st.st_dev && g_slots[i].ino == st.st_ino) slot = i;
    bool removed = slot >= 0 && g_slots[slot].removed;
    if (removed && !(flags & O_CREAT)) {
      ::close(fd);
      errno = ENOENT;
      return -1;
    }
    if (flags & O_TRUNC) {
      if (slot < 0) slot = slot_for_fd(fd, name, false);
      if (slot < 0) {
        flush_held(false);
        slot = slot_for_fd(fd, name, false);
      }
      g_slots[slot].removed = false;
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
    fd = ::open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    slot = slot_for_fd(fd, name, true);
  }
  cut_slot(slot, 0);
  g_slots[slot].removed = false;
  for (size_t at = 0; at < n; at += static_cast<size_t>(unit)) {
    size_t k = std::min(n - at, static_cast<size_t>(unit));
    if (!room_for(k)) {
      flush_held(false);
      fd = ::open(name, O_RDWR | O_CLOEXEC);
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
  int fd = ::open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  int slot = slot_for_fd(fd, name, true);
  if (slot < 0) {
    flush_held(false);
    fd = ::open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    slot = slot_for_fd(fd, name, true);
  }
  cut_slot(slot, 0);
  g_slots[slot].removed = true;
}

// ---- the lock layer's side

void jnl_configure(const char* journal_path) {
  jnl_reset();
  if (J.fd >= 0) ::close(J.fd);
  J.fd = -1;
  J.path[0] = 0;
  J.dirlen = 0;
  J.pending = true;
  if (journal_path) {
    std::strncpy(J.path, journal_path, sizeof J.path - 1);
    // Names are kept relative to the installation's root, two levels above the journal's
    // directory (VEL/DATA), when the journal lies that deep; else to its directory.
    size_t cut[3] = {0, 0, 0};
    int found = 0;
    for (size_t i = std::strlen(J.path); i-- > 0 && found < 3;)
      if (J.path[i] == '/') cut[found++] = i + 1;
    J.dirlen = found == 3 ? cut[2] : (found > 0 ? cut[0] : 0);
  }
}

bool jnl_configured() { return J.path[0] != 0; }

void jnl_settle() { settle_emptying(false); }

uint32_t store_crc32(uint32_t crc, const uint8_t* p, size_t n) { return crc32_update(crc, p, n); }

bool jnl_live_on_disk() {
  if (!jnl_configured()) return false;
  int fd = ::open(J.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t h[HEADER];
  const bool live = ::pread(fd, h, HEADER, 0) == HEADER && std::memcmp(h, MAGIC, 8) == 0 &&
                    static_cast<uint32_t>(get_le32(h + 28)) == crc32_update(0, h, 28);
  ::close(fd);
  return live;
}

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
  bool written = J.end > 0;
  clear_held();
  g_jnl_active = false;
  J.end = 0;
  if (written) jnl_recover();  // a segment already reached the files: undo it now
}

void jnl_reset() {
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
  g_slots[slot].text = true;
  hold(slot, offset, data, n);
  return true;
}

bool jnl_replace_file(const char* host_path, const void* data, size_t n) {
  if (!g_jnl_active) {
    settle_emptying(false);
    return replace_now(host_path, temp_name(host_path).c_str(), static_cast<const uint8_t*>(data), n);
  }
  if (J.nreplace == MAXREPLACE || J.arena_used + n > ARENA) flush_held(false);
  if (n > ARENA) {
    errno = EFBIG;
    return false;
  }
  jreplace& r = g_replace[J.nreplace];
  if (!add_name(host_path, r.name)) {
    flush_held(false);
    if (!add_name(host_path, r.name)) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  r.data = static_cast<uint32_t>(J.arena_used);
  r.len = static_cast<uint32_t>(n);
  std::memcpy(g_arena + J.arena_used, data, n);
  J.arena_used += n;
  J.nreplace++;
  return true;
}

// ---- recovery

namespace {

struct rfile {
  uint8_t mode = 0;
  bool existed = false;
  off_t length = 0;
  std::string path;
  int fd = -1;
  const uint8_t* image = nullptr;  // mode 1: the old content
  size_t image_len = 0;
  bool changed = false;
};

int open_for_restore(rfile& f) {
  if (f.fd < 0) {
    f.fd = sys_open(f.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (f.fd < 0) fail_file(f.path.c_str(), errno, 5);
  }
  return f.fd;
}

std::string dir_of(const std::string& p) {
  size_t s = p.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

// The file of a FILE record's payload (n bytes), its path made whole.
rfile file_record(const uint8_t* pl, size_t n) {
  rfile f;
  f.mode = pl[2];
  f.existed = pl[3] != 0;
  f.length = static_cast<off_t>(get64(pl + 4));
  f.path.assign(reinterpret_cast<const char*>(pl + 12), n - 12);
  if (!f.path.empty() && f.path[0] != '/') f.path = std::string(J.path, J.dirlen) + f.path;
  return f;
}

// CRC-32 continued over n bytes at off of fd; false when they cannot all be read.
bool crc_of_file(int fd, off_t off, off_t n, uint32_t& crc) {
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<off_t>(n, static_cast<off_t>(CHUNK)));
    ssize_t r = ::pread(fd, g_scratch, k, off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    crc = crc32_update(crc, g_scratch, static_cast<size_t>(r));
    off += r;
    n -= r;
  }
  return true;
}

// Whether every file the segment [from, to) of b changed already holds what the segment's
// AFTER records say it holds once written: the region had finished, its emptying was lost.
// A segment without AFTER records was not a region's last.
bool segment_done(const std::vector<uint8_t>& b, size_t from, size_t to) {
  struct after {
    bool set = false;
    uint8_t state = 0;
    off_t len = 0;
    uint32_t crc = 0, have = 0;
    int fd = -1;
    bool ok = true;
  };
  std::vector<rfile> files;
  std::vector<after> afters;
  bool any = false;
  for (size_t p = from; p < to;) {
    size_t n = static_cast<uint32_t>(get_le32(&b[p]));
    const uint8_t* pl = &b[p + 5];
    if (b[p + 4] == K_FILE && n >= 12) {
      size_t id = get_le16(pl);
      if (files.size() <= id) files.resize(id + 1);
      files[id] = file_record(pl, n);
    } else if (b[p + 4] == K_AFTER && n >= 15) {
      size_t id = get_le16(pl);
      if (afters.size() <= id) afters.resize(id + 1);
      afters[id] = {true, pl[2], static_cast<off_t>(get64(pl + 3)), static_cast<uint32_t>(get_le32(pl + 11)), 0, -1, true};
      any = true;
    }
    p += 9 + n;
  }
  if (!any) return false;
  bool done = true;
  for (size_t id = 0; id < afters.size() && done; id++) {
    after& a = afters[id];
    if (!a.set) continue;
    if (id >= files.size() || files[id].path.empty()) return false;
    const char* path = files[id].path.c_str();
    if (a.state == A_ABSENT) {
      struct stat st;
      done = ::lstat(path, &st) != 0 && errno == ENOENT;
      continue;
    }
    a.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (a.fd < 0 || ::fstat(a.fd, &st) != 0) {
      done = false;
    } else if (a.state == A_WHOLE) {
      done = st.st_size == a.len && crc_of_file(a.fd, 0, a.len, a.have) && a.have == a.crc;
    } else if (st.st_size != a.len) {
      // Longer only by what was appended since (a log's line written before this recovery):
      // possible only for a file the region did not cut.
      done = st.st_size > a.len && a.len >= files[id].length;
    }
  }
  // The in-place files: their changed places in the order the segment names them, then
  // what they grew by.
  for (size_t p = from; p < to && done;) {
    size_t n = static_cast<uint32_t>(get_le32(&b[p]));
    const uint8_t* pl = &b[p + 5];
    if (b[p + 4] == K_IMAGE && n >= 10) {
      size_t id = get_le16(pl);
      if (id < afters.size() && afters[id].set && afters[id].state == A_INPLACE) {
        after& a = afters[id];
        const off_t off = static_cast<off_t>(get64(pl + 2));
        const off_t end = std::min(off + static_cast<off_t>(n - 10), a.len);
        if (end > off && !crc_of_file(a.fd, off, end - off, a.have)) done = false;
      }
    }
    p += 9 + n;
  }
  for (size_t id = 0; id < afters.size() && done; id++) {
    after& a = afters[id];
    if (!a.set || a.state != A_INPLACE) continue;
    const off_t grown = files[id].length;
    if (a.len > grown && !crc_of_file(a.fd, grown, a.len - grown, a.have)) done = false;
    if (a.have != a.crc) done = false;
  }
  for (after& a : afters)
    if (a.fd >= 0) ::close(a.fd);
  return done;
}

// Recovery's last step, whether it kept the last change or rolled the journal back: the
// header zeroed and synced, so that nothing is applied twice, and the descriptor closed.
void close_recovered(int fd) {
  uint8_t zero[HEADER] = {};
  if (sys_pwrite(fd, zero, HEADER, 0) != HEADER || sys_fdatasync(fd) != 0)
    fail_file(J.path, errno, 101);
  ::close(fd);
  J.pending = false;
}

}  // namespace

jnl_recovery jnl_recover() {
  jnl_recovery out;
  if (!jnl_configured()) return out;
  int fd = ::open(J.path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t h[HEADER];
  ssize_t got = sys_pread(fd, h, HEADER, 0);
  // A header that cannot be read may be live: running on would build on a half-made change.
  if (got < 0) fail_file(J.path, errno, 100);
  if (got != HEADER || std::memcmp(h, MAGIC, 8) != 0 ||
      static_cast<uint32_t>(get_le32(h + 28)) != crc32_update(0, h, 28)) {
    ::close(fd);
    // Empty: marked when the process that emptied it did not sync that.
    J.pending = got == HEADER && h[PENDING] == 1;
    return out;
  }
  out.live = true;
  struct stat st;
  if (::fstat(fd, &st) != 0) fail_file(J.path, errno, 100);
  std::vector<uint8_t> b(static_cast<size_t>(st.st_size));
  read_exact(fd, J.path, 0, b.data(), b.size());

  // The complete segments, in order.
  struct seg {
    size_t from, to;
  };
  std::vector<seg> segs;
  uint32_t chain = crc32_update(0, h + 8, 8);
  size_t pos = HEADER, start = HEADER;
  while (pos + 9 <= b.size()) {
    size_t n = static_cast<uint32_t>(get_le32(&b[pos]));
    if (n > b.size() - pos - 9) break;
    uint32_t c = crc32_update(chain, &b[pos], 5 + n);
    if (static_cast<uint32_t>(get_le32(&b[pos + 5 + n])) != c) break;
    chain = c;
    uint8_t kind = b[pos + 4];
    pos += 9 + n;
    if (kind == K_END) {
      segs.push_back({start, pos});
      start = pos;
    }
  }
  // Records after the last END, or a live header with no complete segment: a segment was
  // being written when the writer stopped.
  out.torn = start != pos || segs.empty();

  // The region's last segment complete and every file it changed as it left them: the region
  // had finished (its emptying was not synced, journal.h). Kept: only temporary files of its
  // replacements that may remain are removed.
  if (!segs.empty() && segment_done(b, segs.back().from, segs.back().to)) {
    out.done = true;
    out.torn = false;
    bool names = false;
    std::string dir;
    for (size_t p = segs.back().from; p < segs.back().to;) {
      size_t n = static_cast<uint32_t>(get_le32(&b[p]));
      if (b[p + 4] == K_FILE && n >= 12) {
        rfile f = file_record(&b[p + 5], n);
        if (f.mode == M_TEMP && sys_unlink(f.path.c_str()) == 0) {
          names = true;
          dir = f.path;
        }
      }
      p += 9 + n;
    }
    if (names && sys_sync_dir_of(dir.c_str()) != 0) fail_file(dir.c_str(), errno, 101);
    close_recovered(fd);
    return out;
  }

  std::vector<std::string> dirs;
  auto note_dir = [&](const std::string& p) {
    std::string d = dir_of(p);
    for (const std::string& x : dirs)
      if (x == d) return;
    dirs.push_back(d);
  };
  for (size_t k = segs.size(); k-- > 0;) {
    std::vector<rfile> files;
    auto file_of = [&](int id) -> rfile& {
      if (id < 0 || static_cast<size_t>(id) >= files.size() || files[static_cast<size_t>(id)].path.empty())
        fail_file(J.path, EIO, 100);
      return files[static_cast<size_t>(id)];
    };
    // Pass 1: the files.
    for (size_t p = segs[k].from; p < segs[k].to;) {
      size_t n = static_cast<uint32_t>(get_le32(&b[p]));
      const uint8_t* pl = &b[p + 5];
      if (b[p + 4] == K_FILE && n >= 12) {
        int id = get_le16(pl);
        if (files.size() <= static_cast<size_t>(id)) files.resize(static_cast<size_t>(id) + 1);
        files[static_cast<size_t>(id)] = file_record(pl, n);
      }
      p += 9 + n;
    }
    // Pass 2: the images.
    for (size_t p = segs[k].from; p < segs[k].to;) {
      size_t n = static_cast<uint32_t>(get_le32(&b[p]));
      const uint8_t* pl = &b[p + 5];
      if (b[p + 4] == K_IMAGE && n >= 10) {
        rfile& f = file_of(get_le16(pl));
        off_t off = static_cast<off_t>(get64(pl + 2));
        if (f.mode == M_REPLACED) {
          f.image = pl + 10;
          f.image_len = n - 10;
        } else {
          if (sys_pwrite(open_for_restore(f), pl + 10, n - 10, off) != static_cast<ssize_t>(n - 10))
            fail_file(f.path.c_str(), errno, 101);
          f.changed = true;
        }
        out.images++;
      }
      p += 9 + n;
    }
    // Pass 3: lengths, removals, replaced and temporary files.
    for (rfile& f : files) {
      if (f.path.empty()) continue;
      if (f.mode == M_INPLACE && f.existed) {
        int rfd = open_for_restore(f);
        struct stat fs;
        if (::fstat(rfd, &fs) == 0 && fs.st_size != f.length) {
          if (sys_ftruncate(rfd, f.length) != 0) fail_file(f.path.c_str(), errno, 101);
          f.changed = true;
        }
      } else if (f.mode == M_REPLACED && f.existed) {
        if (!replace_now(f.path.c_str(), temp_name(f.path.c_str()).c_str(), f.image, f.image_len))
          fail_file(f.path.c_str(), errno, 101);
        note_dir(f.path);
      } else {
        if (f.fd >= 0) {
          ::close(f.fd);
          f.fd = -1;
        }
        if (sys_unlink(f.path.c_str()) == 0) note_dir(f.path);
      }
    }
    for (rfile& f : files) {
      if (f.fd < 0) continue;
      if (f.changed && sys_fdatasync(f.fd) != 0) fail_file(f.path.c_str(), errno, 101);
      ::close(f.fd);
    }
    out.segments++;
  }
  for (const std::string& d : dirs) {
    int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      sys_fsync(dfd);
      ::close(dfd);
    }
  }
  close_recovered(fd);
  return out;
}
