// The file set's names, opening and closing a set, flushing one, and the abort hook.
#include "gamedb/gamedb.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "gamedb/filesets.h"
#include "platform/dosname.h"
#include "platform/lock.h"
#include "store/sysio.h"

gamedb_state GDB;

namespace {

// Returns only when the name resolves, because gamedb_abort does not come back; callers can use
// the host path unchecked.
std::string resolve_or_abort(const std::string& name, const char* what) {
  std::string host, error;
  if (!dos_resolve(name, host, error)) gamedb_abort(what + name + " (" + error + ")");
  return host;
}

}  // namespace

std::string create_failure(const std::string& host, int err) {
  std::string why = host;
  // With no known error the bare file name is the whole message.
  if (err == 0) return why;
  why += std::string(": ") + std::strerror(err);
  // A missing directory or a refused creation is the data directory's; what the disk says
  // has the words of the file-system layer's table.
  switch (err) {
    case ENOENT:
    case ENOTDIR: return why + "; its directory is missing: check the root path (/Z), or install with velsetup";
    case EACCES:
    case EPERM: return why + "; give this program's user write access to VEL/DATA (run the programs as its owner)";
    default: break;
  }
  // Errors without an entry in the table give a null pointer, and the message then ends with the
  // strerror text.
  if (const sys_words* w = sys_error_words(sys_dos_code(err, true), err))
    why += std::string("; ") + w->what + ": " + w->advice;
  return why;
}

std::string data_owner_warning(const std::string& gamefilepath) {
  std::string root = gamefilepath;
  if (!root.empty() && root.back() != '/' && root.back() != '\\') root += '/';
  std::string dir, error;
  struct stat st;
  // A directory that cannot be resolved or examined gives no warning; the open procedures report
  // such trouble themselves.
  if (!dos_resolve(root + "VEL\\DATA", dir, error) || sys_stat(dir.c_str(), &st) != 0) return "";
  const uid_t me = ::geteuid();
  if (st.st_uid == me) return "";
  const auto user = [](uid_t u) {
    // A user id without a passwd entry yields null, so only the number is shown.
    const passwd* pw = ::getpwuid(u);
    return "uid " + std::to_string(u) + (pw ? " (" + std::string(pw->pw_name) + ")" : "");
  };
  return "warning: " + dir + " belongs to " + user(st.st_uid) + ", but this program runs as " + user(me) +
         "; run it as the owner of VEL/DATA, or the files it makes may be closed to the BBS's user";
}

void gamedb_init(vel_program prog, const std::string& gamefilepath) {
  // Destroys and rebuilds GDB in place, so its address stays the same while handles, hook and
  // open-set records return to their defaults. gamefilepath must not refer to GDB's own string,
  // which is gone before it is read below.
  GDB.~gamedb_state();
  new (&GDB) gamedb_state();
  GDB.PROGRAM = prog;
  std::string root = gamefilepath;
  // "/bbs" becomes "/bbs/", while an empty root stays empty and gives names relative to the
  // current directory.
  if (!root.empty() && root.back() != '/' && root.back() != '\\') root += '/';
  GDB.GAMEFILEPATH = root;
  const std::string d = root + DATADIR;
  for (const fileset& set : FILESETS) {
    // The table holds pointers to members, so each name lands in its own GDB field without a case
    // per set.
    GDB.*(set.name) = d + set.file;
    for (int i = 0; i < set.nindex; i++) GDB.*(set.ix[i].name) = d + set.ix[i].file;
  }
  // The store's fatal report goes to the database directory, not wherever the program was
  // started.
  std::string dir, error;
  if (!dos_resolve(root + "VEL\\DATA", dir, error)) dir = root + "VEL/DATA";
  store_set_report_dir(dir.c_str());
}

bool is_open(const DATAFILE& f) { return f.FD >= 0; }
// An index counts as open through the data file embedded in it.
bool is_open(const INDEXFILE& ix) { return ix.DATAF.FD >= 0; }

void OPENDATAFILE(DATAFILE& f, const std::string& name, int recsize, bool& created) {
  const char* what = "Could not create data file: ";
  std::string host = resolve_or_abort(name, what);
  critical_region region;
  OPENFILE(f, host.c_str(), recsize);
  if (!KS.OK) {
    MAKEFILE(f, host.c_str(), recsize);
    // created is only ever set to true here, so the caller must start it at false.
    created = true;
    // errno is read straight after MAKEFILE fails, before another call can change it.
    if (!KS.OK) gamedb_abort(what + create_failure(host, errno));
  }
}

void OPENINDEXFILE(INDEXFILE& ix, const std::string& name, int keylen, int dupflag) {
  const char* what = "Could not create index file ";
  std::string host = resolve_or_abort(name, what);
  critical_region region;
  OPENINDEX(ix, host.c_str(), keylen, dupflag);
  if (!KS.OK) {
    MAKEINDEX(ix, host.c_str(), keylen, dupflag);
    if (!KS.OK) gamedb_abort(what + create_failure(host, errno));
  }
}

void flush_set(DATAFILE& f, INDEXFILE& ix) {
  {
    // This region ends at its brace, so unless the caller holds one, another process may get in
    // between the two flushes.
    critical_region region;
    FLUSHFILE(f);
  }
  critical_region region;
  FLUSHINDEX(ix);
}

void open_set(const fileset& s, DATAFILE* data, INDEXFILE* index) {
  // The open routines enter regions of their own; this outer one spans them, so no other process
  // gets in between the data file and its indexes.
  critical_region region;
  bool created = false;
  OPENDATAFILE(data ? *data : GDB.*(s.handle), GDB.*(s.name), s.recsize, created);
  for (int i = 0; i < s.nindex; i++) {
    // Only the first index can be the caller's. Further ones, such as Track's two owner indexes,
    // go to GDB's handles even when data and index are given.
    INDEXFILE& ix = (i == 0 && index) ? *index : GDB.*(s.ix[i].handle);
    OPENINDEXFILE(ix, GDB.*(s.ix[i].name), s.ix[i].keylen, s.ix[i].dupflag);
  }
}

void open_procedure(const fileset& s, void (*abort)(const std::string& msg), void (*cleanup)(),
                    DATAFILE* data, INDEXFILE* index) {
  // Set before opening, since a failed open already stops through this hook.
  GDB.ABORT = abort;
  open_set(s, data, index);
  // Installed only once the whole set is open. There is one such procedure at a time, so each open
  // replaces the one before.
  KS.TAERRORPROC = cleanup;
}

void close_set(const fileset& s, DATAFILE* data, INDEXFILE* index) {
  critical_region region;
  for (int i = 0; i < s.nindex; i++) {
    INDEXFILE& ix = (i == 0 && index) ? *index : GDB.*(s.ix[i].handle);
    if (is_open(ix)) CLOSEINDEX(ix);
  }
  DATAFILE& f = data ? *data : GDB.*(s.handle);
  if (is_open(f)) CLOSEFILE(f);
}

namespace {
// The error procedure of set k: closes the handles it was opened into.
template <int k>
void close_opened() {
  // Closing a set does not reset KS.TAERRORPROC, so this can run for a set that is already closed
  // and then has nothing to do.
  if (GDB.OPENFILE[k] == nullptr) return;
  close_database(static_cast<fileset_id>(k), *GDB.OPENFILE[k], *GDB.OPENINDEX[k]);
}
// The store's error procedure takes no arguments, so the set number is a template parameter; this
// expands to one function per set, in fileset_id order.
template <int... k>
constexpr std::array<void (*)(), NFILESETS> error_procs(std::integer_sequence<int, k...>) {
  return {close_opened<k>...};
}
constexpr std::array<void (*)(), NFILESETS> ERRORPROC =
    error_procs(std::make_integer_sequence<int, NFILESETS>{});
}  // namespace

void open_database(fileset_id id, abort_proc abort) {
  const fileset& s = fileset_of(id);
  open_database(id, abort, GDB.*(s.handle), GDB.*(s.ix[0].handle));
}

void open_database(fileset_id id, abort_proc abort, DATAFILE& data, INDEXFILE& index) {
  const int k = static_cast<int>(id);
  open_procedure(fileset_of(id), abort, ERRORPROC[k], &data, &index);
  // Remembers only the latest pair of handles for the set; opening it again elsewhere overwrites
  // the pair.
  GDB.OPENFILE[k] = &data;
  GDB.OPENINDEX[k] = &index;
}

void close_database(fileset_id id) {
  const fileset& s = fileset_of(id);
  close_database(id, GDB.*(s.handle), GDB.*(s.ix[0].handle));
}

void close_database(fileset_id id, DATAFILE& data, INDEXFILE& index) {
  const int k = static_cast<int>(id);
  close_set(fileset_of(id), &data, &index);
  // A set can be open in GDB and in a caller's handles at once. Closing the pair that is not
  // recorded must leave the record alone, or the error procedure would no longer close the other.
  if (GDB.OPENFILE[k] == &data) {
    GDB.OPENFILE[k] = nullptr;
    GDB.OPENINDEX[k] = nullptr;
  }
}

void abort_to_stderr(const std::string& msg, int code) {
  // std::exit does not unwind the stack, so critical_region objects still alive in callers would
  // never release their regions; they are ended here first.
  dv_end_all();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::exit(code);
}

void gamedb_abort(const std::string& msg) {
  if (GDB.ABORT != nullptr) GDB.ABORT(msg);
  // Reached without a hook, or when the hook returns, so this function never comes back to its
  // caller.
  abort_to_stderr(msg, 0);
}

