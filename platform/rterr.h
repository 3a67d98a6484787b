// The run-time library's I/O error report: how the programs end on a failed text-file or
// map-file operation. One line on standard error,
//     Runtime error N: NAME: REASON
// where N is the DOS error number closest to the cause, NAME the whole file name as the
// host knows it and REASON, for a failed system call, the system's words and what fits
// ("No space left on device; free space on the disk, ..."); then
// the program ends with the failure exit code: 0 for the door (BBS software reads it), what
// rt_set_exit_code set for a batch program.
#pragma once

#include <string>

// DOS error numbers used in the report.
inline constexpr int RT_FILE_NOT_FOUND = 2;
inline constexpr int RT_PATH_NOT_FOUND = 3;
inline constexpr int RT_ACCESS_DENIED = 5;
inline constexpr int RT_DISK_READ_ERROR = 100;
inline constexpr int RT_DISK_WRITE_ERROR = 101;
inline constexpr int RT_FILE_NOT_OPEN = 103;

// When set, run_time_error hands its line here instead of writing it (the door kit sends it
// to the sysop's side only); the hook must not return.
extern void (*RT_FATAL)(const std::string& line);

// The DOS error number closest to errno value err; fallback when none is closer.
int rt_dos_code(int err, int fallback);

// The exit code of a run-time error (default 0).
void rt_set_exit_code(int code);
int rt_exit_code();

// Writes the report line and ends the program with the failure exit code. The line names the
// file by its host path (dosname resolved).
[[noreturn]] void run_time_error(int code, const std::string& dosname, const std::string& reason);

// Report for a failed system call: the number from err (fallback when no closer one) and
// strerror(err) as the reason, with what the sysop can do about it ("; ADVICE").
[[noreturn]] void run_time_error_errno(int err, const std::string& name, int fallback);

// Resolves a DOS-style name (platform/dosname.h); a name that exists in two spellings ends
// the program with a run-time error 2 naming both.
std::string rt_host_path(const std::string& dosname);
