// store_check: a sound file set passes; each kind of damage is reported.
#include <cstring>
#include <functional>

#include "fixture.h"

namespace {

// Builds one sound data file and index, damages copies of their bytes or the opened set, and
// expects store_check to name the damage. SetUp keeps both files as byte vectors, which a test
// edits in place; check() then writes them out, reopens the set, applies an optional change
// through the handles and collects the reports. Offsets into the index are computed by hand from
// the page layout, so these tests depend on the exact disk format. The last test builds its tree
// byte by byte, because its uneven shape is the thing being checked.
constexpr int RECSIZE = 14;
// One count byte, a 4-byte leftmost child, then 98 items of 13 bytes: 1 + 4 + 98 * 13 = 1279. An
// item is a record number (4), the subtree to its right (4), a length byte and 4 key bytes. Half
// of 98 gives the minimum of 49 that the reports mention.
constexpr int PAGE = 1279;  // key length 4

// Stores v low byte first, the order le32_at reads back. The cast to unsigned makes -1 come out as
// four 0xFF bytes.
void put32(std::vector<uint8_t>& b, size_t off, int32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// 300 records "K000".."K299" (key at offset 4) with a unique index over them; records
// 1..300 in key order.
class CheckTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    DATAFILE d;
    INDEXFILE ix;
    MAKEFILE(d, "c.dat", RECSIZE);
    MAKEINDEX(ix, "c.ix", 4, NODUPLICATES);
    for (int i = 0; i < 300; i++) {
      uint8_t rec[RECSIZE] = {0};
      std::snprintf(reinterpret_cast<char*>(rec + 5), 9, "K%03d", i);
      // The key is stored as a length byte at offset 4 and its text from offset 5, which is why
      // check() passes key_offset 4. Record 0 is the header, so key number i lands in record i +
      // 1: "K008" is in record 9.
      rec[4] = 4;
      int32_t r;
      ADDREC(d, r, rec);
      TAKEYSTR k = make_key(rec + 5, 4);
      ADDKEY(ix, r, k);
    }
    CLOSEINDEX(ix);
    CLOSEFILE(d);
    // Read only after both closes, so that the headers and cached pages are in the bytes.
    data_ = file_bytes("c.dat");
    index_ = file_bytes("c.ix");
    // The index header holds the root's page number at offset 8. 300 keys do not fit in one page
    // of 98, so the root has leaves below it, and its leftmost child, at byte 1 of the page, is
    // the first leaf.
    root_ = le32_at(index_, 8);
    first_leaf_ = le32_at(index_, root_ * PAGE + 1);
  }
  // Byte offset of item i of a page, counted from 1: item 1 starts 5 bytes into the page, item 2
  // at 18.
  size_t item(int32_t page, int i) const { return static_cast<size_t>(page) * PAGE + 5 + (i - 1) * 13; }
  // The root's subtree right of its item i.
  int32_t child(int i) const { return le32_at(index_, item(root_, i) + 4); }

  // Writes the (damaged) bytes, opens the set, runs `also` on it, and checks.
  std::vector<std::string> check(const std::function<void(DATAFILE&, INDEXFILE&)>& also = {}) {
    write_bytes("c.dat", data_);
    write_bytes("c.ix", index_);
    fresh_store();
    DATAFILE d;
    INDEXFILE ix;
    OPENFILE(d, "c.dat", RECSIZE);
    OPENINDEX(ix, "c.ix", 4, NODUPLICATES);
    // Runs after the open and before the check, so a change made here may exist only in the
    // handles' memory, as a wrong NUMBERFREE does.
    if (also) also(d, ix);
    store_check_opts opts;
    opts.key_offset = 4;
    std::vector<std::string> reports;
    int n = store_check(d, ix, opts, collect_report, &reports);
    // The returned count must agree with the number of calls made to the report function.
    EXPECT_EQ(n, static_cast<int>(reports.size()));
    CLOSEINDEX(ix);
    CLOSEFILE(d);
    return reports;
  }
  std::vector<uint8_t> data_, index_;
  int32_t root_ = 0, first_leaf_ = 0;
};

// A substring match on any report: one damage may cause further reports, and these do not fail the
// test.
bool mentions(const std::vector<std::string>& reports, const std::string& text) {
  for (auto& r : reports)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

std::string joined(const std::vector<std::string>& reports) {
  std::string s;
  for (auto& r : reports) s += r + "\n";
  return s;
}

TEST_F(CheckTest, SoundFileSetHasNoBreach) {
  auto reports = check();
  EXPECT_TRUE(reports.empty()) << joined(reports);
}

TEST_F(CheckTest, EachDamageIsReported) {
  struct damage {
    const char* name;
    // Edits data_ or index_ before check() writes them; on_open works on the opened set instead.
    // An empty function is skipped.
    std::function<void()> on_bytes;
    std::function<void(DATAFILE&, INDEXFILE&)> on_open;
    const char* report;
  } cases[] = {
      {"two keys swapped in a leaf",
       [&] { std::swap_ranges(&index_[item(first_leaf_, 2)], &index_[item(first_leaf_, 3)], &index_[item(first_leaf_, 3)]); },
       {}, "not above"},
      {"leaf cut to 48 items", [&] { index_[static_cast<size_t>(first_leaf_) * PAGE] = 48; }, {},
       "fewer than 49"},
      {"entry for a record past the end", [&] { put32(index_, item(first_leaf_, 5), 301); }, {},
       "record 301 outside 1..300"},
      {"entry for a freed record", {}, [](DATAFILE& d, INDEXFILE&) { DELETEREC(d, 7); },
       "record 7 is on the free chain"},
      {"record whose key changed", {},
       [](DATAFILE& d, INDEXFILE&) {
         // Length byte 4 and key "XYZW": record 9 stays in use, but its index entry still says
         // "K008".
         uint8_t rec[RECSIZE] = {0, 0, 0, 0, 4, 'X', 'Y', 'Z', 'W'};
         PUTREC(d, 9, rec);
       },
       "record 9 has key \"XYZW\", its entry \"K008\""},
      {"entry removed, record kept", {},
       [](DATAFILE&, INDEXFILE& ix) {
         int32_t r = 0;
         TAKEYSTR k = make_key("K100");
         DELETEKEY(ix, r, k);
       },
       "record 101 (key \"K100\") has no entry"},
      {"free chain with a cycle",
       [&] {
         // FIRSTFREE is 5 and record 5 links to itself, so following the chain without a cycle
         // test would not end.
         put32(data_, 0, 5);
         put32(data_, 4, 1);
         put32(data_, 5 * RECSIZE, 5);
       },
       {}, "free chain returns to record 5"},
      {"free chain longer than NUMBERFREE", {},
       [](DATAFILE& d, INDEXFILE& ix) {
         int32_t r = 0;
         TAKEYSTR k = make_key("K010");
         DELETEKEY(ix, r, k);
         // DELETEKEY has set r to the record of "K010", which is 11. The chain then really holds
         // one record, against the 3 set next.
         DELETEREC(d, r);
         d.NUMBERFREE = 3;
       },
       "free chain holds 1 records, NUMBERFREE says 3"},
      {"leaf pointing to a subtree", [&] { put32(index_, item(first_leaf_, 1) + 4, root_); }, {},
       "leaf with a subtree"},
      {"key below its page's separator",
       [&] { std::memcpy(&index_[item(child(1), 1) + 9], "K000", 4); }, {}, "not above \"K0"},
      {"key above the next separator",
       [&] { std::memcpy(&index_[item(first_leaf_, index_[first_leaf_ * PAGE]) + 9], "K999", 4); },
       {}, "not below"},
      {"two entries for one record", [&] { put32(index_, item(first_leaf_, 11), 5); }, {},
       "record 5 has 2 entries"},
      {"free chain leading past the end",
       [&] {
         put32(data_, 0, 400);
         put32(data_, 4, 1);
       },
       {}, "free chain leads to record 400, outside 1..300"},
      {"page on the tree and on the free chain",
       [&] {
         put32(index_, 0, first_leaf_);
         put32(index_, 4, 1);
       },
       {}, "is in the tree and on the free chain"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the sound bytes again; without the copies the damage would add up.
    auto data = data_;
    auto index = index_;
    if (c.on_bytes) c.on_bytes();
    auto reports = check(c.on_open);
    EXPECT_TRUE(mentions(reports, c.report)) << joined(reports);
    data_ = data;
    index_ = index;
  }
}

TEST_F(CheckTest, LeavesAtDifferentDepthsAreReported) {
  // Root {M} over a leaf {A} and an inner page {T} over two leaves: one leaf at depth 2,
  // two at depth 3. Records: A=1, M=2, T=3, R=4, Z=5.
  std::vector<uint8_t> file(6 * PAGE, 0);
  put32(file, 0, -1);
  put32(file, 8, 1);
  // The item size is stored low byte first: 1279 is 0x04FF, so 0xFF and then 0x04.
  file[12] = PAGE & 0xFF;
  file[13] = PAGE >> 8;
  // Writes page p: bckw is its leftmost child, each pair is a record number and the subtree right
  // of that item, and keys gives one letter per item. A child of 0 marks a leaf.
  auto page = [&](int32_t p, int32_t bckw, std::vector<std::pair<int32_t, int32_t>> items,
                  const char* keys) {
    size_t base = static_cast<size_t>(p) * PAGE;
    file[base] = static_cast<uint8_t>(items.size());
    put32(file, base + 1, bckw);
    for (size_t i = 0; i < items.size(); i++) {
      size_t off = base + 5 + i * 13;
      put32(file, off, items[i].first);
      put32(file, off + 4, items[i].second);
      file[off + 8] = 1;
      file[off + 9] = static_cast<uint8_t>(keys[i]);
    }
  };
  page(1, 2, {{2, 3}}, "M");
  page(2, 0, {{1, 0}}, "A");
  page(3, 4, {{3, 5}}, "T");
  page(4, 0, {{4, 0}}, "R");
  page(5, 0, {{5, 0}}, "Z");
  index_ = file;
  data_.assign(6 * RECSIZE, 0);
  put32(data_, 0, -1);
  data_[12] = RECSIZE;
  const char* keys = "AMTRZ";
  for (int r = 1; r <= 5; r++) {
    data_[r * RECSIZE + 4] = 1;
    data_[r * RECSIZE + 5] = static_cast<uint8_t>(keys[r - 1]);
  }
  auto reports = check();
  EXPECT_TRUE(mentions(reports, "leaf page 5 at depth 3, other leaves at depth 2")) << joined(reports);
  EXPECT_TRUE(mentions(reports, "page 2 holds 1 items (fewer than 49)")) << joined(reports);
  // The keys are in order (A, M, R, T, Z), so the uneven depth must not show up as an ordering
  // breach.
  EXPECT_FALSE(mentions(reports, "not above")) << joined(reports);
}

}  // namespace
