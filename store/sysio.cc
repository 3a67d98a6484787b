/*
 * Wraps the POSIX file calls so that tests can count, fail, log or end the process at those that
 * change the disk. A write, sync, rename, unlink or truncation asks fault_now whether to make the
 * call, logs a success through record, and finishes in counted, so the N-th call is already in the
 * log when the process dies. sys_mkdir, sys_rmdir and sys_open log without being counted or
 * failed. Settings and counts live in SYS, filled from the environment at first use unless a
 * setter came first. Positioned reads have their own injector, and the last functions translate
 * system errors for the sysop.
 */
#include "store/sysio.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---- injected failures (VEL_FAIL_WRITES)

struct injector {
  int state = -1;  // -1: not read yet; 0: off; 1: on
  long at = 0;     // the call that fails first, counted from when it was set
  long calls = 0;  // calls met since
  sys_fault what = sys_fault::NONE;
  int err = 0;
  bool once = false;
  // The setters leave this alone, so it sums the failures over every setting made in the process.
  long made = 0;   // calls failed
};

// The power-cut log (VEL_POWERCUT_LOG).
struct recorder {
  int state = -1;  // -1: not read yet; 0: off; 1: on
  std::string path;
  int fd = -1;
  // The process that opened fd. After a fork it no longer matches getpid(), which is how record
  // notices that it runs in a child.
  pid_t pid = 0;
};

// The layer's state, one per process.
struct sysio_state {
  long crash_after = -1;  // -1: not read yet; 0: off
  // Advances only while a crash point is set; total advances with each counted call.
  long calls = 0;         // since the count was last set
  long total = 0;
  long syncs = 0;
  injector F;             // the writes' failures (VEL_FAIL_WRITES)
  injector FR;            // the reads' (VEL_FAIL_READS): ERROR only
  recorder R;             // the power-cut log
};
sysio_state SYS;

// Returns 0 for a name outside the table, which callers read as "leave injection off"; no listed
// error has the value 0.
int errno_named(const std::string& s) {
  static const struct { const char* name; int err; } names[] = {
      {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"EROFS", EROFS}, {"EDQUOT", EDQUOT}};
  for (const auto& n : names)
    if (s == n.name) return n.err;
  return 0;
}


// N:WHAT[:once] into n, err and once; false when not of that form.
bool parse_fault(const char* s, long& n, std::string& what, bool& once) {
  // Example: "3:EIO:once" gives n 3, what "EIO" and once true. "0:EIO", "EIO" and "3:EIO:twice"
  // are refused. The name itself is not checked here; the callers look it up.
  if (!s) return false;
  char* end = nullptr;
  n = std::strtol(s, &end, 10);
  if (end == s || *end != ':' || n < 1) return false;
  what = end + 1;
  once = false;
  if (size_t c = what.find(':'); c != std::string::npos) {
    if (what.substr(c + 1) != "once") return false;
    once = true;
    // Cuts the suffix off in place, so the caller compares the bare name. It has to follow the
    // substr test above, which still needs the text after the colon.
    what.resize(c);
  }
  return true;
}

void read_fault_env() {
  // Set to off before parsing, so a missing or malformed value is not parsed again on the next
  // call. A valid one turns the state to 1 through sys_fail_at, which also zeroes the count: the
  // call being decided now becomes number 1.
  SYS.F.state = 0;
  long n = 0;
  std::string rest;
  bool once = false;
  if (!parse_fault(std::getenv("VEL_FAIL_WRITES"), n, rest, once)) return;
  if (rest == "SHORT") sys_fail_at(n, sys_fault::SHORT_WRITE, ENOSPC, once);
  else if (int e = errno_named(rest)) sys_fail_at(n, sys_fault::ERROR, e, once);
}

// Called before each call that changes the disk: what this one is to do instead. A call
// that fails sets errno.
sys_fault fault_now() {
  if (SYS.F.state < 0) read_fault_env();
  if (SYS.F.state == 0) return sys_fault::NONE;
  long k = ++SYS.F.calls;
  // With at 3, calls 1 and 2 pass, call 3 gets the chosen fault and call 4 onward fails as a plain
  // ERROR. With once, call 4 onward passes again.
  if (k < SYS.F.at || (SYS.F.once && k > SYS.F.at)) return sys_fault::NONE;
  SYS.F.made++;
  // After a short write the disk is full: what follows fails with ENOSPC.
  sys_fault what = k == SYS.F.at ? SYS.F.what : sys_fault::ERROR;
  errno = SYS.F.err;
  return what;
}

// ---- the power-cut log (VEL_POWERCUT_LOG)


bool recording() {
  // The variable is looked up once and the answer kept, so changing the environment later has no
  // effect. An empty value counts as unset.
  if (SYS.R.state < 0) {
    const char* s = std::getenv("VEL_POWERCUT_LOG");
    SYS.R.state = s && *s ? 1 : 0;
    if (SYS.R.state) SYS.R.path = s;
  }
  return SYS.R.state == 1;
}

// Low byte first, whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; i++) b.push_back(static_cast<char>(v >> (8 * i)));
}

// A path as the log keeps it: absolute.
std::string absolute(const char* path) {
  // The path is only prefixed, not normalised: links and ".." stay as given. When the current
  // directory cannot be read, the relative path is kept.
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// Returns 0 when fstat fails and then leaves *dir untouched, so the caller must initialise it.
uint64_t ino_of_fd(int fd, bool* dir = nullptr) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  if (dir) *dir = S_ISDIR(st.st_mode);
  return static_cast<uint64_t>(st.st_ino);
}

// Uses lstat because rename and unlink act on a link itself, not on its target; the inode logged
// has to be that of the name's own entry.
uint64_t ino_of_path(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Asks Linux's /proc for the name behind the descriptor, since sync_with is given no path. The
// result is empty when the link cannot be read.
std::string path_of_fd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return sys_readlink(link);
}

// One record: size, op, pid, inode, offset or length, two names, the bytes.
void record(char op, uint64_t ino, int64_t off, const std::string& p1 = {},
            const std::string& p2 = {}, const void* data = nullptr, size_t n = 0) {
  // Logging must not disturb the errno its caller goes on to report, so it is put back at the end.
  int saved = errno;
  // Opened at the first record and again in a forked child, which drops the inherited descriptor
  // and stamps its records with its own pid.
  if (SYS.R.fd < 0 || SYS.R.pid != ::getpid()) {
    if (SYS.R.fd >= 0) ::close(SYS.R.fd);
    SYS.R.fd = ::open(SYS.R.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    SYS.R.pid = ::getpid();
  }
  std::string b;
  // 33 is the fixed part: size 4, op 1, pid 4, inode 8, offset 8 and two name lengths of 4 each.
  // The size field counts itself too, so a record with a 10-byte name and 5 data bytes says 48.
  // Changing a field means changing this sum in both places.
  b.reserve(33 + p1.size() + p2.size() + n);
  put_u32(b, static_cast<uint32_t>(33 + p1.size() + p2.size() + n));
  b.push_back(op);
  put_u32(b, static_cast<uint32_t>(SYS.R.pid));
  put_u64(b, ino);
  put_u64(b, static_cast<uint64_t>(off));
  put_u32(b, static_cast<uint32_t>(p1.size()));
  put_u32(b, static_cast<uint32_t>(p2.size()));
  b += p1;
  b += p2;
  if (n) b.append(static_cast<const char*>(data), n);
  // The record goes out in a single write on an O_APPEND descriptor, to keep records of several
  // processes from mixing. A partial record would make the rest of the log unreadable, hence the
  // abort.
  if (SYS.R.fd >= 0 && ::write(SYS.R.fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) {
    std::fprintf(stderr, "power-cut log %s: %s\n", SYS.R.path.c_str(), std::strerror(errno));
    std::abort();
  }
  errno = saved;
}

// Counts one call that changed the disk; the N-th ends the process.
void counted() {
  int saved = errno;
  SYS.total++;
  if (SYS.crash_after < 0) {
    const char* s = std::getenv("VEL_CRASH_AFTER_WRITES");
    char* end = nullptr;
    long n = s ? std::strtol(s, &end, 10) : 0;
    // The whole string must be a positive number: "12" sets 12, while "12x", "0" and "-1" store 0.
    // Storing 0 rather than -1 also stops further lookups.
    SYS.crash_after = (s && end != s && *end == 0 && n > 0) ? n : 0;
  }
  if (SYS.crash_after > 0 && ++SYS.calls == SYS.crash_after) {
    ::kill(::getpid(), SIGKILL);
    // SIGKILL cannot be caught; the loop keeps this thread from running any further code before it
    // takes effect.
    for (;;) ::pause();
  }
  errno = saved;
}

// Writes all n bytes through one write call (p, bytes left, bytes done so far), again
// after EINTR or a short write; each call counts. A failure after some bytes returns
// their count, a write of nothing ends with ENOSPC.
// With the power-cut log on, each call's bytes are recorded at their offset (start: where
// the first byte goes). A stream (no file: standard error) is neither counted, failed nor
// recorded, and the loop then touches nothing a signal handler may not.
template <class WRITE>
ssize_t write_all(int fd, off_t start, const void* buf, size_t n, WRITE write_some,
                  bool stream = false) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    // Asked for each pass of the loop, not once per wrapper call, so one large write can use up
    // several numbers.
    const sys_fault fault = stream ? sys_fault::NONE : fault_now();
    ssize_t w;
    // Half of a single remaining byte would be a write of nothing, so a short write needs at least
    // 2 bytes left and otherwise fails outright. With 10 bytes left it writes 5; the next pass
    // then gets ERROR, and the caller sees 5 with ENOSPC.
    if (fault == sys_fault::ERROR || (fault == sys_fault::SHORT_WRITE && n - done < 2)) {
      w = -1;
    } else {
      w = write_some(p + done, fault == sys_fault::SHORT_WRITE ? (n - done) / 2 : n - done, done);
    }
    // An interrupted call wrote nothing, so it is repeated before anything is logged or counted.
    if (w < 0 && errno == EINTR) continue;
    if (!stream) {
      // Only the w bytes that were accepted are logged, at the place they landed: with start 100
      // and 5 bytes already done, the record says 105.
      if (w > 0 && recording())
        record('W', ino_of_fd(fd), start + static_cast<off_t>(done), {}, {}, p + done,
               static_cast<size_t>(w));
      counted();
    }
    // errno still holds the write's error here, because record and counted both restore it.
    if (w < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (w == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

// One sync, again after EINTR; each counts as a sync and as a call that changed the disk.
int sync_with(int (*sync)(int), int fd) {
  int r = -1;
  // The fault is asked for once, outside the retry loop, so a sync interrupted several times still
  // takes one number. An injected fault leaves r at -1 with errno set by fault_now.
  if (fault_now() == sys_fault::NONE) {
    while ((r = sync(fd)) != 0 && errno == EINTR) {
    }
  }
  if (r == 0 && recording()) {
    bool dir = false;
    uint64_t ino = ino_of_fd(fd, &dir);
    // A directory's sync is logged as 'D' with its path, a file's as 'S' by inode alone.
    if (dir) record('D', ino, 0, path_of_fd(fd));
    else record('S', ino, 0);
  }
  SYS.syncs++;
  counted();
  return r;
}

}  // namespace

long sys_calls_made() { return SYS.total; }
long sys_faults_made() { return SYS.F.made; }

void sys_fail_at(long n, sys_fault what, int err, bool once) {
  // Writing 0 or 1 over the initial -1 also means that VEL_FAIL_WRITES is not consulted
  // afterwards.
  SYS.F.state = n > 0 && what != sys_fault::NONE ? 1 : 0;
  SYS.F.at = n;
  SYS.F.calls = 0;
  SYS.F.what = what;
  SYS.F.err = what == sys_fault::SHORT_WRITE ? ENOSPC : err;
  SYS.F.once = once;
}
long sys_syncs_made() { return SYS.syncs; }

void sys_crash_after(long n) {
  // A value below 1 is stored as 0, not -1, so that the environment variable is not read later and
  // cannot turn the crash back on.
  SYS.crash_after = n > 0 ? n : 0;
  SYS.calls = 0;
}

ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return write_all(fd, offset, buf, n, [&](const char* p, size_t left, size_t done) {
    return ::pwrite(fd, p, left, offset + static_cast<off_t>(done));
  });
}

ssize_t sys_write(int fd, const void* buf, size_t n) {
  off_t start = 0;
  if (recording()) {
    struct stat st;
    // With O_APPEND the kernel writes at the end of the file whatever the current position is, so
    // the size is the true start. Otherwise the descriptor's position is. This is worked out only
    // for the log; the write itself does not use it.
    if ((::fcntl(fd, F_GETFL) & O_APPEND) && ::fstat(fd, &st) == 0) start = st.st_size;
    else start = ::lseek(fd, 0, SEEK_CUR);
  }
  return write_all(fd, start, buf, n,
                   [&](const char* p, size_t left, size_t) { return ::write(fd, p, left); });
}

bool sys_write_stream(int fd, const void* buf, size_t n) {
  return write_all(
             fd, 0, buf, n, [&](const char* p, size_t left, size_t) { return ::write(fd, p, left); },
             true) == static_cast<ssize_t>(n);
}

int sys_fdatasync(int fd) { return sync_with(::fdatasync, fd); }

int sys_fsync(int fd) { return sync_with(::fsync, fd); }

int sys_rename(const char* from, const char* to) {
  // Looked up before the rename, while the old name still exists, and before fault_now, so that a
  // failing lstat cannot overwrite an injected errno.
  uint64_t ino = recording() ? ino_of_path(from) : 0;
  int r = fault_now() == sys_fault::NONE ? ::rename(from, to) : -1;
  if (r == 0 && recording()) record('R', ino, 0, absolute(from), absolute(to));
  counted();
  return r;
}

int sys_unlink(const char* path) {
  // Taken first because after the unlink the name no longer leads to an inode.
  uint64_t ino = recording() ? ino_of_path(path) : 0;
  int r = fault_now() == sys_fault::NONE ? ::unlink(path) : -1;
  if (r == 0 && recording()) record('U', ino, 0, absolute(path));
  counted();
  return r;
}

int sys_ftruncate(int fd, off_t length) {
  int r = -1;
  if (fault_now() == sys_fault::NONE) {
    while ((r = ::ftruncate(fd, length)) != 0 && errno == EINTR) {
    }
  }
  // The offset field carries the new length here.
  if (r == 0 && recording()) record('T', ino_of_fd(fd), length);
  counted();
  return r;
}

namespace {

// A file root creates in the game's directories goes to the directory's owner and group:
// the BBS's user must keep reading and writing what a sysop's root shell made.
void give_to_directory_owner(int fd, const char* path) {
  const char* slash = std::strrchr(path, '/');
  // "x" gives ".", "/x" gives "/" and "DATA/x" gives "DATA". The root case is separate because
  // cutting at the slash would leave an empty name.
  const std::string dir = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
  struct stat d, f;
  if (::stat(dir.c_str(), &d) != 0 || ::fstat(fd, &f) != 0) return;
  if (f.st_uid != d.st_uid || f.st_gid != d.st_gid) {
    if (::fchown(fd, d.st_uid, d.st_gid) != 0) return;  // not ours to give: stays as made
  }
}

}  // namespace

int sys_open(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && ::geteuid() == 0 && !recording()) {
    struct stat before;
    // Must be asked before the open, since afterwards a new file and an old one look alike. Only a
    // file that was not there is given away; an existing one keeps its owner.
    const bool existed = ::lstat(path, &before) == 0;
    int fd;
    while ((fd = ::open(path, flags, mode)) < 0 && errno == EINTR) {
    }
    if (fd >= 0 && !existed) give_to_directory_owner(fd, path);
    return fd;
  }
  if (!(flags & O_CREAT) || !recording()) {
    int fd;
    while ((fd = ::open(path, flags, mode)) < 0 && errno == EINTR) {
    }
    return fd;
  }
  struct stat before;
  // The earlier lstat serves twice: it tells a creation from a plain open, and its size tells
  // whether O_TRUNC really removed anything. An existing file that was already empty leaves no
  // record.
  bool existed = ::lstat(path, &before) == 0;
  int fd;
  while ((fd = ::open(path, flags, mode)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return fd;
  if (!existed && ::geteuid() == 0) give_to_directory_owner(fd, path);
  if (!existed) {
    record('C', ino_of_fd(fd), 0, absolute(path));
  } else if ((flags & O_TRUNC) && before.st_size > 0) {
    record('T', ino_of_fd(fd), 0);
  }
  return fd;
}

int sys_close(int fd) { return ::close(fd); }

int sys_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }

int sys_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }

int sys_access(const char* path, int mode) { return ::access(path, mode); }
int sys_fchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
int sys_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

sys_dir::sys_dir(const char* path) : d_(::opendir(path)) {}

sys_dir::~sys_dir() {
  if (d_ == nullptr) return;
  // closedir may change errno, while callers such as sys_list_dir leave it for their own caller to
  // read after this object is gone.
  const int err = errno;
  ::closedir(static_cast<DIR*>(d_));
  errno = err;
}

const char* sys_dir::next() {
  if (d_ == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each read so that an old value is not taken for a failure.
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(d_));
    if (e == nullptr) return nullptr;
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return e->d_name;
  }
}

bool sys_list_dir(const char* path, std::vector<std::string>& names) {
  sys_dir d(path);
  if (!d.is_open()) return false;
  while (const char* name = d.next()) names.emplace_back(name);
  // Judges the errno left by the last next(); a call added between the loop and this line could
  // spoil the result.
  return errno == 0;
}

const void* sys_map_for_reading(int fd, size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
  // mmap reports failure with MAP_FAILED, which is not null, so it is translated. A length of 0
  // fails this way too.
  return p == MAP_FAILED ? nullptr : p;
}

void sys_unmap(const void* p, size_t n) { ::munmap(const_cast<void*>(p), n); }

ssize_t sys_read(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    // An error discards the count of bytes already read, unlike write_all, although the
    // descriptor's position has moved past them.
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

int sys_mkdir(const char* path, mode_t mode) {
  int r = ::mkdir(path, mode);
  // Unlike the removals, the inode is read after the call, when the directory exists.
  if (r == 0 && recording()) record('M', ino_of_path(path), 0, absolute(path));
  return r;
}

int sys_syncfs(int fd) {
  int r = -1;
  if (fault_now() == sys_fault::NONE) {
    while ((r = ::syncfs(fd)) != 0 && errno == EINTR) {
    }
  }
  // No inode or name: the record stands for the whole file system.
  if (r == 0 && recording()) record('F', 0, 0);
  SYS.syncs++;
  counted();
  return r;
}

int sys_sync_dir_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // "DATA/x" gives "DATA" and "x" gives "."; "/x" gives an empty string, which the next line turns
  // into "/".
  std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path)) : ".";
  if (dir.empty()) dir = "/";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  // Going through sys_fsync makes this sync count, fail by injection and appear in the log like
  // any other. If the open above fails, nothing is counted.
  int r = sys_fsync(dfd);
  int err = errno;
  ::close(dfd);
  errno = err;
  return r;
}

int sys_rmdir(const char* path) {
  uint64_t ino = recording() ? ino_of_path(path) : 0;
  int r = ::rmdir(path);
  // Logged with the same op as an unlink.
  if (r == 0 && recording()) record('U', ino, 0, absolute(path));
  return r;
}

bool sys_remove_tree(const char* path) {
  struct stat st;
  // lstat keeps a link to a directory from being followed: the link is unlinked and its target
  // left alone.
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return sys_unlink(path) == 0 || errno == ENOENT;
  std::vector<std::string> names;
  // The names are collected before anything is removed, so the listing does not run over a
  // directory that is changing. After a partial listing the names that were read are still
  // removed.
  bool ok = sys_list_dir(path, names);
  int err = ok ? 0 : errno;
  for (const std::string& name : names) {
    if (!sys_remove_tree((std::string(path) + "/" + name).c_str()) && ok) {
      ok = false;
      err = errno;
    }
  }
  // After an entry failed, this rmdir usually fails as well, with "not empty"; testing ok keeps
  // the first error, which says more.
  if (sys_rmdir(path) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

std::string sys_readlink(const char* path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path, target, sizeof target);
  // readlink adds no terminating zero, so the string is built from the returned length.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void sys_mark_region_end() {
  if (recording()) record('E', 0, 0);
}

namespace {

struct errno_code {
  int err;
  int code;
};
// EIO is not here: its code depends on the operation.
constexpr errno_code k_dos_codes[] = {
    {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},    {EMFILE, 4},
    {ENFILE, 4},   {EACCES, 5},  {EPERM, 5},        {EROFS, 5},    {EISDIR, 5},
    {ETXTBSY, 5},  {EBADF, 6},   {ENOSPC, 101},     {EDQUOT, 101}, {EFBIG, 101},
};

}  // namespace

void sys_fail_read_at(long n, int err, bool once) {
  // Touches only the read injector; write failures and their count go on unchanged.
  SYS.FR.state = n > 0 && err != 0 ? 1 : 0;
  SYS.FR.at = n;
  SYS.FR.calls = 0;
  SYS.FR.what = sys_fault::ERROR;
  SYS.FR.err = err;
  SYS.FR.once = once;
}

ssize_t sys_pread(int fd, void* buf, size_t n, off_t offset) {
  if (SYS.FR.state < 0) {
    SYS.FR.state = 0;
    long at = 0;
    std::string what;
    bool once = false;
    // SHORT is not a name errno_named knows, so for reads it leaves injection off.
    if (parse_fault(std::getenv("VEL_FAIL_READS"), at, what, once))
      if (int e = errno_named(what)) sys_fail_read_at(at, e, once);
  }
  if (SYS.FR.state == 1) {
    const long k = ++SYS.FR.calls;
    // With "2:EIO:once" the first read is made, the second returns -1 without touching the file
    // and the third is made again. A call takes one number however many preads its loop needs.
    if (k >= SYS.FR.at && !(SYS.FR.once && k > SYS.FR.at)) {
      SYS.FR.made++;
      errno = SYS.FR.err;
      return -1;
    }
  }
  return sys_pread_ahead(fd, buf, n, offset);
}

ssize_t sys_pread_ahead(int fd, void* buf, size_t n, off_t offset) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, offset + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    // A failure after some bytes returns -1, so a count shorter than n means the end of the file.
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

namespace {

constexpr const char* FREE_SPACE = "free space on the disk, then start the program again";
constexpr const char* CHECK_DISK = "check the disk, then run velutil --check";
// A code's rows that name an error come before its own (err 0).
constexpr sys_words k_words[] = {
    {101, ENOSPC, "the disk is full", FREE_SPACE},
    {101, EDQUOT, "the disk quota is used up", FREE_SPACE},
    {101, EFBIG, "the file has reached the largest size allowed", "raise the file size limit (ulimit -f), then start the program again"},
    {101, EIO, "the disk failed to write", CHECK_DISK},
    {101, 0, "the file could not be written whole (the disk may be full)", FREE_SPACE},
    {100, EIO, "the disk failed to read", CHECK_DISK},
    {5, EROFS, "the file system is read-only", "make it writable, then start the program again"},
    {5, 0, "permission denied", "give this program's user read and write access to the file (run the programs as the owner of VEL/DATA)"},
    {2, 0, "the file is missing", "restore it from a backup, or run velutil --check"},
    {3, 0, "a directory on the file's path is missing", "check the root path (/Z) and VEL/DATA"},
    {4, 0, "too many open files", "raise the limit on open files (ulimit -n)"},
};

}  // namespace

const sys_words* sys_failure_words(int code, int err) {
  // The first match wins, which is why a code's general row must stay last. Code 101 with ENOSPC
  // finds "the disk is full", while 101 with EROFS falls through to the general 101 row. Code 100
  // has no general row, so 100 with err 0 gives nullptr.
  for (const sys_words& w : k_words)
    if (w.code == code && (w.err == 0 || w.err == err)) return &w;
  return nullptr;
}

const sys_words* sys_error_words(int code, int err) {
  // Needs an exact match: code 5 with EACCES gives nullptr here, though sys_failure_words answers
  // "permission denied".
  for (const sys_words& w : k_words)
    if (w.code == code && w.err == err) return &w;
  return nullptr;
}

int sys_dos_code(int err, bool writing) {
  // Decided before the table, which has no row for EIO: the same error becomes 101 for a write and
  // 100 for a read.
  if (err == EIO) return writing ? 101 : 100;
  for (const errno_code& m : k_dos_codes)
    if (m.err == err) return m.code;
  return 0;
}
