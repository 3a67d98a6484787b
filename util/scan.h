// A data file of the database as it stands on disk, read without the store (so that
// damage the store would stop on can be named), and the rules by which the check and the
// repair tell live records from freed ones.
//
// A slot is free only when it is on the free chain walked from the header AND its bytes
// are those the store leaves in a freed record: the link, then zeros. The walk stops at
// the first link out of 1..n-1, a slot seen before, or a slot that holds a record; such a
// record is live and the chain is cut before it. Slots that look freed but are not on the
// chain (a delete whose header was never written) are free records lost from the chain.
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
  std::string chain_fault;    // why it was refused

  const uint8_t* rec(int32_t r) const { return bytes.data() + static_cast<size_t>(r) * recsize; }
  uint8_t* rec(int32_t r) { return bytes.data() + static_cast<size_t>(r) * recsize; }
  bool live(int32_t r) const { return r >= 1 && r < n && !freed[static_cast<size_t>(r)]; }
  bool header_ok() const { return stored_size == recsize; }
};

// True when a record holds what the store leaves in a freed one: zeros after the link.
bool looks_freed(const uint8_t* rec, int recsize);

// Reads the data file of set s (host path host) into d. Returns false (error set) when the
// file exists but cannot be read; a missing file gives present = false.
bool scan_data(const std::string& host, int recsize, data_scan& d, std::string& error);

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
