#include "platform/rterr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dosname.h"
#include "store/sysio.h"

int rt_dos_code(int err, int fallback) {
  // The store's map; a handle that is not open is the run time's "file not open".
  const int code = sys_dos_code(err, fallback == RT_DISK_WRITE_ERROR);
  if (code == 6) return RT_FILE_NOT_OPEN;
  return code != 0 ? code : fallback;
}

namespace {
int g_exit_code = 0;
}

void rt_set_exit_code(int code) { g_exit_code = code; }
int rt_exit_code() { return g_exit_code; }

void (*RT_FATAL)(const std::string& line) = nullptr;

namespace {

// What the sysop can do about a run-time error of each number, where the system's error
// has no plain words of its own in the file-system layer's table (a missing or refused
// file: the run time's are installed texts and maps).
struct rt_advice {
  int code;
  const char* advice;
};
constexpr rt_advice RT_ADVICE[] = {
    {RT_FILE_NOT_FOUND, "restore the file from the installation or a backup"},
    {RT_PATH_NOT_FOUND, "a directory on the path is missing: check the root path (/Z)"},
    {RT_ACCESS_DENIED, "give this program's user access to it (run the programs as the owner of VEL/DATA)"},
    {RT_DISK_READ_ERROR, "check the disk"},
    {RT_DISK_WRITE_ERROR, "free space on the disk, then start the program again"},
};

// The file by its real path: the name the program built is DOS-style (an upper-cased root,
// backslashes, the program's spelling of each component).
std::string real_name(const std::string& dosname) {
  std::string host, error;
  return dos_resolve(dosname, host, error) ? host : dosname;
}

}  // namespace

void run_time_error(int code, const std::string& dosname, const std::string& reason) {
  const std::string name = real_name(dosname);
  if (RT_FATAL) RT_FATAL("Runtime error " + std::to_string(code) + ": " + name + ": " + reason);
  std::fflush(stdout);
  std::fprintf(stderr, "Runtime error %d: %s: %s\n", code, name.c_str(), reason.c_str());
  std::fflush(stderr);
  std::exit(g_exit_code);
}

void run_time_error_errno(int err, const std::string& dosname, int fallback) {
  const int code = rt_dos_code(err, fallback);
  const std::string name = real_name(dosname);
  // A file that is missing because its directory is gone: the path is what to check.
  const size_t slash = name.find_last_of('/');
  struct stat st;
  const int advise = code == RT_FILE_NOT_FOUND && slash != std::string::npos && slash > 0 &&
                             sys_stat(name.substr(0, slash).c_str(), &st) != 0
                         ? RT_PATH_NOT_FOUND
                         : code;
  std::string why = std::strerror(err);
  const char* advice = nullptr;
  for (const rt_advice& a : RT_ADVICE)
    if (a.code == advise) advice = a.advice;
  // The system's errors that plain words say better (a full disk, a failing one, ...).
  if (const sys_words* w = sys_error_words(code, err)) {
    why = std::string(w->what) + " (" + why + ")";
    advice = w->advice;
  }
  if (advice) why += std::string("; ") + advice;
  run_time_error(code, name, why);
}

std::string rt_host_path(const std::string& dosname) {
  std::string host, error;
  if (!dos_resolve(dosname, host, error)) run_time_error(RT_FILE_NOT_FOUND, dosname, error);
  return host;
}
