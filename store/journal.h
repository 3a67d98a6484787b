// The rollback journal: every critical region takes effect whole or not at all.
//
// Inside a journaled region nothing reaches the files until the outermost region ends:
// the store's record and page writes, the programs' appends to their text files and their
// whole-file replacements (maps, newspapers) are held in memory, and reads see them. At the
// end (jnl_commit):
//   1. each held write is compared with the bytes on disk; identical ones are dropped, and
//      a region with nothing left writes nothing at all;
//   2. the before-images of what is left (records, index pages, headers, the old content
//      of a replaced or removed file), the files' lengths and the names of files that did
//      not exist go to the journal VEL\DATA\VEL.JNL, and with them, for each file, what
//      it holds once written (AFTER: its length and a CRC-32 of the changed bytes); the
//      journal is then synced;
//   3. the writes are made, grown files grow, cut files are cut, replacements are written
//      to a temporary name, synced and renamed over their file, removed files removed;
//   4. every file that changed is synced once, and the directory once when names changed;
//   5. the journal is emptied by zeroing its header, not synced when the journal is the
//      region's only segment (see below); synced otherwise.
// A region whose only change is one write inside one 512-byte sector of an existing file,
// the file's length unchanged, skips steps 2 and 5: that write reaches the disk whole or
// not at all (a killed process never tears a write; a disk writes a sector whole), so it is
// made and the file synced. A train's step that moves it and changes nothing else is one.
// Before it, an emptying left unsynced is synced (the journal's fdatasync), and so before a
// program's own write outside a region: else a power cut could bring the finished region's
// journal back and recovery, finding a place the later write changed, roll the finished
// region back underneath it.
// A region too large for the memory set aside (4 MiB of writes) writes and syncs what it
// holds as one journal segment and goes on; each segment is complete in itself. Only the
// region's last segment carries AFTER records.
//
// Recovery (jnl_recover, run by the lock layer with the lock held whenever the change
// counter shows that another process wrote since, and at each process's first region): a
// journal with a valid header is live. When its last complete segment has AFTER records and
// every file they name holds them already (the length, or a greater one when the region did
// not make the file shorter: a log appended to since; and the CRC of the places the
// segment's images name, clipped to that length, then of what the file grew by past its
// old length; a removed file absent; a replaced file's whole content), the region had
// finished and only its emptying was lost: nothing is applied, the journal is emptied
// (synced) and a temporary file of its replacements, if any remains, removed. Otherwise
// its complete segments are applied from the last to the first (so the oldest image of a
// place wins), images written back, grown files cut to their old length, files that did
// not exist removed, replaced files restored under a temporary name and renamed back,
// temporary files removed; everything restored is synced, then the journal emptied. A
// segment cut short by a crash while the journal was written (short record, bad checksum,
// no end record) was never followed by a write to the database and is not applied.
//
// Emptying by a zeroed header rather than truncation: the file keeps its blocks, so the next
// region's journal is written over them and its sync needs no change of the file's length
// or allocation; a truncation would cost the same write plus a metadata update at every
// commit. The zeroed header of a region that wrote one segment is not synced: a power cut
// may bring it back, and then:
//   - no write has touched the region's places since (the next journaled region's own
//     synced journal replaces the header before its writes; a write no journal covers
//     syncs the emptying first): every place holds its after-image, recovery keeps it;
//   - the next journal was being written over it (its header's sector lost, some later
//     ones kept): the records are chained from the header's salt, so the old journal's
//     chain breaks at the first record overwritten and its only segment is incomplete:
//     nothing is applied, which is right, since the finished region's writes are synced
//     and the next region's have not begun (its journal is synced before them).
// A region of several segments (one that creates a file writes a creation segment first,
// or outgrew the memory) syncs its emptying: its earlier segments carry no AFTER records,
// and a torn later journal could leave their complete front segments to be applied. The
// same holds for a journal cut because it grew large. An emptying left unsynced is marked in
// the empty header (below), so another process learns that it is pending.
// Finished in this sense, a region stays done: a failure after its writes are all made (a
// file's sync, the emptying) is reported as a change that took effect (KS.MADE). A file a
// program makes anew outside any region (VELTURN's log, cut at each run) would hide that a
// region had finished: VELTURN recovers a live journal before it cuts the log, and syncs
// a pending emptying at the end of its run (jnl_settle).
//
// Durable creation: the journal, when a program makes it, is created and its directory
// synced before its first record is written, so that its name survives a power cut
// whenever the writes it guards do (the lock layer makes the lock file the same way).
//
// A power cut (the disk loses what was not synced, files independently, a multi-sector
// write in part, names not synced in their directory) therefore leaves every region whole
// and every finished region done: a region is finished when its lock is released, after
// step 5. Cost: a journaled region syncs the journal and each changed file (and a directory
// when names changed; the emptied header too when it wrote several segments); a one-sector
// region syncs its file, and the journal first when an emptying is pending.
//
// Format (all integers little-endian):
//   Header, 32 bytes at offset 0:
//     OFFSET SIZE FIELD
//          0    8 magic "VELJNL01"; zeros: empty
//          8    8 salt, new for every journal written
//         16   12 zeros
//   An empty journal's header is zeros but for byte 16: 1 when the process that emptied it
//   did not sync the emptying (pending: the next write no journal covers syncs it first and,
//   holding the lock, clears the mark; a process learns of another's mark when it reads the
//   header in recovery, at its first region and whenever another process wrote since).
//         28    4 CRC-32 of bytes 0..27
//   Records from offset 32, one after the other:
//          0    4 n, the payload's length
//          4    1 kind
//          5    n payload
//        5+n    4 CRC-32 of bytes 0..4+n, started from the previous record's CRC (the first
//                 record's from the CRC of the salt): the records form one chain
//   Kinds and payloads:
//     1 FILE   u16 id, u8 mode, u8 existed, u64 length, the host path (rest of the payload;
//              relative to the installation's root, two levels above the journal, for a
//              file below it)
//              mode 0: a file changed in place: cut to length, or removed when it did not
//                      exist; mode 1: a file replaced whole (restored from its one image by
//                      a rename; removed when it did not exist); mode 2: a temporary file
//                      (removed)
//     2 IMAGE  u16 id, u64 offset, the bytes that were there
//     3 END    u32 number of records in the segment before this one
//     4 AFTER  u16 id, u8 state, u64 length, u32 CRC-32: what the file of id holds once the
//              segment is written; state 0: in place, its length, and the CRC of its bytes
//              over the ranges of its IMAGE records in their order (each clipped to the
//              length), then over [the FILE record's length, length); 1: removed (length and
//              CRC 0); 2: replaced whole, the new content's length and CRC
//   A FILE record comes before the images of its id within a segment; ids are per segment.
//   AFTER records come last in a region's last segment, before its END, one per file the
//   segment changed (none for a temporary file, nor for a file replaced again later in the
//   segment; such a region, or one whose replaced file is also written in place, syncs its
//   emptying).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Switches journaling on for the journal at the given host path (nullptr: off). Called by
// the lock layer outside every region.
void jnl_configure(const char* journal_path);
bool jnl_configured();

// What a recovery found.
struct jnl_recovery {
  bool live = false;    // a live journal was found (and is now empty)
  int segments = 0;     // complete segments applied
  long images = 0;      // before-images written back
  bool torn = false;    // an incomplete segment was found and left unapplied
  bool done = false;    // the journal's region had finished: kept, nothing rolled back
};
// Rolls back a live journal (with the lock held, outside the journaled part of a region).
// Failures to restore a file end the program with the run-time error line of platform/;
// here: the store's fatal path with the file's name.
jnl_recovery jnl_recover();

// The journaled part of the outermost region: jnl_begin after the lock is taken (and any
// recovery done); jnl_commit at its end, after the store's write-back; jnl_abandon instead
// when a region is given up (ABORT): its held writes are dropped, and a segment already
// written is rolled back at once. before_first_write runs once per region before the first
// write that reaches any file (the lock layer raises its change counter there).
void jnl_begin(void (*before_first_write)());
void jnl_commit();
void jnl_abandon();
// True between jnl_begin and the end of the region.
bool jnl_active();

// The programs' own files, inside a journaled region held until the commit like the
// store's writes; outside one (or with the journal off) done at once. Both return false
// with errno set on failure.
//   jnl_file_write: n bytes at offset of the open file fd whose host path is given (a log).
//   jnl_replace_file: the whole content of the file at host path, replaced through a
//   temporary name in its directory ("<path>.tmp<pid>.<n>", mode 0660) and a rename.
bool jnl_file_write(int fd, const char* host_path, off_t offset, const void* data, size_t n);
bool jnl_replace_file(const char* host_path, const void* data, size_t n);

// Before a program changes a file outside any region by other means than these (a log
// made anew), or at the end of a run whose next run does: makes an emptying of the journal
// left unsynced durable.
void jnl_settle();
// Whether the journal's header is live (read without the lock: a hint, to recover before a
// file a region may have written is made anew).
bool jnl_live_on_disk();

// Forgets everything held (tests: store_reset).
void jnl_reset();
