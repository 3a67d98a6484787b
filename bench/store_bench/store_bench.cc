// The keyed record store against SQLite on the same 100,000 random 4-character keys:
//   lookup  random FINDKEY + GETREC          / SELECT data WHERE k = ? (indexed)
//   insert  ADDREC + ADDKEY into an empty set / INSERT in one transaction, then commit
//   scan    NEXTKEY + GETREC over all keys    / SELECT k, data ORDER BY k
// plus the store's lookup with the cross-process lock layer on (each store call then runs
// as a region of its own: flock on the lock file and a read of its change counter).
// Ends with one line per workload:
//   ratio <name> <sqlite_time / store_time> syscalls_per_op store <n> sqlite <n>
// the system calls of the timed work per key (the bench's own count, syscount.cc).
//
// Store records: 62 bytes, RECNO at 0 and the key as string[4] at offset 4. SQLite rows:
// the key (TEXT, indexed) and the same 62 bytes (BLOB). Both sides commit their inserts
// to disk (fdatasync / SQLite's default journal and synchronous mode).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/store_bench/syscount.h"
#include "platform/lock.h"
#include "store/store.h"

namespace {

constexpr int NKEYS = 100000;
constexpr int RECSIZE = 62;

std::string g_dir;                   // scratch directory (the root of VEL/DATA for the lock)
std::vector<std::string> g_keys;     // in insertion order
std::vector<int> g_lookup_order;     // a random permutation of 0..NKEYS-1

std::string path(const char* name) { return g_dir + "/VEL/DATA/" + name; }

void make_record(uint8_t* rec, int i) {
  std::memset(rec, 0, RECSIZE);
  rec[4] = 4;
  std::memcpy(rec + 5, g_keys[static_cast<size_t>(i)].data(), 4);
  for (int b = 9; b < RECSIZE; b++) rec[b] = static_cast<uint8_t>(i + b);
}

void die(const char* what) {
  std::fprintf(stderr, "store_bench: %s\n", what);
  std::exit(1);
}

void sql(sqlite3* db, const char* text) {
  char* err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK) die(err ? err : text);
}

sqlite3_stmt* prepare(sqlite3* db, const char* text) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  return st;
}

// Counts the system calls of the timed parts of a benchmark: start() at each resume,
// stop() at each pause and at the end; done() gives the count per key.
struct syscall_meter {
  long from = 0, total = 0;
  void start() { from = syscalls_counted(); }
  void stop() { total += syscalls_counted() - from; }
  void done(benchmark::State& state) {
    state.counters["syscalls_per_op"] =
        static_cast<double>(total) / static_cast<double>(state.iterations() * NKEYS);
  }
};

// ---- the store

struct store_set {
  DATAFILE data;
  INDEXFILE ix;
};

void store_make(store_set& s, const char* base) {
  std::string d = path(base) + ".dat", x = path(base) + ".ix";
  MAKEFILE(s.data, d.c_str(), RECSIZE);
  MAKEINDEX(s.ix, x.c_str(), 4, NODUPLICATES);
}

void store_open(store_set& s, const char* base) {
  std::string d = path(base) + ".dat", x = path(base) + ".ix";
  OPENFILE(s.data, d.c_str(), RECSIZE);
  if (!KS.OK) die("cannot open the store's data file");
  OPENINDEX(s.ix, x.c_str(), 4, NODUPLICATES);
  if (!KS.OK) die("cannot open the store's index");
}

void store_close(store_set& s) {
  CLOSEINDEX(s.ix);
  CLOSEFILE(s.data);
}

void store_insert_all(store_set& s) {
  uint8_t rec[RECSIZE];
  for (int i = 0; i < NKEYS; i++) {
    make_record(rec, i);
    int32_t r = 0;
    ADDREC(s.data, r, rec);
    TAKEYSTR k = make_key(reinterpret_cast<const uint8_t*>(g_keys[static_cast<size_t>(i)].data()), 4);
    ADDKEY(s.ix, r, k);
    if (!KS.OK) die("ADDKEY refused a key");
  }
  FLUSHFILE(s.data);
  FLUSHINDEX(s.ix);
}

void BM_store_insert(benchmark::State& state) {
  syscall_meter m;
  for (auto _ : state) {
    state.PauseTiming();
    store_set s;
    store_make(s, "ins");
    state.ResumeTiming();
    m.start();
    store_insert_all(s);
    m.stop();
    state.PauseTiming();
    store_close(s);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NKEYS);
  m.done(state);
}

void store_lookups(benchmark::State& state) {
  store_set s;
  store_open(s, "look");
  uint8_t rec[RECSIZE];
  long misses = 0;
  syscall_meter m;
  m.start();
  for (auto _ : state) {
    for (int i : g_lookup_order) {
      int32_t r = 0;
      TAKEYSTR k = make_key(reinterpret_cast<const uint8_t*>(g_keys[static_cast<size_t>(i)].data()), 4);
      FINDKEY(s.ix, r, k);
      if (!KS.OK) {
        misses++;
        continue;
      }
      GETREC(s.data, r, rec);
      benchmark::DoNotOptimize(rec[9]);
    }
  }
  m.stop();
  m.done(state);
  if (misses) die("a lookup missed");
  state.SetItemsProcessed(state.iterations() * NKEYS);
  store_close(s);
}

void BM_store_lookup(benchmark::State& state) { store_lookups(state); }

void BM_store_lookup_locked(benchmark::State& state) {
  lock_layer_on((g_dir + "/").c_str());
  store_lookups(state);
  lock_layer_off();
}

void BM_store_scan(benchmark::State& state) {
  store_set s;
  store_open(s, "look");
  uint8_t rec[RECSIZE];
  syscall_meter m;
  m.start();
  for (auto _ : state) {
    long n = 0;
    int32_t r = 0;
    TAKEYSTR k;
    CLEARKEY(s.ix);
    for (NEXTKEY(s.ix, r, k); KS.OK; NEXTKEY(s.ix, r, k)) {
      GETREC(s.data, r, rec);
      benchmark::DoNotOptimize(rec[9]);
      n++;
    }
    if (n != NKEYS) die("the scan missed keys");
  }
  m.stop();
  m.done(state);
  state.SetItemsProcessed(state.iterations() * NKEYS);
  store_close(s);
}

// ---- SQLite

sqlite3* sqlite_open(const char* name, bool fresh) {
  std::string p = path(name);
  if (fresh) {
    ::unlink(p.c_str());
    ::unlink((p + "-journal").c_str());
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) die("cannot open the SQLite database");
  if (fresh) {
    sql(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT NOT NULL, data BLOB NOT NULL)");
    sql(db, "CREATE UNIQUE INDEX t_k ON t(k)");
  }
  return db;
}

void sqlite_insert_all(sqlite3* db) {
  sqlite3_stmt* ins = prepare(db, "INSERT INTO t(k, data) VALUES(?, ?)");
  uint8_t rec[RECSIZE];
  sql(db, "BEGIN");
  for (int i = 0; i < NKEYS; i++) {
    make_record(rec, i);
    sqlite3_bind_text(ins, 1, g_keys[static_cast<size_t>(i)].data(), 4, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, rec, RECSIZE, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  sql(db, "COMMIT");
  sqlite3_finalize(ins);
}

void BM_sqlite_insert(benchmark::State& state) {
  syscall_meter m;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = sqlite_open("ins.db", true);
    state.ResumeTiming();
    m.start();
    sqlite_insert_all(db);
    m.stop();
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NKEYS);
  m.done(state);
}

void BM_sqlite_lookup(benchmark::State& state) {
  sqlite3* db = sqlite_open("look.db", false);
  sqlite3_stmt* sel = prepare(db, "SELECT data FROM t WHERE k = ?");
  uint8_t rec[RECSIZE];
  syscall_meter m;
  m.start();
  for (auto _ : state) {
    for (int i : g_lookup_order) {
      sqlite3_bind_text(sel, 1, g_keys[static_cast<size_t>(i)].data(), 4, SQLITE_STATIC);
      if (sqlite3_step(sel) != SQLITE_ROW) die("a SQLite lookup missed");
      std::memcpy(rec, sqlite3_column_blob(sel, 0), RECSIZE);
      benchmark::DoNotOptimize(rec[9]);
      sqlite3_reset(sel);
    }
  }
  m.stop();
  m.done(state);
  state.SetItemsProcessed(state.iterations() * NKEYS);
  sqlite3_finalize(sel);
  sqlite3_close(db);
}

void BM_sqlite_scan(benchmark::State& state) {
  sqlite3* db = sqlite_open("look.db", false);
  sqlite3_stmt* sel = prepare(db, "SELECT k, data FROM t ORDER BY k");
  uint8_t rec[RECSIZE];
  syscall_meter m;
  m.start();
  for (auto _ : state) {
    long n = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) {
      std::memcpy(rec, sqlite3_column_blob(sel, 1), RECSIZE);
      benchmark::DoNotOptimize(rec[9]);
      n++;
    }
    sqlite3_reset(sel);
    if (n != NKEYS) die("the SQLite scan missed rows");
  }
  m.stop();
  m.done(state);
  state.SetItemsProcessed(state.iterations() * NKEYS);
  sqlite3_finalize(sel);
  sqlite3_close(db);
}

// Keeps each benchmark's median real time per iteration (over its repetitions, so that
// one stall of the disk does not decide a ratio) for the ratio lines.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred) {
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        auto c = r.counters.find("syscalls_per_op");
        if (c != r.counters.end()) calls_[r.run_name.function_name] = c->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }
  double calls(const std::string& name) const {
    auto it = calls_.find(name);
    return it == calls_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> calls_;
};

void setup() {
  char tmpl[] = "/tmp/vel_store_bench_XXXXXX";
  if (!mkdtemp(tmpl)) die("cannot make a scratch directory");
  g_dir = tmpl;
  ::mkdir((g_dir + "/VEL").c_str(), 0770);
  ::mkdir((g_dir + "/VEL/DATA").c_str(), 0770);

  std::mt19937 rng(12345);
  std::set<std::string> seen;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> pick(0, 35);
  while (static_cast<int>(g_keys.size()) < NKEYS) {
    char k[4];
    for (char& c : k) c = alphabet[pick(rng)];
    if (seen.insert(std::string(k, 4)).second) g_keys.emplace_back(k, 4);
  }
  for (int i = 0; i < NKEYS; i++) g_lookup_order.push_back(i);
  std::shuffle(g_lookup_order.begin(), g_lookup_order.end(), rng);

  // The file sets that the lookups and scans read.
  store_set s;
  store_make(s, "look");
  store_insert_all(s);
  store_close(s);
  sqlite3* db = sqlite_open("look.db", true);
  sqlite_insert_all(db);
  sqlite3_close(db);
}

}  // namespace

#define WORKLOAD(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)
WORKLOAD(BM_store_lookup);
WORKLOAD(BM_sqlite_lookup);
WORKLOAD(BM_store_insert);
WORKLOAD(BM_sqlite_insert);
WORKLOAD(BM_store_scan);
WORKLOAD(BM_sqlite_scan);
WORKLOAD(BM_store_lookup_locked);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setup();
  ratio_reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  struct {
    const char* name;
    const char* sqlite;
    const char* store;
  } ratios[] = {{"lookup", "BM_sqlite_lookup", "BM_store_lookup"},
                {"insert", "BM_sqlite_insert", "BM_store_insert"},
                {"scan", "BM_sqlite_scan", "BM_store_scan"},
                {"lookup_locked", "BM_sqlite_lookup", "BM_store_lookup_locked"}};
  std::printf("\n");
  for (auto& r : ratios) {
    double a = rep.time(r.sqlite);
    double b = rep.time(r.store);
    if (a > 0 && b > 0)
      std::printf("ratio %s %.2f syscalls_per_op store %.4f sqlite %.4f\n", r.name, a / b,
                  rep.calls(r.store), rep.calls(r.sqlite));
  }
  std::string cmd = "rm -rf '" + g_dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "store_bench: %s left behind\n", g_dir.c_str());
  return 0;
}
