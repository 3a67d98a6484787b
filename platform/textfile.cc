/*
 * Loads a regular file into a string under a size limit and puts a failure into words.
 * read_text_file checks the opened descriptor rather than the path, then reads until a short read
 * or the cap. text_problem must be given the same limit as the read, since TEXTREAD does not carry
 * it.
 */
#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/sysio.h"

namespace {

// Picks the largest unit that divides evenly: 65536 gives "64 KiB", 65537 stays "65537 bytes".
std::string size_words(size_t n) {
  if (n % (1024 * 1024) == 0) return std::to_string(n / (1024 * 1024)) + " MiB";
  if (n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " bytes";
}

TEXTREAD fail(TEXTSTATUS st, int err, int fd) {
  if (fd >= 0) sys_close(fd);
  return TEXTREAD{st, err};
}

}  // namespace

TEXTREAD read_text_file(const std::string& host_path, size_t limit, std::string& out,
                        TEXTMODE mode) {
  out.clear();
  const int fd = sys_open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(TEXT_CANNOT_OPEN, errno, -1);
  struct stat st;
  if (sys_fstat(fd, &st) != 0) return fail(TEXT_READ_FAILED, errno, fd);
  if (!S_ISREG(st.st_mode)) return fail(TEXT_NOT_REGULAR, 0, fd);
  if (mode == TEXT_WHOLE && static_cast<unsigned long long>(st.st_size) > limit) {
    return fail(TEXT_TOO_LARGE, 0, fd);
  }
  // The file may grow while it is read: one byte past the limit tells.
  const size_t want = mode == TEXT_WHOLE ? limit + 1 : limit;
  // One byte over the reported size lets the first read fall short: a 100-byte file is asked for
  // 101 and needs no second read.
  out.resize(std::min<size_t>(want, static_cast<size_t>(st.st_size) + 1));
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got >= want) break;
      // Reached when the file holds more than its reported size; growth stops at want.
      out.resize(std::min(want, got * 2 + 4096));
    }
    const size_t ask = out.size() - got;
    const ssize_t n = sys_read(fd, &out[got], ask);
    if (n < 0) {
      // Saved first, before the cleanup can change errno.
      const int err = errno;
      out.clear();
      return fail(TEXT_READ_FAILED, err, fd);
    }
    got += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < ask) break;  // the end of the file
  }
  sys_close(fd);
  out.resize(got);
  if (mode == TEXT_WHOLE && got > limit) {
    out.clear();
    return TEXTREAD{TEXT_TOO_LARGE, 0};
  }
  return TEXTREAD{};
}

std::string text_problem(const TEXTREAD& r, size_t limit) {
  switch (r.STATUS) {
    case TEXT_OK: return "read";
    case TEXT_NOT_REGULAR: return "not a regular file";
    case TEXT_TOO_LARGE: return "larger than " + size_words(limit);
    case TEXT_CANNOT_OPEN:
    case TEXT_READ_FAILED: break;
  }
  return std::strerror(r.ERR);
}
