// --check: every data file and index of the installation through the store's checker.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"
#include "platform/dosname.h"
#include "platform/lock.h"
#include "util/velutil.h"

namespace {

struct check_run {
  int breaches = 0;
  std::set<std::string> seen;  // breaches of the current set already printed
};

// A breach as the checker words it (it begins with the file's name). The data file's own
// breaches come again with each of its indexes and are printed once.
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

bool key_at(const uint8_t* rec, TAKEYSTR& key, void* ctx) {
  int offset = *static_cast<const int*>(ctx);
  key = make_key(rec + offset + 1, rec[offset]);
  return true;
}

bool exists(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0;
}

// A fatal store error while checking (a file of the wrong record size, a page that breaks
// the format) has been reported by the store; for a script it is a breach.
[[noreturn]] void halt_check(int) {
  std::fflush(stdout);
  std::exit(1);
}

DATAFILE check_data;
INDEXFILE check_index_file;

void close_check_files() {
  if (is_open(check_index_file)) CLOSEINDEX(check_index_file);
  if (is_open(check_data)) CLOSEFILE(check_data);
}

void check_one_set(const fileset& s, check_run& run) {
  const std::string& dataname = GDB.*(s.name);
  std::string host, error;
  if (!dos_resolve(dataname, host, error)) {
    breach(run, dataname, error);
    return;
  }
  critical_region region;  // one state of the set, as no program is changing it
  bool have_data = exists(host);
  int32_t live = 0;
  if (have_data) {
    OPENFILE(check_data, host.c_str(), s.recsize);
    if (!KS.OK) {
      breach(run, host, "cannot be opened (error " + std::to_string(KS.TASTATUS) + ")");
      return;
    }
    live = FILELEN(check_data) - 1 - check_data.NUMBERFREE;
  } else {
    std::printf("%s: not present (created empty when first opened)\n", host.c_str());
  }
  run.seen.clear();
  for (int i = 0; i < s.nindex; i++) {
    const fileset_index& ci = s.ix[i];
    const std::string& ixname = GDB.*(ci.name);
    std::string ixhost;
    if (!dos_resolve(ixname, ixhost, error)) {
      breach(run, ixname, error);
      continue;
    }
    if (!exists(ixhost)) {
      if (live > 0)
        breach(run, ixhost, "missing, while " + host + " holds records");
      else
        std::printf("%s: not present (created empty when first opened)\n", ixhost.c_str());
      continue;
    }
    OPENINDEX(check_index_file, ixhost.c_str(), ci.keylen, ci.dupflag);
    if (!KS.OK) {
      breach(run, ixhost, "cannot be opened (error " + std::to_string(KS.TASTATUS) + ")");
      continue;
    }
    if (!have_data) {
      // Its keys name records of a file that is gone: the first program to open the set
      // makes an empty data file and halts at the first lookup.
      if (check_index_file.RR != 0)
        breach(run, ixhost, "holds keys, while " + host + " is missing");
      else
        std::printf("%s: present without its data file\n", ixhost.c_str());
      CLOSEINDEX(check_index_file);
      continue;
    }
    store_check_opts opts;
    int offset = ci.key_offset;
    if (ci.dupflag == NODUPLICATES) {
      opts.key_offset = offset;
    } else {
      opts.key_of = key_at;
      opts.key_ctx = &offset;
    }
    store_check(check_data, check_index_file, opts, report, &run);
    CLOSEINDEX(check_index_file);
  }
  if (have_data) CLOSEFILE(check_data);
}

}  // namespace

bool velutil_data_dir_exists() {
  const std::string dir = GDB.GAMEFILEPATH + "VEL\\DATA";
  std::string host, error;
  struct stat st;
  if (dos_resolve(dir, host, error) && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return true;
  std::printf("%s: no database directory%s%s\n", dir.c_str(), error.empty() ? "" : ": ",
              error.c_str());
  std::fflush(stdout);
  return false;
}

int velutil_check() {
  KS.HALT = halt_check;
  KS.TAERRORPROC = close_check_files;
  check_run run;
  for (const fileset& s : FILESETS) check_one_set(s, run);
  if (run.breaches == 0)
    std::printf("All data files and indexes are sound.\n");
  else
    std::printf("%d breach%s found.\n", run.breaches, run.breaches == 1 ? "" : "es");
  std::fflush(stdout);
  return run.breaches == 0 ? 0 : 1;
}
