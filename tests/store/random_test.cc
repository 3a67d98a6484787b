// Randomised differential test: a data file and its index driven by random ADDKEY,
// DELETEKEY, FINDKEY, SEARCHKEY and NEXTKEY calls, each checked against a std::multimap
// model; store_check after every batch and again after a close and reopen, so that the
// form on disk is checked and not only the cache.
//
// VEL_SEED sets the seed (default 1).
#include <chrono>
#include <cstring>
#include <map>
#include <random>

#include "fixture.h"

namespace {

constexpr int RECSIZE = 14;  // RECNO (4), key as string[KEYL] at offset 4
constexpr int KEYOFFSET = 4;

unsigned test_seed() {
  const char* s = std::getenv("VEL_SEED");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 1u;
}

bool record_key(const uint8_t* rec, TAKEYSTR& key, void*) {
  key = make_key(rec + KEYOFFSET + 1, rec[KEYOFFSET]);
  return true;
}

void fail_report(const char* text, void* ctx) {
  auto* n = static_cast<int*>(ctx);
  if ((*n)++ < 10) ADD_FAILURE() << "store_check: " << text;
}

// One data file with one index over it, and the model: key -> record numbers, equal keys in
// ascending record order (the index's own order).
class Differential {
 public:
  Differential(int keyl, bool dups, unsigned seed) : keyl_(keyl), dups_(dups), rng_(seed) {
    MAKEFILE(data_, "rand.dat", RECSIZE);
    MAKEINDEX(ix_, "rand.ix", keyl, dups ? DUPLICATES : NODUPLICATES);
  }

  // Keys of 0..keyl characters drawn from an alphabet of `alphabet` letters starting at
  // `first` (so that lookups hit and miss, and duplicates happen).
  void set_alphabet(int first, int alphabet) {
    first_ = first;
    alphabet_ = alphabet;
  }

  std::string random_key() {
    std::uniform_int_distribution<int> len(0, 20);
    int l = len(rng_);
    l = l == 0 ? 0 : (l == 1 ? 1 : keyl_);  // mostly full length, a few short keys
    if (l > keyl_) l = keyl_;
    std::string k;
    for (int i = 0; i < l; i++) k += static_cast<char>(first_ + pick(alphabet_));
    return k;
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Adds key k with a new record; returns false if the index refused it (unique, present).
  bool add(const std::string& k) {
    bool present = model_.count(k) > 0;
    if (!dups_ && present) {
      TAKEYSTR key = tk(k);
      ADDKEY(ix_, 1, key);
      EXPECT_FALSE(KS.OK) << "unique index took a second " << k;
      return false;
    }
    uint8_t rec[RECSIZE] = {0};
    rec[KEYOFFSET] = static_cast<uint8_t>(k.size());
    std::memcpy(rec + KEYOFFSET + 1, k.data(), k.size());
    int32_t r = 0;
    ADDREC(data_, r, rec);
    TAKEYSTR key = tk(k);
    ADDKEY(ix_, r, key);
    EXPECT_TRUE(KS.OK) << "ADDKEY " << k << " " << r;
    auto [lo, hi] = model_.equal_range(k);
    while (lo != hi && lo->second < r) ++lo;
    model_.emplace_hint(lo, k, r);
    adds_++;
    if (dups_ && pick(8) == 0) {  // the same entry again is refused
      ADDKEY(ix_, r, key);
      EXPECT_FALSE(KS.OK) << "duplicates index took (" << k << ", " << r << ") twice";
    }
    return true;
  }

  void remove_random() {
    std::string k;
    int32_t r = 1 + pick(1000);
    if (!model_.empty() && pick(10) < 8) {
      auto it = model_.begin();
      std::advance(it, pick(static_cast<int>(std::min<size_t>(model_.size(), 64))));
      if (model_.size() > 64) it = model_.lower_bound(random_key());
      if (it == model_.end()) it = model_.begin();
      k = it->first;
      r = it->second;
      if (!dups_) r = 999999;  // ignored by a unique index, and replaced by the stored one
    } else {
      k = random_key();
    }
    remove(k, r);
  }

  void remove(const std::string& k, int32_t r) {
    auto it = model_.end();
    auto [lo, hi] = model_.equal_range(k);
    for (auto i = lo; i != hi; ++i)
      if (!dups_ || i->second == r) {
        it = i;
        break;
      }
    TAKEYSTR key = tk(k);
    int32_t got = r;
    DELETEKEY(ix_, got, key);
    if (it == model_.end()) {
      EXPECT_FALSE(KS.OK) << "DELETEKEY of a missing entry " << k << " " << r;
      return;
    }
    EXPECT_TRUE(KS.OK) << "DELETEKEY " << k << " " << r;
    EXPECT_EQ(got, it->second);
    DELETEREC(data_, it->second);
    model_.erase(it);
    deletes_++;
  }

  // The model's entry at or after (k, 0), as FINDKEY/SEARCHKEY see it.
  std::multimap<std::string, int32_t>::iterator first_at_or_after(const std::string& k) {
    return model_.lower_bound(k);
  }

  void find_random() {
    std::string k = random_key();
    if (pick(2) == 0 && model_.lower_bound(k) != model_.end()) k = model_.lower_bound(k)->first;
    TAKEYSTR key = tk(k);
    int32_t r = -5;
    FINDKEY(ix_, r, key);
    lookups_++;
    auto it = model_.lower_bound(k);
    bool present = it != model_.end() && it->first == k;
    ASSERT_EQ(KS.OK, present) << "FINDKEY " << k;
    if (present) {
      EXPECT_EQ(r, it->second);
      EXPECT_EQ(key_text(key), k);
      ++it;
    } else if (dups_) {
      // a failed lookup with duplicates stands on the next greater entry, or nowhere
      if (it == model_.end()) {
        EXPECT_EQ(key_text(key), k);
        EXPECT_EQ(r, -5);
        EXPECT_EQ(ix_.PP, 0);
        it = model_.begin();
      } else {
        EXPECT_EQ(key_text(key), it->first);
        EXPECT_EQ(r, it->second);
        ++it;
      }
    }
    // a failed lookup in a unique index stands on the predecessor: NEXTKEY gives `it`
    walk_from(it, pick(6));
  }

  void search_random() {
    std::string k = random_key();
    TAKEYSTR key = tk(k);
    int32_t r = -5;
    SEARCHKEY(ix_, r, key);
    lookups_++;
    auto it = model_.lower_bound(k);
    ASSERT_EQ(KS.OK, it != model_.end()) << "SEARCHKEY " << k;
    if (it == model_.end()) {
      EXPECT_EQ(ix_.PP, 0);
      EXPECT_EQ(key_text(key), k);
      EXPECT_EQ(r, -5);
      it = model_.begin();  // NEXTKEY starts again at the first entry
    } else {
      EXPECT_EQ(key_text(key), it->first);
      EXPECT_EQ(r, it->second);
      ++it;
    }
    walk_from(it, pick(6));
  }

  // n NEXTKEY calls, which must give the model's entries from `it` on.
  void walk_from(std::multimap<std::string, int32_t>::iterator it, int n) {
    for (int i = 0; i < n; i++) {
      int32_t r = -7;
      TAKEYSTR key = make_key("~");
      NEXTKEY(ix_, r, key);
      steps_++;
      if (it == model_.end()) {
        ASSERT_FALSE(KS.OK) << "NEXTKEY past the end";
        EXPECT_EQ(r, -7);
        it = model_.begin();
        continue;
      }
      ASSERT_TRUE(KS.OK) << "NEXTKEY, expected " << it->first;
      ASSERT_EQ(key_text(key), it->first);
      ASSERT_EQ(r, it->second);
      ++it;
    }
  }

  // All entries from the first, against the model.
  void scan_all() {
    CLEARKEY(ix_);
    auto it = model_.begin();
    int32_t r = 0;
    TAKEYSTR key;
    size_t n = 0;
    for (NEXTKEY(ix_, r, key); KS.OK; NEXTKEY(ix_, r, key), ++it, ++n) {
      ASSERT_NE(it, model_.end()) << "index longer than the model";
      ASSERT_EQ(key_text(key), it->first);
      ASSERT_EQ(r, it->second);
    }
    ASSERT_EQ(n, model_.size());
  }

  void check() {
    store_check_opts opts;
    if (dups_)
      opts.key_of = record_key;
    else
      opts.key_offset = KEYOFFSET;
    int reported = 0;
    int n = store_check(data_, ix_, opts, fail_report, &reported);
    EXPECT_EQ(n, 0);
    checks_++;
  }

  // Depth of the tree: the path of the first entry ends in the leftmost leaf.
  int height() {
    if (model_.empty()) return 0;
    CLEARKEY(ix_);
    int32_t r;
    TAKEYSTR key;
    NEXTKEY(ix_, r, key);
    int h = ix_.PP;
    CLEARKEY(ix_);
    if (h > max_height_) max_height_ = h;
    return h;
  }

  void reopen() {
    CLOSEINDEX(ix_);
    CLOSEFILE(data_);
    fresh_store();  // nothing cached: everything below comes from the files
    OPENFILE(data_, "rand.dat", RECSIZE);
    ASSERT_TRUE(KS.OK);
    OPENINDEX(ix_, "rand.ix", keyl_, dups_ ? DUPLICATES : NODUPLICATES);
    ASSERT_TRUE(KS.OK);
    check();
    scan_all();
  }

  void close() {
    CLOSEINDEX(ix_);
    CLOSEFILE(data_);
  }

  // One batch of n random operations with the given share of additions (percent).
  void batch(int n, int add_percent) {
    for (int i = 0; i < n && !::testing::Test::HasFatalFailure(); i++) {
      int op = pick(100);
      if (op < add_percent)
        add(random_key());
      else if (op < add_percent + (100 - add_percent) / 2)
        remove_random();
      else if (pick(2) == 0)
        find_random();
      else
        search_random();
    }
    check();
    height();
  }

  size_t size() const { return model_.size(); }
  long ops() const { return adds_ + deletes_ + lookups_ + steps_; }
  TAKEYSTR tk(const std::string& k) const {
    return make_key(reinterpret_cast<const uint8_t*>(k.data()), static_cast<int>(k.size()));
  }

  int keyl_;
  bool dups_;
  std::mt19937 rng_;
  int first_ = 'A', alphabet_ = 26;
  DATAFILE data_;
  INDEXFILE ix_;
  std::multimap<std::string, int32_t> model_;
  long adds_ = 0, deletes_ = 0, lookups_ = 0, steps_ = 0, checks_ = 0;
  int max_height_ = 0;
};

using RandomTest = StoreTest;

// Each key length with and without duplicates: grow to three levels, shrink, grow again.
TEST_F(RandomTest, SmallAndMediumTreesMatchTheModel) {
  struct config {
    int keyl;
    bool dups;
    int alphabet;
  } configs[] = {{2, false, 200}, {2, true, 12}, {3, false, 30}, {3, true, 20},
                 {4, false, 16},  {4, true, 10}};
  for (const config& c : configs) {
    SCOPED_TRACE("key length " + std::to_string(c.keyl) + (c.dups ? " duplicates" : " unique"));
    auto t0 = std::chrono::steady_clock::now();
    {
      fresh_store();
      Differential d(c.keyl, c.dups, test_seed() * 31 + c.keyl * 2 + c.dups);
      d.set_alphabet(c.dups ? 'a' : 33, c.alphabet);
      for (int b = 0; b < 8 && !HasFatalFailure(); b++) d.batch(2500, 85);  // grow
      size_t peak = d.size();
      int peak_height = d.max_height_;
      d.reopen();
      for (int b = 0; b < 14 && !HasFatalFailure(); b++) d.batch(2500, 5);  // shrink
      size_t low = d.size();
      int low_height = d.height();
      for (int b = 0; b < 3 && !HasFatalFailure(); b++) d.batch(2000, 50);  // mixed
      d.scan_all();
      d.reopen();
      d.close();
      EXPECT_EQ(peak_height, 3) << "peak " << peak << " entries";
      EXPECT_LT(low_height, peak_height);
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("[ key length %d %-10s ] %ld operations, peak %zu entries at height %d, low %zu "
                  "at height %d, %ld checks, %.2f s\n",
                  c.keyl, c.dups ? "duplicates" : "unique", d.ops(), peak, peak_height, low,
                  low_height, d.checks_, secs);
    }
  }
}

// About 250,000 keys added in ascending order fill pages to 49, which takes the tree to
// four levels; random deletions then merge pages on every level until the root shrinks.
void four_levels(bool dups) {
  const int total = 250000;
  {
    auto t0 = std::chrono::steady_clock::now();
    fresh_store();
    Differential d(3, dups, test_seed() * 7 + dups);
    constexpr int base = 80;
    d.set_alphabet('0', base);
    // ascending keys over three characters of an 80-letter alphabet (every second key, so
    // that lookups between them miss); a duplicates index holds each key twice
    int added = 0;
    for (int i = 0; added < total; i++) {
      int v = dups ? i / 2 * 2 : i * 2;
      if (v >= base * base * base) break;
      std::string k = {static_cast<char>('0' + v / (base * base)),
                       static_cast<char>('0' + v / base % base), static_cast<char>('0' + v % base)};
      if (d.add(k)) added++;
      if (::testing::Test::HasFatalFailure()) return;
    }
    d.check();
    int h = d.height();
    EXPECT_EQ(h, 4) << added << " keys";
    for (int b = 0; b < 4 && !::testing::Test::HasFatalFailure(); b++) d.batch(3000, 40);
    d.reopen();
    // delete a random 80% in batches
    std::vector<std::pair<std::string, int32_t>> victims(d.model_.begin(), d.model_.end());
    std::shuffle(victims.begin(), victims.end(), d.rng_);
    victims.resize(victims.size() * 8 / 10);
    size_t done = 0;
    int min_height = h;
    while (done < victims.size() && !::testing::Test::HasFatalFailure()) {
      size_t end = std::min(victims.size(), done + 40000);
      for (; done < end; done++) d.remove(victims[done].first, victims[done].second);
      d.check();
      min_height = std::min(min_height, d.height());
      d.batch(500, 50);
    }
    d.scan_all();
    d.reopen();
    d.close();
    EXPECT_LT(min_height, 4) << "the root never shrank";
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ key length 3 %-10s ] %d keys in ascending order reached height %d; %ld "
                "operations, down to %zu entries at height %d, %ld checks, %.2f s\n",
                dups ? "duplicates" : "unique", added, h, d.ops(), d.size(), min_height,
                d.checks_, secs);
  }
}

TEST_F(RandomTest, FourLevelUniqueTreeMatchesTheModel) { four_levels(false); }
TEST_F(RandomTest, FourLevelDuplicatesTreeMatchesTheModel) { four_levels(true); }

}  // namespace
