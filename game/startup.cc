#include "game/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "game/helpers.h"
#include "platform/door.h"
#include "platform/rterr.h"
#include "platform/textfile.h"

namespace {

constexpr int ANSI_RECORD = 128;       // the intro file is read in records of 128 bytes
constexpr int ANSI_RECORDS = 30;       // COUNT
constexpr int ANSI_BLOCK = 255;        // shown in blocks of 255 bytes
constexpr int ANSI_BLOCKS = 15;        // 15 x 255 = 3825 bytes sent
constexpr int ANSIX_SIZE = 30 * 255;   // the buffer: 7650 bytes

}  // namespace

std::string root_path_of(const std::vector<std::string>& params) {
  for (std::string p : params) {
    for (char& c : p) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (p.size() < 2 || p[0] != '/' || p[1] != 'Z') continue;
    std::string path = p.substr(2);
    if (path.empty()) return "./";
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    return path;
  }
  return "./";
}

void show_intro(const std::string& gamefilepath) {
  static char ANSIX[ANSIX_SIZE];
  std::memset(ANSIX, 0, sizeof ANSIX);
  const std::string ansfilenm = gamefilepath + "vel/menu/train.ans";
  const std::string host = rt_host_path(ansfilenm);
  // Up to 30 records of 128 bytes; a short file (or a last partial record) leaves the
  // rest of the buffer NUL. A file that cannot be opened, or is no regular file (a FIFO
  // would block, a device never end), is no intro.
  std::string head;
  const TEXTREAD r = read_text_file(host, ANSI_RECORD * ANSI_RECORDS, head, TEXT_HEAD);
  if (r.STATUS == TEXT_CANNOT_OPEN || r.STATUS == TEXT_NOT_REGULAR) return;
  SET_COLOR(7, 0);
  SCLRSCR();
  if (r.STATUS != TEXT_OK) run_time_error_errno(r.ERR, ansfilenm, RT_DISK_READ_ERROR);
  std::memcpy(ANSIX, head.data(), head.size());
  for (int b = 0; b < ANSI_BLOCKS; ++b) {
    SWRITE(std::string_view(ANSIX + b * ANSI_BLOCK, ANSI_BLOCK));
    if (DK.SLOWOK) DELAY(2001);
  }
  SET_COLOR(7, 0);
  PAUSE();
}

void show_banner() {
  SET_COLOR(7, 0);
  SCLRSCR();
  SGOTO_XY(1, 1);
  SWRITEC('\xdb');
  WRITETOEOL('\xdf');
  ENDOFDISP();
  SGOTO_XY(22, 2);
  SWRITE("Welcome to ");
  SET_BACKGROUND(1);
  SWRITE("IRONVALE");
  SET_BACKGROUND(0);
  SWRITE(" v1.11");
  WRITETOEOL(' ');
  ENDOFDISP();
  SGOTO_XY(19, 3);
  WRITETOEOL(' ');
  ENDOFDISP();
  SGOTO_XY(79, 4);
  ENDOFDISP();
  WRITETOEOL('\xdc');
  SWRITEC('\xdb');
}
