// The store's state, its fatal path, the data-file operations and the coherence hooks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "store/internal.h"
#include "store/journal.h"
#include "store/sysio.h"
#include "store/wal.h"

KEYSTORE KS;

namespace {

// The keystore's own state beside KS; store_reset() starts it anew.
struct keystore_state {
  DATAFILE* open = nullptr;  // files open through this store, newest first (DATAFILE::NEXTOPEN)
  store_hooks hooks;
  bool hooks_on = false;
  int op_depth = 0;          // store operations running (nested only through TAERRORPROC)
  bool op_wrote = false;     // before_write already called for the running operation
  bool note_empty = false;   // the fatal path's note: the file has no bytes at all
  uint8_t record[TABUFFERSIZE] = {};  // a header or a free record on its way to or from disk
};
keystore_state K;

void link_open(DATAFILE& f) {
  for (DATAFILE* p = K.open; p; p = p->NEXTOPEN)
    if (p == &f) return;
  f.NEXTOPEN = K.open;
  K.open = &f;
}

void unlink_open(DATAFILE& f) {
  for (DATAFILE** pp = &K.open; *pp; pp = &(*pp)->NEXTOPEN) {
    if (*pp == &f) {
      *pp = f.NEXTOPEN;
      break;
    }
  }
  f.NEXTOPEN = nullptr;
}

void copy_name(DATAFILE& f, const char* name) {
  std::strncpy(f.NAME, name ? name : "", sizeof f.NAME - 1);
  f.NAME[sizeof f.NAME - 1] = 0;
}

// A handle given to make/open while still open: forget the old file without writing.
void abandon_if_open(DATAFILE& f) {
  bool listed = false;
  for (DATAFILE* p = K.open; p; p = p->NEXTOPEN) listed |= (p == &f);
  if (!listed) return;
  if (f.ISINDEX) detach_pages(index_of(f));
  dcache_release(f);  // written records stay written, as they always reached the file
  unlink_open(f);
  if (f.FD >= 0 && !(g_jnl_active && jnl_take_fd(f, f.FD))) sys_close(f.FD);
  f.FD = -1;
}

void take_identity(DATAFILE& f) {
  struct stat st;
  if (sys_fstat(f.FD, &st) == 0) {
    f.DEV = st.st_dev;
    f.INO = st.st_ino;
  }
}

// The file's length as this process sees it: the journal's when the region changed it,
// else the disk's with the records the commit log adds. False (errno) when fstat failed.
bool file_length(DATAFILE& f, off_t& size) {
  if (jnl_length(f, size)) return true;
  struct stat st;
  if (sys_fstat(f.FD, &st) != 0) return false;
  size = st.st_size;
  wal_length(f.DEV, f.INO, size);
  return true;
}

// Taken after the header was read: record 0 counts even when it is cut short, so that the
// next record added does not overwrite the header.
int32_t length_in_records(DATAFILE& f) {
  off_t size = 0;
  if (!file_length(f, size)) {
    KS.TASTATUS = dos_error(errno);
    STATUSCHECK(f, 0);
  }
  int32_t n = static_cast<int32_t>(size / f.ITEMSIZE);
  return n < 1 ? 1 : n;
}

// Header record: the 14 header bytes, zeros up to ITEMSIZE. Inside a journaled region a
// header the file already holds is not written again.
void write_header(DATAFILE& f) {
  std::memset(K.record, 0, f.ITEMSIZE);
  put_le32(K.record + HDR_FIRSTFREE, f.FIRSTFREE);
  put_le32(K.record + HDR_NUMBERFREE, f.NUMBERFREE);
  put_le32(K.record + HDR_INT1, f.INT1);
  put_le16(K.record + HDR_ITEMSIZE, f.ITEMSIZE);
  if (g_jnl_active && f.HDRKNOWN && std::memcmp(f.HDRDISK, K.record, FILEHEADERSIZE) == 0)
    return;
  write_record(f, 0, K.record, f.ITEMSIZE);
  std::memcpy(f.HDRDISK, K.record, FILEHEADERSIZE);
  f.HDRKNOWN = true;
}

// Reads the 14 header bytes; returns the stored ITEMSIZE.
uint16_t read_header(DATAFILE& f) {
  read_record(f, 0, K.record, FILEHEADERSIZE);
  std::memcpy(f.HDRDISK, K.record, FILEHEADERSIZE);
  f.HDRKNOWN = true;
  f.FIRSTFREE = get_le32(K.record + HDR_FIRSTFREE);
  f.NUMBERFREE = get_le32(K.record + HDR_NUMBERFREE);
  f.INT1 = get_le32(K.record + HDR_INT1);
  return get_le16(K.record + HDR_ITEMSIZE);
}

void check_data_size(const char* name, int recsize) {
  if (recsize > MAXDATARECSIZE || recsize < MINDATARECSIZE) {
    KS.TASTATUS = recsize > MAXDATARECSIZE ? RECTOOLARGE : RECTOOSMALL;
    STOREFAILURE(name, 0);
  }
}

void check_key_length(const char* name, int keylen) {
  if (keylen > MAXKEYLEN || keylen < 1) {
    KS.TASTATUS = KEYTOOLARGE;
    STOREFAILURE(name, 0);
  }
}

// Opens the file (with the extra open flags given) into the handle, with an empty header in
// memory, and puts it on the list of open files. Returns false if it cannot be opened
// (TASTATUS holds the system's code).
bool attach_file(DATAFILE& f, const char* name, int recsize, int flags, bool readonly = false) {
  abandon_if_open(f);
  copy_name(f, name);
  f.ISINDEX = false;
  f.READONLY = readonly;
  f.HDRKNOWN = false;
  f.JGEN = 0;
  f.PAGESLOTS = 0;
  int fd = (g_jnl_active && !readonly)
               ? jnl_open(name, flags)
               : sys_open(name, (readonly ? O_RDONLY : O_RDWR) | O_CLOEXEC | flags, 0660);
  if (fd < 0) {
    KS.TASTATUS = dos_error(errno);
    return false;
  }
  f.FD = fd;
  f.FIRSTFREE = -1;
  f.NUMBERFREE = 0;
  f.INT1 = 0;
  f.ITEMSIZE = static_cast<uint16_t>(recsize);
  f.DEV = 0;
  f.INO = 0;
  take_identity(f);
  // Cached records of this file from another handle: cut away with a truncated file, else
  // written, so that this handle reads the file as it is.
  if (flags & O_TRUNC)
    dcache_forget(f.DEV, f.INO);
  else
    dcache_release(f);
  link_open(f);
  if (g_jnl_active) jnl_attach(f);
  return true;
}

// Creates (or truncates) the file with an empty header. Returns false if it cannot be
// created (TASTATUS holds the system's code).
bool make_file(DATAFILE& f, const char* name, int recsize) {
  if (!attach_file(f, name, recsize, O_CREAT | O_TRUNC)) return false;
  write_header(f);
  f.NUMREC = 1;
  return true;
}

// Opens an existing file and reads its header. Returns false if it cannot be opened
// (TASTATUS holds the system's code); a size different from the stored one is fatal.
bool open_file(DATAFILE& f, const char* name, int recsize, uint16_t mismatch, bool readonly) {
  if (!attach_file(f, name, recsize, 0, readonly)) return false;
  off_t size = -1;
  if (!file_length(f, size)) size = -1;
  if (size == 0) {
    // Created and never given its header (the process was killed): no record can be read,
    // and no index rebuild mends it. Forget the handle so that no close writes into it.
    unlink_open(f);
    sys_close(f.FD);
    f.FD = -1;
    K.note_empty = true;
    store_fail(f, 0, 100);
  }
  uint16_t stored = read_header(f);
  if (stored != recsize) {
    // Leave the handle describing the file as it is on disk, so that an error procedure
    // that closes it rewrites the header unchanged.
    if (stored >= FILEHEADERSIZE && stored <= TABUFFERSIZE) {
      f.ITEMSIZE = stored;
      f.NUMREC = length_in_records(f);
      if (mismatch == KEYSIZEMISMATCH) {
        // CLOSEINDEX writes RR into INT1: RR must be the stored root, not the handle's old one.
        INDEXFILE& ix = index_of(f);
        f.ISINDEX = true;
        ix.RR = f.INT1;
        ix.PP = 0;
        ix.REPOSITION = false;
      }
    } else {
      unlink_open(f);
      sys_close(f.FD);
      f.FD = -1;
    }
    store_fail(f, 0, mismatch);
  }
  f.NUMREC = length_in_records(f);
  return true;
}

// A part of the report file, written as every file is (store/sysio); write errors while
// reporting are ignored.
void write_text(int fd, const char* s) {
  const int saved = errno;
  (void)sys_write(fd, s, std::strlen(s));
  errno = saved;
}

// The console line on standard error: no file of the database, and said whatever the disk
// does.
void write_console(const char* s) {
  (void)sys_write_stream(2, s, std::strlen(s));
}

// The report file KEYSTORE.ERR in the report directory (the current one when none is set).
// It is never written through a link: a symbolic link is refused by the open, a file with
// other hard links by the check after it, before anything is truncated. Returns false if
// it could not be written.
bool ERRORREPORT(const char* filename, int32_t recno, const char* message) {
  char path[sizeof KS.REPORTDIR + 16];
  if (KS.REPORTDIR[0])
    std::snprintf(path, sizeof path, "%s/KEYSTORE.ERR", KS.REPORTDIR);
  else
    std::snprintf(path, sizeof path, "KEYSTORE.ERR");
  int fd = sys_open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  struct stat st;
  if (sys_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || sys_ftruncate(fd, 0) != 0) {
    sys_close(fd);
    return false;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char line[160];
  std::snprintf(line, sizeof line, "Record Store Fatal Error generated at  %d:%d:%d %d/%d/%d\n\n",
                tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  write_text(fd, line);
  std::snprintf(line, sizeof line, "Error %u", static_cast<unsigned>(KS.TASTATUS));
  write_text(fd, line);
  write_text(fd, message);
  write_text(fd, "\n\n");
  if (filename && filename[0]) {
    write_text(fd, "File: ");
    write_text(fd, filename);
    write_text(fd, "\n");
  }
  std::snprintf(line, sizeof line, "Record: %ld\n", static_cast<long>(recno));
  write_text(fd, line);
  sys_close(fd);
  return true;
}

[[noreturn]] void halt_program() {
  std::fflush(nullptr);
  if (KS.HALT) KS.HALT(KS.EXITCODE);
  _exit(KS.EXITCODE);
}

}  // namespace

uint16_t dos_error(int err) {
  if (int code = sys_dos_code(err, false)) return static_cast<uint16_t>(code);
  return (err >= 1 && err <= 255) ? static_cast<uint16_t>(err) : 255;
}

uint16_t write_status(int err) {
  const uint16_t code = dos_error(err);
  return code == 5 ? code : 101;  // a refused write keeps its cause; any other failure is 101
}

// Every operation that returns leaves TASTATUS 0 (only a failed open sets it again).
op_region::op_region() {
  if (K.hooks_on && K.hooks.region_enter) K.hooks.region_enter();
  if (K.op_depth++ == 0) {
    K.op_wrote = false;
    KS.TASTATUS = 0;
  }
}

op_region::~op_region() {
  --K.op_depth;
  if (K.hooks_on && K.hooks.region_leave) K.hooks.region_leave();
}

// ---- status and raw I/O

namespace {

// The fatal line's text after the status: the plain words and advice of the table, or the
// designed advice for damage.
void failure_message(char* out, size_t size, uint16_t status, int err) {
  // A status found in the table is no damage to the files: rebuilding the indexes would not
  // help.
  if (const sys_words* w = sys_failure_words(status, err)) {
    // the system's words only when they are of this status (not a later call's leftovers)
    if (err != 0 && (w->err == err || dos_error(err) == status))
      std::snprintf(out, size, ": %s (%s): %s.", w->what, std::strerror(err), w->advice);
    else
      std::snprintf(out, size, ": %s: %s.", w->what, w->advice);
    return;
  }
  std::snprintf(out, size, ": Rebuild the index files with VELUTIL to recover.");
}

}  // namespace

void STOREFAILURE(const char* filename, int32_t recno) {
  const int err = errno;  // the failed call's, when it was the last one
  if (KS.INHANDLER) halt_program();
  const char* name = filename ? filename : "";
  char message[sizeof KS.REPORTDIR + 256];
  if (K.note_empty)
    std::snprintf(message, sizeof message, ": %s is empty: run velutil --repair", name);
  else
    failure_message(message, sizeof message, KS.TASTATUS, err);
  K.note_empty = false;
  if (!KS.NOREPORTFILE) ERRORREPORT(filename, recno, message);
  // The console line names the file and the record, which the designed line left to the
  // report file alone.
  char line[2 * sizeof KS.REPORTDIR + 128];
  std::snprintf(line, sizeof line, "%u%s File: %s, record %ld\n", static_cast<unsigned>(KS.TASTATUS),
                message, name[0] ? name : "(none)", static_cast<long>(recno));
  std::fflush(stdout);
  if (KS.CONSOLE)
    KS.CONSOLE(line);
  else
    write_console(line);
  if (KS.TAERRORPROC) {
    KS.INHANDLER = true;
    KS.TAERRORPROC();
  }
  halt_program();
}

void STATUSCHECK(DATAFILE& f, int32_t recno) {
  if (KS.TASTATUS != 0) STOREFAILURE(f.NAME, recno);
}

void store_fail(DATAFILE& f, int32_t recno, uint16_t status) {
  KS.TASTATUS = status;
  STOREFAILURE(f.NAME, recno);
}

void note_write() {
  if (K.hooks_on && K.op_depth > 0 && !K.op_wrote) {
    K.op_wrote = true;
    if (K.hooks.before_write) K.hooks.before_write();
  }
}

void read_record(DATAFILE& f, int32_t recno, void* buf, int len) {
  off_t pos = static_cast<off_t>(recno) * f.ITEMSIZE;
  if (g_jnl_active) {
    int held = jnl_read(f, pos, buf, len);
    if (held > 0) return;
    if (held < 0) store_fail(f, recno, 100);  // no whole record
  }
  if (dcache_usable(f, recno, len) && dcache_read(f, recno, buf)) return;  // the log laid over
  const ssize_t n = sys_pread(f.FD, buf, static_cast<size_t>(len), pos);
  if (n < 0) {
    KS.TASTATUS = dos_error(errno);
    STATUSCHECK(f, recno);
  }
  if (n < len) {
    // Past the file's end on disk: a record the log adds, or no whole record.
    off_t logical = pos + n;
    if (!wal_length(f.DEV, f.INO, logical) || logical < pos + len) store_fail(f, recno, 100);
    std::memset(static_cast<uint8_t*>(buf) + n, 0, static_cast<size_t>(len - n));
  }
  wal_patch(f.DEV, f.INO, pos, buf, static_cast<size_t>(len));  // the log's commits over it
}

void write_record(DATAFILE& f, int32_t recno, const void* buf, int len) {
  note_write();
  const bool cached = dcache_usable(f, recno, len);
  if (g_jnl_active) {
    jnl_write(f, static_cast<off_t>(recno) * f.ITEMSIZE, buf, len);
    if (cached) dcache_write(f, recno, buf, false);
    return;
  }
  if (cached && !f.READONLY) {
    dcache_write(f, recno, buf, true);
    return;
  }
  write_bytes(f, recno, buf, len);
}

void write_bytes(DATAFILE& f, int32_t recno, const void* buf, int len) {
  off_t pos = static_cast<off_t>(recno) * f.ITEMSIZE;
  ssize_t n = sys_pwrite(f.FD, buf, static_cast<size_t>(len), pos);
  if (n < 0) {
    KS.TASTATUS = write_status(errno);
    STATUSCHECK(f, recno);
  }
  if (n < len) store_fail(f, recno, 101);  // disk full
}

int32_t TAKERECNO(DATAFILE& f) {
  if (f.FIRSTFREE == -1) return f.NUMREC++;
  int32_t r = f.FIRSTFREE;
  // A chain entry outside the file's records (the header included) would make the new
  // record overwrite the header or land past the end: a damaged header or chain.
  if (r < 1 || r >= f.NUMREC) store_fail(f, r, PAGEDAMAGED);
  read_record(f, r, K.record, f.ITEMSIZE);
  f.FIRSTFREE = get_le32(K.record);
  f.NUMBERFREE--;
  return r;
}

void delete_record(DATAFILE& f, int32_t recno) {
  std::memset(K.record, 0, f.ITEMSIZE);
  put_le32(K.record, f.FIRSTFREE);
  write_record(f, recno, K.record, f.ITEMSIZE);
  f.FIRSTFREE = recno;
  f.NUMBERFREE++;
}

void close_data(DATAFILE& f) {
  dcache_release(f);
  if (!f.READONLY) write_header(f);
  unlink_open(f);
  int fd = f.FD;
  f.FD = -1;
  if (g_jnl_active && jnl_take_fd(f, fd)) return;  // closed once the region's writes are made
  if (sys_close(fd) != 0) {
    KS.TASTATUS = dos_error(errno);
    STATUSCHECK(f, 0);
  }
}

// Inside a journaled region the sync is the region's: a file it changed is synced once at
// its end, a file it did not change not at all.
void flush_data(DATAFILE& f) {
  if (f.READONLY) return;
  dcache_writeback(f);
  write_header(f);
  if (g_jnl_active) return;
  if (sys_fdatasync(f.FD) != 0) {
    KS.TASTATUS = write_status(errno);
    STATUSCHECK(f, 0);
  }
}

DATAFILE* store_open_files() { return K.open; }

INDEXFILE& index_of(DATAFILE& f) {
  return *reinterpret_cast<INDEXFILE*>(reinterpret_cast<char*>(&f) - offsetof(INDEXFILE, DATAF));
}

void store_reset() {
  // How the process halts and reports is not part of the store's state.
  KEYSTORE kept = KS;
  KS = KEYSTORE{};
  KS.HALT = kept.HALT;
  KS.EXITCODE = kept.EXITCODE;
  KS.CONSOLE = kept.CONSOLE;
  KS.NOREPORTFILE = kept.NOREPORTFILE;
  std::memcpy(KS.REPORTDIR, kept.REPORTDIR, sizeof KS.REPORTDIR);
  K = keystore_state{};
  cache_reset();
  dcache_reset();
  jnl_reset();
}

// ---- data files

void MAKEFILE(DATAFILE& f, const char* name, int recsize) {
  op_region region;
  KS.TASTATUS = 0;
  check_data_size(name, recsize);
  if (!make_file(f, name, recsize)) {
    KS.TASTATUS = 0;  // a data file that cannot be created is reported through OK only
    KS.OK = false;
    return;
  }
  KS.OK = true;
}

void OPENFILE(DATAFILE& f, const char* name, int recsize) {
  op_region region;
  KS.TASTATUS = 0;
  check_data_size(name, recsize);
  KS.OK = open_file(f, name, recsize, RECSIZEMISMATCH, false);
}

void OPENFILEREADONLY(DATAFILE& f, const char* name, int recsize) {
  op_region region;
  KS.TASTATUS = 0;
  check_data_size(name, recsize);
  KS.OK = open_file(f, name, recsize, RECSIZEMISMATCH, true);
}

void store_set_report_dir(const char* dir) {
  std::snprintf(KS.REPORTDIR, sizeof KS.REPORTDIR, "%s", dir ? dir : "");
}

void CLOSEFILE(DATAFILE& f) {
  op_region region;
  close_data(f);
}

void FLUSHFILE(DATAFILE& f) {
  op_region region;
  flush_data(f);
}

void ADDREC(DATAFILE& f, int32_t& recno, const void* buffer) {
  op_region region;
  recno = TAKERECNO(f);
  write_record(f, recno, buffer, f.ITEMSIZE);
}

void DELETEREC(DATAFILE& f, int32_t recno) {
  op_region region;
  delete_record(f, recno);
}

void GETREC(DATAFILE& f, int32_t recno, void* buffer) {
  op_region region;
  read_record(f, recno, buffer, f.ITEMSIZE);
}

void PUTREC(DATAFILE& f, int32_t recno, const void* buffer) {
  op_region region;
  write_record(f, recno, buffer, f.ITEMSIZE);
}

int32_t FILELEN(DATAFILE& f) {
  op_region region;
  return f.NUMREC;
}

// ---- index files (the file side; the tree is in index.cc and btree.cc)

void MAKEINDEX(INDEXFILE& ix, const char* name, int keylen, int dupflag) {
  op_region region;
  KS.TASTATUS = 0;
  check_key_length(name, keylen);
  if (!make_file(ix.DATAF, name, page_bytes(keylen))) STOREFAILURE(name, 0);
  ix.DATAF.ISINDEX = true;
  ix.ALLOWDUPLKEYS = dupflag != 0;
  ix.KEYL = static_cast<uint8_t>(keylen);
  ix.RR = 0;
  ix.PP = 0;
  ix.REPOSITION = false;
  KS.OK = true;
}

static void open_index(INDEXFILE& ix, const char* name, int keylen, int dupflag, bool readonly);

void OPENINDEX(INDEXFILE& ix, const char* name, int keylen, int dupflag) {
  open_index(ix, name, keylen, dupflag, false);
}

void OPENINDEXREADONLY(INDEXFILE& ix, const char* name, int keylen, int dupflag) {
  open_index(ix, name, keylen, dupflag, true);
}

static void open_index(INDEXFILE& ix, const char* name, int keylen, int dupflag, bool readonly) {
  op_region region;
  KS.TASTATUS = 0;
  check_key_length(name, keylen);
  if (!open_file(ix.DATAF, name, page_bytes(keylen), KEYSIZEMISMATCH, readonly)) {
    KS.OK = false;
    return;
  }
  ix.DATAF.ISINDEX = true;
  ix.ALLOWDUPLKEYS = dupflag != 0;
  ix.KEYL = static_cast<uint8_t>(keylen);
  ix.RR = ix.DATAF.INT1;
  ix.PP = 0;
  ix.REPOSITION = false;
  KS.OK = true;
}

void CLOSEINDEX(INDEXFILE& ix) {
  op_region region;
  DROPPAGES(ix);
  close_data(ix.DATAF);
}

void FLUSHINDEX(INDEXFILE& ix) {
  op_region region;
  DROPPAGES(ix);
  flush_data(ix.DATAF);
}

void ERASEINDEX(INDEXFILE& ix) {
  op_region region;
  DROPPAGES(ix);
  close_data(ix.DATAF);
  note_write();
  if (g_jnl_active) jnl_remove(ix.DATAF.NAME);
  else sys_unlink(ix.DATAF.NAME);  // not checked
}

bool store_write_file(const char* name, const void* bytes, size_t n, int recsize) {
  op_region region;
  note_write();
  struct stat st;
  if (sys_stat(name, &st) == 0) dcache_forget(st.st_dev, st.st_ino);  // its records, replaced
  if (g_jnl_active)
    return jnl_replace_contents(name, static_cast<const uint8_t*>(bytes), n, recsize);
  int fd = sys_open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  bool ok = sys_pwrite(fd, bytes, n, 0) == static_cast<ssize_t>(n) &&
            sys_ftruncate(fd, static_cast<off_t>(n)) == 0 && sys_fdatasync(fd) == 0;
  int err = errno;
  sys_close(fd);
  errno = err;
  return ok;
}

void store_remove_file(const char* name) {
  op_region region;
  note_write();
  if (g_jnl_active) jnl_remove(name);
  else sys_unlink(name);
}

// ---- cross-process coherence

void store_set_hooks(const store_hooks* hooks) {
  if (hooks) {
    K.hooks = *hooks;
    K.hooks_on = true;
  } else {
    K.hooks = store_hooks{};
    K.hooks_on = false;
  }
}

void store_refresh_all() {
  dcache_forget_all();
  for (DATAFILE* f = K.open; f; f = f->NEXTOPEN) {
    struct stat st;
    if (sys_stat(f->NAME, &st) == 0 && (st.st_dev != f->DEV || st.st_ino != f->INO)) {
      // Replaced on disk (an index rebuild): follow the name. If the new file cannot be
      // opened, keep the one we have.
      int fd = sys_open(f->NAME, (f->READONLY ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      if (fd >= 0) {
        sys_close(f->FD);
        f->FD = fd;
        take_identity(*f);
      }
    }
    uint16_t stored = read_header(*f);
    if (stored != f->ITEMSIZE) store_fail(*f, 0, f->ISINDEX ? KEYSIZEMISMATCH : RECSIZEMISMATCH);
    f->NUMREC = length_in_records(*f);
    if (f->ISINDEX) {
      INDEXFILE& ix = index_of(*f);
      detach_pages(ix);
      ix.RR = f->INT1;
      // The path may name pages that another process changed or freed: find the current
      // entry again by its key before the next step.
      if (ix.PP > 0) ix.REPOSITION = true;
    }
  }
}

void store_writeback_all() {
  dcache_writeback_all();
  for (DATAFILE* f = K.open; f; f = f->NEXTOPEN) {
    if (f->ISINDEX) {
      INDEXFILE& ix = index_of(*f);
      write_back_pages(ix);
      f->INT1 = ix.RR;
    }
    if (!f->READONLY) write_header(*f);
  }
}
