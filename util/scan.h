// A data file of the database as it stands on disk, read without the store (so that
// damage the store would stop on can be named), and the rules by which the check and the
// repair tell live records from freed ones.
//
// A slot on the free chain walked from the header is free, whatever its bytes after the
// link hold: the format frees a record by writing the link into its first four bytes and
// leaves the rest as it was (this store zero-fills it; another program, or this one before
// a crash, may not). The walk stops at the first link out of 1..n-1, at a slot seen
// before, and, once the set's indexes are read (settle_chain), at a slot that an index
// names: that record is live, the conflict is the chain's, and the chain is cut before
// it. Slots off the chain that look freed (the link, then zeros: a delete whose header was
// never written) are free records lost from the chain; every other slot is live.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gamedb/filesets.h"
#include "store/store.h"

struct data_scan {
  std::string host;        // host path
  bool present = false;    // the file exists
  long long size = 0;      // its length in bytes
  int recsize = 0;         // the set's record size
  int stored_size = -1;    // ITEMSIZE in the header, -1 when there is no whole header
  int32_t firstfree = -1, numberfree = 0;
  int32_t n = 1;           // whole records including the header (at least 1)
  long long tail = 0;      // bytes of a partial record at the end
  std::vector<uint8_t> bytes;          // records 0..n-1 (record 0 as found, or empty)
  std::vector<int32_t> chain;          // the valid part of the free chain, in chain order
  std::vector<uint8_t> freed;          // [r]: the slot looks freed (link, then zeros)
  std::vector<uint8_t> on_chain;       // [r]: on the valid part of the chain
  bool chain_broken = false;  // the walk refused an entry before the chain's end (-1)
  int32_t chain_cut = 0;      // that entry
  bool cut_named = false;     // refused because an index names it
  std::string chain_fault;    // why it was refused

  const uint8_t* rec(int32_t r) const { return bytes.data() + static_cast<size_t>(r) * recsize; }
  uint8_t* rec(int32_t r) { return bytes.data() + static_cast<size_t>(r) * recsize; }
  bool free_slot(int32_t r) const {
    return freed[static_cast<size_t>(r)] || on_chain[static_cast<size_t>(r)];
  }
  bool live(int32_t r) const { return r >= 1 && r < n && !free_slot(r); }
  bool header_ok() const { return stored_size == recsize; }
};

// True when a record holds what the store leaves in a freed one: zeros after the link.
bool looks_freed(const uint8_t* rec, int recsize);

// Reads the data file of set s (host path host) into d and walks its free chain as far as
// the file alone tells (no index read). Returns false (error set) when the file exists but
// cannot be read; a missing file gives present = false.
bool scan_data(const std::string& host, int recsize, data_scan& d, std::string& error);
// Walks the free chain of d again, stopping before the first slot that named[r] marks (an
// index names it). named holds d.n entries.
void settle_chain(data_scan& d, const std::vector<uint8_t>& named);
// Calls on_entry for every entry of index ix (host path ixhost) over the data file
// datahost that names one of its records, read with the store's checker (which reports a
// damaged tree instead of halting). Nothing is called when the index's header is damaged
// or either file cannot be opened.
void read_index_entries(const std::string& datahost, int recsize, const std::string& ixhost,
                        const fileset_index& ix,
                        void (*on_entry)(int32_t recno, const TAKEYSTR& key, void* ctx),
                        void* ctx);
// The records of d that an index of set s names ([r] set; d.n entries).
std::vector<uint8_t> named_records(const data_scan& d, const fileset& s,
                                   const std::string ixhost[]);

// The key of index ix in a record: the string at the index's offset, clipped to its length.
TAKEYSTR record_key(const uint8_t* rec, const fileset_index& ix);

// A key for a message: printable characters as they are, others as #n.
std::string printable_key(const TAKEYSTR& k);

// Live slots of d grouped by their key in a unique index ix: every key held by more than
// one slot, with its slots in ascending order.
struct key_group {
  TAKEYSTR key;
  std::vector<int32_t> slots;
};
std::vector<key_group> duplicate_keys(const data_scan& d, const fileset_index& ix);

// What an index file's header says, read raw: the page size and the root. ok = false when
// the file has no whole header record.
struct index_probe {
  bool present = false;
  long long size = 0;
  bool ok = false;
  int stored_size = -1;
  int32_t root = 0;
};
index_probe probe_index(const std::string& host);

// The host path of a DOS-style name; false (error set) when it exists in two spellings.
bool host_path(const std::string& dosname, std::string& host, std::string& error);

// ---- map files

// Reads a map file whole (up to four times a map's size); present = false when it is
// missing. False when it exists but cannot be read.
bool read_map_file(const std::string& host, std::string& bytes, bool& present);
// What is wrong with a map file ("" when it is sound): its size, and every cell a code a
// map holds (no train marker, a track code of 0..80 or 99). A game's map (game) may hold
// weather and, when the base map is given, is the base map with weather and nothing else;
// the base map has no weather and holds at least one city.
std::string map_fault(const std::string& host, bool game, const std::string* base);
// The games of the master record (1..its newest game) that have a control record, read raw
// from Game.dat (host path): the games whose map files must exist.
std::set<int> master_games(const std::string& gamefile_host);
