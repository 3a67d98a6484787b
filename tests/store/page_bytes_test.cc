// Index pages carry bytes past their live items: a page made by a split starts from the
// image its cache slot held, and a page that lost items keeps them. Those bytes are part of
// the files: whatever the cache's size, the same steps must give the same files byte for
// byte. The figures below are the FNV-1a hashes of the three files these steps have always
// produced (the cache of fifty slots wrote them).
#include <cinttypes>

#include "fixture.h"

namespace {

using PageBytesTest = StoreTest;

uint64_t fnv_file(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  uint64_t h = 1469598103934665603ull;
  if (!f) return 0;
  for (int c; (c = std::fgetc(f)) != EOF;) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  std::fclose(f);
  return h;
}

void page_bytes_workload(uint64_t out[3]) {
  INDEXFILE a, b, d;
  MAKEINDEX(a, "a.ix", 4, NODUPLICATES);
  MAKEINDEX(b, "b.ix", 2, NODUPLICATES);
  MAKEINDEX(d, "d.ix", 3, DUPLICATES);
  uint32_t x = 12345;
  auto next = [&] { x = x * 1103515245u + 12345u; return x >> 8; };
  auto key = [](uint32_t v, int len) {
    uint8_t c[4] = {static_cast<uint8_t>('A' + v % 26), static_cast<uint8_t>('A' + v / 26 % 26),
                    static_cast<uint8_t>('0' + v / 676 % 10), static_cast<uint8_t>('A' + v / 6760 % 26)};
    return make_key(c, len);
  };
  std::vector<uint32_t> in_a, in_b;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 6000; i++) {
      uint32_t v = next() % 175760;
      TAKEYSTR k = key(v, 4);
      ADDKEY(a, static_cast<int32_t>(i + 1), k);
      if (KS.OK) in_a.push_back(v);
      uint32_t w = next() % 676;
      k = key(w, 2);
      ADDKEY(b, static_cast<int32_t>(i + 1), k);
      if (KS.OK) in_b.push_back(w);
      k = key(next() % 40, 3);
      ADDKEY(d, static_cast<int32_t>(i + 1 + round * 6000), k);
    }
    FLUSHINDEX(a);
    for (size_t i = 0; i < in_a.size(); i += 2) {
      TAKEYSTR k = key(in_a[i], 4);
      int32_t r = 0;
      DELETEKEY(a, r, k);
    }
    for (size_t i = 0; i < in_b.size(); i += 3) {
      TAKEYSTR k = key(in_b[i], 2);
      int32_t r = 0;
      DELETEKEY(b, r, k);
    }
    in_a.clear();
    in_b.clear();
    store_writeback_all();
    store_refresh_all();
  }
  CLOSEINDEX(a);
  CLOSEINDEX(b);
  CLOSEINDEX(d);
  out[0] = fnv_file("a.ix");
  out[1] = fnv_file("b.ix");
  out[2] = fnv_file("d.ix");
}

TEST_F(PageBytesTest, TwoKeyLengthsAndDuplicatesOverManyPagesGiveTheFilesTheyAlwaysGave) {
  uint64_t h[3];
  page_bytes_workload(h);
  EXPECT_EQ(h[0], 0x41ddd655047e3f3dull) << "a.ix";
  EXPECT_EQ(h[1], 0x0487ce1246d4d69bull) << "b.ix";
  EXPECT_EQ(h[2], 0xb5c978f5b27e8cecull) << "d.ix";
}

// A reset store writes what a fresh process writes: the same steps again after
// store_reset() give the same files, whatever pages the cache's slots held before.
TEST_F(PageBytesTest, TheSameStepsAfterAResetGiveTheSameFiles) {
  uint64_t first[3], again[3];
  page_bytes_workload(first);
  for (const char* name : {"a.ix", "b.ix", "d.ix"}) ASSERT_TRUE(std::filesystem::remove(name));
  fresh_store();
  page_bytes_workload(again);
  for (int i = 0; i < 3; i++) EXPECT_EQ(again[i], first[i]) << "file " << i;
}
}  // namespace
