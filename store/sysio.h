// The programs' file system, in one place: every open, close, read, write, sync, stat,
// directory listing, creation, rename, unlink and truncation of a file of the store, the
// journal, the lock file and the programs' text, log and map files goes through these, so
// that a test can end the process at any call that changes the disk, fail it with a chosen
// error, or record it for the power-cut replay.
//
// Where the line is: the caller's terminal and the door's socket, read and written by the
// door's transport (platform/door_io.cc, door_output.cc, the hub's send), and the signal
// handler's self-pipe are no file access and do not come here; the last words written to
// standard error do (sys_write_stream), uncounted. The locks taken on a descriptor opened
// here (flock, fcntl) stay with the lock layer. The build's check (cmake/fileaccess.cmake)
// names any other raw file call outside this layer.
//
// Fault injection: with the environment variable VEL_CRASH_AFTER_WRITES=N (N >= 1) the
// process sends itself SIGKILL right after the N-th call that changes the disk returns,
// wherever it is; the count starts at the process's first call. Unset, 0 or not a number:
// off.
//
// Power-cut recording (tests): with the environment variable VEL_POWERCUT_LOG set to a file's
// path, every call below that changes what is on disk is also appended to that file as one
// record (the file it touched by inode, its offset, the bytes written, the names changed),
// so that a test can rebuild the states a power cut may leave at any point of a run
// (tests/journal/powercut.h, which describes the records). Processes append to the same
// log with O_APPEND, so the log holds their calls in the order they were made.
//
// Each wrapper behaves as the call it wraps (result and errno), made again after EINTR
// where that call can be interrupted (close excepted: Linux releases the descriptor even
// then); the write wrappers loop until
// all bytes are written or a call fails (a short count then means the disk is full, with
// errno ENOSPC).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

struct stat;

// Sets the count at which the process is killed (0: off) and starts counting again, as the
// environment variable does at the first call (tests, in a forked child).
void sys_crash_after(long n);

// Calls made so far by this process: all of them, and the syncs among them.
long sys_calls_made();
long sys_syncs_made();

ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t offset);
ssize_t sys_write(int fd, const void* buf, size_t n);
// Writes all n bytes to a descriptor that is no file of the programs (standard error): the
// loop of sys_write, but never counted, failed by injection or recorded, and safe in a
// signal handler. False when a call fails or writes nothing.
bool sys_write_stream(int fd, const void* buf, size_t n);
int sys_fdatasync(int fd);
int sys_fsync(int fd);
int sys_rename(const char* from, const char* to);
int sys_unlink(const char* path);
int sys_ftruncate(int fd, off_t length);

// open(2) with any flags, a file or a directory (O_DIRECTORY), for reading or writing; only
// a file that did not exist and was created (O_CREAT) is recorded, as a new name in its
// directory, and an existing file emptied by O_TRUNC as a truncation. An open that creates
// nothing is not among the calls that change the disk (neither counted nor failed by
// injection).
int sys_open(const char* path, int flags, mode_t mode = 0);
// close(2). Not retried after EINTR (the descriptor is released all the same); its result
// is the last word on a file's writes on file systems that report errors late.
int sys_close(int fd);
// fstat(2), stat(2), lstat(2) and access(2).
int sys_fstat(int fd, struct stat* st);
int sys_stat(const char* path, struct stat* st);
int sys_lstat(const char* path, struct stat* st);
int sys_access(const char* path, int mode);
// fchown(2) and fchmod(2): a file made anew given the owner, group and mode of the one it
// replaces. Neither counted nor failed by injection (the file is written and synced after).
int sys_fchown(int fd, uid_t uid, gid_t gid);
int sys_fchmod(int fd, mode_t mode);
// A directory read name by name without taking memory (the lookups of every path use it),
// "." and ".." left out, in the order the directory gives them; closed with the object.
class sys_dir {
 public:
  explicit sys_dir(const char* path);  // is_open() false when it cannot be opened (errno)
  ~sys_dir();
  sys_dir(const sys_dir&) = delete;
  sys_dir& operator=(const sys_dir&) = delete;
  bool is_open() const { return d_ != nullptr; }
  // The next name, valid until the next call; nullptr at the end (errno 0) or on an error.
  const char* next();

 private:
  void* d_;
};
// The names in a directory as sys_dir gives them, appended to names. False (errno) when the
// directory cannot be opened or read; names then holds what was read before the error.
bool sys_list_dir(const char* path, std::vector<std::string>& names);
// The first n bytes of fd's file mapped for reading, shared with every process that maps
// or writes it (mmap(2) with MAP_SHARED); nullptr on an error (errno). sys_unmap undoes it.
const void* sys_map_for_reading(int fd, size_t n);
void sys_unmap(const void* p, size_t n);
// Reads n bytes from fd's offset (read(2)), again after EINTR or a short count: returns the
// bytes read, fewer than n only where the file ends; -1 on an error (errno). For regular
// files: a terminal, socket or pipe is read where its transport is.
ssize_t sys_read(int fd, void* buf, size_t n);
int sys_mkdir(const char* path, mode_t mode);
// rmdir(2); recorded as the removal of a name, and, like sys_mkdir, neither counted nor
// failed by injection.
int sys_rmdir(const char* path);
// Removes path and, when it is a directory (not a link to one), everything under it, through
// sys_unlink and sys_rmdir; what cannot be removed stays. False when anything stayed (errno
// of the first failure); a path that does not exist is no failure.
bool sys_remove_tree(const char* path);
// readlink(2): the target of the link as a string, "" on an error (errno).
std::string sys_readlink(const char* path);
// Makes the whole file system that holds fd durable (syncfs(2)); counts as a sync.
int sys_syncfs(int fd);
// Syncs the directory that holds path (its entries: names created, renamed or removed in
// it). Returns the fsync's result, -1 when the directory cannot be opened.
int sys_sync_dir_of(const char* path);
// The end of an outermost critical region (the lock layer, before it unlocks): a point the
// power-cut tests compare states against. Only recorded; nothing reaches the disk.
void sys_mark_region_end();

// Failure injection (tests): the calls above that change the disk (each write call of a
// write wrapper, each sync, rename, unlink and truncation: the calls VEL_CRASH_AFTER_WRITES
// counts, numbered as it numbers them) can be made to fail with a chosen error instead of
// being made. With the environment variable VEL_FAIL_WRITES=N:WHAT[:once] (N >= 1) the N-th
// such call of the process fails and, unless ":once" is given, so does every one after it
// (a full disk stays full, a failing disk keeps failing); WHAT is ENOSPC, EIO, EACCES,
// EROFS, EDQUOT or SHORT: a write that stops after half its bytes because the disk is full
// (the call after it fails with ENOSPC; a call that writes nothing or is no write fails
// with ENOSPC at once). Unset or not of that form: off. The calls before the N-th are made.
enum class sys_fault { NONE, ERROR, SHORT_WRITE };
// Sets the failure in this process, counting from the next call (n 0: off); err is the
// errno of an ERROR (ENOSPC for a SHORT_WRITE).
void sys_fail_at(long n, sys_fault what, int err, bool once = false);
// The calls that have failed by injection so far in this process.
long sys_faults_made();

// Reads n bytes at offset (pread(2)), again after EINTR or a short count: returns the bytes
// read, fewer than n only where the file ends; -1 on an error (errno). The one read-exactly
// of the programs' file access. Reads are not among the calls above (the crash count and
// VEL_FAIL_WRITES do not count them); they fail by injection on their own count: with
// VEL_FAIL_READS=N:WHAT[:once] the N-th sys_pread of the process fails with WHAT (EIO,
// EACCES, ...) and, unless once, so does every one after it. Only sys_pread counts: the
// opens, stats, listings and sequential reads above are made as asked.
ssize_t sys_pread(int fd, void* buf, size_t n, off_t offset);
// The same read where a failure costs nothing but time: the data-record cache's read of a
// whole block ahead of the record asked for, whose caller reads the record itself when the
// block read fails. Not on the reads' count, so that a failure injected is one that the
// program has to answer.
ssize_t sys_pread_ahead(int fd, void* buf, size_t n, off_t offset);
// Sets the read failure in this process, counting from the next read (n 0: off).
void sys_fail_read_at(long n, int err, bool once = false);

// The DOS code of a failed file operation's system error, the one map of every program (the
// store's status word and the run-time errors): 2 file not found, 3 path not found, 4 too
// many open files, 5 access denied, 6 invalid handle, 100 disk read error, 101 disk write
// error. An I/O error is a read's 100 or a write's 101 (writing); 0: an error it does not
// know (each caller has its own fallback).
int sys_dos_code(int err, bool writing);

// What a failed file operation means in plain words and what the sysop should do, the one
// table of every program (the store's fatal line, the run-time error line, the database's
// creation messages): a row is for a DOS code (sys_dos_code) and the system error it names
// (err 0: any error of that code, or none known).
struct sys_words {
  int code;
  int err;
  const char* what;    // "the disk is full"
  const char* advice;  // "free space on the disk, then start the program again"
};
// The row of the error err when the table has one for the code, else the code's own row;
// nullptr when there is none (the failure is no refusal of the system's: a damaged file).
// A caller that knows no error passes 0 and gets the code's own row.
const sys_words* sys_failure_words(int code, int err);
// The row of the error err itself for the code, not the code's own; nullptr when none.
const sys_words* sys_error_words(int code, int err);
