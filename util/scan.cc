// Reading a data file and an index header raw, and the live/free rule of the check and
// the repair.
#include "util/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "gamedb/rules.h"
#include "platform/dosname.h"
#include "store/format.h"
#include "util/velutil.h"
#include "store/sysio.h"

namespace {

// A short read counts as failure just like an error, so callers get either all n bytes from the
// start of the file or false.
bool read_all(int fd, uint8_t* buf, size_t n) {
  return sys_pread(fd, buf, n, 0) == static_cast<ssize_t>(n);
}

}  // namespace

bool looks_freed(const uint8_t* rec, int recsize) {
  // Bytes 0..3 are the link and may hold anything, so a slot of nothing but zeros counts as freed
  // too.
  for (int i = 4; i < recsize; i++)
    if (rec[i] != 0) return false;
  return true;
}

bool scan_data(const std::string& host, int recsize, data_scan& d, std::string& error) {
  // Everything is reset first, so a d used before carries nothing over. Until the open succeeds it
  // describes a missing file: n = 1, with one-entry vectors that keep slot 0 addressable.
  d = data_scan{};
  d.host = host;
  d.recsize = recsize;
  d.bytes.assign(static_cast<size_t>(recsize), 0);  // a missing file: the header record only
  d.freed.assign(1, 0);
  d.on_chain.assign(1, 0);
  // O_NONBLOCK keeps the open from waiting on a FIFO. O_NOFOLLOW makes a symbolic link as the last
  // path component fail with an error other than ENOENT, so it is reported and not taken for a
  // missing file.
  int fd = sys_open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  d.present = true;
  struct stat st;
  if (sys_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    sys_close(fd);
    error = "is not a regular file";
    return false;
  }
  d.size = st.st_size;
  // With recsize 100, a file of 250 bytes gives n = 2, tail = 50 and 200 bytes to read. One of 60
  // bytes gives tail = 60 and nothing to read, and n is raised to 1 so that record 0 exists as
  // zeros.
  d.n = static_cast<int32_t>(d.size / recsize);
  d.tail = d.size % recsize;
  if (d.n < 1) d.n = 1;
  d.bytes.assign(static_cast<size_t>(d.n) * recsize, 0);
  size_t whole = static_cast<size_t>(d.size / recsize) * recsize;
  bool ok = read_all(fd, d.bytes.data(), whole);
  uint8_t hdr[FILEHEADERSIZE];
  bool have_header = d.size >= FILEHEADERSIZE;
  // A file can hold the header fields and still be shorter than one record. Nothing went into
  // d.bytes then, so the header is read on its own.
  if (ok && have_header && whole == 0) ok = read_all(fd, hdr, FILEHEADERSIZE);
  sys_close(fd);
  if (!ok) {
    error = "cannot be read";
    return false;
  }
  if (have_header) {
    const uint8_t* h = whole > 0 ? d.bytes.data() : hdr;
    d.stored_size = get_le16(h + HDR_ITEMSIZE);
    d.firstfree = get_le32(h + HDR_FIRSTFREE);
    d.numberfree = get_le32(h + HDR_NUMBERFREE);
  }
  d.freed.assign(static_cast<size_t>(d.n), 0);
  d.on_chain.assign(static_cast<size_t>(d.n), 0);
  // freed depends on the bytes alone and is filled once; later calls of settle_chain change only
  // the chain fields.
  for (int32_t r = 1; r < d.n; r++) d.freed[static_cast<size_t>(r)] = looks_freed(d.rec(r), recsize);
  // No index has been read yet, so nothing is marked as named and only a bad range or a cycle can
  // stop this walk.
  settle_chain(d, std::vector<uint8_t>(static_cast<size_t>(d.n), 0));
  return true;
}

void settle_chain(data_scan& d, const std::vector<uint8_t>& named) {
  // The results of an earlier walk are cleared before the header test, so a bad header leaves an
  // empty chain and no fault.
  d.on_chain.assign(static_cast<size_t>(d.n), 0);
  d.chain.clear();
  d.chain_broken = d.cut_named = false;
  d.chain_cut = 0;
  d.chain_fault.clear();
  if (!d.header_ok()) return;
  int32_t r = d.firstfree;
  // Each pass marks a new slot or breaks, so the walk ends after at most n - 1 slots. With
  // firstfree 3 and links 3 to 1 to 3, the chain is 3, 1 and chain_cut is 3.
  while (r != -1) {
    // The range test must come first, since the two tests after it use r as a subscript.
    if (r < 1 || r >= d.n) {
      d.chain_fault = "a link to record " + std::to_string(r) + ", outside 1.." + std::to_string(d.n - 1);
    } else if (d.on_chain[static_cast<size_t>(r)]) {
      d.chain_fault = "record " + std::to_string(r) + " a second time (a cycle)";
    } else if (named[static_cast<size_t>(r)]) {
      d.chain_fault = "record " + std::to_string(r) + ", which an index names";
      d.cut_named = true;
    }
    // The refused slot is not marked on_chain, so it counts as live unless its bytes look freed.
    if (!d.chain_fault.empty()) {
      d.chain_broken = true;
      d.chain_cut = r;
      break;
    }
    d.on_chain[static_cast<size_t>(r)] = 1;
    d.chain.push_back(r);
    r = get_le32(d.rec(r));
  }
}

namespace {
}  // namespace

void read_index_entries(const std::string& datahost, int recsize, const std::string& ixhost,
                        const fileset_index& ix,
                        void (*on_entry)(int32_t recno, const TAKEYSTR& key, void* ctx),
                        void* ctx) {
  index_probe p = probe_index(ixhost);
  if (!p.ok || p.stored_size != page_bytes(ix.keylen)) return;
  // SCANDATA and SCANINDEX are one shared pair in VU, so on_entry must not start another scan
  // through this function.
  OPENFILEREADONLY(VU.SCANDATA, datahost.c_str(), recsize);
  if (!KS.OK) return;
  OPENINDEXREADONLY(VU.SCANINDEX, ixhost.c_str(), ix.keylen, ix.dupflag);
  if (KS.OK) {
    store_check_opts opts;
    opts.on_entry = on_entry;
    opts.entry_ctx = ctx;
    store_check(VU.SCANDATA, VU.SCANINDEX, opts, nullptr, nullptr);
    CLOSEINDEX(VU.SCANINDEX);
  }
  CLOSEFILE(VU.SCANDATA);
}

std::vector<uint8_t> named_records(const data_scan& d, const fileset& s,
                                   const std::string ixhost[]) {
  std::vector<uint8_t> named(static_cast<size_t>(d.n), 0);
  if (!d.present || !d.header_ok()) return named;
  // The lambda captures nothing so that it converts to a plain function pointer; the vector
  // reaches it through ctx.
  auto mark = [](int32_t recno, const TAKEYSTR&, void* ctx) {
    std::vector<uint8_t>& v = *static_cast<std::vector<uint8_t>*>(ctx);
    if (recno >= 1 && static_cast<size_t>(recno) < v.size()) v[static_cast<size_t>(recno)] = 1;
  };
  for (int i = 0; i < s.nindex; i++) read_index_entries(d.host, d.recsize, ixhost[i], s.ix[i], mark, &named);
  return named;
}

TAKEYSTR record_key(const uint8_t* rec, const fileset_index& ix) {
  // The key is stored as a length byte followed by its characters: at offset 4, the length is byte
  // 4 and the text starts at byte 5.
  TAKEYSTR k = make_key(rec + ix.key_offset + 1, rec[ix.key_offset]);
  if (k.LEN > ix.keylen) k.LEN = static_cast<uint8_t>(ix.keylen);
  return k;
}

std::string printable_key(const TAKEYSTR& k) {
  std::string s = "\"";
  // The second bound keeps the loop inside MAXKEYLEN even when LEN is larger.
  for (int i = 0; i < k.LEN && i < MAXKEYLEN; i++) {
    uint8_t c = k.CH[i];
    if (c >= 32 && c < 127 && c != '"')
      s += static_cast<char>(c);
    else
      s += "#" + std::to_string(c);
  }
  return s + "\"";
}

std::vector<key_group> duplicate_keys(const data_scan& d, const fileset_index& ix) {
  // Keys are compared by their exact LEN bytes, so trailing blanks matter and records with empty
  // keys form one group. The map also returns the groups in byte order.
  std::map<std::string, key_group> by_key;
  for (int32_t r = 1; r < d.n; r++) {
    if (!d.live(r)) continue;
    TAKEYSTR k = record_key(d.rec(r), ix);
    key_group& g = by_key[std::string(reinterpret_cast<const char*>(k.CH), k.LEN)];
    g.key = k;
    g.slots.push_back(r);
  }
  std::vector<key_group> out;
  for (auto& [text, g] : by_key)
    if (g.slots.size() > 1) out.push_back(g);
  return out;
}

index_probe probe_index(const std::string& host) {
  index_probe p;
  int fd = sys_open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return p;
  p.present = true;
  struct stat st;
  uint8_t hdr[FILEHEADERSIZE];
  // Something other than a regular file leaves present = true, ok = false and size 0.
  if (sys_fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    p.size = st.st_size;
    if (p.size >= FILEHEADERSIZE && read_all(fd, hdr, FILEHEADERSIZE)) {
      p.ok = true;
      p.stored_size = get_le16(hdr + HDR_ITEMSIZE);
      p.root = get_le32(hdr + HDR_INT1);
    }
  }
  sys_close(fd);
  return p;
}

bool host_path(const std::string& dosname, std::string& host, std::string& error) {
  return dos_resolve(dosname, host, error);
}

// ---- map files

bool read_map_file(const std::string& host, std::string& bytes, bool& present) {
  present = false;
  int fd = sys_open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A missing file is a success with present = false; any other open error returns false with
  // present still false, which lets map_fault tell "cannot be opened" from "cannot be read".
  if (fd < 0) return errno == ENOENT;
  present = true;
  struct stat st;
  // The limit bounds the allocation below, yet lets a moderately oversized file through so that
  // map_fault can report its real length.
  bool ok = sys_fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 4 * MAPFILESIZE;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    ok = read_all(fd, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  }
  sys_close(fd);
  return ok;
}

namespace {

// i counts cells, not bytes, and the low byte comes first: 0x34 0x12 gives 4660. The uint8_t casts
// stop bytes above 127 from being sign-extended.
int16_t cell_at(const std::string& b, int i) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(b[2 * i]) |
                                                    static_cast<uint8_t>(b[2 * i + 1]) << 8));
}

}  // namespace

// base, when given, must hold a full-size map, because its cells are read without a check of its
// length.
std::string map_fault(const std::string& host, bool game, const std::string* base) {
  std::string b;
  bool present = false;
  if (!read_map_file(host, b, present)) return present ? "cannot be read" : "cannot be opened";
  if (!present) return "missing";
  if (b.size() != static_cast<size_t>(MAPFILESIZE))
    return std::to_string(b.size()) + " bytes; a map file has " + std::to_string(MAPFILESIZE);
  int bad = 0, cities = 0;
  std::string first;
  for (int i = 0; i < MAPROWS * MAPCOLS; i++) {
    int16_t v = cell_at(b, i), d5, d4, d3, t;
    UNPACK(d5, d4, d3, t, v);
    bool ok = v >= 0 && d5 <= (game ? 2 : 0) && d4 == 0 && (t <= 80 || t == 99);
    // The remainder drops the weather digit: 20012 in a game's map matches 12 in the base map.
    if (ok && base) ok = v % 10000 == cell_at(*base, i);
    cities += d3 == 9 && t == 99;
    if (ok) continue;
    // Every bad cell is counted but only the first is described, as column and row from 1; i =
    // MAPCOLS is (1, 2).
    if (bad++ == 0)
      first = "cell (" + std::to_string(i % MAPCOLS + 1) + ", " + std::to_string(i / MAPCOLS + 1) +
              ") holds " + std::to_string(v);
  }
  if (bad > 0)
    return std::to_string(bad) + " cell" + (bad == 1 ? "" : "s") +
           (base ? " not the base map's with weather" : " that no map holds") + ", the first " +
           first;
  if (!game && cities == 0) return "holds no city";
  return "";
}

std::set<int> master_games(const std::string& gamefile_host) {
  std::set<int> games;
  std::string error;
  const fileset& s = fileset_of(fileset_id::GAME);
  data_scan d;
  if (!scan_data(gamefile_host, s.recsize, d, error) || !d.header_ok()) return games;
  // The master record may stand after the control records, so game numbers are collected first and
  // filtered at the end. With newest 3 and controls 1, 3 and 5 the result is 1 and 3; without a
  // master record newest stays -1 and the result is empty.
  int newest = -1;
  std::set<int> controls;
  for (int32_t r = 1; r < d.n; r++) {
    if (!d.live(r)) continue;
    TAKEYSTR k = record_key(d.rec(r), s.ix[0]);
    if (k.LEN != 2) continue;
    if (key_equal(k, master_key()) && newest < 0) {
      GAMEREC m;
      decode(d.rec(r), m);
      newest = master_newest_game(m);
    } else if (k.CH[1] == ' ') {
      controls.insert(KEYNUM(k.CH[0]));
    }
  }
  for (int g : controls)
    if (g >= 1 && g <= newest) games.insert(g);
  return games;
}
