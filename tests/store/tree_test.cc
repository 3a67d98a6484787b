// ADDKEY and DELETEKEY: splits, borrows, merges and root changes, seen in the file.
#include <algorithm>
#include <cstring>

#include "fixture.h"

namespace {

// On the page an item is two 4-byte numbers, a length byte and the key. pageref is the child with
// the keys after this item, 0 on a leaf.
struct disk_item {
  int32_t dataref, pageref;
  std::string key;
};
// bckw is the child left of the first item, so an inner page with n items has n + 1 children; on a
// leaf it is 0.
struct disk_page {
  int n;
  int32_t bckw;
  std::vector<disk_item> items;
  std::vector<std::string> keys() const {
    std::vector<std::string> k;
    for (auto& i : items) k.push_back(i.key);
    return k;
  }
};

// Pages have a fixed size with room for 98 items, so page p starts at p times that size: for key
// length 3 it is 5 + 98 * 12 = 1181 bytes, and page 2 starts at byte 2362. Only the first n items
// are decoded.
disk_page read_page(const std::vector<uint8_t>& file, int keyl, int32_t p) {
  size_t size = 5 + 98 * (9 + keyl);
  size_t base = static_cast<size_t>(p) * size;
  disk_page pg;
  pg.n = file.at(base);
  pg.bckw = le32_at(file, base + 1);
  for (int i = 0; i < pg.n; i++) {
    size_t off = base + 5 + i * (9 + keyl);
    pg.items.push_back({le32_at(file, off), le32_at(file, off + 4),
                        std::string(reinterpret_cast<const char*>(&file[off + 9]), file[off + 8])});
  }
  return pg;
}

std::string key3(int n) {
  char s[16];
  std::snprintf(s, sizeof s, "%03d", n);
  return s;
}

// An index of key length 3 with the tree flushed to disk after every step of a test.
class TreeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    MAKEINDEX(ix_, "t.ix", 3, NODUPLICATES);
  }
  void TearDown() override {
    if (ix_.DATAF.FD >= 0) CLOSEINDEX(ix_);
    StoreTest::TearDown();
  }
  // By default key n gets record n + 1, so an item's dataref tells which key it was added with.
  // The result is read from KS.OK, the global status, right after the call.
  bool add(int n, int32_t recno = -1) {
    TAKEYSTR k = make_key(key3(n).c_str());
    ADDKEY(ix_, recno < 0 ? n + 1 : recno, k);
    return KS.OK;
  }
  // With recno given, its value goes into DELETEKEY and whatever that leaves in r comes back
  // through it, after a failed call too.
  bool del(int n, int32_t* recno = nullptr) {
    TAKEYSTR k = make_key(key3(n).c_str());
    int32_t r = recno ? *recno : n + 1;
    DELETEKEY(ix_, r, k);
    if (recno) *recno = r;
    return KS.OK;
  }
  std::vector<uint8_t> flushed() {
    FLUSHINDEX(ix_);
    return file_bytes("t.ix");
  }
  disk_page page(int32_t p) { return read_page(flushed(), 3, p); }
  // 99 keys 000, 010, ..., 980: root page 3 {490} over leaf 1 {000..480} and leaf 2 {500..980}.
  void two_leaves() {
    for (int i = 0; i < 99; i++) ASSERT_TRUE(add(i * 10));
    ASSERT_EQ(ix_.RR, 3);
  }
  int count(int32_t p) { return page(p).n; }
  INDEXFILE ix_;
};

TEST_F(TreeTest, FirstKeyMakesAOneItemRootOnPage1) {
  ASSERT_TRUE(add(7));
  EXPECT_EQ(ix_.RR, 1);
  auto file = flushed();
  EXPECT_EQ(le32_at(file, 8), 1);  // INT1
  auto p = read_page(file, 3, 1);
  EXPECT_EQ(p.n, 1);
  EXPECT_EQ(p.bckw, 0);
  EXPECT_EQ(p.items[0].key, "007");
  EXPECT_EQ(p.items[0].dataref, 8);
  EXPECT_EQ(p.items[0].pageref, 0);
}

// The 99 items divide into 49, the fiftieth key (49 * 10 = 490) that moves up, and 49. Page 1
// keeps the lower half, the upper half gets page 2 and the new root page 3.
TEST_F(TreeTest, NinetyNineAscendingKeysSplitAroundTheFiftieth) {
  two_leaves();
  auto file = flushed();
  auto root = read_page(file, 3, 3);
  ASSERT_EQ(root.n, 1);
  EXPECT_EQ(root.items[0].key, "490");
  EXPECT_EQ(root.bckw, 1);
  EXPECT_EQ(root.items[0].pageref, 2);
  auto left = read_page(file, 3, 1), right = read_page(file, 3, 2);
  EXPECT_EQ(left.n, 49);
  EXPECT_EQ(right.n, 49);
  EXPECT_EQ(left.items.front().key, "000");
  EXPECT_EQ(left.items.back().key, "480");
  EXPECT_EQ(right.items.front().key, "500");
  EXPECT_EQ(right.items.back().key, "980");
}

// Record 1234 differs from the stored 26 and 491, so the refusal rests on the key alone. Comparing
// the whole file covers the header as well as the pages.
TEST_F(TreeTest, RefusedDuplicateLeavesTheIndexUnchanged) {
  two_leaves();
  auto before = flushed();
  EXPECT_FALSE(add(250, 1234));
  EXPECT_FALSE(add(490, 1234));  // the key on the root
  EXPECT_EQ(flushed(), before);
}

TEST_F(TreeTest, DuplicatesIndexTakesTheSameKeyWithANewRecordOnly) {
  INDEXFILE dx;
  MAKEINDEX(dx, "dup.ix", 3, DUPLICATES);
  TAKEYSTR k = make_key("ABC");
  for (int32_t r : {5, 3, 8}) {
    ADDKEY(dx, r, k);
    EXPECT_TRUE(KS.OK);
  }
  ADDKEY(dx, 3, k);
  EXPECT_FALSE(KS.OK);
  int32_t r = 4;
  // With duplicates the record number picks the entry, so 4 finds nothing although ABC is there
  // three times.
  DELETEKEY(dx, r, k);
  EXPECT_FALSE(KS.OK) << "no entry (ABC, 4)";
  r = 5;
  DELETEKEY(dx, r, k);
  EXPECT_TRUE(KS.OK);
  std::vector<int32_t> recs;
  // The delete left no position, so the listing starts at the first entry. Equal keys come in
  // ascending record order, not in the order they were added.
  for (NEXTKEY(dx, r, k); KS.OK; NEXTKEY(dx, r, k)) recs.push_back(r);
  EXPECT_EQ(recs, (std::vector<int32_t>{3, 8}));
  CLOSEINDEX(dx);
}

TEST_F(TreeTest, DeletingTheOnlyKeyEmptiesTheTreeAndFreesTheRoot) {
  ASSERT_TRUE(add(1));
  ASSERT_TRUE(del(1));
  EXPECT_EQ(ix_.RR, 0);
  auto file = flushed();
  EXPECT_EQ(le32_at(file, 0), 1);  // FIRSTFREE: the old root
  EXPECT_EQ(le32_at(file, 4), 1);  // NUMBERFREE
  EXPECT_EQ(le32_at(file, 8), 0);  // INT1
  EXPECT_FALSE(del(1));
  ASSERT_TRUE(add(2));
  EXPECT_EQ(ix_.RR, 1) << "the freed page is used again";
}

// Borrowing moves half the sibling's surplus over 48: a right sibling of 50 gives one item
// (49 and 49), one of 60 gives six (54 and 54).
TEST_F(TreeTest, UnderfullLeafBorrowsHalfTheRightSiblingsSurplus) {
  struct {
    int extra;
    int left, right;
    const char* sep;
  } cases[] = {{1, 49, 49, "500"}, {11, 54, 54, "550"}};  // extra keys 981, 982, ...
  for (auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // The index from SetUp or the case before is closed before ix_ is made again; the page numbers
    // 1, 2 and 3 below hold only for a tree built from nothing.
    CLOSEINDEX(ix_);
    fresh_store();
    MAKEINDEX(ix_, "t.ix", 3, NODUPLICATES);
    two_leaves();
    for (int i = 0; i < c.extra; i++) ASSERT_TRUE(add(981 + i));
    // The left leaf drops to 48, one below the minimum of 49. With 60 on the right, 490 comes
    // down, 500 to 540 follow it, and 550 goes up as the new separator.
    ASSERT_TRUE(del(0));
    auto file = flushed();
    auto root = read_page(file, 3, 3);
    ASSERT_EQ(root.n, 1);
    EXPECT_EQ(root.items[0].key, c.sep);
    auto left = read_page(file, 3, 1), right = read_page(file, 3, 2);
    EXPECT_EQ(left.n, c.left);
    EXPECT_EQ(right.n, c.right);
    EXPECT_EQ(left.items[48].key, "490") << "the old separator comes down";
  }
}

TEST_F(TreeTest, LastChildBorrowsFromItsLeftSibling) {
  two_leaves();
  // 10 is left out because 010 is already in the leaf and would be refused.
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) ASSERT_TRUE(add(i));  // left leaf: 59 items
  ASSERT_TRUE(del(980));                             // right leaf 48, no right sibling
  auto file = flushed();
  auto left = read_page(file, 3, 1), right = read_page(file, 3, 2);
  auto root = read_page(file, 3, 3);
  // m = (59 + 1 - 49) div 2 = 5: the separator and four of the left's items go right
  EXPECT_EQ(left.n, 54);
  EXPECT_EQ(right.n, 53);
  EXPECT_EQ(root.items[0].key, "440");
  EXPECT_EQ(right.items.front().key, "450");
  EXPECT_EQ(right.items[4].key, "490");
  EXPECT_EQ(right.items[5].key, "500");
}

// The 48 items left in one leaf, the separator and the sibling's 49 make 98, which just fills a
// page. The root loses its only item, so the merged leaf takes its place; page 1 survives
// whichever side the key went from.
TEST_F(TreeTest, LeavesOf49MergeAndTheRootShrinks) {
  struct {
    int victim;
    int32_t survivor;
  } cases[] = {{0, 1}, {980, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.victim);
    CLOSEINDEX(ix_);
    fresh_store();
    MAKEINDEX(ix_, "t.ix", 3, NODUPLICATES);
    two_leaves();
    ASSERT_TRUE(del(c.victim));
    EXPECT_EQ(ix_.RR, c.survivor);
    auto file = flushed();
    auto leaf = read_page(file, 3, c.survivor);
    EXPECT_EQ(leaf.n, 98);
    EXPECT_EQ(leaf.bckw, 0);
    EXPECT_EQ(le32_at(file, 4), 2) << "the other leaf and the old root are free";
    EXPECT_EQ(le32_at(file, 0), 3) << "the root was freed last";
    std::vector<std::string> keys;
    for (auto& it : leaf.items) keys.push_back(it.key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "490"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key3(c.victim)), 0);
  }
}

// Without the extra key the left leaf would fall to 48 and merge, leaving no root item to look at.
// Only the item's key and record are replaced; its pageref still leads to page 2.
TEST_F(TreeTest, DeletingAnInnerKeyTakesTheGreatestKeyOfItsLeftSubtree) {
  two_leaves();
  ASSERT_TRUE(add(5));  // left leaf: 50 items, so taking one leaves 49
  ASSERT_TRUE(del(490));
  auto file = flushed();
  auto root = read_page(file, 3, 3);
  EXPECT_EQ(root.items[0].key, "480");
  EXPECT_EQ(root.items[0].dataref, 481);
  EXPECT_EQ(root.items[0].pageref, 2);
  EXPECT_EQ(read_page(file, 3, 1).n, 49);
}

TEST_F(TreeTest, UniqueDeleteIgnoresTheGivenRecordAndReturnsTheStoredOne) {
  ASSERT_TRUE(add(42, 500));
  int32_t r = 9;
  ASSERT_TRUE(del(42, &r));
  EXPECT_EQ(r, 500);
  r = 9;
  EXPECT_FALSE(del(42, &r));
  EXPECT_EQ(r, 9);
}

TEST_F(TreeTest, ChangesLeaveNoPositionSoNextKeyStartsAtTheFirst) {
  two_leaves();
  int32_t r = 0;
  TAKEYSTR k = make_key("700");
  FINDKEY(ix_, r, k);
  ASSERT_TRUE(KS.OK);
  ASSERT_TRUE(add(701));
  EXPECT_EQ(ix_.PP, 0);
  NEXTKEY(ix_, r, k);
  EXPECT_EQ(key_text(k), "000");
  FINDKEY(ix_, r, k = make_key("700"));
  ASSERT_TRUE(del(701));
  NEXTKEY(ix_, r, k);
  EXPECT_EQ(key_text(k), "000");
}

TEST_F(TreeTest, FreedPagesAreUsedAgainBeforeTheFileGrows) {
  two_leaves();
  ASSERT_TRUE(del(0));  // merge: pages 2 and 3 freed
  auto pages_before = flushed().size() / 1181;
  ASSERT_TRUE(add(1));  // the 98-item leaf splits: a new leaf and a new root
  EXPECT_EQ(flushed().size() / 1181, pages_before) << "split pages come from the free chain";
  EXPECT_EQ(le32_at(flushed(), 4), 0);
}

}  // namespace
