// Byte formats of the store's files. All integers are little-endian; a LongInt is a signed
// 32-bit integer, a Word an unsigned 16-bit integer. The store reads and writes these bytes
// only through the helpers below, never by casting a structure onto a buffer.
//
// Data file: fixed-length records of ITEMSIZE bytes, numbered from 0; record R starts at
// byte R * ITEMSIZE. The number of records is not stored: it is the file length divided by
// ITEMSIZE (a partial record at the end, left by a crash in the middle of an append, is not
// a record; the next append overwrites it).
//
// Record 0, the header:
//   OFFSET  SIZE  FIELD       MEANING
//        0     4  FIRSTFREE   first record of the free chain; -1 = chain empty
//        4     4  NUMBERFREE  number of records on the free chain
//        8     4  INT1        0 in data files; in an index file the root page (0 = empty)
//       12     2  ITEMSIZE    record size of this file in bytes
//       14   ...              zero bytes up to ITEMSIZE
//
// A free record holds the LongInt number of the next free record (-1 at the end of the
// chain) in its first 4 bytes; the store zero-fills the rest (a file written by another
// program of the format may hold the record's old bytes there). Every record type therefore
// begins with a 4-byte field that freeing overwrites.
//
// Index file: a record file as above whose records are pages of
// ITEMSIZE = PAGEOVERHEAD + PAGESIZE * (ITEMOVERHEAD + KEYL) bytes (1083, 1181, 1279 for
// key lengths 2, 3, 4). Page numbers start at 1, so 0 means "no page". Freed pages are on
// the header's free chain like free data records.
//
// Page:
//   OFFSET                SIZE      FIELD        MEANING
//        0                   1      ITEMSONPAGE  items in use, 0..98
//        1                   4      BCKWPAGEREF  subtree of the keys below item 1; 0 in a leaf
//        5 + (i-1)*(9+KEYL)  9+KEYL item i      i = 1..98; slots past ITEMSONPAGE are stale
//
// Item:
//   OFFSET  SIZE  FIELD     MEANING
//        0     4  DATAREF   record number in the data file
//        4     4  PAGEREF   subtree of the keys between this item and the next; 0 in a leaf
//        8     1  key length 0..KEYL
//        9  KEYL  key characters (past the key length: not defined)
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "store/store.h"

// Header fields of record 0.
inline constexpr int HDR_FIRSTFREE = 0;
inline constexpr int HDR_NUMBERFREE = 4;
inline constexpr int HDR_INT1 = 8;
inline constexpr int HDR_ITEMSIZE = 12;
static_assert(HDR_ITEMSIZE + 2 == FILEHEADERSIZE);

// Page and item fields.
inline constexpr int PG_ITEMSONPAGE = 0;
inline constexpr int PG_BCKWPAGEREF = 1;
inline constexpr int PG_ITEMS = 1 + 4;
static_assert(PG_ITEMS == PAGEOVERHEAD);
inline constexpr int IT_DATAREF = 0;
inline constexpr int IT_PAGEREF = 4;
inline constexpr int IT_KEYLEN = 8;
inline constexpr int IT_KEYCH = 9;
static_assert(IT_KEYCH == ITEMOVERHEAD);

// On-disk size of one item and of one page for key length keyl.
inline constexpr int item_bytes(int keyl) { return ITEMOVERHEAD + keyl; }
inline constexpr int page_bytes(int keyl) { return PAGEOVERHEAD + PAGESIZE * item_bytes(keyl); }
static_assert(page_bytes(2) == 1083 && page_bytes(3) == 1181 && page_bytes(4) == 1279);
static_assert(page_bytes(MAXKEYLEN) == MAXPAGEBYTES && MAXPAGEBYTES <= TABUFFERSIZE);

// Little-endian fields. On a little-endian host these are plain unaligned loads and
// stores; elsewhere the bytes are swapped.
inline int32_t get_le32(const uint8_t* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  if constexpr (std::endian::native != std::endian::little) u = __builtin_bswap32(u);
  return static_cast<int32_t>(u);
}
inline uint16_t get_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void put_le32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  if constexpr (std::endian::native != std::endian::little) u = __builtin_bswap32(u);
  std::memcpy(p, &u, 4);
}
inline void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
