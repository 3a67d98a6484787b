// The data-record cache: records held back until a flush land byte for byte where the
// written-at-once records landed, over a file larger than the cache; handles of one file
// share what is cached; what the file says after a refresh, a truncation or a replacement
// is what a read returns.
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "fixture.h"

namespace {

using RecordCacheTest = StoreTest;

// The file as the format says it must be after each operation: header, records, free
// chain with zero-filled freed records.
struct model_file {
  int size;
  std::vector<uint8_t> bytes;
  int32_t first_free = -1, number_free = 0;
  explicit model_file(int recsize) : size(recsize), bytes(static_cast<size_t>(recsize), 0) {}
  int32_t records() const { return static_cast<int32_t>(bytes.size()) / size; }
  uint8_t* at(int32_t r) { return bytes.data() + static_cast<size_t>(r) * size; }
  int32_t add(const std::vector<uint8_t>& rec) {
    int32_t r;
    if (first_free != -1) {
      r = first_free;
      first_free = le32_at(bytes, static_cast<size_t>(r) * size);
      number_free--;
    } else {
      r = records();
      bytes.resize(bytes.size() + static_cast<size_t>(size));
    }
    std::copy(rec.begin(), rec.end(), at(r));
    return r;
  }
  void del(int32_t r) {
    std::fill(at(r), at(r) + size, 0);
    for (int i = 0; i < 4; i++) at(r)[i] = static_cast<uint8_t>(static_cast<uint32_t>(first_free) >> (8 * i));
    first_free = r;
    number_free++;
  }
  std::vector<uint8_t> flushed() {
    std::vector<uint8_t> b = bytes;
    for (int i = 0; i < 4; i++) {
      b[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(first_free) >> (8 * i));
      b[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(static_cast<uint32_t>(number_free) >> (8 * i));
    }
    b[12] = static_cast<uint8_t>(size);
    return b;
  }
};

// 80,000 records of 110 bytes: more blocks than the cache holds, so changed blocks are
// written back as others take their place, besides at the flushes.
TEST_F(RecordCacheTest, HeldRecordsLandWhereWrittenRecordsLandedOverAFileLargerThanTheCache) {
  constexpr int SIZE = 110, N = 80000;
  DATAFILE f;
  MAKEFILE(f, "big.dat", SIZE);
  model_file m(SIZE);
  std::mt19937 rng(29);
  auto record = [&](uint32_t tag) {
    std::vector<uint8_t> rec(SIZE);
    for (int i = 0; i < SIZE; i++) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(tag * 31 + static_cast<uint32_t>(i));
    rec[0] = static_cast<uint8_t>(tag);  // never a valid-looking link pattern
    return rec;
  };
  for (uint32_t i = 0; i < N; i++) {
    int32_t r = 0;
    ADDREC(f, r, record(i).data());
    ASSERT_EQ(r, m.add(record(i)));
  }
  std::vector<uint8_t> got(SIZE);
  std::vector<bool> freed(static_cast<size_t>(N), false);
  for (int round = 0; round < 3; round++) {
    for (int op = 0; op < 20000; op++) {
      const int32_t r = 1 + static_cast<int32_t>(rng() % (N - 1));
      switch (rng() % 4) {
        case 0:
          if (!freed[static_cast<size_t>(r)]) {
            DELETEREC(f, r);
            m.del(r);
            freed[static_cast<size_t>(r)] = true;
          }
          break;
        case 1: {
          const auto rec = record(rng());
          int32_t added = 0;
          ADDREC(f, added, rec.data());
          ASSERT_EQ(added, m.add(rec));
          if (static_cast<size_t>(added) >= freed.size()) freed.resize(static_cast<size_t>(added) + 1);
          freed[static_cast<size_t>(added)] = false;
          break;
        }
        case 2:
          if (!freed[static_cast<size_t>(r)]) {
            const auto rec = record(rng());
            PUTREC(f, r, rec.data());
            std::copy(rec.begin(), rec.end(), m.at(r));
          }
          break;
        default:
          GETREC(f, r, got.data());
          ASSERT_TRUE(std::equal(got.begin(), got.end(), m.at(r))) << "record " << r;
      }
    }
    FLUSHFILE(f);
    ASSERT_TRUE(file_bytes("big.dat") == m.flushed()) << "round " << round;
  }
  EXPECT_EQ(store_check_data(f, nullptr, nullptr), 0);
  CLOSEFILE(f);
  EXPECT_TRUE(file_bytes("big.dat") == m.flushed());
}

// A fixed sequence against the model byte for byte: appends, frees, reuse and rewrites
// spread over several blocks, the file compared at each flush and after the close.
TEST_F(RecordCacheTest, TheFileAfterEachFlushIsTheFormatsFileByteForByte) {
  constexpr int SIZE = 62;
  DATAFILE f;
  MAKEFILE(f, "seq.dat", SIZE);
  model_file m(SIZE);
  std::vector<uint8_t> rec(SIZE);
  for (int i = 0; i < 500; i++) {
    for (int b = 0; b < SIZE; b++) rec[static_cast<size_t>(b)] = static_cast<uint8_t>(i + b);
    int32_t r = 0;
    ADDREC(f, r, rec.data());
    ASSERT_EQ(r, m.add(rec));
    if (i % 7 == 3) {
      DELETEREC(f, r / 2 + 1);
      m.del(r / 2 + 1);
    }
    if (i % 50 == 49) {
      FLUSHFILE(f);
      ASSERT_EQ(file_bytes("seq.dat"), m.flushed()) << "after record " << i;
    }
  }
  CLOSEFILE(f);
  EXPECT_EQ(file_bytes("seq.dat"), m.flushed());
}

// Two handles of one file read what either wrote, before any flush; a change made to the
// file from outside is read after store_refresh_all; a file made anew over an open one
// reads as the new file.
TEST_F(RecordCacheTest, HandlesShareRecordsAndTheFileWinsAfterARefreshOrATruncation) {
  DATAFILE a, b;
  MAKEFILE(a, "two.dat", 20);
  std::vector<uint8_t> rec(20, 0x11), got(20);
  int32_t r = 0;
  for (int i = 0; i < 10; i++) ADDREC(a, r, rec.data());
  FLUSHFILE(a);
  OPENFILE(b, "two.dat", 20);
  ASSERT_TRUE(KS.OK);
  GETREC(b, 4, got.data());  // b's block of the file is now cached
  rec.assign(20, 0x22);
  PUTREC(a, 4, rec.data());
  GETREC(b, 4, got.data());
  EXPECT_EQ(got, rec) << "b reads a's record before a flush";
  FLUSHFILE(a);

  // another process writes record 5
  const int fd = ::open("two.dat", O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> outside(20, 0x33);
  ASSERT_EQ(::pwrite(fd, outside.data(), 20, 5 * 20), 20);
  ::close(fd);
  store_refresh_all();
  GETREC(b, 5, got.data());
  EXPECT_EQ(got, outside);

  // the file made anew through a third handle: a's and b's records are gone with it
  CLOSEFILE(a);
  DATAFILE c;
  MAKEFILE(c, "two.dat", 20);
  rec.assign(20, 0x44);
  ADDREC(c, r, rec.data());
  EXPECT_EQ(r, 1);
  FLUSHFILE(c);
  CLOSEFILE(c);
  store_refresh_all();
  GETREC(b, 1, got.data());
  EXPECT_EQ(got, rec);
  CLOSEFILE(b);
}

}  // namespace
