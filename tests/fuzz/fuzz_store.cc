// Fuzz target: opening damaged data and index files. The input either is the two files
// byte for byte, or builds a sound file pair by a run of adds and deletes and then damages
// it (bytes changed, the end cut off). Then the pair is checked and used: walked, searched,
// added to and deleted from. Whatever the damage, each store call either works or takes
// the fatal path (never a crash, a hang or a read past a buffer), and a pair that the
// checker passes clean is used without a single fatal error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"
#include "tests/fuzz/scratch.h"

namespace {


constexpr int RECSIZE = 16;  // 4 bytes the free chain takes, then the key as string[KEYL]
constexpr int KEYAT = 4;

struct halted {};
void halt_throws(int) { throw halted{}; }
void quiet(const char*) {}
void count_breach(const char*, void* ctx) { ++*static_cast<int*>(ctx); }

struct reader {
  const uint8_t* p;
  size_t n, at = 0;
  bool more() const { return at < n; }
  uint8_t byte() { return at < n ? p[at++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

const std::string& dir() { return fuzz_scratch("store"); }

void write_all(const std::string& name, const std::vector<uint8_t>& b) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> read_all(const std::string& name) {
  std::vector<uint8_t> b;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[4096];
  for (size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + k);
  std::fclose(f);
  return b;
}

void forget(DATAFILE& d, INDEXFILE& x) {
  if (d.FD >= 0) ::close(d.FD);
  if (x.DATAF.FD >= 0) ::close(x.DATAF.FD);
  d = DATAFILE{};
  x = INDEXFILE{};
  store_reset();
  KS.NOREPORTFILE = true;
}

TAKEYSTR key_of_number(unsigned n, int keyl) {
  uint8_t ch[4] = {static_cast<uint8_t>(32 + n % 64), static_cast<uint8_t>(32 + n / 64 % 64),
                   static_cast<uint8_t>(32 + n / 4096 % 64), static_cast<uint8_t>(33)};
  return make_key(ch, keyl);
}

void record_for(const TAKEYSTR& k, uint8_t* rec) {
  for (int i = 0; i < RECSIZE; ++i) rec[i] = 0;
  rec[KEYAT] = k.LEN;
  for (int i = 0; i < k.LEN; ++i) rec[KEYAT + 1 + i] = k.CH[i];
}

// One change through the store: a new record with its key, or the entry found for a key
// deleted with its record.
void add_one(DATAFILE& d, INDEXFILE& x, unsigned n, int keyl) {
  TAKEYSTR k = key_of_number(n, keyl);
  int32_t ref = 0;
  FINDKEY(x, ref, k);
  if (KS.OK && !x.ALLOWDUPLKEYS) return;
  uint8_t rec[RECSIZE];
  record_for(k, rec);
  ADDREC(d, ref, rec);
  ADDKEY(x, ref, k);
}

void delete_one(DATAFILE& d, INDEXFILE& x, unsigned n, int keyl) {
  TAKEYSTR k = key_of_number(n, keyl);
  int32_t ref = 0;
  FINDKEY(x, ref, k);
  if (!KS.OK) return;
  DELETEKEY(x, ref, k);
  if (KS.OK) DELETEREC(d, ref);
}

// The checker's run over the pair as it is on disk (read-only, as VELUTIL --check opens).
int breaches(const std::string& dn, const std::string& xn, int keyl, bool dups) {
  DATAFILE d;
  INDEXFILE x;
  int n = 0;
  try {
    OPENFILEREADONLY(d, dn.c_str(), RECSIZE);
    if (!KS.OK) n = 1000;
    if (n == 0) {
      OPENINDEXREADONLY(x, xn.c_str(), keyl, dups ? DUPLICATES : NODUPLICATES);
      if (!KS.OK) n = 1000;
    }
    if (n == 0) {
      store_check_opts o;
      o.key_offset = dups ? -1 : KEYAT;
      n = store_check(d, x, o, count_breach, &n);
      n += store_check_data(d, count_breach, &n);
    }
  } catch (halted&) {
    n = 1000;
  }
  forget(d, x);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  store_reset();
  KS.HALT = halt_throws;
  KS.CONSOLE = quiet;
  KS.NOREPORTFILE = true;
  reader in{data, size};
  const uint8_t mode = in.byte();
  const int keyl = 2 + mode % 3;
  const bool dups = mode & 4;
  const std::string dn = dir() + "/F.dat", xn = dir() + "/F.IX";
  DATAFILE d;
  INDEXFILE x;

  if (mode & 8) {
    // A sound pair built by changes, then damaged. The pairs built are kept by the bytes
    // that built them (the fuzzer mostly changes what follows), so that most runs spend
    // their time on the damage.
    const size_t start = in.at;
    const int ops = in.byte() % 8;
    for (int i = 0; i < ops && in.more(); ++i) in.at += 2;
    if (in.at > in.n) in.at = in.n;
    const std::string recipe(reinterpret_cast<const char*>(data), in.at);
    static std::map<std::string, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> built;
    auto it = built.find(recipe);
    if (it == built.end()) {
      reader r{data, in.at, start + 1};
      try {
        MAKEFILE(d, dn.c_str(), RECSIZE);
        MAKEINDEX(x, xn.c_str(), keyl, dups ? DUPLICATES : NODUPLICATES);
        if (!KS.OK) std::abort();
        for (int i = 0; i < ops && r.more(); ++i) {
          const uint8_t op = r.byte();
          const unsigned base = r.byte();
          const unsigned count = op & 0x80 ? 1 + (op & 0x3f) * 4 : 1;  // up to 253: two levels
          for (unsigned j = 0; j < count; ++j) {
            if (op & 0x40 && count == 1) delete_one(d, x, base, keyl);
            else add_one(d, x, (base * 7 + j * 13) % 4096, keyl);
          }
        }
        CLOSEINDEX(x);
        CLOSEFILE(d);
      } catch (halted&) {
        std::abort();  // the store's own changes on a sound pair never fail
      }
      forget(d, x);
      if (breaches(dn, xn, keyl, dups) != 0) std::abort();  // the checker passes its own work
      if (built.size() > 512) built.clear();
      it = built.emplace(recipe, std::make_pair(read_all(dn), read_all(xn))).first;
    }
    std::vector<uint8_t> bd = it->second.first, bx = it->second.second;
    const int damages = in.byte() % 8;
    for (int i = 0; i < damages && in.more(); ++i) {
      const uint8_t what = in.byte();
      std::vector<uint8_t>& b = what & 1 ? bx : bd;
      const size_t at = in.word() % (b.size() + 1);
      const uint8_t v = in.byte();
      if (what & 2) {
        b.resize(at);  // cut off
      } else if (at < b.size()) {
        b[at] = what & 4 ? v : static_cast<uint8_t>(b[at] ^ v);
      }
    }
    write_all(dn, bd);
    write_all(xn, bx);
  } else {
    // The two files as given: a 16-bit length of the data file, its bytes, the index.
    const size_t len = in.word();
    std::vector<uint8_t> bd, bx;
    while (bd.size() < len && in.more()) bd.push_back(in.byte());
    while (in.more()) bx.push_back(in.byte());
    write_all(dn, bd);
    write_all(xn, bx);
  }

  const bool clean = breaches(dn, xn, keyl, dups) == 0;
  try {
    OPENFILE(d, dn.c_str(), RECSIZE);
    if (KS.OK) OPENINDEX(x, xn.c_str(), keyl, dups ? DUPLICATES : NODUPLICATES);
    if (KS.OK) {
      // Walk every entry and read its record.
      CLEARKEY(x);
      int32_t ref = 0;
      TAKEYSTR k;
      uint8_t rec[RECSIZE];
      for (int guard = 0; guard < 5000; ++guard) {
        NEXTKEY(x, ref, k);
        if (!KS.OK) break;
        GETREC(d, ref, rec);
        if (clean && !dups) {
          // The checker compares keys as a string[KEYL] holds them: cut to KEYL.
          TAKEYSTR r = make_key(rec + KEYAT + 1, rec[KEYAT] < keyl ? rec[KEYAT] : keyl);
          if (KEYORDER(r, k, 0, 0, false) != 0) std::abort();
        }
      }
      // Then the changes the rest of the input asks for.
      for (int i = 0; i < 16 && in.more(); ++i) {
        const uint8_t op = in.byte();
        const unsigned n = in.byte();
        if (op & 1) {
          delete_one(d, x, n, keyl);
        } else if (op & 2) {
          TAKEYSTR s = key_of_number(n, keyl);
          SEARCHKEY(x, ref, s);
          if (KS.OK) GETREC(d, ref, rec);
        } else {
          add_one(d, x, n, keyl);
        }
      }
      CLOSEINDEX(x);
      CLOSEFILE(d);
    }
  } catch (halted&) {
    if (clean) std::abort();  // a pair the checker passed must never stop the program
  }
  forget(d, x);
  return 0;
}
