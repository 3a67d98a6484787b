// Index files: byte format, a hand-built tree read back, lookups and stepping, and damaged
// pages reaching the fatal path.
#include <cstring>
#include <functional>

#include "fixture.h"

namespace {

using IndexTest = StoreTest;

// A page is one count byte, a four-byte leftmost page reference and 98 item slots. Each slot takes
// 4 + 4 + 1 bytes before the key text, so key length 4 gives 5 + 98 * 13 = 1279.
constexpr int page_size_for(int keyl) { return 5 + 98 * (9 + keyl); }

// Stores low byte first. The cast to unsigned makes the shifts well defined for negative values,
// so -1 becomes four 0xFF bytes.
void put32(std::vector<uint8_t>& b, size_t off, int32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// In a tree page, `pageref` leads to the entries above this key and below the next item's key; 0
// means no subtree. Entries below the first key hang off the page's `bckw` instead.
struct raw_item {
  int32_t dataref;
  int32_t pageref;
  const char* key;
};

// One on-disk page; unused item slots are filled with `stale`.
std::vector<uint8_t> raw_page(int keyl, int32_t bckw, std::vector<raw_item> items, uint8_t stale) {
  std::vector<uint8_t> p(page_size_for(keyl), stale);
  p[0] = static_cast<uint8_t>(items.size());
  put32(p, 1, bckw);
  for (size_t i = 0; i < items.size(); i++) {
    size_t off = 5 + i * (9 + keyl);
    put32(p, off, items[i].dataref);
    put32(p, off + 4, items[i].pageref);
    size_t len = std::strlen(items[i].key);
    p[off + 8] = static_cast<uint8_t>(len);
    // The key field of a used slot is zero-padded to its full width, so `stale` survives only in
    // slots past the item count. A key must not exceed `keyl`, or the copy would run into the next
    // slot.
    std::memset(&p[off + 9], 0, keyl);
    std::memcpy(&p[off + 9], items[i].key, len);
  }
  return p;
}

// The header fills a whole page-sized record, which is why page p starts at p * size. `int1` at
// offset 8 is the root page number, 0 for an empty tree. The size goes in as two bytes, low first:
// 1181 is 0x049D, stored as 9D 04.
std::vector<uint8_t> raw_header(int size, int32_t firstfree, int32_t numberfree, int32_t int1) {
  std::vector<uint8_t> h(size, 0);
  put32(h, 0, firstfree);
  put32(h, 4, numberfree);
  put32(h, 8, int1);
  h[12] = static_cast<uint8_t>(size);
  h[13] = static_cast<uint8_t>(size >> 8);
  return h;
}

std::vector<std::string> all_keys(INDEXFILE& ix, std::vector<int32_t>* recs = nullptr) {
  std::vector<std::string> keys;
  // Drops any position left by earlier lookups, so the first NEXTKEY delivers the smallest entry.
  // The loop ends on the failing NEXTKEY, so KS.OK is false on return.
  CLEARKEY(ix);
  int32_t r = 0;
  TAKEYSTR k;
  for (NEXTKEY(ix, r, k); KS.OK; NEXTKEY(ix, r, k)) {
    keys.push_back(key_text(k));
    if (recs) recs->push_back(r);
  }
  return keys;
}

TEST_F(IndexTest, EmptyIndexHasThePageSizeOfItsKeyLength) {
  for (int keyl : {1, 2, 3, 4}) {
    SCOPED_TRACE(keyl);
    INDEXFILE ix;
    std::string name = "k" + std::to_string(keyl) + ".ix";
    MAKEINDEX(ix, name.c_str(), keyl, NODUPLICATES);
    EXPECT_TRUE(KS.OK);
    // The header counts as a record, so an index without pages has length 1.
    EXPECT_EQ(FILELEN(ix.DATAF), 1);
    CLOSEINDEX(ix);
    EXPECT_EQ(file_bytes(name), raw_header(page_size_for(keyl), -1, 0, 0));
  }
  EXPECT_EQ(page_size_for(2), 1083);
  EXPECT_EQ(page_size_for(3), 1181);
  EXPECT_EQ(page_size_for(4), 1279);
}

// The last case opens an existing length-3 file with length 5 and still expects 1002, not the
// mismatch error 1004: the range of the key length is checked before the file's own length
// matters.
TEST_F(IndexTest, KeyLengthErrorsAreFatal) {
  {
    INDEXFILE ix;
    MAKEINDEX(ix, "three.ix", 3, NODUPLICATES);
    CLOSEINDEX(ix);
  }
  struct {
    std::function<void()> call;
    const char* line3;
    const char* file;
  } cases[] = {
      {[] {
         INDEXFILE ix;
         OPENINDEX(ix, "three.ix", 2, NODUPLICATES);
       },
       "Error 1004", "File: three.ix"},
      {[] {
         INDEXFILE ix;
         MAKEINDEX(ix, "five.ix", 5, NODUPLICATES);
       },
       "Error 1002", "File: five.ix"},
      {[] {
         INDEXFILE ix;
         OPENINDEX(ix, "three.ix", 5, DUPLICATES);
       },
       "Error 1002", "File: three.ix"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line3);
    // The child exits with 1 if the call returns, so exit code 0 proves that the fatal path was
    // taken. Parent and child share the scratch directory, which lets the parent read the report
    // afterwards.
    EXPECT_EXIT(
        {
          expect_store_halt();
          if (!std::freopen("console.out", "w", stdout)) std::abort();
          c.call();
          std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    auto lines = file_lines("KEYSTORE.ERR");
    // Exactly six lines after every case also shows that a new report replaces the previous one
    // instead of being appended.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].substr(0, 10), c.line3);
    EXPECT_EQ(lines[4], c.file);
    EXPECT_EQ(lines[5], "Record: 0");
  }
}

// The halt guard from fresh_store() is still in place, so taking the fatal path would fail this
// test.
TEST_F(IndexTest, MissingIndexIsNotFatal) {
  INDEXFILE ix;
  OPENINDEX(ix, "none.ix", 4, NODUPLICATES);
  EXPECT_FALSE(KS.OK);
  EXPECT_EQ(KS.TASTATUS, 2);
}

// A two-level tree of key length 3 written byte by byte: root page 1 {"MMM"} over page 2
// {"AAA", "BB"} and page 3 {"ZZZ"}.
class HandBuiltIndex : public StoreTest {
 protected:
  void SetUp() override {
    // Must come first: it enters the scratch directory, and "hand.ix" is a relative name.
    StoreTest::SetUp();
    std::vector<uint8_t> file = raw_header(1181, -1, 0, 1);
    // Position in the list fixes the page number: the header is record 0, so these become pages 1,
    // 2 and 3, matching the root's references 2 and 3.
    for (auto& p : {raw_page(3, 2, {{10, 3, "MMM"}}, 0xCD),
                    raw_page(3, 0, {{1, 0, "AAA"}, {2, 0, "BB"}}, 0xCD),
                    raw_page(3, 0, {{3, 0, "ZZZ"}}, 0xCD)})
      file.insert(file.end(), p.begin(), p.end());
    write_bytes("hand.ix", file);
  }
};

TEST_F(HandBuiltIndex, ReadsBackInKeyOrder) {
  INDEXFILE ix;
  OPENINDEX(ix, "hand.ix", 3, NODUPLICATES);
  ASSERT_TRUE(KS.OK);
  EXPECT_EQ(ix.RR, 1);
  std::vector<int32_t> recs;
  EXPECT_EQ(all_keys(ix, &recs), (std::vector<std::string>{"AAA", "BB", "MMM", "ZZZ"}));
  EXPECT_EQ(recs, (std::vector<int32_t>{1, 2, 10, 3}));
  int32_t r = 0;
  TAKEYSTR k = make_key("MMM");
  FINDKEY(ix, r, k);  // an entry on the inner page
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(r, 10);
  // PP is the depth of the current path; 1 means the lookup stopped on the root without descending
  // to a leaf.
  EXPECT_EQ(ix.PP, 1);
  // The successor of an entry on an inner page is the first entry of its subtree, so this step
  // goes down into page 3.
  NEXTKEY(ix, r, k);
  EXPECT_EQ(key_text(k), "ZZZ");
  CLOSEINDEX(ix);
  EXPECT_EQ(file_bytes("hand.ix").size(), 4u * 1181);
}

TEST_F(HandBuiltIndex, ChangedPageIsWrittenBackByteForByte) {
  auto before = file_bytes("hand.ix");
  INDEXFILE ix;
  OPENINDEX(ix, "hand.ix", 3, NODUPLICATES);
  TAKEYSTR k = make_key("BC");
  // "BC" sorts after "BB" and below "MMM", so it lands on page 2, which has room; the header and
  // the other pages must stay identical.
  ADDKEY(ix, 4, k);
  ASSERT_TRUE(KS.OK);
  FLUSHINDEX(ix);
  auto after = file_bytes("hand.ix");
  // Page 2 gains "BC" as item 3; the stale slots after it keep their bytes.
  std::vector<uint8_t> want = before;
  auto p2 = raw_page(3, 0, {{1, 0, "AAA"}, {2, 0, "BB"}, {4, 0, "BC"}}, 0xCD);
  std::copy(p2.begin(), p2.end(), want.begin() + 2 * 1181);
  EXPECT_EQ(after, want);
  CLOSEINDEX(ix);
}

// Callers test OK after GETREC for the outcome of the lookup before it: the record and
// file operations, the index flushes and closes and CLEARKEY leave OK as it was.
TEST_F(IndexTest, RecordAndFileOperationsLeaveOkAsTheLookupSetIt) {
  // Both outcomes are needed: an operation that always set OK to one value would go unnoticed with
  // only the other tested.
  for (bool lookup : {false, true}) {
    SCOPED_TRACE(lookup ? "after a lookup that found" : "after a lookup that failed");
    DATAFILE d;
    INDEXFILE ix, other;
    MAKEFILE(d, "ok.dat", 20);
    MAKEINDEX(ix, "ok.ix", 4, NODUPLICATES);
    MAKEINDEX(other, "other.ix", 4, NODUPLICATES);
    TAKEYSTR k = make_key("KEY1");
    ADDKEY(ix, 1, k);
    std::vector<uint8_t> rec(20, 5);
    int32_t r = 0;
    struct {
      const char* name;
      std::function<void()> call;
    } steps[] = {
        {"ADDREC", [&] { ADDREC(d, r, rec.data()); }},
        {"GETREC", [&] { GETREC(d, r, rec.data()); }},
        {"PUTREC", [&] { PUTREC(d, r, rec.data()); }},
        {"FILELEN", [&] { (void)FILELEN(d); }},
        {"DELETEREC", [&] { DELETEREC(d, r); }},
        {"FLUSHFILE", [&] { FLUSHFILE(d); }},
        {"CLEARKEY", [&] { CLEARKEY(ix); }},
        {"FLUSHINDEX", [&] { FLUSHINDEX(ix); }},
        {"ERASEINDEX", [&] { ERASEINDEX(other); }},
        {"CLOSEINDEX", [&] { CLOSEINDEX(ix); }},
        {"CLOSEFILE", [&] { CLOSEFILE(d); }},
    };
    for (auto& s : steps) {
      int32_t found = 0;
      TAKEYSTR q = make_key(lookup ? "KEY1" : "KEY2");
      // After CLOSEINDEX the index can no longer be searched, so CLOSEFILE is checked against the
      // OK left by the previous round.
      if (ix.DATAF.FD >= 0) FINDKEY(ix, found, q);
      ASSERT_EQ(KS.OK, lookup);
      s.call();
      EXPECT_EQ(KS.OK, lookup) << s.name;
    }
  }
}

TEST_F(IndexTest, LookupsOnAnEmptyIndexFail) {
  INDEXFILE ix;
  MAKEINDEX(ix, "e.ix", 4, DUPLICATES);
  // A value no lookup could deliver here, to show that failed calls leave the caller's record
  // number and key alone.
  int32_t r = 77;
  TAKEYSTR k = make_key("A");
  FINDKEY(ix, r, k);
  EXPECT_FALSE(KS.OK);
  SEARCHKEY(ix, r, k);
  EXPECT_FALSE(KS.OK);
  NEXTKEY(ix, r, k);
  EXPECT_FALSE(KS.OK);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(key_text(k), "A");
  CLOSEINDEX(ix);
}

TEST_F(IndexTest, KeysAreClippedInTheCallersVariable) {
  INDEXFILE ix;
  MAKEINDEX(ix, "c.ix", 2, NODUPLICATES);
  TAKEYSTR k = make_key("ABCD");
  ADDKEY(ix, 1, k);
  EXPECT_EQ(key_text(k), "AB");
  // "ABX" is cut to "AB" before the search, so it finds the entry that was added as "ABCD".
  k = make_key("ABX");
  int32_t r = 0;
  FINDKEY(ix, r, k);
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(key_text(k), "AB");
  EXPECT_EQ(r, 1);
  CLOSEINDEX(ix);
}

TEST_F(IndexTest, UniqueIndexFindSearchAndNext) {
  INDEXFILE ix;
  MAKEINDEX(ix, "u.ix", 4, NODUPLICATES);
  TAKEYSTR b = make_key("B"), d = make_key("D");
  ADDKEY(ix, 2, b);
  ADDKEY(ix, 4, d);
  int32_t r = 0;
  TAKEYSTR k = make_key("C");
  FINDKEY(ix, r, k);
  EXPECT_FALSE(KS.OK);
  EXPECT_EQ(key_text(k), "C");
  // The failed FINDKEY still leaves a position between "B" and "D", so stepping continues with
  // "D".
  NEXTKEY(ix, r, k);
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(key_text(k), "D");
  EXPECT_EQ(r, 4);

  k = make_key("C");
  SEARCHKEY(ix, r, k);
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(key_text(k), "D");
  EXPECT_EQ(r, 4);

  k = make_key("E");
  r = 99;
  SEARCHKEY(ix, r, k);
  EXPECT_FALSE(KS.OK);
  // PP 0 means no current position, which is why the next NEXTKEY starts again at the first entry.
  EXPECT_EQ(ix.PP, 0);
  EXPECT_EQ(key_text(k), "E");
  EXPECT_EQ(r, 99);
  NEXTKEY(ix, r, k);
  EXPECT_EQ(key_text(k), "B");

  // past the last entry, then around to the first again
  NEXTKEY(ix, r, k);
  EXPECT_EQ(key_text(k), "D");
  NEXTKEY(ix, r, k);
  EXPECT_FALSE(KS.OK);
  EXPECT_EQ(key_text(k), "D");
  NEXTKEY(ix, r, k);
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(key_text(k), "B");
  CLOSEINDEX(ix);
}

TEST_F(IndexTest, DuplicatesComeInRecordOrder) {
  INDEXFILE ix;
  MAKEINDEX(ix, "d.ix", 4, DUPLICATES);
  // Added out of order on purpose: equal keys are sorted by record number, so they must come back
  // as 4, 7, 9.
  for (int32_t r : {9, 4, 7}) {
    TAKEYSTR a = make_key("A");
    ADDKEY(ix, r, a);
    EXPECT_TRUE(KS.OK);
  }
  TAKEYSTR dk = make_key("D");
  ADDKEY(ix, 12, dk);
  int32_t r = 0;
  TAKEYSTR k = make_key("A");
  FINDKEY(ix, r, k);
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(r, 4);
  NEXTKEY(ix, r, k);
  EXPECT_EQ(r, 7);
  NEXTKEY(ix, r, k);
  EXPECT_EQ(r, 9);
  NEXTKEY(ix, r, k);
  EXPECT_EQ(key_text(k), "D");

  k = make_key("C");
  r = 0;
  FINDKEY(ix, r, k);
  EXPECT_FALSE(KS.OK);
  EXPECT_EQ(key_text(k), "D") << "a failed lookup with duplicates hands back the next entry";
  EXPECT_EQ(r, 12);
  CLOSEINDEX(ix);
}

TEST_F(IndexTest, ShorterKeySortsFirst) {
  INDEXFILE ix;
  MAKEINDEX(ix, "s.ix", 4, NODUPLICATES);
  // zero characters too: "A" and "A" + #0 differ only in length
  using namespace std::string_literals;
  // The `s` suffix keeps embedded zero characters that a plain literal would lose. "\x80" must
  // sort last, which holds only if characters compare as unsigned bytes.
  const std::string keys[] = {"AB", "A ", "A\0"s, "A", "B", "\x80", "\0"s, "", "A\0\0"s};
  int32_t r = 1;
  for (const std::string& s : keys) {
    TAKEYSTR k = make_key(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
    ADDKEY(ix, r++, k);
    EXPECT_TRUE(KS.OK) << s;
  }
  EXPECT_EQ(all_keys(ix), (std::vector<std::string>{"", "\0"s, "A", "A\0"s, "A\0\0"s, "A ", "AB",
                                                    "B", "\x80"}));
  CLOSEINDEX(ix);
}

// ---- damaged files

// 300 keys of length 4 in ascending order: a root over several leaves, flushed and closed.
class DamagedIndex : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    INDEXFILE ix;
    MAKEINDEX(ix, "dmg.ix", 4, NODUPLICATES);
    // 300 entries exceed the 98 a page can hold, so the tree must split. Key K000 gets record 1,
    // K299 record 300.
    for (int i = 0; i < 300; i++) {
      char s[16];
      std::snprintf(s, sizeof s, "K%03d", i);
      TAKEYSTR k = make_key(s);
      ADDKEY(ix, i + 1, k);
    }
    CLOSEINDEX(ix);
    bytes_ = file_bytes("dmg.ix");
    root_ = le32_at(bytes_, 8);
    first_leaf_ = le32_at(bytes_, page(root_) + 1);
    // The count includes the header as page 0, so the highest valid page number is pages_ - 1.
    pages_ = static_cast<int32_t>(bytes_.size() / 1279);
  }
  size_t page(int32_t p) const { return static_cast<size_t>(p) * 1279; }
  // Items count from 1, and 13 is the slot size for key length 4: item 3 starts 5 + 26 = 31 bytes
  // into its page.
  size_t item(int32_t p, int i) const { return page(p) + 5 + (i - 1) * 13; }

  // Looks up a key below every entry (root, then the first leaf) in a child; it must end
  // on the fatal path.
  void expect_fatal_lookup(const char* status, int32_t record) {
    write_bytes("dmg.ix", bytes_);
    EXPECT_EXIT(
        {
          expect_store_halt();
          if (!std::freopen("console.out", "w", stdout)) std::abort();
          INDEXFILE ix;
          OPENINDEX(ix, "dmg.ix", 4, NODUPLICATES);
          int32_t r;
          TAKEYSTR k = make_key("A");
          FINDKEY(ix, r, k);
          std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    auto lines = file_lines("KEYSTORE.ERR");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].substr(0, 10), std::string("Error ") + status);
    EXPECT_EQ(lines[4], "File: dmg.ix");
    EXPECT_EQ(lines[5], "Record: " + std::to_string(record));
  }
  std::vector<uint8_t> bytes_;
  int32_t root_ = 0, first_leaf_ = 0, pages_ = 0;
};

TEST_F(DamagedIndex, UndamagedFileFindsTheKey) {
  INDEXFILE ix;
  OPENINDEX(ix, "dmg.ix", 4, NODUPLICATES);
  int32_t r = 0;
  TAKEYSTR k = make_key("K000");
  FINDKEY(ix, r, k);
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(r, 1);
  // Guards the tests below, which need the root and the first leaf to be separate pages.
  EXPECT_NE(root_, first_leaf_);
  CLOSEINDEX(ix);
}

TEST_F(DamagedIndex, ItemCountAbove98) {
  bytes_[page(first_leaf_)] = 99;
  expect_fatal_lookup("1006", first_leaf_);
}

TEST_F(DamagedIndex, ReferencePastTheEndOfTheFile) {
  // pages_ is the first number past the end. The report names the root, the page holding the bad
  // reference, not the page it points to.
  put32(bytes_, page(root_) + 1, pages_);
  expect_fatal_lookup("1006", root_);
}

TEST_F(DamagedIndex, LeafItemWithASubtree) {
  // The leaf's leftmost reference stays 0, so a single item with a subtree contradicts the rest of
  // the page.
  bytes_[item(first_leaf_, 3) + 4] = 1;
  expect_fatal_lookup("1006", first_leaf_);
}

TEST_F(DamagedIndex, PageReferringToItself) {
  // The lookup descends through the leftmost reference, not through item 1, so the error shows
  // that all references of a page are checked when it is read.
  put32(bytes_, item(root_, 1) + 4, root_);
  expect_fatal_lookup("1006", root_);
}

TEST_F(DamagedIndex, KeyLongerThanTheIndexsKeys) {
  bytes_[item(first_leaf_, 1) + 8] = 200;
  expect_fatal_lookup("1006", first_leaf_);
}

TEST_F(DamagedIndex, CycleBetweenPagesIsTooDeep) {
  // The first leaf turned into an inner page whose subtrees are all the root again.
  put32(bytes_, page(first_leaf_) + 1, root_);
  // Every item gets a subtree so that the page is a consistent inner page. Each page then passes
  // on its own, and only the depth limit ends the descent root, leaf, root and so on.
  for (int i = 1; i <= bytes_[page(first_leaf_)]; i++) put32(bytes_, item(first_leaf_, i) + 4, root_);
  expect_fatal_lookup("1007", root_);
}

}  // namespace
