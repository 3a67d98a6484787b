// Record layouts of the game database, their keys, and byte-exact encode/decode.
//
// Every record lives in a fixed-length record file of the store (store/store.h). All
// records are packed without gaps, integers little-endian:
//   INTEGER  2 bytes signed      WORD 2 bytes unsigned     LongInt 4 bytes signed
//   byte     1 byte unsigned     boolean 1 byte (0 or 1)   char 1 byte (CP437)
//   string[N] N + 1 bytes: length byte, then N characters (those past the length are
//             not defined; encode writes what the struct holds, normally zeros)
// Every record starts with RECNO (LongInt), the space the store overwrites with its
// free-chain link when the record is deleted; the programs give it no meaning. The key
// field follows at offset 4.
//
// Keys are made of small numbers, each one character: the number n is the character with
// code n + 32 (0 is a blank, 1 is "!", game 10 is "*"); written #(n) below.
//
// In memory arrays keep the 1-based indexing the game rules use: DATA1[1] .. DATA1[4]
// (arr1<T, N> below); index 0 or N + 1 is a programming error (asserted in debug builds).
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "store/store.h"

// ---- shared types

// string[N]: a length byte and N characters.
template <int N>
struct pstring {
  static constexpr int SIZE = N + 1;
  uint8_t LEN = 0;
  uint8_t CH[N] = {};

  // The length, at most N even when the stored byte says more.
  int length() const { return LEN <= N ? LEN : N; }
  std::string str() const { return std::string(view()); }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(CH), static_cast<size_t>(length()));
  }
  // Sets the text, cut to N characters; the bytes past it become 0.
  void set(std::string_view s) {
    size_t n = s.size() < static_cast<size_t>(N) ? s.size() : static_cast<size_t>(N);
    LEN = static_cast<uint8_t>(n);
    std::memset(CH, 0, N);
    std::memcpy(CH, s.data(), n);
  }
  // Equal texts (bytes past the length do not count).
  friend bool operator==(const pstring& a, const pstring& b) {
    return a.length() == b.length() && std::memcmp(a.CH, b.CH, a.length()) == 0;
  }
};

using KEY2 = pstring<2>;
using KEY3 = pstring<3>;
using KEY4 = pstring<4>;
using STRING30 = pstring<30>;
using STRING36 = pstring<36>;
using TEXTYPE = pstring<78>;

// array 1..N of T.
template <class T, int N>
struct arr1 {
  T v[N] = {};
  static constexpr int size() { return N; }
  T& operator[](int i) {
    assert(i >= 1 && i <= N);
    return v[i - 1];
  }
  const T& operator[](int i) const {
    assert(i >= 1 && i <= N);
    return v[i - 1];
  }
  friend bool operator==(const arr1& a, const arr1& b) {
    for (int i = 0; i < N; i++) {
      if (!(a.v[i] == b.v[i])) return false;
    }
    return true;
  }
};

using DAT4III = arr1<int16_t, 4>;  // four INTEGERs
using DAT6BBB = arr1<uint8_t, 6>;  // six bytes
using DAT4BBB = arr1<uint8_t, 4>;
using DAT6III = arr1<int16_t, 6>;

// ---- keys

// #(n): the key character of a small number.
inline uint8_t KEYCH(int n) { return static_cast<uint8_t>(n + 32); }
// The number of a key character (inverse of KEYCH).
inline int KEYNUM(uint8_t c) { return static_cast<int>(c) - 32; }

TAKEYSTR key_of_bytes(std::initializer_list<uint8_t> chars);
TAKEYSTR master_key();                              // "  " (two blanks)
TAKEYSTR game_key(int g, int p);                    // #(g) #(p); p = 0: control record
TAKEYSTR rr_key(int g, int r);                      // #(g) #(r)
TAKEYSTR train_key(int g, int p, int t);            // #(g) #(p) #(t)
TAKEYSTR table_key(char kind, int n);               // "C"/"P"/"N" #(n)
TAKEYSTR market_key(int g, int p, int n);           // #(g) #(p) #(n)
TAKEYSTR mail_key(int g, int to, int from, int line);  // #(g) #(to) #(from) #(line)
TAKEYSTR track_key(int x, int y, int s);            // " " #(x) #(y) #(s)
TAKEYSTR track_owner_key(int r);                    // " " #(r)

// Conversions between a record's key field and the store's key type.
template <int N>
TAKEYSTR to_key(const pstring<N>& s) {
  static_assert(N <= MAXKEYLEN);
  TAKEYSTR k;
  k.LEN = static_cast<uint8_t>(s.length());
  std::memcpy(k.CH, s.CH, s.length());
  return k;
}
template <int N>
pstring<N> from_key(const TAKEYSTR& k) {
  pstring<N> s;
  int n = k.LEN < N ? k.LEN : N;
  s.LEN = static_cast<uint8_t>(n);
  std::memcpy(s.CH, k.CH, n);
  return s;
}
// v held within an INTEGER field's range -32768..32767 (a wrapped sum of money would turn
// a rich company or railroad into a debtor).
inline int16_t clamp16(long v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// The key as text (tests, messages).
std::string key_text(const TAKEYSTR& k);
bool key_equal(const TAKEYSTR& a, const TAKEYSTR& b);

// ---- GAMEREC (MAXDATATYPE), 110 bytes, Game.dat, key CODE (2, unique)
//
// | Offset | Size | Field        | Type                 |
// |      0 |    4 | RECNO        | LongInt              |
// |      4 |    3 | CODE         | KEY2                 |
// |      7 |    1 | GAMENO       | byte                 |
// |      8 |    1 | NOPLAYER     | byte                 |
// |      9 |   31 | PLAYER       | STRING30             |
// |     40 |   31 | COMPANY      | STRING30             |
// |     71 |    5 | PLAYERBBSNO  | KEY4                 |
// |     76 |    8 | DATA1        | array 1..4 INTEGER   |
// |     84 |    8 | DATA2        | array 1..4 INTEGER   |
// |     92 |    8 | TAXES        | array 1..4 INTEGER   |
// |    100 |    1 | WINNER       | byte                 |
// |    101 |    1 | RATE         | byte                 |
// |    102 |    1 | XPERT        | boolean              |
// |    103 |    1 | BOUGHTYES    | boolean              |
// |    104 |    6 | MAIL         | array 1..6 byte      |
//
// Three kinds, told apart by CODE:
//   master record "  ": GAMENO = newest game, NOPLAYER = player number the next joiner of
//     the newest game receives (1..6).
//   control record of game g, #(g) " ": GAMENO = days per turn, NOPLAYER = turns run,
//     DATA1 = (last day of the turn, first day of the turn, day limit, money goal),
//     WINNER, BOUGHTYES = no railroad left unowned, MAIL[1..6] = railroads for sale.
//   player record #(g) #(p): GAMENO = g, PLAYER, COMPANY, DATA1[1] = bank,
//     DATA1[2] (winner test), DATA1[3] = home city, DATA1[4] = its column,
//     DATA2[4] = its row, DATA2[1] = train-slot counter, RATE = switching rate,
//     BOUGHTYES = bought this turn, MAIL[k] = 1: unread mail from player k.
struct GAMEREC {
  static constexpr int SIZE = 4 + KEY2::SIZE + 1 + 1 + STRING30::SIZE + STRING30::SIZE +
                              KEY4::SIZE + 3 * (4 * 2) + 1 + 1 + 1 + 1 + 6;
  int32_t RECNO = 0;
  KEY2 CODE;
  uint8_t GAMENO = 0;
  uint8_t NOPLAYER = 0;
  STRING30 PLAYER;
  STRING30 COMPANY;
  KEY4 PLAYERBBSNO;
  DAT4III DATA1;
  DAT4III DATA2;
  DAT4III TAXES;
  uint8_t WINNER = 0;
  uint8_t RATE = 0;
  bool XPERT = false;
  bool BOUGHTYES = false;
  DAT6BBB MAIL;
};
static_assert(GAMEREC::SIZE == 110);
using MAXDATATYPE = GAMEREC;

// ---- RAILROADREC, 14 bytes, RailRoad.dat, key RRCODE = #(g) #(r) (2, unique)
//
// | Offset | Size | Field    | Type    | Meaning                                  |
// |      0 |    4 | RECNO    | LongInt | store link space                         |
// |      4 |    3 | RRCODE   | KEY2    | key                                      |
// |      7 |    1 | OWNER    | byte    | 0 = the bank (for sale), 1..6 = player   |
// |      8 |    1 | FORMERO  | byte    | 0; no further use                        |
// |      9 |    1 | EXTRA    | byte    | 0; no further use                        |
// |     10 |    2 | TREASURY | INTEGER | the railroad's treasury (money)          |
// |     12 |    2 | DIVIDEND | INTEGER | dividend paid in the last turn (money)   |
struct RAILROADREC {
  static constexpr int SIZE = 4 + KEY2::SIZE + 1 + 1 + 1 + 2 + 2;
  int32_t RECNO = 0;
  KEY2 RRCODE;
  uint8_t OWNER = 0;
  uint8_t FORMERO = 0;
  uint8_t EXTRA = 0;
  int16_t TREASURY = 0;
  int16_t DIVIDEND = 0;
};
static_assert(RAILROADREC::SIZE == 14);

// ---- TRAINREC, 62 bytes, Train.dat, key CODENO = #(g) #(p) #(t) (3, unique)
//
// | Offset | Size | Field     | Type              | Meaning                               |
// |      0 |    4 | RECNO     | LongInt           | store link space                      |
// |      4 |    4 | CODENO    | KEY3              | key                                   |
// |      8 |    1 | XCOORD    | byte              | map column 1..116                     |
// |      9 |    1 | YCOORD    | byte              | map row 1..33                         |
// |     10 |    8 | TRAINIII  | array 1..4 INTEGER| speed, time of day, track use, day    |
// |     18 |    6 | TRAINBBB  | array 1..6 byte   | type, railroad (>100: roundhouse of   |
// |        |      |           |                   | that city), destination, offer city,  |
// |        |      |           |                   | product, distance                     |
// |     24 |    8 | SCHEDIII  | array 1..4 INTEGER| due day, due time, revenue, bonus     |
// |     32 |    1 | SWITCHCHR | char              | track glyph of the train's cell       |
// |     33 |    1 | RAILCHR   | char              | glyph of its railroad in that cell    |
// |     34 |    4 | PROD4BBB  | array 1..4 byte   | products of the four offers (0 empty) |
// |     38 |    4 | DEST4BBB  | array 1..4 byte   | destination city of each offer        |
// |     42 |    4 | DIST4BBB  | array 1..4 byte   | distance of each offer                |
// |     46 |    8 | VALUE4III | array 1..4 INTEGER| base value of each offer              |
// |     54 |    8 | ADJ4III   | array 1..4 INTEGER| urgency of each offer                 |
struct TRAINREC {
  static constexpr int SIZE = 4 + KEY3::SIZE + 1 + 1 + 8 + 6 + 8 + 1 + 1 + 4 + 4 + 4 + 8 + 8;
  int32_t RECNO = 0;
  KEY3 CODENO;
  uint8_t XCOORD = 0;
  uint8_t YCOORD = 0;
  DAT4III TRAINIII;
  DAT6BBB TRAINBBB;
  DAT4III SCHEDIII;
  uint8_t SWITCHCHR = 0;
  uint8_t RAILCHR = 0;
  DAT4BBB PROD4BBB;
  DAT4BBB DEST4BBB;
  DAT4BBB DIST4BBB;
  DAT4III VALUE4III;
  DAT4III ADJ4III;
};
static_assert(TRAINREC::SIZE == 62);

// ---- TRACKREC, 17 bytes, Track.dat: installation data, never written by the programs
//
// | Offset | Size | Field    | Type | Meaning                                            |
// |      0 |    4 | RECNO    | LongInt | store link space                                |
// |      4 |    5 | TRACKGXY | KEY4 | " " #(x) #(y) #(s): column, row, slot 1 or 2       |
// |      9 |    3 | OWNER1   | KEY2 | " " #(r); slot 1 of a city cell: " " #(city)       |
// |     12 |    3 | OWNER2   | KEY2 | " " #(r); a blank second character: none           |
// |     15 |    1 | RAIL1    | char | glyph of OWNER1's track in the cell (blank: none)  |
// |     16 |    1 | RAIL2    | char | glyph of OWNER2's track                            |
// Indexes: Trackxy.IX (TRACKGXY, 4, unique), TrackRR1.IX (OWNER1, 2, duplicates),
// TrackRR2.IX (OWNER2, 2, duplicates).
struct TRACKREC {
  static constexpr int SIZE = 4 + KEY4::SIZE + KEY2::SIZE + KEY2::SIZE + 1 + 1;
  int32_t RECNO = 0;
  KEY4 TRACKGXY;
  KEY2 OWNER1;
  KEY2 OWNER2;
  uint8_t RAIL1 = 0;
  uint8_t RAIL2 = 0;
};
static_assert(TRACKREC::SIZE == 17);

// ---- TABLEREC, 55 bytes, Table.dat: reference data, key CODE = letter #(n) (2, unique)
//
// | Offset | Size | Field    | Type            |
// |      0 |    4 | RECNO    | LongInt         |
// |      4 |    3 | CODE     | KEY2            |
// |      7 |    5 | DATA4    | KEY4            |
// |     12 |   37 | DATANAME | STRING36        |
// |     49 |    6 | VALUES   | array 1..6 byte |
// "C" #(c): city c (101..): DATANAME, VALUES[1] column, [2] row, [3..6] products shipped.
// "P" #(n): product n (1..20): DATANAME, VALUES[1..5] destinations (0 any), [6] value.
// "N" #(r): railroad r (1..32): DATA4 abbreviation, DATANAME, VALUES[1], VALUES[2] price
//           base parts (base = 20 * VALUES[2] + VALUES[1]), VALUES[4] map zone.
struct TABLEREC {
  static constexpr int SIZE = 4 + KEY2::SIZE + KEY4::SIZE + STRING36::SIZE + 6;
  int32_t RECNO = 0;
  KEY2 CODE;
  KEY4 DATA4;
  STRING36 DATANAME;
  DAT6BBB VALUES;
};
static_assert(TABLEREC::SIZE == 55);

// ---- MARKETREC, 25 bytes, Market.dat, key CODENO = #(g) #(p) #(n) (3, unique)
//
// | Offset | Size | Field   | Type              | Meaning                                |
// |      0 |    4 | RECNO   | LongInt           | store link space                       |
// |      4 |    4 | CODENO  | KEY3              | n = 1: the seller's open offer;        |
// |        |      |         |                   | n >= 2: completed sales                |
// |      8 |    1 | RROFFER | byte              | railroad offered or sold               |
// |      9 |    2 | ASK     | INTEGER           | asking price                           |
// |     11 |    2 | ACTUAL  | INTEGER           | estimated value when offered           |
// |     13 |   12 | BID     | array 1..6 INTEGER| bid of each player (0 none)            |
struct MARKETREC {
  static constexpr int SIZE = 4 + KEY3::SIZE + 1 + 2 + 2 + 12;
  int32_t RECNO = 0;
  KEY3 CODENO;
  uint8_t RROFFER = 0;
  int16_t ASK = 0;
  int16_t ACTUAL = 0;
  DAT6III BID;
};
static_assert(MARKETREC::SIZE == 25);

// ---- MAILREC, 90 bytes, Mail.dat, key ZIPCODE = #(g) #(to) #(from) #(line) (4, unique)
//
// | Offset | Size | Field    | Type    | Meaning                        |
// |      0 |    4 | RECNO    | LongInt | store link space               |
// |      4 |    5 | ZIPCODE  | KEY4    | key; line 1..6                 |
// |      9 |    1 | DELETEOK | boolean | false; no further use          |
// |     10 |    1 | FLAG1    | byte    | 0; no further use              |
// |     11 |   79 | MAILLINE | TEXTYPE | the line's text (string[78])   |
struct MAILREC {
  static constexpr int SIZE = 4 + KEY4::SIZE + 1 + 1 + TEXTYPE::SIZE;
  int32_t RECNO = 0;
  KEY4 ZIPCODE;
  bool DELETEOK = false;
  uint8_t FLAG1 = 0;
  TEXTYPE MAILLINE;
};
static_assert(MAILREC::SIZE == 90);

// ---- encode / decode: buf holds exactly REC::SIZE bytes.
void encode(const GAMEREC& r, uint8_t* buf);
void encode(const RAILROADREC& r, uint8_t* buf);
void encode(const TRAINREC& r, uint8_t* buf);
void encode(const TRACKREC& r, uint8_t* buf);
void encode(const TABLEREC& r, uint8_t* buf);
void encode(const MARKETREC& r, uint8_t* buf);
void encode(const MAILREC& r, uint8_t* buf);
void decode(const uint8_t* buf, GAMEREC& r);
void decode(const uint8_t* buf, RAILROADREC& r);
void decode(const uint8_t* buf, TRAINREC& r);
void decode(const uint8_t* buf, TRACKREC& r);
void decode(const uint8_t* buf, TABLEREC& r);
void decode(const uint8_t* buf, MARKETREC& r);
void decode(const uint8_t* buf, MAILREC& r);

// ---- records through the store: GETREC / PUTREC / ADDREC with encode and decode.
// The file must have been opened with REC::SIZE (the open procedures do that).
template <class REC>
void read_rec(DATAFILE& f, int32_t recno, REC& r) {
  uint8_t buf[MAXDATARECSIZE];
  GETREC(f, recno, buf);
  decode(buf, r);
}
template <class REC>
void write_rec(DATAFILE& f, int32_t recno, const REC& r) {
  uint8_t buf[MAXDATARECSIZE] = {};
  encode(r, buf);
  PUTREC(f, recno, buf);
}
template <class REC>
void add_rec(DATAFILE& f, int32_t& recno, const REC& r) {
  uint8_t buf[MAXDATARECSIZE] = {};
  encode(r, buf);
  ADDREC(f, recno, buf);
}
// Adds r and its key inside one critical region of the caller's; a key already present
// leaves the file unchanged (no orphan record). False then.
template <class REC>
bool add_with_key(DATAFILE& f, INDEXFILE& ix, const REC& r, const TAKEYSTR& key) {
  int32_t recno = 0;
  add_rec(f, recno, r);
  TAKEYSTR k = key;
  ADDKEY(ix, recno, k);
  if (KS.OK) return true;
  DELETEREC(f, recno);
  return false;
}
// Looks the key up (the caller's key is left as it is) and reads the record it names.
// False, with r and recno unchanged, when the index does not hold the key.
template <class REC>
bool find_rec(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, REC& r, int32_t& recno) {
  TAKEYSTR k = key;
  int32_t at = 0;
  FINDKEY(ix, at, k);
  if (!KS.OK) return false;
  recno = at;
  read_rec(f, recno, r);
  return true;
}
template <class REC>
bool find_rec(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, REC& r) {
  int32_t recno = 0;
  return find_rec(f, ix, key, r, recno);
}
// Rewrites the record the key names; false when the index does not hold the key.
template <class REC>
bool update_rec(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, const REC& r) {
  TAKEYSTR k = key;
  int32_t recno = 0;
  FINDKEY(ix, recno, k);
  if (!KS.OK) return false;
  write_rec(f, recno, r);
  return true;
}
