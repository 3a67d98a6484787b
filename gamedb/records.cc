// Byte-exact encode/decode of the record layouts in gamedb/records.h.
#include "gamedb/records.h"

namespace {

// Little-endian writer and reader over a record buffer, field by field in layout order.
struct writer {
  // Next byte to write. Each call moves it on by the field's width, so the order of calls is the
  // file layout, and the buffer must have room for the record's full SIZE.
  uint8_t* p;
  void u8(uint8_t v) { *p++ = v; }
  void b(bool v) { *p++ = v ? 1 : 0; }
  void i16(int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    *p++ = static_cast<uint8_t>(u);
    *p++ = static_cast<uint8_t>(u >> 8);
  }
  void i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    // Lowest byte first: 01020304 (hex) is stored as 04 03 02 01.
    for (int i = 0; i < 4; i++) *p++ = static_cast<uint8_t>(u >> (8 * i));
  }
  template <int N>
  void str(const pstring<N>& s) {
    *p++ = s.LEN;
    // All N characters are written whatever LEN is, so the field takes N + 1 bytes and later
    // fields keep their offsets. What lies behind the text is stored too.
    std::memcpy(p, s.CH, N);
    p += N;
  }
  template <int N>
  void bytes(const arr1<uint8_t, N>& a) {
    // arr1 counts from 1, and N comes from the field's type: changing an array bound changes the
    // file layout.
    for (int i = 1; i <= N; i++) u8(a[i]);
  }
  template <int N>
  void ints(const arr1<int16_t, N>& a) {
    for (int i = 1; i <= N; i++) i16(a[i]);
  }
};

// Mirror of writer: it must be called with the same field types in the same order, since the file
// holds no marks between fields.
struct reader {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  // Any byte other than 0 reads as true, so a stored 2 would be written back as 1.
  bool b() { return *p++ != 0; }
  int16_t i16() {
    uint16_t u = static_cast<uint16_t>(p[0] | (p[1] << 8));
    p += 2;
    return static_cast<int16_t>(u);
  }
  int32_t i32() {
    uint32_t u = 0;
    // Built from the highest byte down, each step making room for the next: 04 03 02 01 gives
    // 01020304 (hex).
    for (int i = 3; i >= 0; i--) u = (u << 8) | p[i];
    p += 4;
    return static_cast<int32_t>(u);
  }
  template <int N>
  void str(pstring<N>& s) {
    // LEN is taken as stored and not compared with N; the N characters are consumed in either
    // case.
    s.LEN = *p++;
    std::memcpy(s.CH, p, N);
    p += N;
  }
  template <int N>
  void bytes(arr1<uint8_t, N>& a) {
    for (int i = 1; i <= N; i++) a[i] = u8();
  }
  template <int N>
  void ints(arr1<int16_t, N>& a) {
    for (int i = 1; i <= N; i++) a[i] = i16();
  }
};

}  // namespace

// ---- keys

TAKEYSTR key_of_bytes(std::initializer_list<uint8_t> chars) {
  TAKEYSTR k;
  for (uint8_t c : chars) {
    // Characters beyond MAXKEYLEN are dropped, so LEN never exceeds the capacity of CH.
    if (k.LEN < MAXKEYLEN) k.CH[k.LEN++] = c;
  }
  return k;
}

TAKEYSTR master_key() { return key_of_bytes({' ', ' '}); }
// Each number becomes one character, 32 above its value: game 5, player 3 gives the characters 37
// and 35. rr_key builds keys of the same shape, so only the index file searched tells a player
// from a railroad.
TAKEYSTR game_key(int g, int p) { return key_of_bytes({KEYCH(g), KEYCH(p)}); }
TAKEYSTR rr_key(int g, int r) { return key_of_bytes({KEYCH(g), KEYCH(r)}); }
TAKEYSTR train_key(int g, int p, int t) { return key_of_bytes({KEYCH(g), KEYCH(p), KEYCH(t)}); }
TAKEYSTR table_key(char kind, int n) {
  return key_of_bytes({static_cast<uint8_t>(kind), KEYCH(n)});
}
TAKEYSTR market_key(int g, int p, int n) { return key_of_bytes({KEYCH(g), KEYCH(p), KEYCH(n)}); }
// The line number comes last, so the keys of one message differ only in their final character and
// sort in line order.
TAKEYSTR mail_key(int g, int to, int from, int line) {
  return key_of_bytes({KEYCH(g), KEYCH(to), KEYCH(from), KEYCH(line)});
}
// The track keys begin with a fixed blank where the other numbered keys have the game, so they
// carry no game number.
TAKEYSTR track_key(int x, int y, int s) { return key_of_bytes({' ', KEYCH(x), KEYCH(y), KEYCH(s)}); }
TAKEYSTR track_owner_key(int r) { return key_of_bytes({' ', KEYCH(r)}); }

std::string key_text(const TAKEYSTR& k) {
  // The cap keeps a LEN larger than the array from reading past CH.
  int n = k.LEN < MAXKEYLEN ? k.LEN : MAXKEYLEN;
  return std::string(reinterpret_cast<const char*>(k.CH), n);
}

// Only the characters within LEN count; leftovers behind them do not make two keys differ.
bool key_equal(const TAKEYSTR& a, const TAKEYSTR& b) { return key_text(a) == key_text(b); }

// ---- GAMEREC

void encode(const GAMEREC& r, uint8_t* buf) {
  writer w{buf};
  // RECNO leads every record layout in this file, as a 32-bit number.
  w.i32(r.RECNO);
  w.str(r.CODE);
  w.u8(r.GAMENO);
  w.u8(r.NOPLAYER);
  w.str(r.PLAYER);
  w.str(r.COMPANY);
  w.str(r.PLAYERBBSNO);
  w.ints(r.DATA1);
  w.ints(r.DATA2);
  w.ints(r.TAXES);
  w.u8(r.WINNER);
  w.u8(r.RATE);
  w.b(r.XPERT);
  w.b(r.BOUGHTYES);
  w.bytes(r.MAIL);
  // Catches a field left out, added or given the wrong width when assertions are enabled. Two
  // swapped fields of equal width pass, so the order must be checked by eye against decode.
  assert(w.p == buf + GAMEREC::SIZE);
}

void decode(const uint8_t* buf, GAMEREC& r) {
  // The fields must follow encode exactly: one skipped byte would shift all those behind it.
  reader d{buf};
  r.RECNO = d.i32();
  d.str(r.CODE);
  r.GAMENO = d.u8();
  r.NOPLAYER = d.u8();
  d.str(r.PLAYER);
  d.str(r.COMPANY);
  d.str(r.PLAYERBBSNO);
  d.ints(r.DATA1);
  d.ints(r.DATA2);
  d.ints(r.TAXES);
  r.WINNER = d.u8();
  r.RATE = d.u8();
  r.XPERT = d.b();
  r.BOUGHTYES = d.b();
  d.bytes(r.MAIL);
  assert(d.p == buf + GAMEREC::SIZE);
}

// ---- RAILROADREC

void encode(const RAILROADREC& r, uint8_t* buf) {
  writer w{buf};
  w.i32(r.RECNO);
  w.str(r.RRCODE);
  w.u8(r.OWNER);
  w.u8(r.FORMERO);
  w.u8(r.EXTRA);
  // With a two-character RRCODE, TREASURY starts at byte 10: 4 for RECNO, 3 for the string with
  // its length, 3 for the single bytes.
  w.i16(r.TREASURY);
  w.i16(r.DIVIDEND);
  assert(w.p == buf + RAILROADREC::SIZE);
}

void decode(const uint8_t* buf, RAILROADREC& r) {
  reader d{buf};
  r.RECNO = d.i32();
  d.str(r.RRCODE);
  r.OWNER = d.u8();
  r.FORMERO = d.u8();
  r.EXTRA = d.u8();
  r.TREASURY = d.i16();
  r.DIVIDEND = d.i16();
  assert(d.p == buf + RAILROADREC::SIZE);
}

// ---- TRAINREC

void encode(const TRAINREC& r, uint8_t* buf) {
  writer w{buf};
  w.i32(r.RECNO);
  w.str(r.CODENO);
  // The coordinates are single bytes, while TRAINIII and SCHEDIII take two bytes per element, with
  // the byte array TRAINBBB between them.
  w.u8(r.XCOORD);
  w.u8(r.YCOORD);
  w.ints(r.TRAINIII);
  w.bytes(r.TRAINBBB);
  w.ints(r.SCHEDIII);
  w.u8(r.SWITCHCHR);
  w.u8(r.RAILCHR);
  w.bytes(r.PROD4BBB);
  w.bytes(r.DEST4BBB);
  w.bytes(r.DIST4BBB);
  w.ints(r.VALUE4III);
  w.ints(r.ADJ4III);
  assert(w.p == buf + TRAINREC::SIZE);
}

void decode(const uint8_t* buf, TRAINREC& r) {
  reader d{buf};
  r.RECNO = d.i32();
  d.str(r.CODENO);
  r.XCOORD = d.u8();
  r.YCOORD = d.u8();
  d.ints(r.TRAINIII);
  d.bytes(r.TRAINBBB);
  d.ints(r.SCHEDIII);
  r.SWITCHCHR = d.u8();
  r.RAILCHR = d.u8();
  // The three byte arrays come whole, one after another, then the two arrays of 16-bit values;
  // elements with the same index are not stored together.
  d.bytes(r.PROD4BBB);
  d.bytes(r.DEST4BBB);
  d.bytes(r.DIST4BBB);
  d.ints(r.VALUE4III);
  d.ints(r.ADJ4III);
  assert(d.p == buf + TRAINREC::SIZE);
}

// ---- TRACKREC

void encode(const TRACKREC& r, uint8_t* buf) {
  writer w{buf};
  w.i32(r.RECNO);
  w.str(r.TRACKGXY);
  w.str(r.OWNER1);
  w.str(r.OWNER2);
  // RAIL1 and RAIL2 follow both owner strings and are not paired with them, an order the closing
  // assert cannot check.
  w.u8(r.RAIL1);
  w.u8(r.RAIL2);
  assert(w.p == buf + TRACKREC::SIZE);
}

void decode(const uint8_t* buf, TRACKREC& r) {
  reader d{buf};
  r.RECNO = d.i32();
  d.str(r.TRACKGXY);
  d.str(r.OWNER1);
  d.str(r.OWNER2);
  r.RAIL1 = d.u8();
  r.RAIL2 = d.u8();
  assert(d.p == buf + TRACKREC::SIZE);
}

// ---- TABLEREC

void encode(const TABLEREC& r, uint8_t* buf) {
  writer w{buf};
  w.i32(r.RECNO);
  w.str(r.CODE);
  w.str(r.DATA4);
  w.str(r.DATANAME);
  // VALUES are unsigned bytes, so each entry is limited to 0..255.
  w.bytes(r.VALUES);
  assert(w.p == buf + TABLEREC::SIZE);
}

void decode(const uint8_t* buf, TABLEREC& r) {
  reader d{buf};
  r.RECNO = d.i32();
  d.str(r.CODE);
  d.str(r.DATA4);
  d.str(r.DATANAME);
  d.bytes(r.VALUES);
  assert(d.p == buf + TABLEREC::SIZE);
}

// ---- MARKETREC

void encode(const MARKETREC& r, uint8_t* buf) {
  writer w{buf};
  w.i32(r.RECNO);
  w.str(r.CODENO);
  w.u8(r.RROFFER);
  // ASK and ACTUAL are 16-bit like the bids: 300 is stored as 2C 01 (hex).
  w.i16(r.ASK);
  w.i16(r.ACTUAL);
  w.ints(r.BID);
  assert(w.p == buf + MARKETREC::SIZE);
}

void decode(const uint8_t* buf, MARKETREC& r) {
  reader d{buf};
  r.RECNO = d.i32();
  d.str(r.CODENO);
  r.RROFFER = d.u8();
  r.ASK = d.i16();
  r.ACTUAL = d.i16();
  d.ints(r.BID);
  assert(d.p == buf + MARKETREC::SIZE);
}

// ---- MAILREC

void encode(const MAILREC& r, uint8_t* buf) {
  writer w{buf};
  w.i32(r.RECNO);
  w.str(r.ZIPCODE);
  w.b(r.DELETEOK);
  w.u8(r.FLAG1);
  // The text field is written at full capacity, so a short line takes as much room as a long one
  // and every mail record has the same size.
  w.str(r.MAILLINE);
  assert(w.p == buf + MAILREC::SIZE);
}

void decode(const uint8_t* buf, MAILREC& r) {
  reader d{buf};
  r.RECNO = d.i32();
  d.str(r.ZIPCODE);
  // DELETEOK is normalised to true or false here, while FLAG1 keeps its byte value.
  r.DELETEOK = d.b();
  r.FLAG1 = d.u8();
  d.str(r.MAILLINE);
  assert(d.p == buf + MAILREC::SIZE);
}
