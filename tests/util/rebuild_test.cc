// Index rebuild and the database check: damaged indexes are rebuilt from their data files,
// scrapped trains stay gone, and --check tells a sound installation from a broken one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "game/database.h"
#include "store/format.h"
#include "util/database.h"
#include "util/scan.h"
#include "util_fixture.h"

namespace {

// Every entry of an index in order: (key text, record number).
std::vector<std::pair<std::string, int32_t>> entries(INDEXFILE& ix) {
  std::vector<std::pair<std::string, int32_t>> out;
  for_each_entry(ix, [&](int32_t recno, const TAKEYSTR& k) {
    out.emplace_back(key_text(k), recno);
    return true;
  });
  return out;
}

int32_t find(INDEXFILE& ix, const TAKEYSTR& key) {
  TAKEYSTR k = key;
  int32_t recno = 0;
  FINDKEY(ix, recno, k);
  return KS.OK ? recno : 0;
}

std::vector<uint8_t> read_record(DATAFILE& f, int32_t recno) {
  std::vector<uint8_t> b(f.ITEMSIZE);
  GETREC(f, recno, b.data());
  return b;
}

// Overwrites record r of a file (ITEMSIZE bytes) with the given byte.
void smash_record(const std::string& path, int itemsize, int32_t r, uint8_t byte, int len) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(r) * itemsize, SEEK_SET);
  std::vector<uint8_t> b(static_cast<size_t>(len), byte);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

struct train_at {
  int g, p, t;
  int32_t recno;
};

struct VelutilRebuild : ::testing::Test {
  scratch_install in;
  std::vector<train_at> live, scrapped;

  void SetUp() override { fresh_util(in); }
  void TearDown() override { close_util(); }

  // Two games with players, 32 railroads of game 1, 480 trains of which every seventh is
  // scrapped (its slot on the free chain holds its link and zeros), and a little track.
  void make_installation() {
    // A base map with a city, and the maps of games 1 and 2 (a turn's weather on one).
    STRARRAY base{};
    base[10][20] = 999;
    base[10][21] = 110;
    write_map(base_map_name(in.root), base);
    copy_base_map(in.root, 1);
    base[10][21] = 10110;
    write_map(game_map_name(in.root, 2), base);
    add_two_games([](int) { return 0; });
    velutil::open_database(fileset_id::TRAIN);
    for (int g = 1; g <= 20; g++)
      for (int p = 1; p <= 6; p++)
        for (int t = 1; t <= 4; t++) ADDTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, 1, g, p, 5, g, p, t, 1);
    int n = 0;
    for (int g = 1; g <= 20; g++)
      for (int p = 1; p <= 6; p++)
        for (int t = 1; t <= 4; t++) {
          TRAINREC tr;
          int32_t recno = 0;
          bool found = GETTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, g, p, t, tr, recno);
          ASSERT_TRUE(found);
          if (n++ % 7 != 3) {
            live.push_back({g, p, t, recno});
            continue;
          }
          bool ok = false;
          ok = DELETETRAIN(tr, GDB.TRAINFILE, GDB.TRAININDEX, recno);
          ASSERT_TRUE(ok);
          scrapped.push_back({g, p, t, recno});
        }
    velgame::open_database(fileset_id::TRACK);
    for (int x = 1; x <= 3; x++) {
      TRACKREC tk;
      tk.TRACKGXY = from_key<4>(track_key(x, 5, 1));
      tk.OWNER1 = from_key<2>(track_owner_key(x == 3 ? 0 : 7));
      tk.OWNER2 = from_key<2>(track_owner_key(0));
      ADDTRACK(GDB.TRACKFILE, GDB.TRACKXYINDEX, GDB.TRACKRR1INDEX, GDB.TRACKRR2INDEX, tk);
    }
    velgame::close_database(fileset_id::TRACK);
    velgame::open_database(fileset_id::TABLE);
    velgame::close_database(fileset_id::TABLE);
    DATAFILE mf;
    INDEXFILE mx;
    velgame::open_database(fileset_id::MAIL, mf, mx);
    velgame::close_database(fileset_id::MAIL, mf, mx);
    velgame::open_database(fileset_id::MARKET, mf, mx);
    velgame::close_database(fileset_id::MARKET, mf, mx);
    close_util();
  }

  run_result check() { return run_velutil({"--check", "/Z" + in.root}, in.root); }
};

TEST_F(VelutilRebuild, SoundInstallationChecksClean) {
  make_installation();
  run_result r = check();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("All data files and indexes are sound."), std::string::npos) << r.out;
}

TEST_F(VelutilRebuild, DamagedIndexesAreRebuiltAndScrappedTrainsStayGone) {
  make_installation();
  // Damage: a page of Train.IX overwritten, a player's key taken out of Game.IX.
  fresh_util(in);
  velutil::open_database(fileset_id::GAME);
  velutil::open_database(fileset_id::TRAIN);
  int32_t root = GDB.TRAININDEX.RR;
  ASSERT_GT(FILELEN(GDB.TRAININDEX.DATAF), 3) << "Train.IX should have several pages";
  int32_t victim = root == 1 ? 2 : 1;
  TAKEYSTR k = game_key(1, 3);
  int32_t player3 = find(GDB.GAMEINDEX, k);
  ASSERT_GT(player3, 0);
  DELETEKEY(GDB.GAMEINDEX, player3, k);
  ASSERT_TRUE(KS.OK);
  close_util();
  smash_record(in.data("Train.IX"), 1181, victim, 0x5A, 1181);

  run_result broken = check();
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_NE(broken.out.find("Train.IX: "), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("Game.IX: record " + std::to_string(player3)), std::string::npos)
      << broken.out;
  EXPECT_EQ(broken.out.find("sound"), std::string::npos) << broken.out;

  // Menu choice 3, with the Game set open as the utility keeps it.
  fresh_util(in);
  velutil::open_database(fileset_id::GAME);
  REBUILD_VITAL();
  EXPECT_EQ(dv_depth(), 0);
  EXPECT_FALSE(is_open(GDB.TRAINFILE));
  EXPECT_FALSE(is_open(GDB.RAILROADFILE));
  ASSERT_TRUE(is_open(GDB.GAMEINDEX));
  auto game_entries = entries(GDB.GAMEINDEX);
  ASSERT_EQ(game_entries.size(), 1u + 7u + 2u);  // master, game 1 and its six, game 2 and one
  EXPECT_EQ(game_entries[0].first, "  ");
  EXPECT_EQ(game_entries[0].second, 1);
  EXPECT_EQ(read_game(1, 3).PLAYER.str(), "C THREE");
  close_util();

  run_result fixed = check();
  EXPECT_EQ(fixed.status, 0) << fixed.out;
  EXPECT_NE(fixed.out.find("All data files and indexes are sound."), std::string::npos)
      << fixed.out;

  fresh_util(in);
  velutil::open_database(fileset_id::TRAIN);
  EXPECT_EQ(entries(GDB.TRAININDEX).size(), live.size());
  for (const train_at& t : live)
    EXPECT_EQ(find(GDB.TRAININDEX, train_key(t.g, t.p, t.t)), t.recno);
  for (const train_at& t : scrapped)
    EXPECT_EQ(find(GDB.TRAININDEX, train_key(t.g, t.p, t.t)), 0)
        << "scrapped train " << t.g << "/" << t.p << "/" << t.t << " came back";
  velutil::open_database(fileset_id::RAILROAD);
  EXPECT_EQ(entries(GDB.RAILROADINDEX).size(), 32u);
}

// The command-line rebuild also mends an index whose header is too damaged to open.
TEST_F(VelutilRebuild, ScriptRebuildMendsADamagedHeader) {
  make_installation();
  smash_record(in.data("Game.IX"), 1083, 0, 0xA7, 14);
  run_result broken = check();
  EXPECT_EQ(broken.status, 1) << broken.out;

  run_result r = run_velutil({"--rebuild", "/Z" + in.root}, in.root);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Game.IX: rebuilt with 10 keys"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Train.IX: rebuilt with " + std::to_string(live.size()) + " keys"),
            std::string::npos)
      << r.out;
  run_result fixed = check();
  EXPECT_EQ(fixed.status, 0) << fixed.out;
}

// An index whose data file is gone lists records that no longer exist: the first program
// to open the set makes an empty data file and halts at the first lookup. An empty index
// without its data file does no harm.
TEST_F(VelutilRebuild, CheckReportsKeysWithoutTheirDataFile) {
  make_installation();
  std::filesystem::remove(in.data("Train.dat"));
  std::filesystem::remove(in.data("Mail.dat"));
  run_result r = check();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(in.data("Train.IX") + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 breach found."), std::string::npos) << r.out;
}

// Of two records with one key the repair keeps the one the damaged index still names, or
// the higher slot when no entry survives; the other copy goes to REPAIR.LOG.
TEST_F(VelutilRebuild, TwoRecordsOfOneKeyKeepTheNamedOrTheHigherSlot) {
  for (bool named_lower : {true, false}) {
    SCOPED_TRACE(named_lower ? "the index names the lower slot" : "no entry survives");
    fresh_util(in);
    std::filesystem::remove(in.data("Train.dat"));
    std::filesystem::remove(in.data("Train.IX"));
    std::filesystem::remove(in.data("REPAIR.LOG"));
    STRARRAY base{};
    base[1][2] = 999;  // a city
    write_map(base_map_name(in.root), base);
    velutil::open_database(fileset_id::TRAIN);
    TRAINREC a = new_train(1, 10, 10, 5, 1, 1, 1, 1);
    TRAINREC b = new_train(1, 20, 20, 5, 1, 1, 2, 1);
    TRAINREC c = new_train(1, 30, 30, 5, 1, 1, 1, 1);  // the key of a once more
    int32_t ra = 0, rb = 0, rc = 0;
    add_rec(GDB.TRAINFILE, ra, a);
    add_rec(GDB.TRAINFILE, rb, b);
    add_rec(GDB.TRAINFILE, rc, c);
    TAKEYSTR kb = train_key(1, 1, 2);
    ADDKEY(GDB.TRAININDEX, rb, kb);
    if (named_lower) {
      TAKEYSTR ka = train_key(1, 1, 1);
      ADDKEY(GDB.TRAININDEX, ra, ka);
    }
    close_util();
    run_result r = run_velutil({"--repair", "/Z" + in.root}, in.root);
    EXPECT_EQ(r.status, 0) << r.out;
    int32_t kept = named_lower ? ra : rc, dropped = named_lower ? rc : ra;
    EXPECT_NE(r.out.find("record " + std::to_string(dropped) + " (key "), std::string::npos) << r.out;
    fresh_util(in);
    velutil::open_database(fileset_id::TRAIN);
    EXPECT_EQ(find(GDB.TRAININDEX, train_key(1, 1, 1)), kept);
    EXPECT_EQ(find(GDB.TRAININDEX, train_key(1, 1, 2)), rb);
    EXPECT_EQ(entries(GDB.TRAININDEX).size(), 2u);
    std::vector<uint8_t> log = file_bytes(in.data("REPAIR.LOG"));
    std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("record " + std::to_string(dropped) + " (key"), std::string::npos) << text;
    EXPECT_NE(text.find(" kept: "), std::string::npos) << text;
    close_util();
  }
}

TEST_F(VelutilRebuild, MissingAndEmptyFilesGiveEmptyIndexes) {
  velutil::open_database(fileset_id::GAME);
  REBUILD_VITAL();
  EXPECT_EQ(GDB.GAMEINDEX.RR, 0);
  EXPECT_TRUE(entries(GDB.GAMEINDEX).empty());
  close_util();
  EXPECT_EQ(std::filesystem::file_size(in.data("RailRoad.dat")), 14u);
  EXPECT_EQ(std::filesystem::file_size(in.data("RailRoad.IX")), 1083u);
  EXPECT_EQ(std::filesystem::file_size(in.data("Train.dat")), 62u);
  EXPECT_EQ(std::filesystem::file_size(in.data("Train.IX")), 1181u);
  EXPECT_EQ(std::filesystem::file_size(in.data("Game.IX")), 1083u);
}

// A slot is free when it is on the chain: the walk stops at a link back into the chain,
// at a link past the end and at a record that the index names.
TEST_F(VelutilRebuild, FreeSlotsFollowTheChainAndStopAtDamage) {
  velutil::open_database(fileset_id::TRAIN);
  for (int t = 1; t <= 4; t++) ADDTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, 1, 1, 1, 5, 1, 1, t, 1);
  for (int t : {2, 4}) {
    TRAINREC tr;
    int32_t recno = 0;
    ASSERT_TRUE(GETTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, 1, 1, t, tr, recno));
    EXPECT_TRUE(DELETETRAIN(tr, GDB.TRAINFILE, GDB.TRAININDEX, recno));
  }
  FLUSHFILE(GDB.TRAINFILE);
  auto scan = [&] {
    data_scan d;
    std::string error;
    EXPECT_TRUE(scan_data(in.data("Train.dat"), TRAINREC::SIZE, d, error)) << error;
    const std::string ix[1] = {in.data("Train.IX")};
    FLUSHINDEX(GDB.TRAININDEX);
    settle_chain(d, named_records(d, fileset_of(fileset_id::TRAIN), ix));
    return d;
  };
  data_scan d = scan();
  EXPECT_EQ(d.chain, (std::vector<int32_t>{4, 2}));
  EXPECT_FALSE(d.chain_broken);
  EXPECT_TRUE(d.live(1) && !d.live(2) && d.live(3) && !d.live(4));
  struct {
    const char* what;
    int32_t link_of_2;  // written into slot 2's link
    std::vector<int32_t> chain;
  } cases[] = {
      {"a link back into the chain", 4, {4, 2}},
      {"a link into a live record", 3, {4, 2}},
      {"a link past the end", 99, {4, 2}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> rec = read_record(GDB.TRAINFILE, 2);
    rec[0] = static_cast<uint8_t>(c.link_of_2);
    rec[1] = rec[2] = rec[3] = 0;
    PUTREC(GDB.TRAINFILE, 2, rec.data());
    d = scan();
    EXPECT_EQ(d.chain, c.chain);
    EXPECT_TRUE(d.chain_broken);
    EXPECT_TRUE(d.live(3)) << "a live record counted free";
  }
}

// Train.dat and Train.IX written byte by byte as the format lays them out, the way another
// program that follows it (or this one, before a crash) may leave them: a freed record
// holds the free chain's link in its first four bytes and its old bytes after them.
// slots[r - 1] is record r: train (1, 1, t) with the given first four bytes; named lists
// the records the index's one page names.
struct slot_bytes {
  int t;
  int32_t first4;
};
void write_train_set(const scratch_install& in, const std::vector<slot_bytes>& slots,
                     int32_t firstfree, int32_t numberfree, const std::vector<int32_t>& named) {
  const int size = TRAINREC::SIZE;
  std::vector<uint8_t> dat(static_cast<size_t>(size) * (slots.size() + 1), 0);
  put_le32(dat.data() + HDR_FIRSTFREE, firstfree);
  put_le32(dat.data() + HDR_NUMBERFREE, numberfree);
  put_le16(dat.data() + HDR_ITEMSIZE, static_cast<uint16_t>(size));
  for (size_t i = 0; i < slots.size(); i++) {
    TRAINREC tr;
    tr.CODENO = from_key<3>(train_key(1, 1, slots[i].t));
    tr.XCOORD = 20;
    tr.YCOORD = 10;
    train_day(tr) = 7;
    train_kind(tr) = 1;
    uint8_t* rec = dat.data() + static_cast<size_t>(size) * (i + 1);
    encode(tr, rec);
    put_le32(rec, slots[i].first4);
  }
  const int page = page_bytes(3);
  std::vector<uint8_t> ix(static_cast<size_t>(page) * 2, 0);
  put_le32(ix.data() + HDR_FIRSTFREE, -1);
  put_le32(ix.data() + HDR_INT1, named.empty() ? 0 : 1);
  put_le16(ix.data() + HDR_ITEMSIZE, static_cast<uint16_t>(page));
  uint8_t* root = ix.data() + page;
  root[PG_ITEMSONPAGE] = static_cast<uint8_t>(named.size());
  std::vector<int32_t> by_key = named;  // a leaf's items in key order
  std::sort(by_key.begin(), by_key.end(), [&](int32_t a, int32_t b) {
    return slots[static_cast<size_t>(a - 1)].t < slots[static_cast<size_t>(b - 1)].t;
  });
  for (size_t i = 0; i < by_key.size(); i++) {
    uint8_t* item = root + PG_ITEMS + i * item_bytes(3);
    put_le32(item + IT_DATAREF, by_key[i]);
    TAKEYSTR k = train_key(1, 1, slots[static_cast<size_t>(by_key[i] - 1)].t);
    item[IT_KEYLEN] = k.LEN;
    std::memcpy(item + IT_KEYCH, k.CH, k.LEN);
  }
  if (named.empty()) ix.resize(static_cast<size_t>(page));
  auto put = [](const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  put(in.data("Train.dat"), dat);
  put(in.data("Train.IX"), ix);
}

// A record on the free chain is free whatever its bytes after the link hold, unless an
// index names it: only then is it a conflict, and the index's copy wins. A scrapped train
// whose record kept its bytes stays scrapped through --check and --repair.
TEST_F(VelutilRebuild, FreedRecordsThatKeepTheirBytesAreFreeUnlessAnIndexNamesThem) {
  STRARRAY base{};
  base[10][20] = 999;
  write_map(base_map_name(in.root), base);
  struct Case {
    const char* what;
    std::vector<slot_bytes> slots;
    int32_t firstfree, numberfree;
    std::vector<int32_t> named;
    const char* breach;           // what --check says; nullptr: sound
    std::vector<int> trains;      // the trains --repair's index lists (record t each)
    std::vector<int32_t> chain;   // the free chain after the repair
  } cases[] = {
      // train 2 scrapped; record 4 an older copy of train 1, scrapped before
      {"freed records keep their old bytes", {{1, 0}, {2, 4}, {3, 0}, {1, -1}}, 2, 2, {1, 3},
       nullptr, {1, 3}, {2, 4}},
      {"a chained record that the index names", {{1, 0}, {2, -1}, {3, 0}, {1, 2}}, 4, 2,
       {1, 2, 3}, "Train.dat: free chain leads into record 2, which an index names", {1, 2, 3},
       {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_util();
    std::filesystem::remove(in.data("REPAIR.LOG"));
    write_train_set(in, c.slots, c.firstfree, c.numberfree, c.named);
    run_result r = check();
    if (c.breach == nullptr) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("All data files and indexes are sound."), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.breach), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("holds a record"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("is held by records"), std::string::npos) << r.out;
    }
    r = run_velutil({"--repair", "/Z" + in.root}, in.root);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("second copy"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(in.data("REPAIR.LOG")));
    fresh_util(in);
    velutil::open_database(fileset_id::TRAIN);
    std::vector<std::pair<std::string, int32_t>> want;
    for (int t : c.trains) want.emplace_back(key_text(train_key(1, 1, t)), t);
    EXPECT_EQ(entries(GDB.TRAININDEX), want);
    close_util();
    data_scan d;
    std::string error;
    ASSERT_TRUE(scan_data(in.data("Train.dat"), TRAINREC::SIZE, d, error)) << error;
    EXPECT_EQ(d.chain, c.chain);
    EXPECT_FALSE(d.chain_broken);
    r = check();
    EXPECT_EQ(r.status, 0) << r.out;
    fresh_util(in);
  }
}

}  // namespace

namespace {

// Scripts must know: a repair that leaves a fault, or finds no database, exits 1 and says
// why in plain lines (no cursor codes in a script's log).
TEST_F(VelutilRebuild, RepairAndRebuildExitOneWhenAFaultRemainsOrThereIsNoDatabase) {
  make_installation();
  std::filesystem::remove(in.data("Table.dat"));
  std::filesystem::create_directory(in.data("Table.dat"));  // nothing a repair can mend
  for (const char* mode : {"--repair", "--rebuild"}) {
    SCOPED_TRACE(mode);
    run_result r = run_velutil({mode, "/Z" + in.root}, in.root);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Table.dat: is not a regular file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("remain after the repair"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "cursor codes in a script's output";
    r = run_velutil({mode, "/Z" + in.root + "nowhere/"}, in.root);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no database directory"), std::string::npos) << r.out;
  }
}

TEST(VelutilCheck, WithoutADatabaseDirectoryFails) {
  scratch_install in;
  std::filesystem::remove_all(in.root + "VEL");
  run_result r = run_velutil({"--check", "/Z" + in.root}, in.root);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no database directory"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Under umask 000 every file the programs create is at most 0660 and every directory at
// most 0770: the installation, the lock, the log and the files of a repair.
TEST(VelutilCheck, FilesAndDirectoriesKeepToTheGroupWhateverTheUmask) {
  scratch_install in;
  std::filesystem::remove_all(in.root + "VEL");  // the builder makes its directories
  mode_t old = umask(0);
  run_result setup = run_program("velsetup", {"--force", in.root}, in.root);
  run_result turn = run_program("velturn", {"1", "/Z" + in.root}, in.root);
  run_result repair = run_velutil({"--repair", "/Z" + in.root}, in.root);
  umask(old);
  ASSERT_EQ(setup.status, 0) << setup.out;
  EXPECT_EQ(turn.status, 0) << turn.out;
  EXPECT_EQ(repair.status, 0) << repair.out;
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(in.root)) {
    struct stat st;
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    mode_t limit = S_ISDIR(st.st_mode) ? 0770 : 0660;
    EXPECT_EQ(st.st_mode & 0777 & ~limit, 0u) << e.path() << " is " << std::oct << (st.st_mode & 0777);
    files++;
  }
  EXPECT_GT(files, 20);
  EXPECT_TRUE(std::filesystem::exists(in.data("VELTURN.log")));
  EXPECT_TRUE(std::filesystem::exists(in.root + "VEL.CTL"));
}

// The installation builder's world: every track record in its three indexes, the table,
// the first game. The check knows where each index finds its key.
TEST(VelutilCheck, InstallationFromTheBuilderIsSound) {
  scratch_install in;
  run_result setup = run_program("velsetup", {"--force", in.root}, in.root);
  ASSERT_EQ(setup.status, 0) << setup.out;
  run_result r = run_velutil({"--check", "/Z" + in.root}, in.root);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("All data files and indexes are sound."), std::string::npos) << r.out;
  r = run_velutil({"--rebuild", "/Z" + in.root}, in.root);
  EXPECT_EQ(r.status, 0) << r.out;
  r = run_velutil({"--check", "/Z" + in.root}, in.root);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
