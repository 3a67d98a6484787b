// The system calls that change what is on disk, in one place: every write, sync, rename,
// unlink and truncation of the store, the journal, the lock file and the programs' text and
// map files goes through these, so that a test can end the process at any one of them.
//
// Fault injection: with the environment variable VEL_CRASH_AFTER_WRITES=N (N >= 1) the
// process sends itself SIGKILL right after the N-th of these calls returns, wherever it
// is; the count starts at the process's first call. Unset, 0 or not a number: off.
//
// Each wrapper retries EINTR and otherwise behaves as the call it wraps (result and errno);
// the write wrappers loop until all bytes are written or a call fails (a short count then
// means the disk is full, with errno ENOSPC).
#pragma once

#include <sys/types.h>

#include <cstddef>

// Sets the count at which the process is killed (0: off) and starts counting again, as the
// environment variable does at the first call (tests, in a forked child).
void sys_crash_after(long n);

// Calls made so far by this process: all of them, and the syncs among them.
long sys_calls_made();
long sys_syncs_made();

ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t offset);
ssize_t sys_write(int fd, const void* buf, size_t n);
int sys_fdatasync(int fd);
int sys_fsync(int fd);
int sys_rename(const char* from, const char* to);
int sys_unlink(const char* path);
int sys_ftruncate(int fd, off_t length);
