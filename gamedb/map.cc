/*
 * Moves whole map grids between memory and disk in blocks of MAPFILESIZE bytes. Reading fetches
 * the block at once and decodes it row by row; writing encodes all rows before the target file is
 * opened. copy_base_map passes the raw block from the reader to the writer without decoding it.
 * I/O failures end the program inside the two byte helpers, so callers get no status to check.
 */
#include "gamedb/map.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "platform/fileio.h"
#include "platform/rterr.h"
#include "store/sysio.h"

namespace {

// Reads exactly n bytes from the start of the named file (host path); fewer end the program.
void read_map_bytes(const std::string& host, uint8_t* buf, size_t n) {
  int fd = sys_open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) run_time_error_errno(errno, host, RT_FILE_NOT_FOUND);
  const ssize_t got = sys_pread(fd, buf, n, 0);
  // Saved at once, because sys_close may change errno.
  const int err = errno;
  sys_close(fd);
  if (got < 0) run_time_error_errno(err, host, RT_DISK_READ_ERROR);
  if (static_cast<size_t>(got) < n)
    run_time_error(RT_DISK_READ_ERROR, host, "disk read error: the file ends before row 33");
}

void write_map_bytes(const std::string& host, const uint8_t* buf, size_t n) {
  atomic_file af;
  if (!atomic_open(af, host)) run_time_error_errno(errno, host, RT_ACCESS_DENIED);
  if (!atomic_write(af, buf, n)) {
    // Kept before atomic_discard, which may overwrite it.
    int err = errno;
    atomic_discard(af);
    run_time_error_errno(err, host, RT_DISK_WRITE_ERROR);
  }
  if (!atomic_commit(af)) run_time_error_errno(errno, host, RT_DISK_WRITE_ERROR);
}

}  // namespace

void decode_row(const uint8_t* buf, LINARRAY& row) {
  for (int j = 1; j <= MAPCOLS; j++) {
    const uint8_t* p = buf + 2 * (j - 1);
    // Low byte first: 0x39 0x30 gives 0x3039 = 12345, and 0xFF 0xFF gives -1 through the signed
    // cast.
    row[j] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  }
}

void encode_row(const LINARRAY& row, uint8_t* buf) {
  for (int j = 1; j <= MAPCOLS; j++) {
    uint16_t u = static_cast<uint16_t>(row[j]);
    buf[2 * (j - 1)] = static_cast<uint8_t>(u);
    buf[2 * (j - 1) + 1] = static_cast<uint8_t>(u >> 8);
  }
}

void READMAP(STRARRAY& trkmap, const std::string& filemapname) {
  uint8_t buf[MAPFILESIZE];
  read_map_bytes(rt_host_path(filemapname), buf, sizeof buf);
  for (int r = 1; r <= MAPROWS; r++) decode_row(buf + (r - 1) * RECFORMSIZE, trkmap[r]);
}

void write_map(const std::string& filemapname, const STRARRAY& trkmap) {
  write_map_host(rt_host_path(filemapname), trkmap);
}

void write_map_host(const std::string& host, const STRARRAY& trkmap) {
  uint8_t buf[MAPFILESIZE];
  // Row r starts at byte (r - 1) * 232, so row 2 begins at 232.
  for (int r = 1; r <= MAPROWS; r++) encode_row(trkmap[r], buf + (r - 1) * RECFORMSIZE);
  write_map_bytes(host, buf, sizeof buf);
}

void copy_base_map(const std::string& gamefilepath, int g) {
  uint8_t buf[MAPFILESIZE];
  read_map_bytes(rt_host_path(base_map_name(gamefilepath)), buf, sizeof buf);
  write_map_bytes(rt_host_path(game_map_name(gamefilepath, g)), buf, sizeof buf);
}

std::string game_map_text(int g) {
  // Sixteen bytes hold any 32-bit int, sign and end mark included.
  char t[16];
  std::snprintf(t, sizeof t, "%02d", g);
  return t;
}

std::string game_map_name(const std::string& gamefilepath, int g) {
  return gamefilepath + "VEL\\Data\\MAP" + game_map_text(g) + ".dat";
}

std::string base_map_name(const std::string& gamefilepath) {
  return gamefilepath + "VEL\\Data\\MAP00.vel";
}
