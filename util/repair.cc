// --repair (also --rebuild and the menu's choice 3): every set made sound again from its
// data file, under the database lock for the whole run, and checked afterwards.
//
// Per set:
//   - a missing data file is made empty; one of no bytes, or with a damaged header, gets a
//     fresh header; a partial record at the end is cut off;
//   - a slot on the free chain is free whatever its bytes after the link, unless an index
//     of the set names it (scan.h): a chain that leads into a named record is cut there
//     and the record kept; the chain is rebuilt from its valid part followed by every
//     other slot that looks freed;
//   - records that share the key of a unique index: the one the damaged index still
//     points to is kept (the record the programs have been reading and writing), or, when
//     no entry survives, the one in the higher slot (added later); every other copy is
//     written to REPAIR.LOG as hex with its slot number and freed;
//   - every index of the set is made anew with one entry per live record.
// A game's map that fails the check is copied anew from the base map. Then stale
// temporary files of killed runs are removed, and the check runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"
#include "platform/lock.h"
#include "store/format.h"
#include "store/sysio.h"
#include "util/scan.h"
#include "util/velutil.h"

namespace {

struct repair_run {
  bool quiet = false;  // the menu's rebuild: nothing on the screen
  int faults = 0;   // things that could not be mended
  int mended = 0;   // notes printed
  int log_fd = -1;  // REPAIR.LOG, opened when the first copy is dropped
  std::string log_host;
};

void note(repair_run& run, const std::string& file, const std::string& text) {
  run.mended++;
  if (!run.quiet) std::printf("%s: %s\n", file.c_str(), text.c_str());
}

void fault(repair_run& run, const std::string& file, const std::string& text) {
  run.faults++;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", file.c_str(), text.c_str());
}

// A dropped copy in REPAIR.LOG: the file, the slot, the key, the kept slot, the bytes.
bool log_dropped(repair_run& run, const data_scan& d, int32_t slot, int32_t kept,
                 const TAKEYSTR& key) {
  if (run.log_fd < 0) {
    run.log_fd = sys_open(run.log_host.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (run.log_fd < 0) return false;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(when) + " " + d.host + " record " + std::to_string(slot) +
                     " (key " + printable_key(key) + ") dropped, record " + std::to_string(kept) +
                     " kept:";
  const uint8_t* rec = d.rec(slot);
  char hex[4];
  for (int i = 0; i < d.recsize; i++) {
    std::snprintf(hex, sizeof hex, " %02x", rec[i]);
    line += hex;
  }
  line += "\n";
  return sys_write(run.log_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// What a damaged index still says: for each record, the key of an entry that names it.
struct old_entries {
  std::map<int32_t, std::string> key_of;
};
void take_entry(int32_t recno, const TAKEYSTR& key, void* ctx) {
  static_cast<old_entries*>(ctx)->key_of.emplace(
      recno, std::string(reinterpret_cast<const char*>(key.CH), key.LEN));
}


void close_new() {
  if (is_open(VU.REPAIRINDEX)) CLOSEINDEX(VU.REPAIRINDEX);
  if (is_open(VU.REPAIRDATA)) CLOSEFILE(VU.REPAIRDATA);
}

// The host paths of the set's data file and indexes; false (a fault told) when one has none.
bool set_host_paths(const fileset& s, repair_run& run, std::string& host, std::string (&ixhost)[3]) {
  std::string error;
  if (!host_path(GDB.*(s.name), host, error)) {
    fault(run, GDB.*(s.name), error);
    return false;
  }
  for (int i = 0; i < s.nindex; i++) {
    if (!host_path(GDB.*(s.ix[i].name), ixhost[i], error)) {
      fault(run, GDB.*(s.ix[i].name), error);
      return false;
    }
  }
  return true;
}

// Says what is wrong with the data file's header and end; true when the header is written anew.
bool note_header_and_tail(repair_run& run, const std::string& host, const data_scan& d) {
  bool rewrite_header = false;
  if (!d.present) {
    note(run, host, "missing: made empty");
    rewrite_header = true;
  } else if (d.size == 0) {
    note(run, host, "was empty (no header record): header written");
    rewrite_header = true;
  } else if (!d.header_ok()) {
    note(run, host, "damaged header: written anew");
    rewrite_header = true;
  }
  if (d.tail != 0) note(run, host, "partial record of " + std::to_string(d.tail) + " bytes at the end cut off");
  return rewrite_header;
}

// What the old indexes say: the records they name (a chained one is kept) and, for a
// unique index, which copy of a key to keep. The free chain is settled against them.
void read_old_indexes_and_settle_chain(const fileset& s, repair_run& run, const std::string& host,
                                       const std::string (&ixhost)[3], data_scan& d, old_entries (&old)[3]) {
  std::vector<uint8_t> named(static_cast<size_t>(d.n), 0);
  if (d.header_ok() && d.present) {
    for (int i = 0; i < s.nindex; i++) {
      read_index_entries(host, s.recsize, ixhost[i], s.ix[i], take_entry, &old[i]);
      for (const auto& [r, key] : old[i].key_of)
        if (r >= 1 && r < d.n) named[static_cast<size_t>(r)] = 1;
    }
  }
  settle_chain(d, named);
  if (d.chain_broken) {
    note(run, host, "free chain cut before " + d.chain_fault +
                        (d.cut_named ? ": that record is kept" : "") + "; the chain is rebuilt");
  }
}

// Copies of one key in a unique index: keep the one the old index names, else the
// higher slot; every other copy goes to REPAIR.LOG and is freed. The slots freed so.
std::vector<uint8_t> drop_duplicate_copies(const fileset& s, repair_run& run, const std::string& host,
                                           data_scan& d, const old_entries (&old)[3]) {
  std::vector<uint8_t> dropped(static_cast<size_t>(d.n), 0);
  for (int i = 0; i < s.nindex; i++) {
    const fileset_index& ix = s.ix[i];
    if (ix.dupflag != NODUPLICATES) continue;
    std::vector<key_group> groups = duplicate_keys(d, ix);
    for (const key_group& g : groups) {
      const std::string want(reinterpret_cast<const char*>(g.key.CH), g.key.LEN);
      int32_t kept = g.slots.back();
      for (int32_t r : g.slots) {
        auto it = old[i].key_of.find(r);
        if (it != old[i].key_of.end() && it->second == want) kept = r;
      }
      for (int32_t r : g.slots) {
        if (r == kept) continue;
        if (!log_dropped(run, d, r, kept, g.key)) {
          fault(run, run.log_host, "cannot be written: record " + std::to_string(r) + " of " + host + " kept");
          continue;
        }
        std::memset(d.rec(r) + 4, 0, static_cast<size_t>(s.recsize - 4));
        d.freed[static_cast<size_t>(r)] = 1;
        dropped[static_cast<size_t>(r)] = 1;
        note(run, host, "record " + std::to_string(r) + " (key " + printable_key(g.key) +
                            ") was a second copy: record " + std::to_string(kept) +
                            " kept, the copy moved to REPAIR.LOG");
      }
    }
  }
  return dropped;
}

// The free chain: its valid part in its order, then every other slot that looks freed;
// the links are written into the records and the header record made anew.
void rebuild_free_chain_and_header(const fileset& s, repair_run& run, const std::string& host, data_scan& d,
                                   const std::vector<uint8_t>& dropped, bool rewrite_header) {
  std::vector<int32_t> chain;
  std::vector<uint8_t> chained(static_cast<size_t>(d.n), 0);
  for (int32_t r : d.chain) {
    chain.push_back(r);
    chained[static_cast<size_t>(r)] = 1;
  }
  int lost = 0;
  for (int32_t r = 1; r < d.n; r++) {
    if (!d.freed[static_cast<size_t>(r)] || chained[static_cast<size_t>(r)]) continue;
    chain.push_back(r);
    lost += !dropped[static_cast<size_t>(r)];
  }
  if (lost > 0 && !d.chain_broken)
    note(run, host, std::to_string(lost) + " freed record" + (lost == 1 ? "" : "s") +
                        " put back on the free chain");
  int32_t firstfree = chain.empty() ? -1 : chain.front();
  for (size_t i = 0; i < chain.size(); i++) {
    uint8_t* rec = d.rec(chain[i]);
    put_le32(rec, i + 1 < chain.size() ? chain[i + 1] : -1);
  }
  int32_t numberfree = static_cast<int32_t>(chain.size());
  if (d.header_ok() && (d.firstfree != firstfree || d.numberfree != numberfree) && !rewrite_header &&
      !d.chain_broken && lost == 0)
    note(run, host, "header's free chain count corrected");
  std::memset(d.bytes.data(), 0, static_cast<size_t>(s.recsize));
  put_le32(d.bytes.data() + HDR_FIRSTFREE, firstfree);
  put_le32(d.bytes.data() + HDR_NUMBERFREE, numberfree);
  put_le32(d.bytes.data() + HDR_INT1, 0);
  put_le16(d.bytes.data() + HDR_ITEMSIZE, static_cast<uint16_t>(s.recsize));
}

// Every index anew, one entry per live record in slot order.
void rebuild_indexes(const fileset& s, repair_run& run, const std::string& host,
                     const std::string (&ixhost)[3], const data_scan& d) {
  OPENFILE(VU.REPAIRDATA, host.c_str(), s.recsize);
  if (!KS.OK) {
    fault(run, host, "cannot be opened after the repair (error " + std::to_string(KS.TASTATUS) + ")");
    return;
  }
  for (int i = 0; i < s.nindex; i++) {
    const fileset_index& ix = s.ix[i];
    store_remove_file(ixhost[i].c_str());
    MAKEINDEX(VU.REPAIRINDEX, ixhost[i].c_str(), ix.keylen, ix.dupflag);
    int32_t keys = 0;
    for (int32_t r = 1; r < d.n; r++) {
      if (!d.live(r)) continue;
      TAKEYSTR k = record_key(d.rec(r), ix);
      ADDKEY(VU.REPAIRINDEX, r, k);
      keys += KS.OK;
    }
    FLUSHINDEX(VU.REPAIRINDEX);
    CLOSEINDEX(VU.REPAIRINDEX);
    if (!run.quiet) std::printf("%s: rebuilt with %ld keys\n", ixhost[i].c_str(), static_cast<long>(keys));
  }
  CLOSEFILE(VU.REPAIRDATA);
}

void repair_set(const fileset& s, repair_run& run) {
  std::string host, error;
  std::string ixhost[3];
  if (!set_host_paths(s, run, host, ixhost)) return;
  data_scan d;
  if (!scan_data(host, s.recsize, d, error)) {
    fault(run, host, error);
    return;
  }
  const bool rewrite_header = note_header_and_tail(run, host, d);
  old_entries old[3];
  read_old_indexes_and_settle_chain(s, run, host, ixhost, d, old);
  const std::vector<uint8_t> dropped = drop_duplicate_copies(s, run, host, d, old);
  rebuild_free_chain_and_header(s, run, host, d, dropped, rewrite_header);

  // Through the store, so that the rewrite is part of the run's region (journaled).
  if (!store_write_file(host.c_str(), d.bytes.data(), d.bytes.size(), s.recsize)) {
    fault(run, host, std::string("cannot be written: ") + std::strerror(errno));
    return;
  }
  rebuild_indexes(s, run, host, ixhost, d);
}

// "<name>.tmp<pid>.<n>": the temporary file of an atomic write (maps, newspapers,
// standings) whose process is gone.
bool stale_temporary(const char* name) {
  const char* p = std::strstr(name, ".tmp");
  if (p == nullptr || p == name) return false;
  p += 4;
  long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p++ != '.' || pid <= 0) return false;
  const char* n = p;
  while (*p >= '0' && *p <= '9') p++;
  if (p == n || *p != 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_stale_temporaries(repair_run& run, const std::string& dosdir) {
  std::string dir, error;
  if (!host_path(dosdir, dir, error)) return;
  std::vector<std::string> names;
  (void)sys_list_dir(dir.c_str(), names);  // what could be read of it
  for (const std::string& name : names) {
    if (!stale_temporary(name.c_str())) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (sys_lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (sys_unlink(path.c_str()) == 0)
      note(run, path, "temporary file of a killed run removed");
  }
}

// A game's map that fails the check is made anew from the base map: the weather is lost
// until the next turn draws it. A damaged base map cannot be mended here (velsetup).
void repair_maps(repair_run& run) {
  std::string base_host, gamefile, error, base;
  bool present = false;
  if (!host_path(base_map_name(GDB.GAMEFILEPATH), base_host, error) ||
      !host_path(GDB.GAMEFILENM, gamefile, error))
    return;
  if (!map_fault(base_host, false, nullptr).empty() || !read_map_file(base_host, base, present))
    return;
  for (int g : master_games(gamefile)) {
    std::string host;
    if (!host_path(game_map_name(GDB.GAMEFILEPATH, g), host, error)) continue;
    std::string fault = map_fault(host, true, &base);
    if (fault.empty()) continue;
    copy_base_map(GDB.GAMEFILEPATH, g);
    note(run, host, fault + ": made anew from the base map (the next turn draws the weather)");
  }
}

}  // namespace

int velutil_repair_all(bool quiet) {
  repair_run run;
  run.quiet = quiet;
  std::string error;
  if (!host_path(GDB.GAMEFILEPATH + DATADIR + "REPAIR.LOG", run.log_host, error))
    run.log_host = GDB.GAMEFILEPATH + "VEL/DATA/REPAIR.LOG";
  void (*const errorproc)() = KS.TAERRORPROC;
  KS.TAERRORPROC = close_new;
  {
    critical_region hold;  // no other program sees the files while they are repaired
    for (const fileset& s : FILESETS) repair_set(s, run);
    repair_maps(run);
    remove_stale_temporaries(run, GDB.GAMEFILEPATH + DATADIR);
    remove_stale_temporaries(run, GDB.GAMEFILEPATH + "VEL\\");
  }
  KS.TAERRORPROC = errorproc;
  if (run.log_fd >= 0) sys_close(run.log_fd);
  std::fflush(stdout);
  return run.faults;
}

int velutil_repair() {
  KS.EXITCODE = 1;
  int faults = velutil_repair_all(false);
  std::printf("Repair done; checking.\n");
  int breaches = velutil_check_breaches();
  if (faults == 0 && breaches == 0) {
    std::printf("All data files and indexes are sound.\n");
    std::fflush(stdout);
    return 0;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%d fault%s after the repair.\n", faults + breaches,
               faults + breaches == 1 ? " remains" : "s remain");
  return 1;
}
