// The world and its installation: the real sources build an installation the checker
// passes; velsetup refuses to overwrite, and rebuilds byte for byte; and every rule of the
// checker, broken once in a copy of that installation, is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "store/store.h"
#include "tools/world.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

std::string source_dir() {
  const char* s = std::getenv("VEL_SOURCE_DIR");
  return s ? s : WORLD_REPO_DIR;
}
std::string bin_dir() {
  const char* s = std::getenv("VEL_BIN_DIR");
  return s ? s : WORLD_BIN_DIR;
}

// Runs a command line; returns its exit status and its standard output.
int run(const std::string& cmd, std::string* out = nullptr) {
  // Standard error is folded in, so a test finds a message whichever stream it was written to. The
  // result is -1 when the shell cannot be started or does not end by a normal exit.
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string breach_text(const std::vector<world_breach>& bs) {
  std::string s;
  for (const world_breach& b : bs) s += "  " + b.rule + ": " + b.text + "\n";
  return s.empty() ? "  (none)\n" : s;
}

// The world of the repository, read and laid once.
struct world_fixture {
  world_sources w;
  std::unique_ptr<world_layout> lay = std::make_unique<world_layout>();
  std::vector<std::string> errors;
  bool ok = false;
  fs::path clean;  // an installation built from it

  world_fixture() {
    // world_lay runs only on sources that were read, and the installation only on a layout that
    // succeeded; the reasons for a failure gather in errors, which the first test prints.
    ok = world_read(source_dir() + "/data/world", w, errors) && world_lay(w, *lay, errors);
    char tmpl[] = "/tmp/world_test.XXXXXX";
    // mkdtemp makes a fresh parent directory; "clean" below it is left for world_install to
    // create. The broken copies case1, case2 and so on go beside it, so removing the parent clears
    // them too.
    clean = fs::path(mkdtemp(tmpl)) / "clean";
    std::string error;
    if (ok) ok = world_install(clean.string(), w, *lay, false, error);
    if (!error.empty()) errors.push_back(error);
  }
  ~world_fixture() { fs::remove_all(clean.parent_path()); }
};

// The static is built at the first call and shared by the tests of this process. Its installation
// and layout must stay unchanged: a test that breaks something works on a copy.
world_fixture& world() {
  static world_fixture f;
  return f;
}

// ---- handles on a copied installation

fs::path data_dir(const fs::path& root) { return root / "VEL" / "DATA"; }

// Opens the track records with their three indexes: one unique 4-byte key for cell and slot, and
// one 2-byte owner key per owner field, duplicates allowed because a railroad owns many cells. The
// handles close in the destructor, so a set must go out of scope before world_check reads the
// files.
struct track_set {
  DATAFILE f;
  INDEXFILE xy, rr1, rr2;
  explicit track_set(const fs::path& root) {
    store_reset();
    fs::path d = data_dir(root);
    OPENFILE(f, (d / "Track.dat").c_str(), TRACKREC::SIZE);
    OPENINDEX(xy, (d / "Trackxy.IX").c_str(), 4, NODUPLICATES);
    OPENINDEX(rr1, (d / "TrackRR1.IX").c_str(), 2, DUPLICATES);
    OPENINDEX(rr2, (d / "TrackRR2.IX").c_str(), 2, DUPLICATES);
  }
  ~track_set() {
    CLOSEINDEX(xy);
    CLOSEINDEX(rr1);
    CLOSEINDEX(rr2);
    CLOSEFILE(f);
  }
  // The record of a cell's slot; recno 0 when there is none.
  int32_t find(int x, int y, int s, TRACKREC& t) {
    int32_t recno = 0;
    TAKEYSTR k = track_key(x, y, s);
    FINDKEY(xy, recno, k);
    if (!KS.OK) return 0;
    read_rec(f, recno, t);
    return recno;
  }
  // Rewrites a record, moving its owner entries to the new owners.
  void rewrite(int32_t recno, const TRACKREC& old, const TRACKREC& now) {
    // The cell index xy is not touched, so old and now must name the same cell and slot. The
    // delete gets the record number as well as the key because many records share an owner key. r
    // is set again before the second delete, so nothing DELETEKEY may leave in it carries over.
    write_rec(f, recno, now);
    TAKEYSTR o1 = to_key(old.OWNER1), o2 = to_key(old.OWNER2);
    TAKEYSTR n1 = to_key(now.OWNER1), n2 = to_key(now.OWNER2);
    int32_t r = recno;
    DELETEKEY(rr1, r, o1);
    r = recno;
    DELETEKEY(rr2, r, o2);
    ADDKEY(rr1, recno, n1);
    ADDKEY(rr2, recno, n2);
  }
  void add(const TRACKREC& t) {
    int32_t recno = 0;
    add_rec(f, recno, t);
    TAKEYSTR k = to_key(t.TRACKGXY), o1 = to_key(t.OWNER1), o2 = to_key(t.OWNER2);
    ADDKEY(xy, recno, k);
    ADDKEY(rr1, recno, o1);
    ADDKEY(rr2, recno, o2);
  }
};

// The table keeps cities, products and railroads in one file; a key is made of a kind letter ('C',
// 'P', 'N') and a number, and no key may occur twice.
struct table_set {
  DATAFILE f;
  INDEXFILE ix;
  explicit table_set(const fs::path& root) {
    store_reset();
    fs::path d = data_dir(root);
    OPENFILE(f, (d / "Table.dat").c_str(), TABLEREC::SIZE);
    OPENINDEX(ix, (d / "Table.IX").c_str(), 2, NODUPLICATES);
  }
  ~table_set() {
    CLOSEINDEX(ix);
    CLOSEFILE(f);
  }
  int32_t find(char kind, int n, TABLEREC& t) {
    int32_t recno = 0;
    TAKEYSTR k = table_key(kind, n);
    FINDKEY(ix, recno, k);
    if (!KS.OK) return 0;
    read_rec(f, recno, t);
    return recno;
  }
  // Entry and record go together, so the store stays consistent and what the checker meets is a
  // missing item. A temporary such as table_set(r).remove('C', 173) closes its files at the end of
  // that statement.
  void remove(char kind, int n) {
    TABLEREC t;
    int32_t recno = find(kind, n, t);
    ASSERT_NE(recno, 0);
    TAKEYSTR k = table_key(kind, n);
    DELETEKEY(ix, recno, k);
    DELETEREC(f, recno);
  }
};

// The base map of an installation, changed cell by cell.
struct map_file {
  fs::path path;
  STRARRAY m;
  // Rows count from 1 in memory and from 0 on disk: row 20 starts at 19 * RECFORMSIZE.
  explicit map_file(const fs::path& root) : path(data_dir(root) / "MAP00.vel") {
    std::string b = slurp(path);
    for (int r = 1; r <= MAPROWS; r++) {
      decode_row(reinterpret_cast<const uint8_t*>(b.data()) + (r - 1) * RECFORMSIZE, m[r]);
    }
  }
  // The changes reach the disk only here. map_file(r).at(x, y) = v; therefore saves at its
  // semicolon, while a named map_file saves at the end of its scope.
  ~map_file() {
    std::string b(MAPFILESIZE, '\0');
    for (int r = 1; r <= MAPROWS; r++) {
      encode_row(m[r], reinterpret_cast<uint8_t*>(b.data()) + (r - 1) * RECFORMSIZE);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
  }
  // Column first, as in track_key, though the array is indexed by row. The reference is only good
  // while the map_file lives.
  int16_t& at(int x, int y) { return m[y][x]; }
};

// ---- cells of the real layout that the cases break

// A cell away from cities with exactly one railroad, whose line goes straight through.
bool plain_cell(int& x, int& y, int& rr) {
  const world_layout& lay = *world().lay;
  // The scan starts inside the map's edges and goes row by row, so it yields the same cell for the
  // same layout. When nothing fits, x, y and rr keep their values, and the caller must test the
  // result.
  for (int r = 2; r < WROWS; r++) {
    for (int c = 3; c < WCOLS - 1; c++) {
      if (lay.city[r][c] || lay.track[r][c].size() != 1) continue;
      if (lay.track[r][c][0].arms == (ARM_E | ARM_W) && lay.terrain[r][c] == 1) {
        x = c;
        y = r;
        rr = lay.track[r][c][0].rr;
        return true;
      }
    }
  }
  return false;
}

const world_city& city_named(const std::string& name) {
  for (const world_city& c : world().w.cities) {
    if (c.name == name) return c;
  }
  static world_city none;
  ADD_FAILURE() << "no city " << name;
  return none;
}

int railroads_in(const world_city& c) {
  return static_cast<int>(world().lay->track[c.row][c.col].size());
}

// Drops railroad rr from the track record(s) of (x, y), keeping the indexes true.
void drop_railroad(const fs::path& root, int x, int y, int rr) {
  track_set ts(root);
  // A cell may have two track records with two owners each, so both slots and both owner fields
  // are searched. A removed railroad is replaced by owner 0 and a blank rail; the record itself
  // stays.
  for (int s = 1; s <= 2; s++) {
    TRACKREC t;
    int32_t recno = ts.find(x, y, s, t);
    if (!recno) continue;
    TRACKREC now = t;
    // The length is tested before CH[1] is read, since the railroad number sits in the second
    // character of the owner key.
    if (now.OWNER1.length() == 2 && KEYNUM(now.OWNER1.CH[1]) == rr) {
      now.OWNER1 = from_key<2>(track_owner_key(0));
      now.RAIL1 = ' ';
    }
    if (now.OWNER2.length() == 2 && KEYNUM(now.OWNER2.CH[1]) == rr) {
      now.OWNER2 = from_key<2>(track_owner_key(0));
      now.RAIL2 = ' ';
    }
    ts.rewrite(recno, t, now);
  }
}

}  // namespace

TEST(World, SourcesBuildAnInstallationWithoutBreach) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok) << [&] {
    std::string s;
    for (const std::string& e : f.errors) s += e + "\n";
    return s;
  }();
  std::vector<world_breach> bs = world_check(f.clean.string());
  EXPECT_TRUE(bs.empty()) << breach_text(bs);
  world_stats s = world_summary(f.w, *f.lay);
  EXPECT_EQ(s.cities, LASTCITY - FIRSTCITY + 1);
  EXPECT_GT(s.shared_cells, 0);
}

TEST(World, EveryRailroadIsShownInTheZoneWithMostOfItsLine) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok);
  for (const world_railroad& r : f.w.railroads) {
    int counts[7];
    int best = world_best_zone(*f.lay, r.number, counts);
    EXPECT_EQ(r.zone, best) << r.abbr << " zone " << r.zone << " shows " << counts[r.zone]
                            << " cells, zone " << best << " shows " << counts[best];
  }
}

TEST(World, PricesLetANewCompanyBuyAShortLine) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok);
  world_stats s = world_summary(f.w, *f.lay);
  EXPECT_GE(s.cheapest_base, 60);
  EXPECT_LE(s.cheapest_base, 120);
  EXPECT_LE(s.dearest_base, 400);
  int affordable = 0;
  // The comparison yields 0 or 1, so this counts railroads. The base price is 20 * v2 + v1: v2 = 8
  // and v1 = 20 give 180 and count, v1 = 21 gives 181 and does not.
  for (const world_railroad& r : f.w.railroads) affordable += 20 * r.v2 + r.v1 <= 180;
  EXPECT_GE(affordable, 10);
}

// The switching screen writes "[n] ABBR name" from column 5 and an owner's number at
// column 46: a longer entry loses a letter of its name to the owner.
TEST(World, RailroadNamesEndBeforeTheSwitchingScreensOwnerColumn) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok);
  for (const world_railroad& r : f.w.railroads) {
    // The last character sits at column 5 + size - 1, so 41 characters end at column 45. A
    // two-letter abbreviation uses 7 of them with the bracketed digit and the blanks, which leaves
    // 34 for the name.
    std::string entry = "[1] " + r.abbr + " " + r.name;
    EXPECT_LE(5 + static_cast<int>(entry.size()) - 1, 45) << entry;
  }
}

TEST(World, CitiesKeepTheirRealPlaceUnlessOnWater) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok);
  std::set<std::pair<int, int>> cells;
  for (const world_city& c : f.w.cities) {
    int col, row;
    // In the limit below a row weighs as much as two columns: a shift of 2 columns and 1 row
    // scores 4 and passes, 1 column and 2 rows scores 5 and fails.
    world_cell_of(c.lat, c.lon, col, row);
    // a moved city went to the nearest free land cell: never more than two cells away
    EXPECT_LE(std::abs(c.col - col) + 2 * std::abs(c.row - row), 4) << c.name;
    EXPECT_TRUE(cells.insert({c.col, c.row}).second) << c.name << " shares a cell";
  }
  // neighbouring city cells would let a train step from one to the other off any line
  for (const world_city& c : f.w.cities) {
    // Looking right and down is enough: of two cities side by side, or one above the other, one of
    // them has the other there. Diagonal neighbours are not tested.
    for (auto [dc, dr] : {std::pair{1, 0}, std::pair{0, 1}}) {
      EXPECT_FALSE(cells.count({c.col + dc, c.row + dr})) << c.name << " has a city beside it";
    }
  }
  // Chicago and New York lie where a reader of the map expects them
  EXPECT_NEAR(city_named("Chicago").col, 72, 1);
  EXPECT_NEAR(city_named("New York").col, 98, 1);
  EXPECT_EQ(city_named("New York").row, 14);
}

TEST(World, VelsetupRefusesAnInstallationAndRebuildsItByteForByte) {
  const scratch_dir scratch("velsetup_test.");
  const fs::path& dir = scratch.path;
  std::string velsetup = bin_dir() + "/velsetup";
  std::string data = " --data " + source_dir() + "/data ";
  std::string out;
  ASSERT_EQ(run(velsetup + data + (dir / "a").string(), &out), 0) << out;
  EXPECT_NE(out.find("cities 73"), std::string::npos) << out;
  ASSERT_EQ(run(velsetup + " --check " + (dir / "a").string(), &out), 0) << out;
  EXPECT_NE(out.find("no breach"), std::string::npos) << out;

  std::string before = slurp(dir / "a/VEL/DATA/Track.dat");
  EXPECT_EQ(run(velsetup + data + (dir / "a").string(), &out), 1) << out;
  EXPECT_NE(out.find("--force"), std::string::npos) << out;
  EXPECT_EQ(slurp(dir / "a/VEL/DATA/Track.dat"), before);

  // a game under way is replaced too: its map goes with the rest of the database
  std::ofstream(dir / "a/VEL/DATA/MAP01.dat") << "old game";
  ASSERT_EQ(run(velsetup + data + "--force " + (dir / "a").string(), &out), 0) << out;
  EXPECT_FALSE(fs::exists(dir / "a/VEL/DATA/MAP01.dat"));
  // a was rebuilt over an old installation and b is new, so equal bytes show that nothing of the
  // earlier state or of the run itself gets into the files.
  ASSERT_EQ(run(velsetup + data + (dir / "b").string(), &out), 0) << out;
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "a")) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), dir / "a");
    EXPECT_EQ(slurp(e.path()), slurp(dir / "b" / rel)) << rel;
    files++;
  }
  EXPECT_GE(files, 10);
  for (const char* d : {"VEL/Help", "VEL/Menu"}) EXPECT_TRUE(fs::is_directory(dir / "a" / d)) << d;
}

TEST(World, AFailedVelsetupRemovesWhatItMadeAndNothingElse) {
  const scratch_dir scratch("velsetup_test.");
  const fs::path& dir = scratch.path;
  // The world installs, then the texts fail (a help file that is missing).
  fs::copy(source_dir() + "/data", dir / "src", fs::copy_options::recursive);
  fs::remove(dir / "src/texts/help2.txt");
  const std::string velsetup = bin_dir() + "/velsetup --data " + (dir / "src").string() + " ";
  std::string out;
  // Neither new nor new/root existed, so the parent directory that velsetup had to create must be
  // gone as well.
  EXPECT_EQ(run(velsetup + (dir / "new/root").string(), &out), 1) << out;
  EXPECT_FALSE(fs::exists(dir / "new")) << out;
  // A root that was there keeps what it held, the sysop's own VEL/ files among them.
  fs::create_directories(dir / "old/VEL/mine");
  std::ofstream(dir / "old/notes.txt") << "keep";
  std::ofstream(dir / "old/VEL/mine/x") << "keep";
  EXPECT_EQ(run(velsetup + (dir / "old").string(), &out), 1) << out;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir / "old")) left.push_back(fs::relative(e.path(), dir / "old").string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"VEL", "VEL/mine", "VEL/mine/x", "notes.txt"})) << out;
}

TEST(World, VelsetupCheckFailsOnABreach) {
  const scratch_dir scratch("velsetup_test.");
  const fs::path& dir = scratch.path;
  fs::copy(world().clean, dir / "x", fs::copy_options::recursive);
  fs::remove(dir / "x/VEL/DATA/Table.IX");
  std::string out;
  EXPECT_EQ(run(bin_dir() + "/velsetup --check " + (dir / "x").string(), &out), 1) << out;
  EXPECT_NE(out.find("files: "), std::string::npos) << out;
}

// ---- every checker rule, broken once

struct breach_case {
  const char* rule;
  std::function<void(const fs::path& root)> breakit;
};

// Each case damages a new copy of the clean installation, so damage never adds up. Its rule only
// has to be among the breaches reported, because one change can break several rules; further
// breaches do not fail the case.
TEST(World, CheckerReportsEveryRuleBroken) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok);
  int px = 0, py = 0, prr = 0;
  ASSERT_TRUE(plain_cell(px, py, prr));
  const world_city& boston = city_named("Boston");    // two railroads' end
  const world_city& miami = city_named("Miami");  // one railroad: the Seaboard Air Line
  ASSERT_EQ(railroads_in(miami), 1);
  int bm = 4;  // Boston & Maine: Albany and Boston only

  const breach_case cases[] = {
      {"files", [](const fs::path& r) { fs::remove(data_dir(r) / "TrackRR2.IX"); }},
      {"store",
       [](const fs::path& r) {
         // a table record without an index entry
         std::ofstream(data_dir(r) / "Table.dat", std::ios::binary | std::ios::app)
             << std::string(TABLEREC::SIZE, 'Z');
       }},
      {"track-index",
       [&](const fs::path& r) {
         // The record keeps its owner; only the entry in the owner index goes, so record and index
         // disagree.
         track_set ts(r);
         TRACKREC t;
         int32_t recno = ts.find(px, py, 1, t);
         TAKEYSTR k = to_key(t.OWNER1);
         DELETEKEY(ts.rr1, recno, k);
       }},
      {"slots",
       [&](const fs::path& r) {
         // The copy of slot 1 is added with matching entries in all three indexes, so its slot
         // number 3 is what is wrong: a cell has slots 1 and 2.
         track_set ts(r);
         TRACKREC t;
         ts.find(px, py, 1, t);
         t.TRACKGXY = from_key<4>(track_key(px, py, 3));
         ts.add(t);
       }},
      {"city-cell", [&](const fs::path& r) { map_file(r).at(boston.col, boston.row) = 910; }},
      {"glyph", [&](const fs::path& r) { map_file(r).at(px, py) = 130; }},   // │ for ─
      {"glyph", [&](const fs::path& r) { map_file(r).at(px, py) = 101; }},   // no glyph
      {"terrain", [&](const fs::path& r) { map_file(r).at(px, py) = 710; }},  // shore
      {"columns", [&](const fs::path& r) { map_file(r).at(1, 20) = 10; }},
      {"cities", [](const fs::path& r) { table_set(r).remove('C', 173); }},
      {"products", [](const fs::path& r) { table_set(r).remove('P', 20); }},
      {"railroads", [](const fs::path& r) { table_set(r).remove('N', 32); }},
      {"abbreviation",
       [](const fs::path& r) {
         // The index key is made of kind and number, so the record can be rewritten in place
         // without touching the index.
         table_set ts(r);
         TABLEREC t;
         int32_t recno = ts.find('N', 3, t);
         t.DATA4.set("XB");
         write_rec(ts.f, recno, t);
       }},
      {"zone",
       [](const fs::path& r) {
         table_set ts(r);
         TABLEREC t;
         int32_t recno = ts.find('N', 5, t);
         railroad_zone(t) = 7;
         write_rec(ts.f, recno, t);
       }},
      {"city-line", [&](const fs::path& r) { drop_railroad(r, miami.col, miami.row, 24); }},
      {"connected",
       [&](const fs::path& r) {
         // The railroad leaves the track record and the map cell together, so what remains is a
         // gap in its line rather than a track without an owner. drop_railroad has closed its
         // files before the map is opened.
         drop_railroad(r, px, py, prr);
         map_file(r).at(px, py) = 100;
       }},
      {"drivable",
       [&](const fs::path& r) {
         // The owners and the map stay as they are; only RAIL1 changes, to a corner on a cell
         // where the line runs straight east to west.
         track_set ts(r);
         TRACKREC t;
         int32_t recno = ts.find(px, py, 1, t);
         TRACKREC now = t;
         now.RAIL1 = 191;  // ┐: leads south, where the line does not go
         ts.rewrite(recno, t, now);
       }},
      {"two-cities", [&](const fs::path& r) { drop_railroad(r, boston.col, boston.row, bm); }},
      {"storms",
       [](const fs::path& r) {
         map_file m(r);
         for (int y = 17; y <= 29; y++) {
           for (int x = 60; x <= 109; x++) {
             // The test picks the hundreds digit: 110 / 100 % 10 is 1, so 110 becomes 310, while
             // 210 is left alone.
             if (m.at(x, y) / 100 % 10 == 1) m.at(x, y) = static_cast<int16_t>(m.at(x, y) + 200);
           }
         }
       }},
      {"master",
       [](const fs::path& r) {
         store_reset();
         DATAFILE f;
         INDEXFILE ix;
         OPENFILE(f, (data_dir(r) / "Game.dat").c_str(), GAMEREC::SIZE);
         OPENINDEX(ix, (data_dir(r) / "Game.IX").c_str(), 2, NODUPLICATES);
         int32_t recno = 0;
         TAKEYSTR k = master_key();
         FINDKEY(ix, recno, k);
         DELETEKEY(ix, recno, k);
         DELETEREC(f, recno);
         CLOSEINDEX(ix);
         CLOSEFILE(f);
       }},
  };
  int n = 0;
  for (const breach_case& c : cases) {
    fs::path root = f.clean.parent_path() / ("case" + std::to_string(++n));
    fs::copy(f.clean, root, fs::copy_options::recursive);
    c.breakit(root);
    std::vector<world_breach> bs = world_check(root.string());
    bool seen = false;
    for (const world_breach& b : bs) seen |= b.rule == c.rule;
    EXPECT_TRUE(seen) << "case " << n << ": no \"" << c.rule << "\" breach among\n" << breach_text(bs);
    fs::remove_all(root);
  }
}

TEST(World, FaultySourcesAreRefusedWithTheirLine) {
  struct {
    const char* file;
    const char* from;
    const char* to;
    const char* error;
  } cases[] = {
      {"railroads.txt", " 3 | BO ", " 3 | OB ", "railroads.txt:"},
      {"cities.txt", "173 | Winnipeg", "174 | Winnipeg", "city 173 is missing"},
      {"cities.txt", "Wheat, Livestock\n", "Wheat, Gold\n", "unknown product 'Gold'"},
      {"routes.txt", " 4: Albany >", " 4: Albany > Atlantis >", "unknown city 'Atlantis'"},
      {"routes.txt", " 4: Albany >", " 4: @42.59,-72.60 >", "must begin in a city"},
      {"terrain.txt", "~", "X", "not a terrain character"},
  };
  const scratch_dir scratch("world_src.");
  const fs::path& dir = scratch.path;
  for (const auto& c : cases) {
    // Copied afresh for each case, so that the errors are those of one change.
    fs::remove_all(dir / "w");
    fs::copy(source_dir() + "/data/world", dir / "w", fs::copy_options::recursive);
    std::string text = slurp(dir / "w" / c.file);
    size_t at = text.find(c.from);
    // The text to replace must be present, or the case would test unchanged sources; only its
    // first occurrence is changed.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::strlen(c.from), c.to);
    std::ofstream(dir / "w" / c.file, std::ios::binary | std::ios::trunc) << text;
    world_sources w;
    std::vector<std::string> errors;
    EXPECT_FALSE(world_read((dir / "w").string(), w, errors)) << c.file;
    std::string all;
    for (const std::string& e : errors) all += e + "\n";
    EXPECT_NE(all.find(c.error), std::string::npos) << c.file << ":\n" << all;
  }
}

TEST(World, TheOrderOfSourceLinesDoesNotMatter) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok);
  const scratch_dir scratch("world_src.");
  const fs::path& dir = scratch.path;
  fs::copy(source_dir() + "/data/world", dir / "w", fs::copy_options::recursive);
  for (const char* file : {"cities.txt", "products.txt", "railroads.txt"}) {
    std::stringstream in(slurp(dir / "w" / file));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // out closes at the end of each pass, so the reversed file is complete on disk before
    // world_read opens it.
    std::ofstream out(dir / "w" / file, std::ios::trunc);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) out << *it << "\n";
  }
  world_sources w;
  std::vector<std::string> errors;
  ASSERT_TRUE(world_read((dir / "w").string(), w, errors)) << (errors.empty() ? "" : errors[0]);
  std::vector<TABLEREC> a = world_table_records(f.w), b = world_table_records(w);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    // Records are compared in their encoded form, the bytes of a stored record; a memcmp of the
    // structs themselves could also compare padding.
    uint8_t ea[TABLEREC::SIZE], eb[TABLEREC::SIZE];
    encode(a[i], ea);
    encode(b[i], eb);
    EXPECT_EQ(0, std::memcmp(ea, eb, sizeof ea)) << "table record " << i << " " << a[i].DATANAME.str();
  }
}

TEST(World, ARouteThatCannotBeLaidIsRefused) {
  world_fixture& f = world();
  ASSERT_TRUE(f.ok);
  // The change is made on a copy and laid into a new layout, because the other tests share the
  // fixture.
  world_sources w = f.w;
  // a fourth railroad into a city that holds three
  const world_city& chicago = city_named("Chicago");
  ASSERT_EQ(railroads_in(chicago), 3);
  world_point p;
  p.city = chicago.number;
  p.col = chicago.col;
  p.row = chicago.row;
  p.label = "Chicago";
  // Index 3 is railroad 4. Replacing the last point of its first leg takes the line to Chicago,
  // which the assertion above has shown to hold three railroads already.
  w.railroads[3].legs[0].back() = p;  // Boston & Maine to Chicago
  auto lay = std::make_unique<world_layout>();
  std::vector<std::string> errors;
  EXPECT_FALSE(world_lay(w, *lay, errors));
  std::string all;
  for (const std::string& e : errors) all += e + "\n";
  EXPECT_NE(all.find("already has three railroads"), std::string::npos) << all;
}
