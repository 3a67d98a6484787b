// The journal's recovery: reading the header and the complete segments, the check that the
// last region had finished, and the rollback that applies the segments' images.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "store/internal.h"
#include "store/journal.h"
#include "store/journal_internal.h"
#include "store/sysio.h"

namespace jnl {

namespace {

// A file a segment names, and what its rollback did to it.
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

// A complete segment: its records are the journal's bytes [from, to).
struct seg {
  size_t from, to;
};

// Calls f(kind, payload, n) for each record of the complete segment s of b.
template <class F>
void each_record(const std::vector<uint8_t>& b, seg s, F f) {
  for (size_t p = s.from; p < s.to;) {
    size_t n = static_cast<uint32_t>(get_le32(&b[p]));
    f(b[p + 4], &b[p + 5], n);
    p += FRAME + n;
  }
}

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
  f.path.assign(reinterpret_cast<const char*>(pl + FILE_FIXED), n - FILE_FIXED);
  if (!f.path.empty() && f.path[0] != '/') f.path = std::string(J.path, J.dirlen) + f.path;
  return f;
}

// The files of a segment's FILE records, by id.
std::vector<rfile> segment_files(const std::vector<uint8_t>& b, seg s) {
  std::vector<rfile> files;
  each_record(b, s, [&](uint8_t kind, const uint8_t* pl, size_t n) {
    if (kind != K_FILE || n < FILE_FIXED) return;
    size_t id = get_le16(pl);
    if (files.size() <= id) files.resize(id + 1);
    files[id] = file_record(pl, n);
  });
  return files;
}

// CRC-32 continued over n bytes at off of fd; false when they cannot all be read.
bool crc_of_file(int fd, off_t off, off_t n, uint32_t& crc) {
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<off_t>(n, static_cast<off_t>(CHUNK)));
    const ssize_t r = sys_pread(fd, J.scratch, k, off);
    if (r < 0 || static_cast<size_t>(r) != k) return false;  // an error, or the file ends first
    crc = crc32_update(crc, J.scratch, static_cast<size_t>(r));
    off += r;
    n -= r;
  }
  return true;
}

// ---- the "done" check

// What an AFTER record says its file holds once the segment is written; have: the CRC of
// what it holds now, so far; fd: the file, open for the check.
struct after {
  bool set = false;
  uint8_t state = 0;
  off_t len = 0;
  uint32_t crc = 0, have = 0;
  int fd = -1;
};

struct done_check {
  std::vector<rfile> files;
  std::vector<after> afters;
  bool named = true;  // every AFTER record's id has a FILE record
};

// The segment's AFTER records; false when it has none (it was not a region's last).
bool read_afters(const std::vector<uint8_t>& b, seg s, done_check& d) {
  d.files = segment_files(b, s);
  bool any = false;
  each_record(b, s, [&](uint8_t kind, const uint8_t* pl, size_t n) {
    if (kind != K_AFTER || n < AFTER_FIXED) return;
    size_t id = get_le16(pl);
    if (d.afters.size() <= id) d.afters.resize(id + 1);
    d.afters[id] = {true, pl[2], static_cast<off_t>(get64(pl + 3)), static_cast<uint32_t>(get_le32(pl + 11)), 0, -1};
    any = true;
  });
  return any;
}

// Whether every file holds its AFTER record's length (or, when the region did not make it
// shorter, a greater one: a log's line appended since), a removed file is absent and a
// replaced file holds its whole new content. Opens the files left to check by their places.
bool lengths_done(done_check& d) {
  bool done = true;
  for (size_t id = 0; id < d.afters.size() && done; id++) {
    after& a = d.afters[id];
    if (!a.set) continue;
    if (id >= d.files.size() || d.files[id].path.empty()) {
      d.named = false;
      return false;
    }
    const char* path = d.files[id].path.c_str();
    struct stat st;
    if (a.state == A_ABSENT) {
      done = sys_lstat(path, &st) != 0 && errno == ENOENT;
      continue;
    }
    a.fd = sys_open(path, O_RDONLY | O_CLOEXEC);
    if (a.fd < 0 || sys_fstat(a.fd, &st) != 0) {
      done = false;
    } else if (a.state == A_WHOLE) {
      done = st.st_size == a.len && crc_of_file(a.fd, 0, a.len, a.have) && a.have == a.crc;
    } else if (st.st_size != a.len) {
      done = st.st_size > a.len && a.len >= d.files[id].length;
    }
  }
  return done;
}

// Whether the in-place files' CRCs match: over their changed places in the order the
// segment names them (each clipped to the length), then over what they grew by.
bool places_done(const std::vector<uint8_t>& b, seg s, done_check& d) {
  bool done = true;
  each_record(b, s, [&](uint8_t kind, const uint8_t* pl, size_t n) {
    if (!done || kind != K_IMAGE || n < IMAGE_FIXED) return;
    size_t id = get_le16(pl);
    if (id >= d.afters.size() || !d.afters[id].set || d.afters[id].state != A_INPLACE) return;
    after& a = d.afters[id];
    const off_t off = static_cast<off_t>(get64(pl + 2));
    const off_t end = std::min(off + static_cast<off_t>(n - IMAGE_FIXED), a.len);
    if (end > off && !crc_of_file(a.fd, off, end - off, a.have)) done = false;
  });
  for (size_t id = 0; id < d.afters.size() && done; id++) {
    after& a = d.afters[id];
    if (!a.set || a.state != A_INPLACE) continue;
    const off_t grown = d.files[id].length;
    if (a.len > grown && !crc_of_file(a.fd, grown, a.len - grown, a.have)) done = false;
    if (a.have != a.crc) done = false;
  }
  return done;
}

// Whether every file the segment changed already holds what the segment's AFTER records
// say it holds once written: the region had finished, its emptying was lost.
bool segment_done(const std::vector<uint8_t>& b, seg s) {
  done_check d;
  if (!read_afters(b, s, d)) return false;
  bool done = lengths_done(d);
  if (!d.named) return false;
  if (done) done = places_done(b, s, d);
  for (after& a : d.afters)
    if (a.fd >= 0) sys_close(a.fd);
  return done;
}

// ---- reading the journal

// The header of the journal open on fd; false when it is not live (fd then closed, and the
// mark of an emptying not synced learnt).
bool read_header(int fd, uint8_t* h) {
  ssize_t got = sys_pread(fd, h, HEADER, 0);
  // A header that cannot be read may be live: running on would build on a half-made change.
  if (got < 0) fail_file(J.path, errno, 100);
  if (got != HEADER || !header_live(h)) {
    sys_close(fd);
    J.pending = got == HEADER && h[PENDING] == 1;
    return false;
  }
  return true;
}

std::vector<uint8_t> read_journal(int fd) {
  struct stat st;
  if (sys_fstat(fd, &st) != 0) fail_file(J.path, errno, 100);
  std::vector<uint8_t> b(static_cast<size_t>(st.st_size));
  read_exact(fd, J.path, 0, b.data(), b.size());
  return b;
}

// The complete segments, in order: records whose chain of CRCs holds from the header's
// salt, each segment ending in its END. torn: records after the last END, or no complete
// segment: a segment was being written when the writer stopped.
std::vector<seg> walk_segments(const std::vector<uint8_t>& b, const uint8_t* h, bool& torn) {
  std::vector<seg> segs;
  uint32_t chain = crc32_update(0, h + 8, 8);
  size_t pos = HEADER, start = HEADER;
  while (pos + FRAME <= b.size()) {
    size_t n = static_cast<uint32_t>(get_le32(&b[pos]));
    if (n > b.size() - pos - FRAME) break;
    uint32_t c = crc32_update(chain, &b[pos], 5 + n);
    if (static_cast<uint32_t>(get_le32(&b[pos + 5 + n])) != c) break;
    chain = c;
    uint8_t kind = b[pos + 4];
    pos += FRAME + n;
    if (kind == K_END) {
      segs.push_back({start, pos});
      start = pos;
    }
  }
  torn = start != pos || segs.empty();
  return segs;
}

// Recovery's last step, whether it kept the last change or rolled the journal back: the
// header zeroed and synced, so that nothing is applied twice, and the descriptor closed.
void close_recovered(int fd) {
  uint8_t zero[HEADER] = {};
  if (sys_pwrite(fd, zero, HEADER, 0) != HEADER || sys_fdatasync(fd) != 0)
    fail_file(J.path, errno, 101);
  sys_close(fd);
  J.pending = false;
}

// ---- keeping a finished region

// The temporary files of the finished region's replacements that may remain, removed (and
// their directory synced).
void remove_temporaries(const std::vector<uint8_t>& b, seg s) {
  bool names = false;
  std::string dir;
  each_record(b, s, [&](uint8_t kind, const uint8_t* pl, size_t n) {
    if (kind != K_FILE || n < FILE_FIXED) return;
    rfile f = file_record(pl, n);
    if (f.mode == M_TEMP && sys_unlink(f.path.c_str()) == 0) {
      names = true;
      dir = f.path;
    }
  });
  if (names && sys_sync_dir_of(dir.c_str()) != 0) fail_file(dir.c_str(), errno, 101);
}

// ---- applying a segment

rfile& file_of(std::vector<rfile>& files, int id) {
  if (id < 0 || static_cast<size_t>(id) >= files.size() || files[static_cast<size_t>(id)].path.empty())
    fail_file(J.path, EIO, 100);
  return files[static_cast<size_t>(id)];
}

void note_dir(std::vector<std::string>& dirs, const std::string& p) {
  std::string d = dir_of(p);
  for (const std::string& x : dirs)
    if (x == d) return;
  dirs.push_back(d);
}

// The segment's images written back over the files changed in place; a replaced file's old
// content kept for its restoration.
void apply_images(const std::vector<uint8_t>& b, seg s, std::vector<rfile>& files, jnl_recovery& out) {
  each_record(b, s, [&](uint8_t kind, const uint8_t* pl, size_t n) {
    if (kind != K_IMAGE || n < IMAGE_FIXED) return;
    rfile& f = file_of(files, get_le16(pl));
    off_t off = static_cast<off_t>(get64(pl + 2));
    const size_t len = n - IMAGE_FIXED;
    if (f.mode == M_REPLACED) {
      f.image = pl + IMAGE_FIXED;
      f.image_len = len;
    } else {
      if (sys_pwrite(open_for_restore(f), pl + IMAGE_FIXED, len, off) != static_cast<ssize_t>(len))
        fail_file(f.path.c_str(), errno, 101);
      f.changed = true;
    }
    out.images++;
  });
}

// The files' old lengths, replaced files restored, files that did not exist and temporary
// files removed; then everything changed synced and closed.
void restore_files(std::vector<rfile>& files, std::vector<std::string>& dirs) {
  for (rfile& f : files) {
    if (f.path.empty()) continue;
    if (f.mode == M_INPLACE && f.existed) {
      int rfd = open_for_restore(f);
      struct stat fs;
      if (sys_fstat(rfd, &fs) == 0 && fs.st_size != f.length) {
        if (sys_ftruncate(rfd, f.length) != 0) fail_file(f.path.c_str(), errno, 101);
        f.changed = true;
      }
    } else if (f.mode == M_REPLACED && f.existed) {
      if (!replace_now(f.path.c_str(), temp_name(f.path.c_str()).c_str(), f.image, f.image_len))
        fail_file(f.path.c_str(), errno, 101);
      note_dir(dirs, f.path);
    } else {
      if (f.fd >= 0) {
        sys_close(f.fd);
        f.fd = -1;
      }
      if (sys_unlink(f.path.c_str()) == 0) note_dir(dirs, f.path);
    }
  }
  for (rfile& f : files) {
    if (f.fd < 0) continue;
    if (f.changed && sys_fdatasync(f.fd) != 0) fail_file(f.path.c_str(), errno, 101);
    sys_close(f.fd);
  }
}

// The directories whose names the rollback changed, synced.
void sync_restored_dirs(const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) {
    int dfd = sys_open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      sys_fsync(dfd);
      sys_close(dfd);
    }
  }
}

}  // namespace

}  // namespace jnl

using namespace jnl;

jnl_recovery jnl_recover() {
  jnl_recovery out;
  if (!jnl_configured()) return out;
  int fd = sys_open(J.path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t h[HEADER];
  if (!read_header(fd, h)) return out;
  out.live = true;
  const std::vector<uint8_t> b = read_journal(fd);
  const std::vector<seg> segs = walk_segments(b, h, out.torn);
  // The region's last segment complete and every file it changed as it left them: the region
  // had finished (its emptying was not synced, journal.h). Kept: only temporary files of its
  // replacements that may remain are removed.
  if (!segs.empty() && segment_done(b, segs.back())) {
    out.done = true;
    out.torn = false;
    remove_temporaries(b, segs.back());
    close_recovered(fd);
    return out;
  }
  // Rolled back from the last segment to the first, so that the oldest image of a place wins.
  std::vector<std::string> dirs;
  for (size_t k = segs.size(); k-- > 0;) {
    std::vector<rfile> files = segment_files(b, segs[k]);
    apply_images(b, segs[k], files, out);
    restore_files(files, dirs);
    out.segments++;
  }
  sync_restored_dirs(dirs);
  close_recovered(fd);
  return out;
}

bool jnl_live_on_disk() {
  if (!jnl_configured()) return false;
  int fd = sys_open(J.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t h[HEADER];
  const bool live = sys_pread(fd, h, HEADER, 0) == HEADER && header_live(h);
  sys_close(fd);
  return live;
}
