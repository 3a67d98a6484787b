// The commit log: many callers' regions made durable by a shared sync, not one each.
//
// A region of the door whose changes are only writes to the store's existing files (a
// train's step, a delivery's records, a record added; no file made, cut, replaced or
// removed, no text file written) is committed by appending its writes to the log
// VEL\DATA\VEL.WAL with the lock held and nothing synced; the lock is then released and
// the log synced (sys_fdatasync) while other programs go on. The data files do not change:
// every process reads the log's commits (when the change counter shows that another
// process wrote) and lays them over what it reads from the files (wal_patch). The files
// take the log's writes only when it is emptied (wal_checkpoint, with the lock held): the
// log is synced first, then the writes are made and each file synced, then the log's
// header is zeroed and synced. Any other region of any program empties the log before it
// changes a file, and so do the programs that do not commit to the log whenever they find
// commits in it, and the door when the log has grown past a bound and when it ends.
//
// So a file never holds a write the disk may still lose from the log, and a power cut
// leaves the files as of the last emptying plus whatever of the log reached the disk: its
// complete commits, in order (a prefix: the records are chained). A region committed here
// is done once its sync returns (the lock layer marks it so then); a later region may
// already have read it, and is in the log after it.
//
// Format (all integers little-endian):
//   Header, 32 bytes at offset 0: magic "VELWAL01" (zeros: empty), salt (8 bytes, new for
//   every log begun), 12 zeros, CRC-32 of bytes 0..27.
//   Records from offset 32: u32 n, u8 kind, n bytes of payload, u32 CRC-32 of the 5 + n
//   bytes before it, started from the previous record's CRC (the first from the CRC of the
//   salt).
//     1 FILE    u16 id, the host path (relative to the installation's root when it lies
//               below it; 4096 bytes at the most)
//     2 WRITE   u16 id, u64 offset, the bytes written there (64 KiB at the most: a longer
//               write is several WRITEs)
//     3 COMMIT  u32 records of the commit before it
//   A commit is its FILE records, then its WRITEs, then COMMIT; ids are per commit. Records
//   past the last whole commit whose chain holds are not part of the log, nor is a record
//   whose n is out of its kind's bounds. An emptied log keeps its blocks (its header zeroed)
//   for the next, so an older log's records may lie past the last commit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The log at the given host path (nullptr: off); configured with the journal.
void wal_configure(const char* path);
bool wal_configured();
// This process commits its eligible regions to the log (the door). Off: it empties the log
// whenever it finds commits there.
void wal_set_committing(bool on);
bool wal_committing();

// One commit, with the lock held at a region's end: wal_add for each write, then
// wal_end_commit, which appends it. before_write: called before the log is written.
void wal_add(dev_t dev, ino_t ino, const char* host_path, off_t off, const uint8_t* p, size_t n);
void wal_end_commit(void (*before_write)());
// A commit of this process not yet synced: wal_sync makes it durable (after the lock is
// released).
bool wal_unsynced();
void wal_sync();

// With the lock held, when another process wrote since: takes up the commits appended
// since (or forgets them all when the log was emptied meanwhile).
void wal_catch_up();
// Without the lock, outside any region (a door waiting for its caller's key): takes up
// what commits it finds appended since, so that the next catch-up under the lock has little
// left to read. Safe without the lock: a commit is taken only whole and chained from the
// salt (bytes being appended, or a newer log's over an emptied one's, break the chain), the
// log keeps its salt from its first commit until it is emptied, and an emptied log's commits
// are in the files. A failed read only stops it.
void wal_read_ahead();
// Lays the log's writes over len bytes read from the file (dev, ino) at pos.
void wal_patch(dev_t dev, ino_t ino, off_t pos, void* buf, size_t len);
// Raises len, a length of the file (dev, ino) on disk, to the length its writes in the log
// give it; true when they grow it.
bool wal_length(dev_t dev, ino_t ino, off_t& len);
// Whether the log holds commits (as this process last read it).
bool wal_holds_commits();
// With the lock held: writes the log's commits into their files and empties it.
// before_write: called before the first file is written.
void wal_checkpoint(void (*before_write)());
// Forgets what was read of the log (tests, and when the lock layer goes off).
void wal_reset();
