// Record layouts: each field at its offset, keys of the documented examples.
#include <gtest/gtest.h>

#include <vector>

#include "gamedb/records.h"

namespace {

// One field of a layout: offset, size and the bytes expected there.
struct field {
  const char* name;
  int offset;
  // The field's width is not given apart: it is the count of these bytes, so a wrong count shows
  // up as a wrong offset for the next field too.
  std::vector<uint8_t> bytes;
};

// Encodes rec and compares every field's bytes and the record's offset table with the
// documented fields, which must cover the record exactly.
template <class REC>
void expect_layout(const REC& rec, const std::vector<field>& fields) {
  // Eight bytes beyond the record serve as a guard. The 0xEE fill also makes a byte that encode
  // skips stand out, unless 0xEE is the value expected there.
  uint8_t buf[REC::SIZE + 8];
  std::memset(buf, 0xEE, sizeof buf);
  encode(rec, buf);
  // Running end of the fields checked so far. The first field must start at 0 and the last must
  // end at REC::SIZE, which rules out gaps and overlaps in the expected list.
  int next = 0;
  for (const field& f : fields) {
    EXPECT_EQ(f.offset, next) << f.name << " does not follow the field before it";
    for (size_t i = 0; i < f.bytes.size(); i++)
      EXPECT_EQ(buf[f.offset + i], f.bytes[i]) << f.name << " byte " << i;
    next = f.offset + static_cast<int>(f.bytes.size());
  }
  EXPECT_EQ(next, REC::SIZE);
  // The record's offset table, from its field list, is the documented one.
  const std::vector<field_place> table = record_layout<REC>();
  // Stops the test on a mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(table.size(), fields.size());
  for (size_t i = 0; i < fields.size(); i++) {
    EXPECT_EQ(table[i].name, fields[i].name);
    EXPECT_EQ(table[i].offset, fields[i].offset) << fields[i].name;
    EXPECT_EQ(table[i].size, static_cast<int>(fields[i].bytes.size())) << fields[i].name;
  }
  for (int i = REC::SIZE; i < REC::SIZE + 8; i++) EXPECT_EQ(buf[i], 0xEE) << "wrote past the end";
  // The round trip starts from the encoded bytes, not from rec, so a field that decode drops or
  // misplaces changes the second encoding.
  REC back;
  decode(buf, back);
  uint8_t again[REC::SIZE];
  encode(back, again);
  EXPECT_EQ(0, std::memcmp(buf, again, REC::SIZE)) << "decode/encode is not the identity";
}

// Gives the stored form of a string field: the length byte, then the full capacity of N
// characters, not just the text. pbytes<30>("JOHN DOE") is 31 bytes, which takes PLAYER from
// offset 9 to COMPANY at 40. The bytes past the text come from pstring itself, so its filling is
// not pinned down here.
template <int N>
std::vector<uint8_t> pbytes(const char* s) {
  pstring<N> p;
  p.set(s);
  std::vector<uint8_t> v{p.LEN};
  v.insert(v.end(), p.CH, p.CH + N);
  return v;
}

// Integers are stored low byte first and negative ones in two's complement: RECNO -2 becomes FE FF
// FF FF, and TAXES[2] = -300 is 0xFED4, stored as D4 FE. Arrays count from 1, so TAXES[2] lies at
// 92 + 2 = 94. Entries left unset must encode as 0, which also checks the record's initial values.
TEST(RecordLayout, GameRec) {
  GAMEREC r;
  r.RECNO = -2;
  r.CODE.set("!\"");
  r.GAMENO = 7;
  r.NOPLAYER = 3;
  r.PLAYER.set("JOHN DOE");
  r.COMPANY.set("IRON HORSE");
  r.PLAYERBBSNO.set("12");
  r.DATA1[1] = 200;
  r.DATA1[2] = -1;
  r.DATA1[3] = 0x1234;
  r.DATA1[4] = 2000;
  r.DATA2[1] = 1;
  r.DATA2[4] = 33;
  r.TAXES[2] = -300;
  r.WINNER = 5;
  r.RATE = 9;
  r.XPERT = true;
  r.BOUGHTYES = false;
  r.MAIL[1] = 1;
  r.MAIL[6] = 6;
  expect_layout(r, {{"RECNO", 0, {0xFE, 0xFF, 0xFF, 0xFF}},
                    {"CODE", 4, {2, '!', '"'}},
                    {"GAMENO", 7, {7}},
                    {"NOPLAYER", 8, {3}},
                    {"PLAYER", 9, pbytes<30>("JOHN DOE")},
                    {"COMPANY", 40, pbytes<30>("IRON HORSE")},
                    {"PLAYERBBSNO", 71, {2, '1', '2', 0, 0}},
                    {"DATA1", 76, {200, 0, 0xFF, 0xFF, 0x34, 0x12, 0xD0, 0x07}},
                    {"DATA2", 84, {1, 0, 0, 0, 0, 0, 33, 0}},
                    {"TAXES", 92, {0, 0, 0xD4, 0xFE, 0, 0, 0, 0}},
                    {"WINNER", 100, {5}},
                    {"RATE", 101, {9}},
                    {"XPERT", 102, {1}},
                    {"BOUGHTYES", 103, {0}},
                    {"MAIL", 104, {1, 0, 0, 0, 0, 6}}});
}

// Distinct bytes in RECNO show the byte order: 0x01020304 is stored as 4, 3, 2, 1. DIVIDEND 300 is
// 0x012C, stored as 2C 01.
TEST(RecordLayout, RailroadRec) {
  RAILROADREC r;
  r.RECNO = 0x01020304;
  r.RRCODE.set("\"@");
  r.OWNER = 4;
  r.FORMERO = 1;
  r.EXTRA = 2;
  r.TREASURY = -5;
  r.DIVIDEND = 300;
  expect_layout(r, {{"RECNO", 0, {4, 3, 2, 1}},
                    {"RRCODE", 4, {2, '"', '@'}},
                    {"OWNER", 7, {4}},
                    {"FORMERO", 8, {1}},
                    {"EXTRA", 9, {2}},
                    {"TREASURY", 10, {0xFB, 0xFF}},
                    {"DIVIDEND", 12, {0x2C, 0x01}}});
}

TEST(RecordLayout, TrainRec) {
  TRAINREC r;
  r.CODENO.set("\"#!");
  r.XCOORD = 40;
  r.YCOORD = 12;
  // Values differ from element to element so that a swapped or shifted entry is caught: 1000 is
  // 0x03E8, stored as E8 03, and 2000 follows as D0 07.
  for (int i = 1; i <= 4; i++) r.TRAINIII[i] = static_cast<int16_t>(i * 1000);
  for (int i = 1; i <= 6; i++) r.TRAINBBB[i] = static_cast<uint8_t>(100 + i);
  for (int i = 1; i <= 4; i++) r.SCHEDIII[i] = static_cast<int16_t>(-i);
  r.SWITCHCHR = 205;
  r.RAILCHR = 4;
  for (int i = 1; i <= 4; i++) {
    r.PROD4BBB[i] = static_cast<uint8_t>(i);
    r.DEST4BBB[i] = static_cast<uint8_t>(110 + i);
    r.DIST4BBB[i] = static_cast<uint8_t>(20 + i);
    // 256 * i + 1 puts 1 in the low byte and i in the high byte, so both the byte order and the
    // element's place can be read from the result.
    r.VALUE4III[i] = static_cast<int16_t>(256 * i + 1);
    r.ADJ4III[i] = static_cast<int16_t>(i + 7);
  }
  expect_layout(r, {{"RECNO", 0, {0, 0, 0, 0}},
                    {"CODENO", 4, {3, 34, 35, 33}},
                    {"XCOORD", 8, {40}},
                    {"YCOORD", 9, {12}},
                    {"TRAINIII", 10, {0xE8, 0x03, 0xD0, 0x07, 0xB8, 0x0B, 0xA0, 0x0F}},
                    {"TRAINBBB", 18, {101, 102, 103, 104, 105, 106}},
                    {"SCHEDIII", 24, {0xFF, 0xFF, 0xFE, 0xFF, 0xFD, 0xFF, 0xFC, 0xFF}},
                    {"SWITCHCHR", 32, {205}},
                    {"RAILCHR", 33, {4}},
                    {"PROD4BBB", 34, {1, 2, 3, 4}},
                    {"DEST4BBB", 38, {111, 112, 113, 114}},
                    {"DIST4BBB", 42, {21, 22, 23, 24}},
                    {"VALUE4III", 46, {1, 1, 1, 2, 1, 3, 1, 4}},
                    {"ADJ4III", 54, {8, 0, 9, 0, 10, 0, 11, 0}}});
}

// Four smaller records in one test. Their string fields have a length byte ahead of the
// characters, so the four-character TRACKGXY fills offsets 4 to 8 and OWNER1 starts at 9.
TEST(RecordLayout, TrackTableMarketMail) {
  TRACKREC t;
  t.RECNO = 9;
  t.TRACKGXY.set(" H,!");
  t.OWNER1.set(" %");
  t.OWNER2.set("  ");
  t.RAIL1 = 205;
  t.RAIL2 = 32;
  expect_layout(t, {{"RECNO", 0, {9, 0, 0, 0}},
                    {"TRACKGXY", 4, {4, ' ', 'H', ',', '!'}},
                    {"OWNER1", 9, {2, ' ', '%'}},
                    {"OWNER2", 12, {2, ' ', ' '}},
                    {"RAIL1", 15, {205}},
                    {"RAIL2", 16, {32}}});

  // DATANAME takes 1 + 36 bytes, from 12 to 48, which puts VALUES at 49.
  TABLEREC b;
  b.CODE.set("N!");
  b.DATA4.set("ATSF");
  b.DATANAME.set("ATCHISON");
  for (int i = 1; i <= 6; i++) b.VALUES[i] = static_cast<uint8_t>(i * 10);
  expect_layout(b, {{"RECNO", 0, {0, 0, 0, 0}},
                    {"CODE", 4, {2, 'N', '!'}},
                    {"DATA4", 7, {4, 'A', 'T', 'S', 'F'}},
                    {"DATANAME", 12, pbytes<36>("ATCHISON")},
                    {"VALUES", 49, {10, 20, 30, 40, 50, 60}}});

  MARKETREC m;
  m.CODENO.set("!\"!");
  m.RROFFER = 17;
  m.ASK = 150;
  m.ACTUAL = 140;
  for (int i = 1; i <= 6; i++) m.BID[i] = static_cast<int16_t>(i);
  expect_layout(m, {{"RECNO", 0, {0, 0, 0, 0}},
                    {"CODENO", 4, {3, '!', '"', '!'}},
                    {"RROFFER", 8, {17}},
                    {"ASK", 9, {150, 0}},
                    {"ACTUAL", 11, {140, 0}},
                    {"BID", 13, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}}});

  // A bool takes one byte, 1 for true. MAILLINE takes 1 + 78 bytes from offset 11, so the record
  // is 90 bytes long.
  MAILREC l;
  l.ZIPCODE.set("!\"#!");
  l.DELETEOK = true;
  l.FLAG1 = 3;
  l.MAILLINE.set("Hello");
  expect_layout(l, {{"RECNO", 0, {0, 0, 0, 0}},
                    {"ZIPCODE", 4, {4, '!', '"', '#', '!'}},
                    {"DELETEOK", 9, {1}},
                    {"FLAG1", 10, {3}},
                    {"MAILLINE", 11, pbytes<78>("Hello")}});
}

// Keys of the documented examples, as character codes.
TEST(Keys, DocumentedExamples) {
  // A number n in a key is the character 32 + n, so 0 is a blank and city 101 is 133. Codes are
  // listed as int because such values lie above 127. The mail case shows that the argument order
  // is the key order: 3, 1, 2, 6 gives 35, 33, 34, 38.
  struct kcase {
    const char* what;
    TAKEYSTR key;
    std::vector<int> codes;
  };
  const kcase cases[] = {
      {"master", master_key(), {32, 32}},
      {"game 1 player 2", game_key(1, 2), {33, 34}},
      {"control record of game 1", game_key(1, 0), {33, 32}},
      {"control record of game 4", game_key(4, 0), {'$', ' '}},
      {"game 10", game_key(10, 0), {'*', ' '}},
      {"train: game 2 player 3 train 1", train_key(2, 3, 1), {34, 35, 33}},
      {"railroad 32 of game 1", rr_key(1, 32), {33, 64}},
      {"city 101", table_key('C', 101), {'C', 133}},
      {"railroad name 1", table_key('N', 1), {'N', 33}},
      {"offer of player 2 in game 1", market_key(1, 2, 1), {33, 34, 33}},
      {"mail line 6 to 1 from 2 in game 3", mail_key(3, 1, 2, 6), {35, 33, 34, 38}},
      {"track cell 40,12 slot 1", track_key(40, 12, 1), {32, 72, 44, 33}},
      {"owner railroad 5", track_owner_key(5), {32, 37}},
  };
  for (const kcase& c : cases) {
    // The length must agree before the characters are compared, since the loop runs over the
    // expected codes.
    ASSERT_EQ(c.key.LEN, c.codes.size()) << c.what;
    for (size_t i = 0; i < c.codes.size(); i++) EXPECT_EQ(c.key.CH[i], c.codes[i]) << c.what;
  }
}

// A key goes into a record's fixed-size field and back to the index's key type without change.
// Equality looks at the length and the characters within it.
TEST(Keys, RecordFieldRoundTripIgnoresBytesPastLength) {
  KEY3 code = from_key<3>(train_key(2, 3, 1));
  TAKEYSTR k = to_key(code);
  EXPECT_TRUE(key_equal(k, train_key(2, 3, 1)));
  KEY2 a, b;
  a.set("!");
  b.set("!");
  b.CH[1] = 'x';  // stale byte past the length
  EXPECT_TRUE(a == b);
  // Now the length is 2, so the trailing blank counts. It has to: a blank is the number 0 in a
  // key, as in a control record's.
  b.set("! ");
  EXPECT_FALSE(a == b) << "\"!\" and \"! \" are different keys";
}

// Two separate limits: set cuts 40 characters to the capacity of 30, while length() bounds a LEN
// that was written directly. str() must keep to the same bound, or it would read beyond the two
// characters of the field.
TEST(Strings, SetClipsAndStoredLengthIsBounded) {
  STRING30 s;
  s.set(std::string(40, 'A'));
  EXPECT_EQ(s.LEN, 30);
  KEY2 k;
  k.LEN = 200;  // a damaged length byte read from disk
  EXPECT_EQ(k.length(), 2);
  EXPECT_EQ(k.str().size(), 2u);
}

}  // namespace
