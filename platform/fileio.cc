#include "platform/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool vel_commit(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

atomic_file::~atomic_file() { atomic_discard(*this); }

bool atomic_open(atomic_file& af, const std::string& host_path) {
  atomic_discard(af);
  static unsigned counter = 0;
  af.final_path = host_path;
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(getpid()), counter++);
    af.temp_path = host_path + suffix;
    af.fd = open(af.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (af.fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  af.temp_path.clear();
  return false;
}

bool atomic_write(atomic_file& af, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(af.fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool atomic_commit(atomic_file& af) {
  if (af.fd < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = vel_commit(af.fd);
  int err = errno;
  if (close(af.fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  af.fd = -1;
  if (ok && rename(af.temp_path.c_str(), af.final_path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(af.temp_path.c_str());
    errno = err;
  }
  af.temp_path.clear();
  return ok;
}

void atomic_discard(atomic_file& af) {
  if (af.fd >= 0) {
    close(af.fd);
    af.fd = -1;
  }
  if (!af.temp_path.empty()) {
    int saved = errno;
    unlink(af.temp_path.c_str());
    errno = saved;
    af.temp_path.clear();
  }
}
