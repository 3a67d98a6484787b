#include "platform/stdfds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/sysio.h"

void ensure_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, the ones below being open by now.
    const int got = sys_open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      sys_close(got);
    }
  }
}
