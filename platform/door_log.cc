// The door's start-up log for the sysop: VEL/DATA/VELGAME.LOG below the root path.
//
// With -V or "LOG yes" in VEL.CTL, one block per start: the time, node and process, the
// command line, the drop file's path and every line of it with the meaning the door gave
// it (the password line of DOOR.SYS only as "(password, not shown)"), the VEL.CTL lines
// taken and refused, the transport and why, the encoding, and the start or its refusal;
// later a line when the kit ends the visit early. Without either, one line per refused
// start and per fatal error, so a sysop always has something to read. Every line is
// written escaped: no control character (C0, DEL, C1) of a name or a command line reaches
// the terminal the sysop reads it on. The file is created 0660, never through
// a symbolic link, and kept under 1 MiB by dropping its older half.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/cp437.h"
#include "platform/door_state.h"
#include "platform/dosname.h"
#include "store/sysio.h"

namespace {

constexpr size_t LOG_CAP = 1024 * 1024;
constexpr size_t DROP_LINE_MAX = 200;  // a line of a drop file is cut here in the log
constexpr size_t LOG_LINE_MAX = 2000;  // any line (a command line, a report)

std::string now_text() {
  char b[32];
  const time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

// Every line of the log in plain text: control characters (C0, DEL, C1, see cp437.h) as
// \xNN, and a line cut at max.
std::string shown(const std::string& s, size_t max) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    size_t skip = 1;
    const unsigned char u = static_cast<unsigned char>(s[i]);
    const size_t c1 = u < 32 || u == 127 ? 1 : c1_control_at(s, i, skip);
    if (c1 > 0) {
      for (size_t k = 0; k < c1; ++k) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(s[i + k]));
        r += b;
      }
      i += c1;
    } else {
      r.append(s, i, skip);
      i += skip;
    }
    if (r.size() >= max) return r + "...";
  }
  return r;
}

// The lines of text (each ending in a newline) as shown.
std::string shown_lines(const std::string& text) {
  std::string r;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    r += shown(text.substr(start, end - start), LOG_LINE_MAX) + "\n";
    start = end + 1;
  }
  return r;
}

// Appends text to the log, dropping the older half first when it would pass the cap.
void log_append(const std::string& raw) {
  const std::string text = shown_lines(raw);
  std::string host, err;
  if (!dos_resolve(DS.ROOTPATH + "VEL\\DATA\\VELGAME.LOG", host, err)) return;
  // Through sysio: a log root creates goes to the directory's owner, as every file does.
  const int fd = sys_open(host.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0660);
  if (fd < 0) return;  // no data directory, or a link where the log should be
  struct stat st;
  if (sys_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX) != 0) {
    sys_close(fd);
    return;
  }
  sys_fstat(fd, &st);  // again, under the lock
  const size_t size = static_cast<size_t>(st.st_size);
  bool ok = true;
  if (size + text.size() > LOG_CAP) {
    // The newer half stays, from the start of a line; a file far past the cap (written by
    // something else) starts over.
    std::string keep;
    if (size <= 4 * LOG_CAP) {
      keep.resize(size);
      const ssize_t n = sys_pread(fd, &keep[0], size, 0);
      keep.resize(n > 0 ? static_cast<size_t>(n) : 0);
      const size_t cut = keep.find('\n', keep.size() / 2);
      keep.erase(0, cut == std::string::npos ? keep.size() : cut + 1);
    }
    ok = sys_ftruncate(fd, 0) == 0 &&
         sys_write(fd, keep.data(), keep.size()) == static_cast<ssize_t>(keep.size());
  }
  if (ok) (void)sys_write(fd, text.data(), text.size());
  sys_close(fd);
}

std::string head() {
  return "==== " + now_text() + " " + DK.PROGRAM + " pid " + std::to_string(getpid());
}

}  // namespace

void log_note(const std::string& line) { DS.LOGBLOCK.push_back(line); }

void log_drop_lines(const DROPINFO& di, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const DROPLINE* m = dropfile_line(di.KIND, n);
    std::string l = "  line " + std::to_string(n) + ": ";
    if (m && m->SECRET) {
      l += "(password, not shown)";
    } else {
      l += "\"" + shown(lines[i], DROP_LINE_MAX) + "\"";
      l += m ? std::string(" = ") + m->MEANING : " (not used)";
    }
    log_note(l);
  }
}

void log_start_written() {
  if (!DS.LOGVERBOSE) return;
  std::string text = head() + " node " + std::to_string(DK.NODE) + "\n";
  for (const std::string& l : DS.LOGBLOCK) text += l + "\n";
  text += "started\n";
  log_append(text);
  DS.LOGBLOCK.clear();
}

void log_refused(const std::string& why) {
  if (DS.LOGVERBOSE) {
    std::string text = head() + "\n";
    for (const std::string& l : DS.LOGBLOCK) text += l + "\n";
    text += "refused: " + why + "\n";
    log_append(text);
  } else {
    log_append(now_text() + " " + DK.PROGRAM + " pid " + std::to_string(getpid()) +
               " refused to start: " + why + "\n");
  }
  DS.LOGBLOCK.clear();
}

void log_ended(const std::string& why) {
  if (!DS.LOGVERBOSE || DK.MODE == DOOR_MEMORY || DK.CONSOLEONLY) return;
  log_append(now_text() + " " + DK.PROGRAM + " pid " + std::to_string(getpid()) + " node " +
             std::to_string(DK.NODE) + " ended early: " + why + "\n");
}

void log_fatal(const std::string& report) {
  if (DK.MODE == DOOR_MEMORY || DK.CONSOLEONLY) return;
  // At most a few lines of the report: the log stays readable whatever the report holds.
  std::string text = report;
  size_t at = 0;
  for (int lines = 0; lines < 8 && at < text.size(); ++lines) {
    at = text.find('\n', at);
    at = at == std::string::npos ? text.size() : at + 1;
  }
  text.resize(at);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  log_append(now_text() + " " + DK.PROGRAM + " pid " + std::to_string(getpid()) + " node " +
             std::to_string(DK.NODE) + " fatal error: " + text + "\n");
}

void log_warning(const std::string& line) {
  if (DK.MODE == DOOR_MEMORY || DK.CONSOLEONLY) return;
  log_append(now_text() + " " + DK.PROGRAM + " pid " + std::to_string(getpid()) + " node " +
             std::to_string(DK.NODE) + " " + line + "\n");
}
