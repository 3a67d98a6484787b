/*
 * Guards a company's visit with a one-byte file lock, whose descriptor V keeps from
 * visit_lock_take until visit_lock_release.
 */
#include "platform/visit_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rterr.h"
#include "store/sysio.h"

namespace {

struct visit_lock_state {
  int fd = -1;
  pid_t pid = 0;  // the process that opened fd (a forked child holds nothing of it)
};
visit_lock_state V;

bool set_lock(int fd, short type, long offset) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  fl.l_pid = 0;  // required by F_OFD_SETLK
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

// Each game has eight bytes, so p must stay in 0..7: game 2, company 3 is byte 19, but p = 8 would
// land on game 3's first byte.
long visit_lock_offset(int g, int p) { return static_cast<long>(g) * 8 + p; }

visit_lock_result visit_lock_take(const std::string& gamefilepath, int g, int p) {
  visit_lock_release();
  std::string root = gamefilepath;
  if (!root.empty() && root.back() != '/' && root.back() != '\\') root += '/';
  // A name that cannot be resolved ends the program here instead of returning UNGUARDED.
  const std::string path = rt_host_path(root + "VEL\\DATA\\VELPLAY.LCK");
  const int fd = sys_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return visit_lock_result::UNGUARDED;
  if (!set_lock(fd, F_WRLCK, visit_lock_offset(g, p))) {
    const int e = errno;
    sys_close(fd);
    // These two errors mean a conflicting lock; other failures leave the visit unguarded.
    return e == EAGAIN || e == EACCES ? visit_lock_result::HELD : visit_lock_result::UNGUARDED;
  }
  V.fd = fd;
  V.pid = getpid();
  return visit_lock_result::TAKEN;
}

void visit_lock_release() {
  if (V.fd < 0) return;
  // In a forked child the pid differs, so only its own copy of V is reset.
  if (V.pid == getpid()) sys_close(V.fd);  // closing the description drops its lock
  V.fd = -1;
  V.pid = 0;
}
