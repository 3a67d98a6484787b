/*
 * Gathers a file's new content in memory between open and commit, so the disk is touched only when
 * the journal layer replaces the file whole.
 */
#include "platform/fileio.h"

#include <unistd.h>

#include <cerrno>

#include "store/journal.h"
#include "store/sysio.h"

bool vel_commit(int fd) { return sys_fdatasync(fd) == 0; }

atomic_file::~atomic_file() { atomic_discard(*this); }

bool atomic_open(atomic_file& af, const std::string& host_path) {
  atomic_discard(af);
  size_t slash = host_path.rfind('/');
  // The slash is kept: "/a" checks "/", "maps/a" checks "maps/", and a bare "a" checks ".".
  std::string dir = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  if (sys_access(dir.c_str(), W_OK) != 0) return false;
  af.final_path = host_path;
  af.open = true;
  return true;
}

bool atomic_write(atomic_file& af, const void* data, size_t n) {
  if (!af.open) {
    errno = EBADF;
    return false;
  }
  af.content.append(static_cast<const char*>(data), n);
  return true;
}

bool atomic_commit(atomic_file& af) {
  if (!af.open) {
    errno = EBADF;
    return false;
  }
  bool ok = jnl_replace_file(af.final_path.c_str(), af.content.data(), af.content.size());
  // Saved because freeing the buffer in the discard may change errno, which the caller reads after
  // a failure.
  int err = errno;
  atomic_discard(af);
  errno = err;
  return ok;
}

void atomic_discard(atomic_file& af) {
  af.open = false;
  af.content.clear();
  // clear() alone would keep the capacity allocated.
  af.content.shrink_to_fit();
}
