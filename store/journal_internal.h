// What the journal's pieces share (format and rules in store/journal.h):
//   journal.cc          what a region holds (files, held writes, replacements) and the
//                       entry points of the store and the lock layer;
//   journal_format.cc   checksums and the record framing of the journal file;
//   journal_commit.cc   the commit: the segment, the writes, the syncs, the emptying;
//   journal_recover.cc  recovery: reading segments, the "done" check, applying images.
//
// Memory: everything a region holds lives in static storage (J): the written bytes in an
// arena of 4 MiB, their places in a table of 32768 entries with a hash over (file, offset),
// the files written in a table of 256, names in a name arena. A region that outgrows any of
// them writes what it holds as one complete segment (journal synced, writes made, files
// synced) and goes on. Only recovery, which runs on a rare path, allocates.
//
// Invariants while a region is active:
//   - every entry names a slot of the current generation; a live entry's bytes are what
//     the file holds at that offset once the region commits;
//   - a slot's disk_len is the file's length on disk, min_len <= disk_len the shortest the
//     region made it, len its length at the end of the region; bytes in [min_len, len) that
//     no live entry covers read as zeros;
//   - a handle whose JGEN is the current generation names its file's slot in JSLOT.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace jnl {

constexpr int HEADER = 32;
constexpr uint8_t K_FILE = 1, K_IMAGE = 2, K_END = 3, K_AFTER = 4;
constexpr uint8_t A_INPLACE = 0, A_ABSENT = 1, A_WHOLE = 2;
constexpr uint8_t M_INPLACE = 0, M_REPLACED = 1, M_TEMP = 2;
constexpr char MAGIC[8] = {'V', 'E', 'L', 'J', 'N', 'L', '0', '1'};
// A record's frame: u32 length and u8 kind before the payload, the CRC after it.
constexpr size_t FRAME = 4 + 1 + 4;
// The fixed parts of the payloads.
constexpr size_t FILE_FIXED = 2 + 1 + 1 + 8;       // id, mode, existed, length
constexpr size_t IMAGE_FIXED = 2 + 8;              // id, offset
constexpr size_t AFTER_FIXED = 2 + 1 + 8 + 4;      // id, state, length, CRC

constexpr size_t ARENA = 4u << 20;
constexpr int MAXENTRIES = 32768;
constexpr int HASHSIZE = 65536;  // a power of two, at least twice MAXENTRIES
constexpr int MAXFILES = 256;
constexpr size_t NAMES = 256u << 10;
constexpr int MAXREPLACE = 64;
constexpr int MAXDIRS = 8;
constexpr size_t CHUNK = 60u << 10;      // largest image record
constexpr size_t JBUF = 64u << 10;       // journal output buffer
constexpr off_t JNL_KEEP = 1 << 20;      // a journal grown past this is cut when emptied
constexpr off_t SECTOR = 512;            // the unit a disk writes whole
constexpr int PENDING = 16;              // byte of an empty header: 1, its emptying not synced

// A file the region changes.
struct jslot {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  bool owned = false;    // the store closed its handle: closed here after the commit
  uint32_t name = 0;     // offset of the host path in J.names
  off_t disk_len = 0;
  off_t min_len = 0;
  off_t len = 0;
  bool removed = false;  // unlinked by the region
  bool text = false;     // a program's own file (a log), not the store's
  // during a flush
  int id = -1;           // id in the segment being written, -1: none yet
  bool changed = false;  // written: synced after the writes
  off_t after_len = 0;   // during a region's last segment: its length once the writes are made
  uint32_t after_crc = 0;  // and the CRC of its changed bytes as they will be (see journal.h)
};

// A held write.
struct jentry {
  int16_t slot = 0;
  bool live = false;
  bool keep = false;  // during a flush: differs from the disk
  uint32_t len = 0;
  off_t off = 0;
  uint32_t data = 0;  // offset in J.arena
  int32_t bucket = -1;  // its bucket in J.hash, -1: none (replaced by a later entry)
};

// A held whole-file replacement.
struct jreplace {
  uint32_t name = 0;
  uint32_t temp = 0;  // its temporary name (set while the segment is written)
  uint32_t data = 0;
  uint32_t len = 0;
  int id = -1;        // its FILE record's id in the segment being written
};

// The journal's whole state in this process.
struct jstate {
  char path[4096] = {0};  // the journal's host path; empty: journaling off
  size_t dirlen = 0;      // length of the prefix that names are kept relative to
  int fd = -1;
  pid_t fd_pid = 0;
  off_t end = 0;          // where the next record goes; 0: no segment written this region
  uint32_t chain = 0;     // CRC of the last record written
  uint32_t seg_records = 0;
  void (*before_first_write)() = nullptr;
  bool wrote_any = false;
  int nslots = 0;
  int nentries = 0;
  int nreplace = 0;
  size_t arena_used = 0;
  size_t names_used = 0;
  int dirs_dirty = 0;     // a name changed in a directory: sync them
  uint32_t dirs[MAXDIRS] = {};  // offsets in names of the directories' paths
  // A write, sync or recovery of the journal's failed: this process changes the database no
  // more. What its error procedure still writes (closing files) is held and dropped, never
  // committed: the change that failed is left to the next program's recovery, whole.
  bool failed = false;
  // The journal's header may still be live on disk: a region's emptying was written but not
  // synced (this process's, or another's: the empty header says so). Synced before a write
  // that no journal of its own covers.
  bool pending = true;

  // What the region holds.
  jslot slots[MAXFILES];
  jentry entries[MAXENTRIES];
  int32_t hash[HASHSIZE] = {};  // entry index + 1, 0 = empty
  jreplace replace[MAXREPLACE];
  uint8_t arena[ARENA];
  char names[NAMES];

  // The journal's output buffer: jbuf_used bytes to go at journal offset jbuf_at.
  uint8_t jbuf[JBUF];
  size_t jbuf_used = 0;
  off_t jbuf_at = 0;
  uint8_t scratch[CHUNK];  // bytes read from the files

  // During a flush: the next FILE record's id; the kept entries ordered by (slot, offset)
  // (norder of them, the longest maxlen bytes), the entries found over a range, and the
  // bytes of that range as they will be once the writes are made.
  int next_id = 0;
  int32_t order[MAXENTRIES];
  int32_t hits[MAXENTRIES];
  int norder = 0;
  off_t maxlen = 0;
  uint8_t after_bytes[CHUNK];

  // Counters that keep names unique over the process's life (never reset).
  uint64_t salts_made = 0;  // mixed into each journal's salt
  unsigned temps_made = 0;  // numbers the temporary names of replacements
};
extern jstate J;

// ---- journal.cc
// The store's fatal path with the file's name: code 101 (a write) takes its status from
// err; others use code, ENOSPC excepted (101). Marks the journal failed.
[[noreturn]] void fail_file(const char* name, int err, uint16_t code);
// The same stop for a file of the store's own beside the journal (the commit log), which
// leaves the journal's region as it is.
[[noreturn]] void fail_named(const char* name, int err, uint16_t code);
// A name kept in J.names; add_name false when there is no room.
const char* name_at(uint32_t off);
bool add_name(const char* s, uint32_t& off);
// Reads n bytes at off of fd into buf (all of them, or fatal).
void read_exact(int fd, const char* name, off_t off, uint8_t* buf, size_t n);
// Reads n bytes at off of a slot's file as the door's commit log has them (all of them, or
// fatal): the disk's, the log's commits laid over them, zeros where the log grows the file.
void read_logical(const jslot& s, off_t off, uint8_t* buf, size_t n);
// Runs the region's before-first-write hook once.
void note_first_write();
// Forgets what the region holds (a new generation: every handle's JSLOT is stale).
void clear_held();

// ---- journal_format.cc
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n);
void put64(uint8_t* p, uint64_t v);
uint64_t get64(const uint8_t* p);
// Whether a header's 32 bytes are live: the magic (the journal's unless given) and the
// header's CRC. The door's commit log (store/wal.cc) shares the header's form.
bool header_live(const uint8_t* h, const char* magic = MAGIC);
// A new header with the given magic and a salt new for every file begun (returned); *chain
// gets the CRC the first record's starts from.
uint64_t header_make(uint8_t* h, const char* magic, uint32_t* chain);
// The length of the prefix a file under the installation is named relative to: the root,
// two levels above the directory of path (VEL/DATA) when path lies that deep, else path's
// directory.
size_t root_prefix_length(const char* path);
// The journal's handle (made durable when created here).
// The handle of a file this process keeps open for reading and writing, opened again in a
// forked child; a file made here is made durable, its name in its directory included.
// fail stops the program (101: the directory's sync, 5: the open).
void ensure_handle(int& fd, pid_t& pid, const char* path,
                   void (*fail)(const char*, int, uint16_t));
void ensure_jfd();
// A segment: seg_begin (the header when it is the region's first), its records, seg_end
// (END, everything written, the journal synced).
void seg_begin();
void put_file(int id, uint8_t mode, bool existed, off_t length, const char* path);
void put_image(int id, off_t off, const uint8_t* bytes, size_t n);
void put_after(int id, uint8_t state, off_t length, uint32_t crc);
// One image of the whole content of the open file fd (size bytes), read in pieces.
void put_image_of_file(int id, int fd, const char* path, off_t size);
void seg_end();

// ---- journal_commit.cc
// Writes everything held as one segment and makes it take effect; final: the region ends
// and the journal is emptied.
void flush_held(bool final);
// Notes that a name changed in path's directory (synced with the region's files).
void mark_dir_dirty(const char* path);
// A temporary name beside final_path for its replacement.
std::string temp_name(const char* final_path);
// Writes data under temp, syncs it and renames it over path; false with errno on failure.
bool replace_now(const char* path, const char* temp, const uint8_t* data, size_t n);
// Syncs an emptying left unsynced before a write no journal covers (locked: rewrites the
// empty header without its mark).
void settle_emptying(bool locked);

}  // namespace jnl
