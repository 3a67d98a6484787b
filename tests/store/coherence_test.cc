// The hooks of the cross-process layer, and two handles on the same files (two processes
// in one) kept true by store_writeback_all and store_refresh_all.
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "fixture.h"

namespace {

using CoherenceTest = StoreTest;

struct hook_counts {
  int enter = 0, leave = 0, depth = 0, writes = 0;
  long size_at_write = -1;  // length of hooked.dat when before_write was last called
  bool write_outside_region = false;
};
hook_counts g_counts;

const store_hooks k_counting_hooks = {
    [] {
      g_counts.enter++;
      g_counts.depth++;
    },
    [] {
      g_counts.leave++;
      g_counts.depth--;
    },
    [] {
      g_counts.writes++;
      if (g_counts.depth <= 0) g_counts.write_outside_region = true;
      struct stat st;
      g_counts.size_at_write = ::stat("hooked.dat", &st) == 0 ? static_cast<long>(st.st_size) : -1;
    },
};

TEST_F(CoherenceTest, EveryOperationRunsInARegionAndWritesAreAnnouncedFirst) {
  g_counts = hook_counts{};
  store_set_hooks(&k_counting_hooks);
  DATAFILE f;
  INDEXFILE ix;
  MAKEFILE(f, "hooked.dat", 20);
  MAKEINDEX(ix, "hooked.ix", 4, NODUPLICATES);
  EXPECT_EQ(g_counts.enter, 2);
  EXPECT_EQ(g_counts.writes, 2);  // each wrote its header

  struct step {
    const char* name;
    std::function<void()> call;
    int writes;  // before_write calls expected: at most one per operation
  };
  std::vector<uint8_t> rec(20, 0x41);
  int32_t r = 0;
  TAKEYSTR k;
  step steps[] = {
      {"ADDREC", [&] { ADDREC(f, r, rec.data()); }, 1},
      {"GETREC", [&] { GETREC(f, r, rec.data()); }, 0},
      {"ADDKEY (changes a cached page only)", [&] { ADDKEY(ix, r, k = make_key("AAAA")); }, 1},
      {"ADDKEY on the same page again", [&] { ADDKEY(ix, r, k = make_key("BBBB")); }, 1},
      {"refused ADDKEY", [&] { ADDKEY(ix, r, k = make_key("AAAA")); }, 0},
      {"FINDKEY", [&] { FINDKEY(ix, r, k = make_key("BBBB")); }, 0},
      {"NEXTKEY", [&] { NEXTKEY(ix, r, k); }, 0},
      {"SEARCHKEY", [&] { SEARCHKEY(ix, r, k = make_key("A")); }, 0},
      {"CLEARKEY", [&] { CLEARKEY(ix); }, 0},
      {"FILELEN", [&] { (void)FILELEN(f); }, 0},
      {"PUTREC", [&] { PUTREC(f, 1, rec.data()); }, 1},
      {"DELETEKEY", [&] { DELETEKEY(ix, r, k = make_key("BBBB")); }, 1},
      {"DELETEREC", [&] { DELETEREC(f, 1); }, 1},
      {"FLUSHINDEX", [&] { FLUSHINDEX(ix); }, 1},
      {"FLUSHFILE", [&] { FLUSHFILE(f); }, 1},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.name);
    hook_counts before = g_counts;
    s.call();
    EXPECT_EQ(g_counts.enter - before.enter, 1);
    EXPECT_EQ(g_counts.leave - before.leave, 1);
    EXPECT_EQ(g_counts.writes - before.writes, s.writes);
    EXPECT_EQ(g_counts.depth, 0);
  }
  EXPECT_FALSE(g_counts.write_outside_region);

  // before_write comes before the write itself: the file has not grown yet (the record
  // reaches it at the region's write-back)
  ADDREC(f, r, rec.data());  // takes the freed record 1; the next one grows the file
  store_writeback_all();
  long size = static_cast<long>(file_bytes("hooked.dat").size());
  ADDREC(f, r, rec.data());
  EXPECT_EQ(g_counts.size_at_write, size);
  store_writeback_all();
  EXPECT_EQ(static_cast<long>(file_bytes("hooked.dat").size()), size + 20);

  // the layer's own calls run no hooks
  hook_counts before = g_counts;
  ADDKEY(ix, r, k = make_key("CCCC"));
  before = g_counts;
  store_writeback_all();
  store_refresh_all();
  EXPECT_EQ(g_counts.enter, before.enter);
  EXPECT_EQ(g_counts.writes, before.writes);

  CLOSEINDEX(ix);
  CLOSEFILE(f);
  store_set_hooks(nullptr);
  before = g_counts;
  DATAFILE g;
  OPENFILE(g, "hooked.dat", 20);
  CLOSEFILE(g);
  EXPECT_EQ(g_counts.enter, before.enter) << "hooks off";
}

// After a refresh a walk over equal keys goes on from its entry, not from the first equal one.
TEST_F(CoherenceTest, AWalkOverEqualKeysGoesOnAfterARefresh) {
  INDEXFILE ix;
  MAKEINDEX(ix, "dups.ix", 4, DUPLICATES);
  TAKEYSTR k;
  for (int32_t r = 1; r <= 5; r++) ADDKEY(ix, r, k = make_key("SAME"));
  FLUSHINDEX(ix);
  int32_t r = 0;
  FINDKEY(ix, r, k = make_key("SAME"));
  ASSERT_TRUE(KS.OK);
  std::vector<int32_t> seen = {r};
  for (int i = 0; i < 4; i++) {
    store_refresh_all();
    NEXTKEY(ix, r, k);
    ASSERT_TRUE(KS.OK);
    seen.push_back(r);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  CLOSEINDEX(ix);
}

// Two file sets on the same files: what A writes back B sees after a refresh.
class TwoHandles : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    MAKEFILE(a_data_, "shared.dat", 14);
    MAKEINDEX(a_ix_, "shared.ix", 4, NODUPLICATES);
    OPENFILE(b_data_, "shared.dat", 14);
    OPENINDEX(b_ix_, "shared.ix", 4, NODUPLICATES);
  }
  void TearDown() override {
    CLOSEINDEX(a_ix_);
    CLOSEFILE(a_data_);
    CLOSEINDEX(b_ix_);
    CLOSEFILE(b_data_);
    StoreTest::TearDown();
  }
  // One record with the key at offset 4, and its entry.
  int32_t add(DATAFILE& d, INDEXFILE& ix, const std::string& key) {
    uint8_t rec[14] = {0};
    rec[4] = static_cast<uint8_t>(key.size());
    std::memcpy(rec + 5, key.data(), key.size());
    int32_t r = 0;
    ADDREC(d, r, rec);
    TAKEYSTR k = make_key(key.c_str());
    ADDKEY(ix, r, k);
    EXPECT_TRUE(KS.OK) << key;
    return r;
  }
  bool find(INDEXFILE& ix, const std::string& key, int32_t* r = nullptr) {
    int32_t rr = 0;
    TAKEYSTR k = make_key(key.c_str());
    FINDKEY(ix, rr, k);
    if (r) *r = rr;
    return KS.OK;
  }
  // What the lock layer does between one process's region and the next one's.
  void hand_over() {
    store_writeback_all();
    store_refresh_all();
  }
  int breaches(DATAFILE& d, INDEXFILE& ix) {
    store_check_opts opts;
    opts.key_offset = 4;
    std::vector<std::string> reports;
    int n = store_check(d, ix, opts, collect_report, &reports);
    for (auto& s : reports) ADD_FAILURE() << s;
    return n;
  }
  DATAFILE a_data_, b_data_;
  INDEXFILE a_ix_, b_ix_;
};

TEST_F(TwoHandles, WhatAWritesBackBSeesAfterARefresh) {
  int32_t r1 = add(a_data_, a_ix_, "K001");
  EXPECT_FALSE(find(b_ix_, "K001")) << "B's header and root are its own until a refresh";
  hand_over();
  int32_t got = 0;
  ASSERT_TRUE(find(b_ix_, "K001", &got));
  EXPECT_EQ(got, r1);
  EXPECT_EQ(FILELEN(b_data_), 2);
  uint8_t rec[14];
  GETREC(b_data_, got, rec);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 5), rec[4]), "K001");

  // Many keys through A while B holds cached pages of the old tree.
  for (int i = 0; i < 500; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "M%03d", i);
    add(a_data_, a_ix_, key);
  }
  hand_over();
  ASSERT_TRUE(find(b_ix_, "M250", &got));
  ASSERT_TRUE(find(b_ix_, "K001"));

  // B adds: its record number and pages follow A's, nothing of A's is overwritten.
  int32_t rb = add(b_data_, b_ix_, "B000");
  EXPECT_EQ(rb, 502);
  hand_over();
  EXPECT_TRUE(find(a_ix_, "B000"));
  EXPECT_EQ(breaches(a_data_, a_ix_), 0);
  EXPECT_EQ(breaches(b_data_, b_ix_), 0);
}

// The free chain lives in the data file's header: a record A frees is the next one B takes.
TEST_F(TwoHandles, ARecordFreedByAIsTheNextOneBAdds) {
  for (const char* key : {"R001", "R002", "R003"}) add(a_data_, a_ix_, key);
  hand_over();
  int32_t r = 0;
  TAKEYSTR k = make_key("R002");
  DELETEKEY(a_ix_, r, k);
  ASSERT_TRUE(KS.OK);
  DELETEREC(a_data_, r);
  hand_over();
  EXPECT_EQ(add(b_data_, b_ix_, "B001"), r);
  EXPECT_EQ(add(b_data_, b_ix_, "B002"), 4);
  EXPECT_EQ(breaches(b_data_, b_ix_), 0);
}

TEST_F(TwoHandles, AWalkGoesOnFromItsLastEntryAfterTheTreeChanged) {
  for (int i = 0; i < 400; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "W%03d", i);
    add(a_data_, a_ix_, key);
  }
  hand_over();
  int32_t r = 0;
  TAKEYSTR k = make_key("W100");
  SEARCHKEY(b_ix_, r, k);
  ASSERT_TRUE(KS.OK);
  // A deletes B's entry and everything up to W299 (pages merge and are freed), and adds
  // a key that sorts right after B's position.
  for (int i = 100; i < 300; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "W%03d", i);
    TAKEYSTR dk = make_key(key);
    int32_t dr = 0;
    DELETEKEY(a_ix_, dr, dk);
    ASSERT_TRUE(KS.OK);
  }
  add(a_data_, a_ix_, "W15");
  hand_over();
  std::vector<std::string> seen;
  for (int i = 0; i < 3; i++) {
    NEXTKEY(b_ix_, r, k);
    ASSERT_TRUE(KS.OK);
    seen.push_back(key_text(k));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"W15", "W300", "W301"}));
}

TEST_F(TwoHandles, AFileReplacedOnDiskIsOpenedAgain) {
  add(a_data_, a_ix_, "OLD1");
  hand_over();
  ino_t old_ino = b_ix_.DATAF.INO;
  {
    // a rebuilt index under another name, renamed over the old one
    INDEXFILE fresh;
    MAKEINDEX(fresh, "shared.ix.new", 4, NODUPLICATES);
    TAKEYSTR k = make_key("NEW1");
    ADDKEY(fresh, 1, k);
    CLOSEINDEX(fresh);
    ASSERT_EQ(::rename("shared.ix.new", "shared.ix"), 0);
  }
  store_refresh_all();
  EXPECT_NE(b_ix_.DATAF.INO, old_ino);
  EXPECT_TRUE(find(b_ix_, "NEW1"));
  EXPECT_FALSE(find(b_ix_, "OLD1"));
  EXPECT_TRUE(find(a_ix_, "NEW1"));
}

}  // namespace
