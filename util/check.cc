// --check: every data file and index of the installation, and the map files. Strictly
// read-only: headers are read raw before the store opens anything, so that no damage the
// store would stop on can end the check; the store opens files for reading only (no close
// writes), and no file is ever created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"
#include "gamedb/rules.h"
#include "platform/lock.h"
#include "store/format.h"
#include "util/scan.h"
#include "util/velutil.h"
#include "store/sysio.h"

namespace {

struct check_run {
  int breaches = 0;
  std::set<std::string> seen;  // breaches of the current set already printed
};

// A breach as the store's checker words it (it begins with the file's name). The data
// file's own breaches come again with each of its indexes and are printed once.
void report(const char* text, void* ctx) {
  check_run& run = *static_cast<check_run*>(ctx);
  if (!run.seen.insert(text).second) return;
  run.breaches++;
  std::printf("%s\n", text);
}

void breach(check_run& run, const std::string& file, const std::string& text) {
  run.breaches++;
  std::printf("%s: %s\n", file.c_str(), text.c_str());
}

void info(const std::string& file, const std::string& text) {
  std::printf("%s: %s\n", file.c_str(), text.c_str());
}

bool key_at(const uint8_t* rec, TAKEYSTR& key, void* ctx) {
  key = record_key(rec, *static_cast<const fileset_index*>(ctx));
  return true;
}

// A fatal store error the probes did not foresee: the store's line (naming the file and
// record) becomes a breach on standard output, and the check fails.
void console_line(const char* line) { std::printf("fatal store error: %s", line); }
[[noreturn]] void halt_check(int) {
  std::fflush(stdout);
  std::exit(1);
}


// Header faults of an index that would stop the store at its open; true when it can be
// opened.
bool index_openable(check_run& run, const std::string& host, const index_probe& p,
                    const fileset_index& ix) {
  if (p.size == 0) {
    breach(run, host, "is empty (no header record): run velutil --repair");
    return false;
  }
  if (!p.ok) {
    breach(run, host, "has no whole header record");
    return false;
  }
  if (p.stored_size != page_bytes(ix.keylen)) {
    breach(run, host, "header says page size " + std::to_string(p.stored_size) + ", key length " +
                          std::to_string(ix.keylen) + " needs " +
                          std::to_string(page_bytes(ix.keylen)));
    return false;
  }
  return true;
}

void check_one_set(const fileset& s, check_run& run) {
  // One state of the set from the first byte read to the last: the raw scan of the data
  // file, the index probes and the store's walk all happen while no program changes it.
  critical_region region;
  std::string host, error;
  if (!host_path(GDB.*(s.name), host, error)) {
    breach(run, GDB.*(s.name), error);
    return;
  }
  data_scan d;
  if (!scan_data(host, s.recsize, d, error)) {
    breach(run, host, error);
    return;
  }
  std::string ixhost[3];
  index_probe probe[3];
  for (int i = 0; i < s.nindex; i++) {
    if (!host_path(GDB.*(s.ix[i].name), ixhost[i], error)) {
      breach(run, GDB.*(s.ix[i].name), error);
      return;
    }
    probe[i] = probe_index(ixhost[i]);
  }
  if (!d.present) {
    // Its index's keys would name records of a file that is gone: the first program to
    // open the set makes an empty data file and halts at the first lookup.
    info(host, "not present (created empty when first opened)");
    for (int i = 0; i < s.nindex; i++) {
      if (probe[i].present && probe[i].ok && probe[i].root != 0)
        breach(run, ixhost[i], "holds keys, while " + host + " is missing");
      else if (probe[i].present)
        info(ixhost[i], "present without its data file");
      else
        info(ixhost[i], "not present (created empty when first opened)");
    }
    return;
  }
  if (d.size == 0) {
    breach(run, host, "is empty (no header record): run velutil --repair");
    return;
  }
  if (!d.header_ok()) {
    breach(run, host, d.stored_size < 0 ? std::string("has no whole header record")
                                        : "header says record size " + std::to_string(d.stored_size) +
                                              ", not " + std::to_string(s.recsize));
    return;
  }
  // A chained record is free unless an index names it.
  settle_chain(d, named_records(d, s, ixhost));
  int32_t live = 0;
  for (int32_t r = 1; r < d.n; r++) live += d.live(r);
  if (d.cut_named)
    breach(run, host, "free chain leads into record " + std::to_string(d.chain_cut) +
                          ", which an index names (the next record added would overwrite it)");
  for (int32_t r = 1; r < d.n; r++)
    if (d.freed[static_cast<size_t>(r)] && !d.on_chain[static_cast<size_t>(r)] && !d.chain_broken)
      breach(run, host, "record " + std::to_string(r) + " is freed but not on the free chain");
  for (int i = 0; i < s.nindex; i++) {
    if (s.ix[i].dupflag != NODUPLICATES) continue;
    for (const key_group& g : duplicate_keys(d, s.ix[i])) {
      std::string slots;
      for (int32_t r : g.slots) slots += (slots.empty() ? "" : ", ") + std::to_string(r);
      breach(run, host, "key " + printable_key(g.key) + " is held by records " + slots);
    }
  }

  OPENFILEREADONLY(VU.CHECKDATA, host.c_str(), s.recsize);
  if (!KS.OK) {
    breach(run, host, "cannot be opened (error " + std::to_string(KS.TASTATUS) + ")");
    return;
  }
  run.seen.clear();
  for (int i = 0; i < s.nindex; i++) {
    const fileset_index& ci = s.ix[i];
    if (!probe[i].present) {
      if (live > 0)
        breach(run, ixhost[i], "missing, while " + host + " holds records");
      else
        info(ixhost[i], "not present (created empty when first opened)");
      continue;
    }
    if (!index_openable(run, ixhost[i], probe[i], ci)) continue;
    OPENINDEXREADONLY(VU.CHECKINDEX, ixhost[i].c_str(), ci.keylen, ci.dupflag);
    if (!KS.OK) {
      breach(run, ixhost[i], "cannot be opened (error " + std::to_string(KS.TASTATUS) + ")");
      continue;
    }
    store_check_opts opts;
    if (ci.dupflag == NODUPLICATES) {
      opts.key_offset = ci.key_offset;
    } else {
      opts.key_of = key_at;
      opts.key_ctx = const_cast<fileset_index*>(&ci);
    }
    store_check(VU.CHECKDATA, VU.CHECKINDEX, opts, report, &run);
    CLOSEINDEX(VU.CHECKINDEX);
  }
  CLOSEFILE(VU.CHECKDATA);
}

// ---- map files

// A map file's fault as a breach; true when it is sound.
bool check_map(check_run& run, const std::string& name, bool game, const std::string* base) {
  std::string host, error;
  if (!host_path(name, host, error)) {
    breach(run, name, error);
    return false;
  }
  std::string fault = map_fault(host, game, base);
  if (!fault.empty()) breach(run, host, fault);
  return fault.empty();
}

void check_maps(check_run& run) {
  const std::string base_name = base_map_name(GDB.GAMEFILEPATH);
  bool base_ok = check_map(run, base_name, false, nullptr);
  std::string base;
  if (base_ok) {
    std::string host, error;
    bool present = false;
    if (host_path(base_name, host, error)) read_map_file(host, base, present);
  }
  std::string gamefile, error;
  if (!host_path(GDB.GAMEFILENM, gamefile, error)) return;
  for (int g : master_games(gamefile))
    check_map(run, game_map_name(GDB.GAMEFILEPATH, g), true, base_ok ? &base : nullptr);
}

}  // namespace

bool velutil_data_dir_exists() {
  const std::string dir = GDB.GAMEFILEPATH + "VEL\\DATA";
  std::string host, error;
  struct stat st;
  if (host_path(dir, host, error) && sys_stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return true;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: no database directory%s%s\n", dir.c_str(), error.empty() ? "" : ": ",
               error.c_str());
  return false;
}

int velutil_check_breaches() {
  KS.HALT = halt_check;
  KS.EXITCODE = 1;
  KS.NOREPORTFILE = true;  // the check creates no file, not even the report
  KS.CONSOLE = console_line;
  KS.TAERRORPROC = nullptr;  // read-only handles: nothing to close with a write
  {
    critical_region first;  // a change left unfinished by a crash is rolled back here
  }
  std::string rolled_back = lock_recovery_line();
  if (!rolled_back.empty()) std::printf("%s\n", rolled_back.c_str());
  check_run run;
  for (const fileset& s : FILESETS) check_one_set(s, run);
  check_maps(run);
  std::fflush(stdout);
  return run.breaches;
}

int velutil_check() {
  int breaches = velutil_check_breaches();
  if (breaches == 0)
    std::printf("All data files and indexes are sound.\n");
  else
    std::printf("%d breach%s found.\n", breaches, breaches == 1 ? "" : "es");
  std::fflush(stdout);
  return breaches == 0 ? 0 : 1;
}
