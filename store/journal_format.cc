// The journal file's checksums and record framing (the format's table is in store/journal.h):
// the header, the chained records, the journal's output buffer and its handle.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "store/internal.h"
#include "store/journal_internal.h"
#include "store/sysio.h"

namespace jnl {

namespace {

// CRC-32 (IEEE 802.3, reflected): the table of the bytes' remainders.
constexpr std::array<uint32_t, 256> crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> CRC_TABLE = crc_table();

void jbuf_flush() {
  if (J.jbuf_used == 0) return;
  ensure_jfd();
  if (sys_pwrite(J.fd, J.jbuf, J.jbuf_used, J.jbuf_at) != static_cast<ssize_t>(J.jbuf_used))
    fail_file(J.path, errno, 101);
  J.jbuf_at += static_cast<off_t>(J.jbuf_used);
  J.jbuf_used = 0;
}

void jbuf_put(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    if (J.jbuf_used == JBUF) jbuf_flush();
    size_t k = std::min(n, JBUF - J.jbuf_used);
    std::memcpy(J.jbuf + J.jbuf_used, b, k);
    J.jbuf_used += k;
    b += k;
    n -= k;
  }
}

// A record's head (its payload's length and its kind) buffered; the CRC chained over it.
uint32_t put_head(uint8_t kind, size_t n) {
  uint8_t head[5];
  put_le32(head, static_cast<int32_t>(n));
  head[4] = kind;
  jbuf_put(head, 5);
  return crc32_update(J.chain, head, 5);
}

// A record's tail: its CRC c, which the next record chains from; n: the payload's length.
void put_tail(uint32_t c, size_t n) {
  uint8_t tail[4];
  put_le32(tail, static_cast<int32_t>(c));
  jbuf_put(tail, 4);
  J.chain = c;
  J.end += static_cast<off_t>(FRAME + n);
  J.seg_records++;
}

// One record: the frame around payload pieces a (fixed part) and b (bytes).
void put_record(uint8_t kind, const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  uint32_t c = put_head(kind, na + nb);
  c = crc32_update(c, a, na);
  if (nb) c = crc32_update(c, b, nb);
  jbuf_put(a, na);
  if (nb) jbuf_put(b, nb);
  put_tail(c, na + nb);
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; i++) crc = CRC_TABLE[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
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

bool header_live(const uint8_t* h, const char* magic) {
  return std::memcmp(h, magic, 8) == 0 && static_cast<uint32_t>(get_le32(h + 28)) == crc32_update(0, h, 28);
}

uint64_t header_make(uint8_t* h, const char* magic, uint32_t* chain) {
  std::memset(h, 0, HEADER);
  std::memcpy(h, magic, 8);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t salt = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                  (static_cast<uint64_t>(getpid()) << 48) ^ (++J.salts_made * 0x9E3779B97F4A7C15ull);
  put64(h + 8, salt);
  put_le32(h + 28, static_cast<int32_t>(crc32_update(0, h, 28)));
  *chain = crc32_update(0, h + 8, 8);
  return salt;
}

size_t root_prefix_length(const char* path) {
  size_t cut[3] = {0, 0, 0};
  int found = 0;
  for (size_t i = std::strlen(path); i-- > 0 && found < 3;)
    if (path[i] == '/') cut[found++] = i + 1;
  return found == 3 ? cut[2] : (found > 0 ? cut[0] : 0);
}

void ensure_handle(int& fd, pid_t& pid, const char* path,
                   void (*fail)(const char*, int, uint16_t)) {
  if (fd >= 0 && pid == getpid()) return;
  if (fd >= 0) sys_close(fd);
  fd = sys_open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = sys_open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd >= 0 && sys_sync_dir_of(path) != 0) fail(path, errno, 101);
  }
  if (fd < 0) fail(path, errno, 5);
  pid = getpid();
}

// A journal made here is made durable, its name in its directory included, before anything
// relies on it: a name lost in a power cut would leave the region's writes with no journal
// to undo them.
void ensure_jfd() { ensure_handle(J.fd, J.fd_pid, J.path, fail_file); }

void seg_begin() {
  note_first_write();
  if (J.end == 0) {
    uint8_t h[HEADER];
    header_make(h, MAGIC, &J.chain);
    J.jbuf_at = 0;
    J.jbuf_used = 0;
    jbuf_put(h, HEADER);
    J.end = HEADER;
  } else {
    J.jbuf_at = J.end;
    J.jbuf_used = 0;
  }
  J.seg_records = 0;
}

void put_file(int id, uint8_t mode, bool existed, off_t length, const char* path) {
  uint8_t a[FILE_FIXED];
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
  uint8_t a[IMAGE_FIXED];
  put_le16(a, static_cast<uint16_t>(id));
  put64(a + 2, static_cast<uint64_t>(off));
  put_record(K_IMAGE, a, sizeof a, bytes, n);
}

void put_after(int id, uint8_t state, off_t length, uint32_t crc) {
  uint8_t a[AFTER_FIXED];
  put_le16(a, static_cast<uint16_t>(id));
  a[2] = state;
  put64(a + 3, static_cast<uint64_t>(length));
  put_le32(a + 11, static_cast<int32_t>(crc));
  put_record(K_AFTER, a, sizeof a, nullptr, 0);
}

void put_image_of_file(int id, int fd, const char* path, off_t size) {
  uint8_t a[IMAGE_FIXED];
  put_le16(a, static_cast<uint16_t>(id));
  put64(a + 2, 0);
  const size_t n = sizeof a + static_cast<size_t>(size);
  uint32_t c = put_head(K_IMAGE, n);
  c = crc32_update(c, a, sizeof a);
  jbuf_put(a, sizeof a);
  for (off_t at = 0; at < size;) {
    size_t k = static_cast<size_t>(std::min<off_t>(size - at, static_cast<off_t>(CHUNK)));
    read_exact(fd, path, at, J.scratch, k);
    c = crc32_update(c, J.scratch, k);
    jbuf_put(J.scratch, k);
    at += static_cast<off_t>(k);
  }
  put_tail(c, n);
}

void seg_end() {
  uint8_t a[4];
  put_le32(a, static_cast<int32_t>(J.seg_records));
  put_record(K_END, a, sizeof a, nullptr, 0);
  jbuf_flush();
  if (sys_fdatasync(J.fd) != 0) fail_file(J.path, errno, 101);
  J.pending = false;  // this journal's header, synced, has replaced any older one
}

}  // namespace jnl
