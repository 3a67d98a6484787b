#include "store/wal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "store/internal.h"
#include "store/journal.h"
#include "store/journal_internal.h"
#include "store/sysio.h"

namespace {

using jnl::crc32_update;
using jnl::fail_named;
using jnl::get64;
using jnl::put64;

constexpr char MAGIC[8] = {'V', 'E', 'L', 'W', 'A', 'L', '0', '1'};
constexpr size_t HEADER = 32;
constexpr uint8_t K_FILE = 1, K_WRITE = 2, K_COMMIT = 3;
// The door empties a log grown past this at its commit: a door that has not looked for a
// while reads at most this much when it next takes the lock (with 128 callers keying at
// 0 ms a sync, 4 MiB let an idle door's first key hold the lock for a quarter of a second).
// A log emptied past KEEP is cut, else its header zeroed (its blocks kept for the next).
constexpr off_t BOUND = 512 << 10;
constexpr off_t KEEP = 1 << 20;
// A WRITE holds at most this much (a longer write is split), and a record whose head says
// more than its kind holds is not one: so the older log's bytes past the last commit, read as
// a record, never make a reader read and sum up to a megabyte before its chain fails.
constexpr size_t MAX_WRITE = 64 << 10;
constexpr size_t MAX_PATH_BYTES = 4096;

// Whether a record's head (kind, payload length) can be a record's.
bool head_plausible(uint8_t kind, size_t len) {
  switch (kind) {
    case K_FILE: return len >= 2 && len <= 2 + MAX_PATH_BYTES;
    case K_WRITE: return len >= 10 && len <= 10 + MAX_WRITE;
    case K_COMMIT: return len == 4;
    default: return false;
  }
}

// The writes of one file laid over it, as pieces that never overlap: a write that overlaps
// pieces is merged with them into one.
struct wfile {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;  // host path
  off_t length = 0;  // the end of its furthest write (the file grows to it)
  std::map<off_t, std::vector<uint8_t>> pieces;
};

struct pending_write {
  int file;  // index in W.files
  off_t off;
  std::vector<uint8_t> bytes;
};

struct wal_state {
  std::string path;     // the log's host path; empty: off
  size_t rootlen = 0;   // length of the prefix that paths are kept relative to
  bool committing = false;
  int fd = -1;
  pid_t fd_pid = 0;
  // The log as this process last read or wrote it.
  uint64_t salt = 0;    // 0: empty
  off_t end = 0;        // the end of its last whole commit (0: empty)
  uint32_t chain = 0;   // the CRC of that commit's last record
  std::vector<wfile> files;
  size_t pieces = 0;
  // The commit being made.
  std::vector<pending_write> adding;
  bool unsynced = false;  // this process appended a commit it has not synced
  std::vector<uint8_t> buf;  // the log's bytes being read
};
wal_state W;

// The log's handle; a log made here is made durable, its name in its directory included,
// before anything relies on it. A failure of the log leaves the journal's region as it is.
void ensure_fd() { jnl::ensure_handle(W.fd, W.fd_pid, W.path.c_str(), fail_named); }

// The file (dev, ino) of the log's writes; nullptr: none.
wfile* find_file(dev_t dev, ino_t ino) {
  for (wfile& f : W.files)
    if (f.dev == dev && f.ino == ino) return &f;
  return nullptr;
}

int file_index(dev_t dev, ino_t ino, const std::string& path) {
  if (const wfile* f = find_file(dev, ino)) return static_cast<int>(f - W.files.data());
  wfile f;
  f.dev = dev;
  f.ino = ino;
  f.path = path;
  W.files.push_back(std::move(f));
  return static_cast<int>(W.files.size() - 1);
}

// The first piece of f that ends past off (the pieces are disjoint: at most the one before
// off's upper bound can reach over it).
std::map<off_t, std::vector<uint8_t>>::iterator first_past(wfile& f, off_t off) {
  auto it = f.pieces.upper_bound(off);
  if (it != f.pieces.begin()) {
    auto before = std::prev(it);
    if (before->first + static_cast<off_t>(before->second.size()) > off) return before;
  }
  return it;
}

void lay(wfile& f, off_t off, const uint8_t* p, size_t n) {
  const off_t end = off + static_cast<off_t>(n);
  f.length = std::max(f.length, end);
  auto from = first_past(f, off);
  if (from != f.pieces.end() && from->first == off && from->second.size() == n) {
    std::memcpy(from->second.data(), p, n);  // the same place again: a record rewritten
    return;
  }
  auto to = from;
  off_t lo = off, hi = end;
  for (; to != f.pieces.end() && to->first < end; ++to) {
    lo = std::min(lo, to->first);
    hi = std::max(hi, to->first + static_cast<off_t>(to->second.size()));
  }
  std::vector<uint8_t> merged(static_cast<size_t>(hi - lo));
  for (auto it = from; it != to; ++it)
    std::memcpy(merged.data() + (it->first - lo), it->second.data(), it->second.size());
  std::memcpy(merged.data() + (off - lo), p, n);
  for (auto it = from; it != to; ++it) W.pieces--;
  f.pieces.erase(from, to);
  f.pieces.emplace(lo, std::move(merged));
  W.pieces++;
}

void forget() {
  W.files.clear();
  W.pieces = 0;
  W.salt = 0;
  W.end = 0;
  W.chain = 0;
}

std::string stored_path(const std::string& host) {
  if (W.rootlen > 0 && host.compare(0, W.rootlen, W.path, 0, W.rootlen) == 0)
    return host.substr(W.rootlen);
  return host;
}

std::string host_path(const std::string& stored) {
  if (!stored.empty() && stored[0] == '/') return stored;
  return W.path.substr(0, W.rootlen) + stored;
}

void put_record(std::vector<uint8_t>& out, uint32_t& chain, uint8_t kind, const uint8_t* a,
                size_t na, const uint8_t* b, size_t nb) {
  uint8_t head[5];
  put_le32(head, static_cast<int32_t>(na + nb));
  head[4] = kind;
  const size_t at = out.size();
  out.insert(out.end(), head, head + 5);
  out.insert(out.end(), a, a + na);
  if (nb) out.insert(out.end(), b, b + nb);
  chain = crc32_update(chain, out.data() + at, out.size() - at);
  uint8_t tail[4];
  put_le32(tail, static_cast<int32_t>(chain));
  out.insert(out.end(), tail, tail + 4);
}

size_t walk_commits(const std::vector<uint8_t>& b, bool more);

// Reads the log's whole commits from W.end on (all of it when its salt is not the one this
// process knows) and lays them over the files. With the lock held a failed read ends the
// program; ahead of the lock (quiet) it only stops the reading, which the next catch-up
// under the lock does again, and its reads are not among those a test fails on purpose.
// False when a read failed.
bool read_log(bool quiet) {
  auto failed = [&](int err) {
    if (!quiet) fail_named(W.path.c_str(), err, 100);
    return false;
  };
  ssize_t (*const pread_log)(int, void*, size_t, off_t) = quiet ? sys_pread_ahead : sys_pread;
  uint8_t h[HEADER];
  const ssize_t got = pread_log(W.fd, h, HEADER, 0);
  if (got < 0) return failed(errno);
  const bool live = got == static_cast<ssize_t>(HEADER) && jnl::header_live(h, MAGIC);
  const uint64_t salt = live ? get64(h + 8) : 0;
  if (!live || salt != W.salt) {
    // Emptied since this process last read it: the files hold its commits now.
    forget();
    if (!live) return true;
    W.salt = salt;
    W.end = HEADER;
    W.chain = crc32_update(0, h + 8, 8);
  }
  // The log's blocks past its last commit may hold an older log's records: read a piece at a
  // time, as far as the commits go, not to the file's end. A read that fills its buffer may
  // have more behind it; a short one has met the file's end.
  size_t want = 4 << 10;
  for (;;) {
    W.buf.resize(want);
    const ssize_t n = pread_log(W.fd, W.buf.data(), want, W.end);
    if (n < 0) return failed(errno);
    W.buf.resize(static_cast<size_t>(n));
    if (static_cast<size_t>(n) < want) {  // the file's end
      walk_commits(W.buf, false);
      break;
    }
    const size_t need = walk_commits(W.buf, true);
    if (need == 0) break;
    want = std::max(want * 2, need);
  }
  return true;
}

// The file named by a FILE record as it is now, by its name (a copy of the installation has
// other inodes): one this process knows already, else its stat.
bool file_named(const std::string& path, dev_t& dev, ino_t& ino) {
  for (const wfile& f : W.files)
    if (f.path == path) {
      dev = f.dev;
      ino = f.ino;
      return true;
    }
  struct stat fs;
  if (sys_stat(path.c_str(), &fs) != 0) return false;
  dev = fs.st_dev;
  ino = fs.st_ino;
  return true;
}

// Walks the records read at W.end into b, taking each whole commit (W.end moves past it).
// more: the file may go on past b. Returns the bytes to read from the new W.end to go on
// (0: the log's commits end in b).
size_t walk_commits(const std::vector<uint8_t>& b, bool more) {
  struct fileref { dev_t dev; ino_t ino; std::string path; };
  std::vector<fileref> ids;
  std::vector<std::pair<size_t, size_t>> writes;  // payload offset and length in b
  size_t at = 0;
  uint32_t chain = W.chain;
  const off_t base = W.end;
  while (at + 9 <= b.size()) {
    const size_t len = static_cast<uint32_t>(get_le32(b.data() + at));
    const uint8_t kind = b[at + 4];
    if (!head_plausible(kind, len)) return 0;
    const size_t taken = static_cast<size_t>(W.end - base);  // whole commits so far
    if (len > b.size() - at - 9) return more ? at + 9 + len - taken : 0;
    const uint32_t c = crc32_update(chain, b.data() + at, 5 + len);
    if (static_cast<uint32_t>(get_le32(b.data() + at + 5 + len)) != c) return 0;
    const uint8_t* pl = b.data() + at + 5;
    chain = c;
    if (kind == K_FILE) {
      const uint16_t id = static_cast<uint16_t>(get_le16(pl));
      if (ids.size() <= id) ids.resize(id + 1u);
      fileref r{0, 0, host_path(std::string(reinterpret_cast<const char*>(pl + 2), len - 2))};
      if (!file_named(r.path, r.dev, r.ino)) r.ino = 0;
      ids[id] = r;
    } else if (kind == K_WRITE) {
      writes.emplace_back(at + 5, len);
    } else if (kind == K_COMMIT) {
      for (const auto& [p, l] : writes) {
        const uint16_t id = static_cast<uint16_t>(get_le16(b.data() + p));
        if (id >= ids.size()) continue;
        const fileref& r = ids[id];
        if (r.ino == 0) continue;  // gone: nothing of it to lay over
        lay(W.files[static_cast<size_t>(file_index(r.dev, r.ino, r.path))],
            static_cast<off_t>(get64(b.data() + p + 2)), b.data() + p + 10, l - 10);
      }
      ids.clear();
      writes.clear();
      W.end = base + static_cast<off_t>(at + 9 + len);
      W.chain = chain;
    }
    at += 9 + len;
  }
  // Past b: what is left of an unfinished commit, and more.
  return more ? b.size() - static_cast<size_t>(W.end - base) + 1 : 0;
}

}  // namespace

void wal_configure(const char* path) {
  wal_reset();
  if (W.fd >= 0) sys_close(W.fd);
  W.fd = -1;
  W.path.clear();
  W.rootlen = 0;
  W.committing = false;
  if (!path) return;
  W.path = path;
  W.rootlen = jnl::root_prefix_length(path);  // paths are kept relative to the root, as the journal's
}

bool wal_configured() { return !W.path.empty(); }
void wal_set_committing(bool on) { W.committing = on && wal_configured(); }
bool wal_committing() { return W.committing; }

void wal_add(dev_t dev, ino_t ino, const char* host_path, off_t off, const uint8_t* p, size_t n) {
  W.adding.push_back({file_index(dev, ino, host_path), off, std::vector<uint8_t>(p, p + n)});
}

void wal_end_commit(void (*before_write)()) {
  if (W.adding.empty()) return;
  std::vector<uint8_t> out;
  off_t at = W.end;
  uint32_t chain = W.chain;
  uint64_t salt = W.salt;
  if (salt == 0) {  // a new log: its header first (a salt of 0 stands for an empty log)
    uint8_t h[HEADER];
    while (salt == 0) salt = jnl::header_make(h, MAGIC, &chain);
    out.insert(out.end(), h, h + HEADER);
    at = 0;
  }
  // The FILE records of the files this commit writes, numbered in the order first met.
  std::vector<int> id_of(W.files.size(), -1);
  uint16_t next = 0;
  uint32_t records = 0;
  for (const pending_write& w : W.adding) {
    if (id_of[static_cast<size_t>(w.file)] >= 0) continue;
    const wfile& f = W.files[static_cast<size_t>(w.file)];
    id_of[static_cast<size_t>(w.file)] = next;
    const std::string p = stored_path(f.path);
    uint8_t a[2];
    put_le16(a, static_cast<uint16_t>(next++));
    put_record(out, chain, K_FILE, a, sizeof a, reinterpret_cast<const uint8_t*>(p.data()), p.size());
    records++;
  }
  for (const pending_write& w : W.adding) {
    size_t done = 0;
    do {  // in WRITEs of MAX_WRITE at the most
      const size_t n = std::min(MAX_WRITE, w.bytes.size() - done);
      uint8_t a[10];
      put_le16(a, static_cast<uint16_t>(id_of[static_cast<size_t>(w.file)]));
      put64(a + 2, static_cast<uint64_t>(w.off) + done);
      put_record(out, chain, K_WRITE, a, sizeof a, w.bytes.data() + done, n);
      records++;
      done += n;
    } while (done < w.bytes.size());
  }
  uint8_t c[4];
  put_le32(c, static_cast<int32_t>(records));
  put_record(out, chain, K_COMMIT, c, sizeof c, nullptr, 0);

  if (before_write) before_write();
  ensure_fd();
  if (sys_pwrite(W.fd, out.data(), out.size(), at) != static_cast<ssize_t>(out.size()))
    fail_named(W.path.c_str(), errno, 101);
  W.salt = salt;
  W.chain = chain;
  W.end = at + static_cast<off_t>(out.size());
  W.unsynced = true;
  for (const pending_write& w : W.adding)
    lay(W.files[static_cast<size_t>(w.file)], w.off, w.bytes.data(), w.bytes.size());
  W.adding.clear();
  if (W.end > BOUND) wal_checkpoint(nullptr);
}

bool wal_unsynced() { return W.unsynced; }

void wal_sync() {
  if (!W.unsynced) return;
  W.unsynced = false;
  ensure_fd();
  if (sys_fdatasync(W.fd) != 0) fail_named(W.path.c_str(), errno, 101);
}

void wal_catch_up() {
  if (!wal_configured()) return;
  if (W.salt == 0 && sys_access(W.path.c_str(), F_OK) != 0) return;  // no log yet
  ensure_fd();
  read_log(false);
}

void wal_read_ahead() {
  if (!wal_configured() || !W.adding.empty() || W.unsynced) return;
  if (W.fd < 0 || W.fd_pid != getpid()) {  // opened, not made: no log yet, nothing to read
    const int fd = sys_open(W.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (W.fd >= 0) sys_close(W.fd);
    W.fd = fd;
    W.fd_pid = getpid();
  }
  (void)read_log(true);
}

void wal_patch(dev_t dev, ino_t ino, off_t pos, void* buf, size_t len) {
  if (W.pieces == 0) return;
  wfile* f = find_file(dev, ino);
  if (!f) return;
  uint8_t* out = static_cast<uint8_t*>(buf);
  const off_t end = pos + static_cast<off_t>(len);
  for (auto it = first_past(*f, pos); it != f->pieces.end() && it->first < end; ++it) {
    const off_t lo = std::max(it->first, pos);
    const off_t hi = std::min(it->first + static_cast<off_t>(it->second.size()), end);
    std::memcpy(out + (lo - pos), it->second.data() + (lo - it->first),
                static_cast<size_t>(hi - lo));
  }
}

bool wal_length(dev_t dev, ino_t ino, off_t& len) {
  if (W.pieces == 0) return false;
  const wfile* f = find_file(dev, ino);
  if (!f || f->length <= len) return false;
  len = f->length;
  return true;
}

bool wal_holds_commits() { return W.salt != 0 && W.end > static_cast<off_t>(HEADER); }

void wal_checkpoint(void (*before_write)()) {
  if (!wal_holds_commits()) {
    if (W.salt != 0) forget();
    return;
  }
  // The log first: no file may hold a write that the disk could still lose from the log.
  ensure_fd();
  if (sys_fdatasync(W.fd) != 0) fail_named(W.path.c_str(), errno, 101);
  W.unsynced = false;
  if (before_write) before_write();
  jnl_settle();
  for (wfile& f : W.files) {
    if (f.pieces.empty()) continue;
    const int fd = sys_open(f.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail_named(f.path.c_str(), errno, 5);
    for (const auto& [off, bytes] : f.pieces)
      if (sys_pwrite(fd, bytes.data(), bytes.size(), off) != static_cast<ssize_t>(bytes.size())) {
        const int err = errno;
        sys_close(fd);
        fail_named(f.path.c_str(), err, 101);
      }
    if (sys_fdatasync(fd) != 0) {
      const int err = errno;
      sys_close(fd);
      fail_named(f.path.c_str(), err, 101);
    }
    sys_close(fd);
  }
  // Emptied: its header zeroed (or the log cut when it grew large), then synced.
  if (W.end > KEEP) {
    if (sys_ftruncate(W.fd, 0) != 0) fail_named(W.path.c_str(), errno, 101);
  } else {
    uint8_t zero[HEADER] = {};
    if (sys_pwrite(W.fd, zero, HEADER, 0) != static_cast<ssize_t>(HEADER))
      fail_named(W.path.c_str(), errno, 101);
  }
  if (sys_fdatasync(W.fd) != 0) fail_named(W.path.c_str(), errno, 101);
  forget();
  // The store's caches of the files now hold what the files hold.
}

void wal_reset() {
  forget();
  W.adding.clear();
  W.unsynced = false;
}
