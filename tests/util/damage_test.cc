// The sysop's tools against damaged installations: for every kind of damage --check
// reports it without changing a byte, --repair makes --check pass, and no live record the
// damage did not touch is lost. And the crash of a game's first turn, repaired.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "game/database.h"
#include "store/format.h"
#include "util/database.h"
#include "tests/support.h"
#include "util/scan.h"
#include "util_fixture.h"

namespace {

using bytes_t = std::vector<uint8_t>;
using files_t = std::map<std::string, bytes_t>;

// Keyed by file name, so comparing two of these maps shows a file that was created or removed as
// well as one whose bytes changed.
files_t read_dir(const std::string& dir) {
  files_t out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = file_bytes(e.path().string());
  return out;
}

// The files as a read-only program must leave them: the lock file's holder field (its
// second 8 bytes, the pid of the last process that took the lock) is not data and names
// the check itself once it has taken the lock; the change counter before it must not move.
files_t but_the_holder(files_t f) {
  // Uses find, not operator[], so that a directory without a lock file gains no empty entry for
  // it. The size test matters because resize(8) would pad a shorter file with zeros, and two
  // different short files could then compare equal.
  auto lck = f.find("VEL.LCK");
  if (lck != f.end() && lck->second.size() > 8) lck->second.resize(8);
  return f;
}

// Truncates, so the file ends up exactly as long as b; an empty b leaves a file of zero bytes,
// which is how the "of no bytes" damages are made.
void write_whole(const std::string& path, const bytes_t& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A record (or page) of a file: read, changed, written back.
void change_record(const std::string& path, int size, int32_t r,
                   const std::function<void(uint8_t*)>& change) {
  // Record r occupies bytes r * size up to (r + 1) * size, so the file must be at least that long;
  // r = 0 addresses the header record or page. A failed ASSERT_GE leaves only this function, with
  // the file unchanged, and the calling lambda carries on.
  bytes_t b = file_bytes(path);
  ASSERT_GE(b.size(), static_cast<size_t>(r + 1) * size) << path << " record " << r;
  change(b.data() + static_cast<size_t>(r) * size);
  write_whole(path, b);
}

// Low byte first: 999 (0x3E7) is stored as E7 03 00 00. The cast to unsigned makes the shifts well
// defined for negative values too.
void set_le32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Positions in FILESETS. The test looks up FILESETS[set] with them and matches them against the
// loop index that live_records puts in its keys, so they must follow the order of that table.
constexpr int GAME = 0, TRACK = 1, RAILROAD = 2, TABLE = 3, TRAIN = 4, MARKET = 5, MAIL = 6;

// The data records a damage touched: (set, slot).
using touched_t = std::vector<std::pair<int, int32_t>>;

// One row of the damage table. The lambda gets the data directory with its trailing slash, spoils
// the pristine files there and returns the slots whose records the repair may lose; an empty list
// means that no record may go missing.
struct damage {
  const char* what;
  std::function<touched_t(const std::string& dir)> apply;
};

// Index pages are sized by key length, so each damage to an index must pass the key length of that
// index: 2, 3 or 4 below.
int page(int keyl) { return page_bytes(keyl); }

// Live records of every set, by the key of the set's first (unique) index: the record's
// bytes after RECNO.
std::map<std::pair<int, std::string>, bytes_t> live_records(const std::string& dir) {
  // A set whose data file can't be scanned, or whose header is bad, adds nothing here; after a
  // repair its records then count as lost. If two live records share a key, the one in the higher
  // slot wins, so a differing copy left behind at the end of a file shows up as a changed record.
  std::map<std::pair<int, std::string>, bytes_t> out;
  for (int i = 0; i < NFILESETS; i++) {
    const fileset& s = FILESETS[i];
    data_scan d;
    std::string error;
    if (!scan_data(dir + s.file, s.recsize, d, error) || !d.header_ok()) continue;
    // Slot 0 is the file's header, so records start at 1.
    for (int32_t r = 1; r < d.n; r++) {
      if (!d.live(r)) continue;
      TAKEYSTR k = record_key(d.rec(r), s.ix[0]);
      out[{i, key_text(k)}] = bytes_t(d.rec(r) + 4, d.rec(r) + s.recsize);
    }
  }
  return out;
}

// The damage table runs the repair some forty times: on scratch_base's memory file system.
struct DamageTable : ::testing::Test {
  scratch_install in{scratch_base()};
  files_t pristine;
  std::vector<int32_t> train_slots, scrapped_slots;

  // Two games, 32 railroads, 150 trains of which every fifth is scrapped, 300 track
  // records (several pages in each track index), the table, market and mail records, the
  // base map and both games' maps.
  void SetUp() override {
    fresh_util(in);
    STRARRAY base{};
    for (int x = 1; x <= MAPCOLS; x++) base[5][x] = 110;
    base[5][7] = 999;
    write_map(base_map_name(in.root), base);
    copy_base_map(in.root, 1);
    copy_base_map(in.root, 2);
    add_two_games([](int r) { return r % 7; });
    velutil::open_database(fileset_id::TRAIN);
    // The loops offer 7 * 6 * 4 = 168 trains and n stops them at 150, in the second group of g =
    // 7. The loops that scrap trains below must run in the same order, or n would no longer name
    // the same train.
    int n = 0;
    for (int g = 1; g <= 7; g++)
      for (int p = 1; p <= 6; p++)
        for (int t = 1; t <= 4 && n < 150; t++, n++)
          ADDTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, 1 + t % 3, g, p, 5, g, p, t, g);
    n = 0;
    for (int g = 1; g <= 7; g++)
      for (int p = 1; p <= 6; p++)
        for (int t = 1; t <= 4 && n < 150; t++, n++) {
          TRAINREC tr;
          int32_t recno = 0;
          bool found = GETTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, g, p, t, tr, recno);
          ASSERT_TRUE(found);
          // Scraps n = 2, 7, 12 up to 147, which is 30 trains, and keeps 120. Their slots are
          // recorded because the damages address records by slot, not by key.
          if (n % 5 != 2) {
            train_slots.push_back(recno);
            continue;
          }
          EXPECT_TRUE(DELETETRAIN(tr, GDB.TRAINFILE, GDB.TRAININDEX, recno));
          scrapped_slots.push_back(recno);
        }
    FLUSHFILE(GDB.TRAINFILE);
    FLUSHINDEX(GDB.TRAININDEX);
    velgame::open_database(fileset_id::TRACK);
    // The first two arguments of track_key run over 100 by 3 values, so the 300 keys are distinct;
    // i = 299 gives 100 and 3. The owner keys repeat, with nine values for OWNER1 and four for
    // OWNER2, which gives those two indexes many entries under one key.
    for (int i = 0; i < 300; i++) {
      TRACKREC tk;
      tk.TRACKGXY = from_key<4>(track_key(1 + i % 100, 1 + i / 100, 1));
      tk.OWNER1 = from_key<2>(track_owner_key(1 + i % 9));
      tk.OWNER2 = from_key<2>(track_owner_key(i % 4));
      ADDTRACK(GDB.TRACKFILE, GDB.TRACKXYINDEX, GDB.TRACKRR1INDEX, GDB.TRACKRR2INDEX, tk);
    }
    velgame::close_database(fileset_id::TRACK);
    velgame::open_database(fileset_id::TABLE);
    for (int r = 1; r <= MAXRAILROADS; r++) {
      TABLEREC t;
      t.CODE = from_key<2>(table_key('N', r));
      t.DATANAME.set("Line " + std::to_string(r));
      int32_t recno = 0;
      // The record goes in before its key, because the index entry carries the record number.
      add_rec(GDB.TABLEFILE, recno, t);
      TAKEYSTR k = to_key(t.CODE);
      ADDKEY(GDB.TABLEINDEX, recno, k);
    }
    velgame::close_database(fileset_id::TABLE);
    // One pair of handles serves the market and then the mail set, so the first must be closed
    // before the second is opened.
    DATAFILE f;
    INDEXFILE x;
    velgame::open_database(fileset_id::MARKET, f, x);
    for (int p = 1; p <= 5; p++) {
      MARKETREC m;
      m.CODENO = from_key<3>(market_key(1, p, 1));
      m.RROFFER = static_cast<uint8_t>(p);
      m.ASK = static_cast<int16_t>(100 + p);
      int32_t recno = 0;
      add_rec(f, recno, m);
      TAKEYSTR k = to_key(m.CODENO);
      ADDKEY(x, recno, k);
    }
    velgame::close_database(fileset_id::MARKET, f, x);
    velgame::open_database(fileset_id::MAIL, f, x);
    for (int line = 1; line <= 6; line++) {
      MAILREC m;
      m.ZIPCODE = from_key<4>(mail_key(1, 2, 1, line));
      m.MAILLINE.set("line " + std::to_string(line));
      int32_t recno = 0;
      add_rec(f, recno, m);
      TAKEYSTR k = to_key(m.ZIPCODE);
      ADDKEY(x, recno, k);
    }
    velgame::close_database(fileset_id::MAIL, f, x);
    // Everything is closed before the snapshot is taken, since restore() brings each case back to
    // exactly these bytes.
    close_util();
    pristine = read_dir(in.root + "VEL/DATA");
  }

  // Removes the whole directory instead of overwriting files, so that nothing a repair created,
  // such as its log, is carried into the next case. Files that a damage deleted come back from the
  // snapshot.
  void restore() {
    std::filesystem::remove_all(in.root + "VEL/DATA");
    std::filesystem::create_directories(in.root + "VEL/DATA");
    for (const auto& [name, b] : pristine) write_whole(in.data(name), b);
  }
};

TEST_F(DamageTable, CheckReportsEveryDamageUntouchedAndRepairMendsIt) {
  // Guards the subscript 3 below. With SetUp's numbering, train_slots[7] belongs to n = 9 (g 1, p
  // 3, t 2) and scrapped_slots[3] to n = 17 (g 1, p 5, t 2).
  ASSERT_GE(scrapped_slots.size(), 20u);
  const int32_t live_train = train_slots[7], freed_train = scrapped_slots[3];
  const damage cases[] = {
      // ---- empty, truncated and missing files
      {"Game.dat of no bytes", [](const std::string& d) {
         // The list may name more slots than the file has; those beyond the end of the pristine
         // file are skipped when the excused keys are worked out.
         touched_t t;
         for (int32_t r = 1; r <= 10; r++) t.push_back({GAME, r});
         write_whole(d + "Game.dat", {});
         return t;
       }},
      {"Market.dat of no bytes", [](const std::string& d) {
         write_whole(d + "Market.dat", {});
         return touched_t{{MARKET, 1}, {MARKET, 2}, {MARKET, 3}, {MARKET, 4}, {MARKET, 5}};
       }},
      {"Market.IX of no bytes", [](const std::string& d) { write_whole(d + "Market.IX", {}); return touched_t{}; }},
      {"Game.IX of no bytes", [](const std::string& d) { write_whole(d + "Game.IX", {}); return touched_t{}; }},
      {"Game.IX missing", [](const std::string& d) { std::filesystem::remove(d + "Game.IX"); return touched_t{}; }},
      {"TrackRR1.IX missing", [](const std::string& d) { std::filesystem::remove(d + "TrackRR1.IX"); return touched_t{}; }},
      {"Mail.IX missing", [](const std::string& d) { std::filesystem::remove(d + "Mail.IX"); return touched_t{}; }},
      {"Train.dat cut inside its last record", [](const std::string& d) {
         // The last slot is worked out before the cut: the size divided by the record size counts
         // the header too, so one is taken off. Losing 20 bytes leaves that record incomplete, and
         // it alone is excused.
         bytes_t b = file_bytes(d + "Train.dat");
         int32_t last = static_cast<int32_t>(b.size() / TRAINREC::SIZE) - 1;
         b.resize(b.size() - 20);
         write_whole(d + "Train.dat", b);
         return touched_t{{TRAIN, last}};
       }},
      {"RailRoad.dat with a torn tail", [](const std::string& d) {
         // The five extra bytes follow the last whole record, so every record is still complete
         // and none is excused.
         bytes_t b = file_bytes(d + "RailRoad.dat");
         b.insert(b.end(), {1, 2, 3, 4, 5});
         write_whole(d + "RailRoad.dat", b);
         return touched_t{};
       }},
      {"Mail.dat with a torn tail", [](const std::string& d) {
         bytes_t b = file_bytes(d + "Mail.dat");
         b.insert(b.end(), 40, 0x41);
         write_whole(d + "Mail.dat", b);
         return touched_t{};
       }},
      {"Table.dat with a torn tail", [](const std::string& d) {
         bytes_t b = file_bytes(d + "Table.dat");
         b.push_back(9);
         write_whole(d + "Table.dat", b);
         return touched_t{};
       }},
      {"Train.IX cut in half a page", [](const std::string& d) {
         bytes_t b = file_bytes(d + "Train.IX");
         b.resize(b.size() - page(3) / 2);
         write_whole(d + "Train.IX", b);
         return touched_t{};
       }},
      // ---- headers
      {"Train.dat header zeroed", [](const std::string& d) {
         // Only the first 14 bytes of slot 0 are cleared. The records behind them are intact, so
         // the repair has to bring them all back without the header's help.
         change_record(d + "Train.dat", TRAINREC::SIZE, 0, [](uint8_t* p) { std::memset(p, 0, 14); });
         return touched_t{};
       }},
      {"Train.IX root past the end", [](const std::string& d) {
         // The root's page number sits at byte 8 of an index's header page.
         change_record(d + "Train.IX", page(3), 0, [](uint8_t* p) { set_le32(p + 8, 999); });
         return touched_t{};
       }},
      {"Table.IX header with another page size", [](const std::string& d) {
         change_record(d + "Table.IX", page(2), 0, [](uint8_t* p) { p[12] = 0x10; });
         return touched_t{};
       }},
      {"Market.IX root cleared while Market.dat holds records", [](const std::string& d) {
         // A root of 0 makes the index look empty while five market records exist, so the index
         // has to be compared with its data file for this to be noticed.
         change_record(d + "Market.IX", page(3), 0, [](uint8_t* p) { set_le32(p + 8, 0); });
         return touched_t{};
       }},
      // ---- free chains
      {"Train.dat free chain into a live record", [live_train](const std::string& d) {
         // The first four bytes of a data header hold the head of the free chain. Nothing is
         // excused, so a repair that believed the chain and treated this train as free would fail
         // the case.
         change_record(d + "Train.dat", TRAINREC::SIZE, 0, [&](uint8_t* p) { set_le32(p, live_train); });
         return touched_t{};
       }},
      {"a freed train's link into a live record", [live_train, freed_train](const std::string& d) {
         // A freed record keeps the link to the next free one in its first four bytes. Here the
         // chain starts properly and goes wrong only part of the way along.
         change_record(d + "Train.dat", TRAINREC::SIZE, freed_train,
                       [&](uint8_t* p) { set_le32(p, live_train); });
         return touched_t{};
       }},
      {"Train.dat free chain in a cycle", [freed_train](const std::string& d) {
         // The record links to itself, the shortest possible cycle; a walk that just followed the
         // links would never end.
         change_record(d + "Train.dat", TRAINREC::SIZE, freed_train,
                       [&](uint8_t* p) { set_le32(p, freed_train); });
         return touched_t{};
       }},
      {"Train.dat free count wrong", [](const std::string& d) {
         // Bytes 4 to 7 of the header hold the number of free records, which is 30 after SetUp;
         // the chain itself stays right.
         change_record(d + "Train.dat", TRAINREC::SIZE, 0, [](uint8_t* p) { set_le32(p + 4, 3); });
         return touched_t{};
       }},
      {"Train.dat free chain past the end", [](const std::string& d) {
         change_record(d + "Train.dat", TRAINREC::SIZE, 0, [](uint8_t* p) { set_le32(p, 5000); });
         return touched_t{};
       }},
      // ---- records: duplicates, zeroed, flipped, swapped
      {"a second copy of a train, without an entry", [live_train](const std::string& d) {
         // The copy is appended with one byte changed, and no index entry points at it. The
         // original must survive: if the repair kept the copy instead, or both, the bytes found
         // under this key would differ from those before.
         bytes_t b = file_bytes(d + "Train.dat");
         bytes_t rec(b.begin() + live_train * TRAINREC::SIZE, b.begin() + (live_train + 1) * TRAINREC::SIZE);
         rec[20] ^= 0x55;  // a stale copy that differs
         b.insert(b.end(), rec.begin(), rec.end());
         write_whole(d + "Train.dat", b);
         return touched_t{};
       }},
      {"a second copy of a railroad, without an entry", [](const std::string& d) {
         bytes_t b = file_bytes(d + "RailRoad.dat");
         bytes_t rec(b.begin() + 3 * RAILROADREC::SIZE, b.begin() + 4 * RAILROADREC::SIZE);
         rec[8] = 0;  // the bank's, as a lost first turn wrote it
         b.insert(b.end(), rec.begin(), rec.end());
         write_whole(d + "RailRoad.dat", b);
         return touched_t{};
       }},
      {"a player record zeroed", [](const std::string& d) {
         // The slot no longer says which player it held. The key to excuse is therefore read from
         // the pristine file, not from the damaged one.
         change_record(d + "Game.dat", GAMEREC::SIZE, 4, [](uint8_t* p) { std::memset(p, 0, GAMEREC::SIZE); });
         return touched_t{{GAME, 4}};
       }},
      {"a train's key flipped", [live_train](const std::string& d) {
         change_record(d + "Train.dat", TRAINREC::SIZE, live_train, [](uint8_t* p) { p[6] ^= 0x3C; });
         return touched_t{{TRAIN, live_train}};
       }},
      {"two track records swapped", [](const std::string& d) {
         // Both records are still there, only in each other's slots, so index entries for either
         // lead to the wrong one. Nothing is excused, since live_records matches by key and
         // doesn't care about slots.
         bytes_t b = file_bytes(d + "Track.dat");
         std::swap_ranges(b.begin() + 10 * TRACKREC::SIZE, b.begin() + 11 * TRACKREC::SIZE,
                          b.begin() + 200 * TRACKREC::SIZE);
         write_whole(d + "Track.dat", b);
         return touched_t{};
       }},
      {"a mail line's bytes flipped", [](const std::string& d) {
         change_record(d + "Mail.dat", MAILREC::SIZE, 3, [](uint8_t* p) {
           for (int i = 4; i < 9; i++) p[i] ^= 0xFF;
         });
         return touched_t{{MAIL, 3}};
       }},
      // ---- index pages
      {"RailRoad.IX page zeroed", [](const std::string& d) {
         // Page 1 is the first page after the header page, which stays intact and still points
         // into the spoilt index. The data file is untouched, so no railroad may be lost.
         change_record(d + "RailRoad.IX", page(2), 1, [](uint8_t* p) { std::memset(p, 0, page(2)); });
         return touched_t{};
       }},
      {"Train.IX page flipped", [](const std::string& d) {
         change_record(d + "Train.IX", page(3), 1, [](uint8_t* p) {
           for (int i = 0; i < page(3); i += 7) p[i] ^= 0xA5;
         });
         return touched_t{};
       }},
      {"Trackxy.IX pages swapped", [](const std::string& d) {
         bytes_t b = file_bytes(d + "Trackxy.IX");
         // Exchanges pages 1 and 2, which needs an index of at least three pages with its header;
         // the 300 track records of SetUp provide them. Each page is well formed by itself and
         // only its place is wrong.
         std::swap_ranges(b.begin() + page(4), b.begin() + 2 * page(4), b.begin() + 2 * page(4));
         write_whole(d + "Trackxy.IX", b);
         return touched_t{};
       }},
      {"TrackRR2.IX page zeroed", [](const std::string& d) {
         change_record(d + "TrackRR2.IX", page(2), 2, [](uint8_t* p) { std::memset(p, 0, page(2)); });
         return touched_t{};
       }},
      {"Game.IX page filled with one byte", [](const std::string& d) {
         change_record(d + "Game.IX", page(2), 1, [](uint8_t* p) { std::memset(p, 0xAB, page(2)); });
         return touched_t{};
       }},
      // ---- map files
      {"MAP01.dat zeroed", [](const std::string& d) {
         // The length is right and only the contents are wrong, so a check of the file size alone
         // would miss this one.
         write_whole(d + "MAP01.dat", bytes_t(MAPFILESIZE, 0));
         return touched_t{};
       }},
      {"MAP01.dat cut short", [](const std::string& d) {
         bytes_t b = file_bytes(d + "MAP01.dat");
         b.resize(1000);
         write_whole(d + "MAP01.dat", b);
         return touched_t{};
       }},
      {"MAP01.dat with a train marker in a cell", [](const std::string& d) {
         // A map cell is two bytes, low byte first, so the record size is 2 and the bytes B0 04
         // store 1200.
         change_record(d + "MAP01.dat", 2, 5 * MAPCOLS + 3, [](uint8_t* p) { p[0] = 0xB0; p[1] = 0x04; });
         return touched_t{};
       }},
      {"MAP01.dat missing", [](const std::string& d) { std::filesystem::remove(d + "MAP01.dat"); return touched_t{}; }},
  };
  const std::string dir = in.root + "VEL/DATA/";
  // Taken before the first damage, while the directory is still as SetUp left it; every case is
  // measured against it.
  const auto before = live_records(dir);
  int kinds = 0;
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    touched_t touched = c.apply(dir);
    // Turns the touched slots into keys, using the pristine bytes because the damaged ones may no
    // longer hold the key. Keys are needed because the repair may move a record to another slot.
    std::set<std::pair<int, std::string>> lost_ok;
    for (const auto& [set, slot] : touched) {
      const fileset& s = FILESETS[set];
      const bytes_t& orig = pristine.at(s.file);
      if (orig.size() < static_cast<size_t>(slot + 1) * s.recsize) continue;
      TAKEYSTR k = record_key(orig.data() + static_cast<size_t>(slot) * s.recsize, s.ix[0]);
      lost_ok.insert({set, key_text(k)});
    }
    // Taken after the damage and before the check, so any difference later is the check's own
    // doing, including a missing index that it created anew.
    files_t damaged = but_the_holder(read_dir(dir));
    run_result check = run_velutil({"--check", "/Z" + in.root}, in.root);
    // Status 1 means that damage was found. The word "sound" must be absent too, so the report
    // can't contradict the exit status.
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_EQ(check.out.find("sound"), std::string::npos) << check.out;
    EXPECT_TRUE(but_the_holder(read_dir(dir)) == damaged) << "the check changed or created a file";

    run_result repair = run_velutil({"--repair", "/Z" + in.root}, in.root);
    EXPECT_EQ(repair.status, 0) << repair.out;
    // A second process reads the files back from disk, so the verdict doesn't rest on what the
    // repair said of itself.
    run_result again = run_velutil({"--check", "/Z" + in.root}, in.root);
    EXPECT_EQ(again.status, 0) << again.out;

    const auto after = live_records(dir);
    int lost = 0;
    // Goes only from the old records to the new ones: a record counts as lost if its key is gone
    // or if any byte after RECNO differs, while additional records are not looked for here.
    for (const auto& [key, rec] : before) {
      if (lost_ok.count(key)) continue;
      auto it = after.find(key);
      if (it == after.end() || it->second != rec) {
        // The first three losses are named and the rest only counted: ten lost records give three
        // messages and a final count of 10.
        if (lost++ < 3) ADD_FAILURE() << "record of set " << key.first << " key \"" << key.second << "\" lost";
      }
    }
    EXPECT_EQ(lost, 0);
    kinds++;
  }
  EXPECT_GE(kinds, 30);
}

// A kill during a game's first turn left RailRoad.dat with the bank's records of every
// railroad and no index entries; a player then bought railroad 5 (a new record with its
// entry), and the rerun of the turn added second copies of the other railroads. The
// repair keeps the records the index names: railroad 5 stays with the player who paid.
TEST_F(DamageTable, KillDuringTheFirstTurnRepairedKeepsTheBoughtRailroad) {
  // The set has to start empty, because SetUp already filled it with railroads for two games.
  std::filesystem::remove(in.data("RailRoad.dat"));
  std::filesystem::remove(in.data("RailRoad.IX"));
  fresh_util(in);
  velutil::open_database(fileset_id::RAILROAD);
  for (int r = 1; r <= MAXRAILROADS; r++) {  // the killed turn: records, no entries
    RAILROADREC rr;
    rr.RRCODE = from_key<2>(rr_key(1, r));
    rr.TREASURY = 2;
    int32_t recno = 0;
    add_rec(GDB.RAILROADFILE, recno, rr);
  }
  FLUSHFILE(GDB.RAILROADFILE);
  bool ok = false;
  // The index has no entry for railroad 5, so the purchase doesn't find the bank's record and adds
  // a second one with an entry. From here on the file holds two records under that key.
  ok = ADDUPRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, 1, 5, 3, 40);  // player 3 buys
  ASSERT_TRUE(ok);
  close_util();
  // Runs the real turn program on game 1, so the second copies of the other railroads come from
  // its own code and not from this test.
  run_result turn = run_program("velturn", {"1", "/Z" + in.root}, in.root);
  ASSERT_EQ(turn.status, 0) << turn.out;

  run_result check = run_velutil({"--check", "/Z" + in.root}, in.root);
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("is held by records"), std::string::npos) << check.out;
  run_result repair = run_velutil({"--repair", "/Z" + in.root}, in.root);
  EXPECT_EQ(repair.status, 0) << repair.out;

  fresh_util(in);
  velutil::open_database(fileset_id::RAILROAD);
  RAILROADREC rr;
  bool found = FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rr_key(1, 5), rr);
  ASSERT_TRUE(found);
  EXPECT_EQ(rr.OWNER, 3) << "the railroad went back to the bank";
  int count = 0;
  for (int r = 1; r <= MAXRAILROADS; r++) {
    found = FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, rr_key(1, r), rr);
    // found adds 0 or 1, so the sum reaches MAXRAILROADS only if each railroad can be found
    // through the index.
    count += found;
  }
  EXPECT_EQ(count, MAXRAILROADS);
  close_util();
  std::vector<uint8_t> log = file_bytes(in.data("REPAIR.LOG"));
  // Each railroad had two records, one from the killed turn and one added later, so exactly one
  // copy of each is dropped, including the bank's copy of railroad 5.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), MAXRAILROADS) << "one line per dropped copy";
}

}  // namespace
