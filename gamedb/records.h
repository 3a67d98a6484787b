// Record layouts of the game database, their keys, and byte-exact encode/decode from one
// field list a record (the offsets follow from it: record_layout).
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
#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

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

// ---- field lists
//
// Each record below has one field list, `fields_of(const REC*)`, naming its members in layout
// order. The encoder, the decoder, the record's size check and its offset table
// (`record_layout`) all come from that list, so a new field is its member and one line of
// the list.

template <class REC, class T>
struct rec_field {
  const char* name;
  T REC::*member;
};
template <class REC, class T>
rec_field(const char*, T REC::*) -> rec_field<REC, T>;

// The bytes a member type takes on disk.
template <class T>
struct wire;
template <>
struct wire<uint8_t> {
  static constexpr int size = 1;
  static void put(uint8_t*& p, uint8_t v) { *p++ = v; }
  static void get(const uint8_t*& p, uint8_t& v) { v = *p++; }
};
template <>
struct wire<bool> {
  static constexpr int size = 1;
  static void put(uint8_t*& p, bool v) { *p++ = v ? 1 : 0; }
  static void get(const uint8_t*& p, bool& v) { v = *p++ != 0; }
};
template <>
struct wire<int16_t> {
  static constexpr int size = 2;
  static void put(uint8_t*& p, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    *p++ = static_cast<uint8_t>(u);
    *p++ = static_cast<uint8_t>(u >> 8);
  }
  static void get(const uint8_t*& p, int16_t& v) {
    v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    p += 2;
  }
};
template <>
struct wire<int32_t> {
  static constexpr int size = 4;
  static void put(uint8_t*& p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) *p++ = static_cast<uint8_t>(u >> (8 * i));
  }
  static void get(const uint8_t*& p, int32_t& v) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; i--) u = (u << 8) | p[i];
    p += 4;
    v = static_cast<int32_t>(u);
  }
};
// string[N]: the length byte, then all N characters as the struct holds them.
template <int N>
struct wire<pstring<N>> {
  static constexpr int size = N + 1;
  static void put(uint8_t*& p, const pstring<N>& s) {
    *p++ = s.LEN;
    std::memcpy(p, s.CH, N);
    p += N;
  }
  static void get(const uint8_t*& p, pstring<N>& s) {
    s.LEN = *p++;
    std::memcpy(s.CH, p, N);
    p += N;
  }
};
template <class T, int N>
struct wire<arr1<T, N>> {
  static constexpr int size = N * wire<T>::size;
  static void put(uint8_t*& p, const arr1<T, N>& a) {
    for (int i = 1; i <= N; i++) wire<T>::put(p, a[i]);
  }
  static void get(const uint8_t*& p, arr1<T, N>& a) {
    for (int i = 1; i <= N; i++) wire<T>::get(p, a[i]);
  }
};

// A type with a field list.
template <class REC>
concept record_type = requires(const REC* r) {
  fields_of(r);
};

// The sum of the field list's sizes: checked against each record's SIZE below.
template <class REC>
constexpr int layout_size() {
  return std::apply(
      [](auto... f) {
        return (0 + ... +
                wire<std::remove_cvref_t<decltype(std::declval<REC&>().*(f.member))>>::size);
      },
      fields_of(static_cast<const REC*>(nullptr)));
}

// One line of a record's offset table.
struct field_place {
  std::string name;
  int offset;
  int size;
};

// The offset table of a record, in layout order.
template <record_type REC>
std::vector<field_place> record_layout() {
  std::vector<field_place> out;
  int at = 0;
  std::apply(
      [&](auto... f) {
        ((out.push_back(
              {f.name, at,
               wire<std::remove_cvref_t<decltype(std::declval<REC&>().*(f.member))>>::size}),
          at += out.back().size),
         ...);
      },
      fields_of(static_cast<const REC*>(nullptr)));
  return out;
}

// ---- encode / decode: buf holds exactly REC::SIZE bytes.
template <record_type REC>
void encode(const REC& r, uint8_t* buf) {
  uint8_t* p = buf;
  std::apply(
      [&](auto... f) {
        (wire<std::remove_cvref_t<decltype(r.*(f.member))>>::put(p, r.*(f.member)), ...);
      },
      fields_of(&r));
  assert(p == buf + REC::SIZE);
}
template <record_type REC>
void decode(const uint8_t* buf, REC& r) {
  const uint8_t* p = buf;
  std::apply(
      [&](auto... f) {
        (wire<std::remove_cvref_t<decltype(r.*(f.member))>>::get(p, r.*(f.member)), ...);
      },
      fields_of(static_cast<const REC*>(&r)));
  assert(p == buf + REC::SIZE);
}

// ---- GAMEREC (MAXDATATYPE), 110 bytes, Game.dat, key CODE (2, unique)
//
// | Field        | Type                 |
// | RECNO        | LongInt              |
// | CODE         | KEY2                 |
// | GAMENO       | byte                 |
// | NOPLAYER     | byte                 |
// | PLAYER       | STRING30             |
// | COMPANY      | STRING30             |
// | PLAYERBBSNO  | KEY4                 |
// | DATA1        | array 1..4 INTEGER   |
// | DATA2        | array 1..4 INTEGER   |
// | TAXES        | array 1..4 INTEGER   |
// | WINNER       | byte                 |
// | RATE         | byte                 |
// | XPERT        | boolean              |
// | BOUGHTYES    | boolean              |
// | MAIL         | array 1..6 byte      |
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
// The accessors below the field list name each of these (master_*, game_*, player_*).
struct GAMEREC {
  static constexpr int SIZE = 110;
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
constexpr auto fields_of(const GAMEREC*) {
  return std::tuple{rec_field{"RECNO", &GAMEREC::RECNO},
                    rec_field{"CODE", &GAMEREC::CODE},
                    rec_field{"GAMENO", &GAMEREC::GAMENO},
                    rec_field{"NOPLAYER", &GAMEREC::NOPLAYER},
                    rec_field{"PLAYER", &GAMEREC::PLAYER},
                    rec_field{"COMPANY", &GAMEREC::COMPANY},
                    rec_field{"PLAYERBBSNO", &GAMEREC::PLAYERBBSNO},
                    rec_field{"DATA1", &GAMEREC::DATA1},
                    rec_field{"DATA2", &GAMEREC::DATA2},
                    rec_field{"TAXES", &GAMEREC::TAXES},
                    rec_field{"WINNER", &GAMEREC::WINNER},
                    rec_field{"RATE", &GAMEREC::RATE},
                    rec_field{"XPERT", &GAMEREC::XPERT},
                    rec_field{"BOUGHTYES", &GAMEREC::BOUGHTYES},
                    rec_field{"MAIL", &GAMEREC::MAIL}};
}
static_assert(layout_size<GAMEREC>() == GAMEREC::SIZE);
using MAXDATATYPE = GAMEREC;

// The game record's positional fields by their meanings, for a GAMEREC or a const one. The
// record's kind (its CODE) says which set applies; each reads or writes the field it names.
template <class T, class REC>
concept rec_of = std::same_as<std::remove_const_t<T>, REC>;
// The master record.
auto& master_newest_game(rec_of<GAMEREC> auto& m) { return m.GAMENO; }
auto& master_next_player(rec_of<GAMEREC> auto& m) { return m.NOPLAYER; }  // 1..6; 7: full
// The control record of a game.
auto& game_days_per_turn(rec_of<GAMEREC> auto& c) { return c.GAMENO; }
auto& game_turns_run(rec_of<GAMEREC> auto& c) { return c.NOPLAYER; }
auto& game_end_day(rec_of<GAMEREC> auto& c) { return c.DATA1[1]; }  // last day of the turn
auto& game_first_day(rec_of<GAMEREC> auto& c) { return c.DATA1[2]; }  // of the turn
auto& game_day_limit(rec_of<GAMEREC> auto& c) { return c.DATA1[3]; }
auto& game_money_goal(rec_of<GAMEREC> auto& c) { return c.DATA1[4]; }
// The bank's list of railroads for sale, entries 1..6 (0: empty), filled entries first.
auto& game_offers(rec_of<GAMEREC> auto& c) { return c.MAIL; }
auto& game_for_sale(rec_of<GAMEREC> auto& c, int k) { return c.MAIL[k]; }
// A player record.
auto& player_game(rec_of<GAMEREC> auto& p) { return p.GAMENO; }
auto& player_bank(rec_of<GAMEREC> auto& p) { return p.DATA1[1]; }
// A day the winner test compares with the day limit; no program sets it.
auto& player_day(rec_of<GAMEREC> auto& p) { return p.DATA1[2]; }
auto& player_home_city(rec_of<GAMEREC> auto& p) { return p.DATA1[3]; }    // 101..171
auto& player_home_column(rec_of<GAMEREC> auto& p) { return p.DATA1[4]; }  // of the home city
auto& player_home_row(rec_of<GAMEREC> auto& p) { return p.DATA2[4]; }
auto& player_trains(rec_of<GAMEREC> auto& p) { return p.DATA2[1]; }  // train-slot counter
// 1: unread mail from player k (1..6).
auto& player_mail_from(rec_of<GAMEREC> auto& p, int k) { return p.MAIL[k]; }
auto& player_mail_flags(rec_of<GAMEREC> auto& p) { return p.MAIL; }

// ---- RAILROADREC, 14 bytes, RailRoad.dat, key RRCODE = #(g) #(r) (2, unique)
//
// | Field    | Type    | Meaning                                  |
// | RECNO    | LongInt | store link space                         |
// | RRCODE   | KEY2    | key                                      |
// | OWNER    | byte    | 0 = the bank (for sale), 1..6 = player   |
// | FORMERO  | byte    | 0; no further use                        |
// | EXTRA    | byte    | 0; no further use                        |
// | TREASURY | INTEGER | the railroad's treasury (money)          |
// | DIVIDEND | INTEGER | dividend paid in the last turn (money)   |
struct RAILROADREC {
  static constexpr int SIZE = 14;
  int32_t RECNO = 0;
  KEY2 RRCODE;
  uint8_t OWNER = 0;
  uint8_t FORMERO = 0;
  uint8_t EXTRA = 0;
  int16_t TREASURY = 0;
  int16_t DIVIDEND = 0;
};
constexpr auto fields_of(const RAILROADREC*) {
  return std::tuple{
      rec_field{"RECNO", &RAILROADREC::RECNO},      rec_field{"RRCODE", &RAILROADREC::RRCODE},
      rec_field{"OWNER", &RAILROADREC::OWNER},      rec_field{"FORMERO", &RAILROADREC::FORMERO},
      rec_field{"EXTRA", &RAILROADREC::EXTRA},      rec_field{"TREASURY", &RAILROADREC::TREASURY},
      rec_field{"DIVIDEND", &RAILROADREC::DIVIDEND}};
}
static_assert(layout_size<RAILROADREC>() == RAILROADREC::SIZE);

// ---- TRAINREC, 62 bytes, Train.dat, key CODENO = #(g) #(p) #(t) (3, unique)
//
// | Field     | Type              | Meaning                               |
// | RECNO     | LongInt           | store link space                      |
// | CODENO    | KEY3              | key                                   |
// | XCOORD    | byte              | map column 1..116                     |
// | YCOORD    | byte              | map row 1..33                         |
// | TRAINIII  | array 1..4 INTEGER| speed, time of day, track use, day    |
// | TRAINBBB  | array 1..6 byte   | type, railroad (>100: roundhouse of   |
// |           |                   | that city), destination, offer city,  |
// |           |                   | product, distance                     |
// | SCHEDIII  | array 1..4 INTEGER| due day, due time, revenue, bonus     |
// | SWITCHCHR | char              | track glyph of the train's cell       |
// | RAILCHR   | char              | glyph of its railroad in that cell    |
// | PROD4BBB  | array 1..4 byte   | products of the four offers (0 empty) |
// | DEST4BBB  | array 1..4 byte   | destination city of each offer        |
// | DIST4BBB  | array 1..4 byte   | distance of each offer                |
// | VALUE4III | array 1..4 INTEGER| base value of each offer              |
// | ADJ4III   | array 1..4 INTEGER| urgency of each offer                 |
struct TRAINREC {
  static constexpr int SIZE = 62;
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
constexpr auto fields_of(const TRAINREC*) {
  return std::tuple{
      rec_field{"RECNO", &TRAINREC::RECNO},         rec_field{"CODENO", &TRAINREC::CODENO},
      rec_field{"XCOORD", &TRAINREC::XCOORD},       rec_field{"YCOORD", &TRAINREC::YCOORD},
      rec_field{"TRAINIII", &TRAINREC::TRAINIII},   rec_field{"TRAINBBB", &TRAINREC::TRAINBBB},
      rec_field{"SCHEDIII", &TRAINREC::SCHEDIII},   rec_field{"SWITCHCHR", &TRAINREC::SWITCHCHR},
      rec_field{"RAILCHR", &TRAINREC::RAILCHR},     rec_field{"PROD4BBB", &TRAINREC::PROD4BBB},
      rec_field{"DEST4BBB", &TRAINREC::DEST4BBB},   rec_field{"DIST4BBB", &TRAINREC::DIST4BBB},
      rec_field{"VALUE4III", &TRAINREC::VALUE4III}, rec_field{"ADJ4III", &TRAINREC::ADJ4III}};
}
static_assert(layout_size<TRAINREC>() == TRAINREC::SIZE);

// The train record's positional fields by their meanings, for a TRAINREC or a const one.
auto& train_speed(rec_of<TRAINREC> auto& t) { return t.TRAINIII[1]; }  // mph; 0 stands
auto& train_clock(rec_of<TRAINREC> auto& t) { return t.TRAINIII[2]; }  // time of day 0..2399
auto& train_track_use(rec_of<TRAINREC> auto& t) { return t.TRAINIII[3]; }
auto& train_day(rec_of<TRAINREC> auto& t) { return t.TRAINIII[4]; }
auto& train_kind(rec_of<TRAINREC> auto& t) { return t.TRAINBBB[1]; }  // 1..3
// 1..99 a railroad; FIRST_ROUNDHOUSE (100) and above: in the roundhouse of that city
auto& train_railroad(rec_of<TRAINREC> auto& t) { return t.TRAINBBB[2]; }
inline constexpr int FIRST_ROUNDHOUSE = 100;
// True when a train's railroad field (or a track cell's owner) names a railroad, not a
// roundhouse's city or nothing.
inline bool names_railroad(int rr) { return rr >= 1 && rr < FIRST_ROUNDHOUSE; }
auto& train_destination(rec_of<TRAINREC> auto& t) { return t.TRAINBBB[3]; }  // 0: no delivery
auto& train_offer_city(rec_of<TRAINREC> auto& t) { return t.TRAINBBB[4]; }   // of the offer list
auto& train_product(rec_of<TRAINREC> auto& t) { return t.TRAINBBB[5]; }
auto& train_distance(rec_of<TRAINREC> auto& t) { return t.TRAINBBB[6]; }
auto& train_due_day(rec_of<TRAINREC> auto& t) { return t.SCHEDIII[1]; }
auto& train_due_time(rec_of<TRAINREC> auto& t) { return t.SCHEDIII[2]; }
auto& train_revenue(rec_of<TRAINREC> auto& t) { return t.SCHEDIII[3]; }
auto& train_bonus(rec_of<TRAINREC> auto& t) { return t.SCHEDIII[4]; }
// Offer k (1..4) of the offer list: its product (0: an empty offer), destination city,
// distance, base value and urgency.
auto& train_offer_product(rec_of<TRAINREC> auto& t, int k) { return t.PROD4BBB[k]; }
auto& train_offer_destination(rec_of<TRAINREC> auto& t, int k) { return t.DEST4BBB[k]; }
auto& train_offer_distance(rec_of<TRAINREC> auto& t, int k) { return t.DIST4BBB[k]; }
auto& train_offer_value(rec_of<TRAINREC> auto& t, int k) { return t.VALUE4III[k]; }
auto& train_offer_urgency(rec_of<TRAINREC> auto& t, int k) { return t.ADJ4III[k]; }

// ---- TRACKREC, 17 bytes, Track.dat: installation data, never written by the programs
//
// | Field    | Type | Meaning                                            |
// | RECNO    | LongInt | store link space                                |
// | TRACKGXY | KEY4 | " " #(x) #(y) #(s): column, row, slot 1 or 2       |
// | OWNER1   | KEY2 | " " #(r); slot 1 of a city cell: " " #(city)       |
// | OWNER2   | KEY2 | " " #(r); a blank second character: none           |
// | RAIL1    | char | glyph of OWNER1's track in the cell (blank: none)  |
// | RAIL2    | char | glyph of OWNER2's track                            |
// Indexes: Trackxy.IX (TRACKGXY, 4, unique), TrackRR1.IX (OWNER1, 2, duplicates),
// TrackRR2.IX (OWNER2, 2, duplicates).
struct TRACKREC {
  static constexpr int SIZE = 17;
  int32_t RECNO = 0;
  KEY4 TRACKGXY;
  KEY2 OWNER1;
  KEY2 OWNER2;
  uint8_t RAIL1 = 0;
  uint8_t RAIL2 = 0;
};
constexpr auto fields_of(const TRACKREC*) {
  return std::tuple{
      rec_field{"RECNO", &TRACKREC::RECNO},   rec_field{"TRACKGXY", &TRACKREC::TRACKGXY},
      rec_field{"OWNER1", &TRACKREC::OWNER1}, rec_field{"OWNER2", &TRACKREC::OWNER2},
      rec_field{"RAIL1", &TRACKREC::RAIL1},   rec_field{"RAIL2", &TRACKREC::RAIL2}};
}
static_assert(layout_size<TRACKREC>() == TRACKREC::SIZE);

// ---- TABLEREC, 55 bytes, Table.dat: reference data, key CODE = letter #(n) (2, unique)
//
// | Field    | Type            |
// | RECNO    | LongInt         |
// | CODE     | KEY2            |
// | DATA4    | KEY4            |
// | DATANAME | STRING36        |
// | VALUES   | array 1..6 byte |
// "C" #(c): city c (101..): DATANAME, VALUES[1] column, [2] row, [3..6] products shipped.
// "P" #(n): product n (1..20): DATANAME, VALUES[1..5] destinations (0 any), [6] value.
// "N" #(r): railroad r (1..32): DATA4 abbreviation, DATANAME, VALUES[1], VALUES[2] price
//           base parts (base = 20 * VALUES[2] + VALUES[1]), VALUES[4] map zone.
struct TABLEREC {
  static constexpr int SIZE = 55;
  int32_t RECNO = 0;
  KEY2 CODE;
  KEY4 DATA4;
  STRING36 DATANAME;
  DAT6BBB VALUES;
};
constexpr auto fields_of(const TABLEREC*) {
  return std::tuple{rec_field{"RECNO", &TABLEREC::RECNO}, rec_field{"CODE", &TABLEREC::CODE},
                    rec_field{"DATA4", &TABLEREC::DATA4},
                    rec_field{"DATANAME", &TABLEREC::DATANAME},
                    rec_field{"VALUES", &TABLEREC::VALUES}};
}
static_assert(layout_size<TABLEREC>() == TABLEREC::SIZE);

// The table record's VALUES by their meanings, for a TABLEREC or a const one.
// A city ("C"): its map cell and the four products it ships (k = 1..4; 0 none).
auto& city_map_column(rec_of<TABLEREC> auto& t) { return t.VALUES[1]; }
auto& city_map_row(rec_of<TABLEREC> auto& t) { return t.VALUES[2]; }
auto& city_product(rec_of<TABLEREC> auto& t, int k) { return t.VALUES[2 + k]; }
// A product ("P"): its five candidate destinations (k = 1..5; 0 any city) and its value.
auto& product_destination(rec_of<TABLEREC> auto& t, int k) { return t.VALUES[k]; }
auto& product_value(rec_of<TABLEREC> auto& t) { return t.VALUES[6]; }
// A railroad ("N"): the parts of its price base (20 * twenties + ones) and its map zone.
auto& railroad_base_ones(rec_of<TABLEREC> auto& t) { return t.VALUES[1]; }
auto& railroad_base_twenties(rec_of<TABLEREC> auto& t) { return t.VALUES[2]; }
auto& railroad_zone(rec_of<TABLEREC> auto& t) { return t.VALUES[4]; }

// ---- MARKETREC, 25 bytes, Market.dat, key CODENO = #(g) #(p) #(n) (3, unique)
//
// | Field   | Type              | Meaning                                |
// | RECNO   | LongInt           | store link space                       |
// | CODENO  | KEY3              | n = 1 (OFFER_SLOT): the open offer;    |
// |         |                   | n >= 2: completed sales                |
// | RROFFER | byte              | railroad offered or sold               |
// | ASK     | INTEGER           | asking price                           |
// | ACTUAL  | INTEGER           | estimated value when offered           |
// | BID     | array 1..6 INTEGER| bid of each player (0 none)            |
struct MARKETREC {
  static constexpr int SIZE = 25;
  int32_t RECNO = 0;
  KEY3 CODENO;
  uint8_t RROFFER = 0;
  int16_t ASK = 0;
  int16_t ACTUAL = 0;
  DAT6III BID;
};
constexpr auto fields_of(const MARKETREC*) {
  return std::tuple{
      rec_field{"RECNO", &MARKETREC::RECNO},     rec_field{"CODENO", &MARKETREC::CODENO},
      rec_field{"RROFFER", &MARKETREC::RROFFER}, rec_field{"ASK", &MARKETREC::ASK},
      rec_field{"ACTUAL", &MARKETREC::ACTUAL},   rec_field{"BID", &MARKETREC::BID}};
}
static_assert(layout_size<MARKETREC>() == MARKETREC::SIZE);
// The market slot of a seller's open offer; completed sales take the slots after it.
inline constexpr int OFFER_SLOT = 1;

// ---- MAILREC, 90 bytes, Mail.dat, key ZIPCODE = #(g) #(to) #(from) #(line) (4, unique)
//
// | Field    | Type    | Meaning                        |
// | RECNO    | LongInt | store link space               |
// | ZIPCODE  | KEY4    | key; line 1..6                 |
// | DELETEOK | boolean | false; no further use          |
// | FLAG1    | byte    | 0; no further use              |
// | MAILLINE | TEXTYPE | the line's text (string[78])   |
struct MAILREC {
  static constexpr int SIZE = 90;
  int32_t RECNO = 0;
  KEY4 ZIPCODE;
  bool DELETEOK = false;
  uint8_t FLAG1 = 0;
  TEXTYPE MAILLINE;
};
constexpr auto fields_of(const MAILREC*) {
  return std::tuple{rec_field{"RECNO", &MAILREC::RECNO}, rec_field{"ZIPCODE", &MAILREC::ZIPCODE},
                    rec_field{"DELETEOK", &MAILREC::DELETEOK}, rec_field{"FLAG1", &MAILREC::FLAG1},
                    rec_field{"MAILLINE", &MAILREC::MAILLINE}};
}
static_assert(layout_size<MAILREC>() == MAILREC::SIZE);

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
// Looks the key up (the caller's key is left as it is): the number of the record it names
// in recno. False, with recno unchanged, when the index does not hold the key.
[[nodiscard]] inline bool find_recno(INDEXFILE& ix, const TAKEYSTR& key, int32_t& recno) {
  TAKEYSTR k = key;
  int32_t at = 0;
  FINDKEY(ix, at, k);
  if (!KS.OK) return false;
  recno = at;
  return true;
}
// Looks the key up and reads the record it names. False, with r and recno unchanged, when
// the index does not hold the key.
template <class REC>
[[nodiscard]] bool find_rec(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, REC& r,
                            int32_t& recno) {
  if (!find_recno(ix, key, recno)) return false;
  read_rec(f, recno, r);
  return true;
}
template <class REC>
[[nodiscard]] bool find_rec(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, REC& r) {
  int32_t recno = 0;
  return find_rec(f, ix, key, r, recno);
}
// Rewrites the record the key names; false when the index does not hold the key.
template <class REC>
bool update_rec(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, const REC& r) {
  int32_t recno = 0;
  if (!find_recno(ix, key, recno)) return false;
  write_rec(f, recno, r);
  return true;
}
