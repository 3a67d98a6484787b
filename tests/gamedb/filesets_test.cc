// File sets: what each program's open procedures create, and how they fail.
#include <gtest/gtest.h>

#include "util/database.h"
#include "turn/database.h"
#include "game/database.h"
#include "fixture.h"

namespace {

struct fcase {
  const char* name;
  long size;
};
// Data files of one header record; index files of one header page (5 + 98 * (9 + KEYL)).
const fcase ALL_FILES[] = {
    {"Game.dat", 110},      {"Game.IX", 1083},     {"Track.dat", 17},      {"Trackxy.IX", 1279},
    {"TrackRR1.IX", 1083},  {"TrackRR2.IX", 1083}, {"RailRoad.dat", 14},   {"RailRoad.IX", 1083},
    {"Table.dat", 55},      {"Table.IX", 1083},    {"Train.dat", 62},      {"Train.IX", 1181},
    {"Mail.dat", 90},       {"Mail.IX", 1279},     {"Market.dat", 25},     {"Market.IX", 1181},
};

void expect_files(const scratch_root& r, const std::vector<std::string>& present) {
  for (const fcase& f : ALL_FILES) {
    bool want = std::find(present.begin(), present.end(), f.name) != present.end();
    EXPECT_EQ(r.size_of(f.name), want ? f.size : -1) << f.name;
  }
}

TEST(FileSets, EmptyDataDirectoryGetsEveryFileOfEachProgram) {
  {
    scratch_root r;
    fresh_db(vel_program::VELGAME, r, true);
    velgame::open_database(fileset_id::GAME);
    velgame::open_database(fileset_id::TRACK);
    velgame::open_database(fileset_id::RAILROAD);
    velgame::open_database(fileset_id::TABLE);
    DATAFILE tf, mf, kf;
    INDEXFILE ti, mi, ki;
    velgame::open_database(fileset_id::TRAIN, tf, ti);
    velgame::open_database(fileset_id::MAIL, mf, mi);
    velgame::open_database(fileset_id::MARKET, kf, ki);
    velgame::close_database(fileset_id::MARKET, kf, ki);
    velgame::close_database(fileset_id::MAIL, mf, mi);
    velgame::close_database(fileset_id::TRAIN, tf, ti);
    velgame::close_database(fileset_id::TRACK);
    velgame::close_database(fileset_id::RAILROAD);
    velgame::close_database(fileset_id::TABLE);
    velgame::close_database(fileset_id::GAME);
    expect_files(r, {"Game.dat", "Game.IX", "Track.dat", "Trackxy.IX", "TrackRR1.IX",
                     "TrackRR2.IX", "RailRoad.dat", "RailRoad.IX", "Table.dat", "Table.IX",
                     "Train.dat", "Train.IX", "Mail.dat", "Mail.IX", "Market.dat", "Market.IX"});
  }
  {
    scratch_root r;
    fresh_db(vel_program::VELTURN, r, true);
    velturn::open_database(fileset_id::GAME);
    velturn::open_database(fileset_id::RAILROAD);
    velturn::open_database(fileset_id::TABLE);
    velturn::open_database(fileset_id::TRAIN);
    velturn::open_database(fileset_id::MARKET);
    velturn::close_database(fileset_id::RAILROAD);
    velturn::close_database(fileset_id::TABLE);
    velturn::close_database(fileset_id::TRAIN);
    velturn::close_database(fileset_id::MARKET);
    velturn::close_database(fileset_id::GAME);
    expect_files(r, {"Game.dat", "Game.IX", "RailRoad.dat", "RailRoad.IX", "Table.dat",
                     "Table.IX", "Train.dat", "Train.IX", "Market.dat", "Market.IX"});
  }
  {
    scratch_root r;
    fresh_db(vel_program::VELUTIL, r, true);
    velutil::open_database(fileset_id::GAME);
    velutil::open_database(fileset_id::RAILROAD);
    velutil::open_database(fileset_id::TRAIN);
    velutil::close_database(fileset_id::RAILROAD);
    velutil::close_database(fileset_id::TRAIN);
    velutil::close_database(fileset_id::GAME);
    expect_files(r, {"Game.dat", "Game.IX", "RailRoad.dat", "RailRoad.IX", "Train.dat",
                     "Train.IX"});
  }
  lock_layer_off();
}

TEST(FileSets, ReopenKeepsRecordsAndNamesFollowTheInstallationsSpelling) {
  scratch_root r(false);
  std::filesystem::create_directories(r.root + "vel/data");
  fresh_db(vel_program::VELGAME, r, true);
  velgame::open_database(fileset_id::GAME);
  put_master(2, 3);
  velgame::close_database(fileset_id::GAME);
  velgame::close_database(fileset_id::GAME);  // a set that is not open: nothing
  EXPECT_FALSE(std::filesystem::exists(r.root + "VEL"));
  EXPECT_EQ(std::filesystem::file_size(r.root + "vel/data/Game.dat"), 220u);
  fresh_db(vel_program::VELGAME, r, true);
  velgame::open_database(fileset_id::GAME);
  int g, p;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(p, 3);
  velgame::close_database(fileset_id::GAME);
  lock_layer_off();
}

TEST(FileSets, WrongRecordSizeHaltsWith1003NamingTheFile) {
  scratch_root r;
  fresh_db(vel_program::VELUTIL, r);
  DATAFILE other;
  MAKEFILE(other, r.data("RailRoad.dat").c_str(), 55);
  CLOSEFILE(other);
  child_result c = run_in_child([&] {
    if (chdir(r.root.c_str()) != 0) _exit(3);
    velutil::open_database(fileset_id::GAME);
    velutil::open_database(fileset_id::RAILROAD);
    _exit(4);  // must not get here
  });
  EXPECT_TRUE(c.exited_zero()) << c.status;
  // The console line names the file and record, on standard error; the report file lands in
  // the database directory, not the current one.
  EXPECT_EQ(c.err, "1003: Rebuild the index files with VELUTIL to recover. File: " +
                       r.data("RailRoad.dat") + ", record 0\n");
  EXPECT_FALSE(std::filesystem::exists(r.root + "KEYSTORE.ERR"));
  std::vector<uint8_t> b = file_bytes(r.data("KEYSTORE.ERR"));
  std::string report(b.begin(), b.end());
  EXPECT_NE(report.find("\nError 1003: Rebuild the index files with VELUTIL to recover.\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("File: " + r.data("RailRoad.dat") + "\nRecord: 0\n"), std::string::npos)
      << report;
}

TEST(FileSets, WrongKeyLengthHaltsWith1004) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r);
  INDEXFILE other;
  MAKEINDEX(other, r.data("Game.IX").c_str(), 3, NODUPLICATES);
  CLOSEINDEX(other);
  child_result c = run_in_child([&] {
    if (chdir(r.root.c_str()) != 0) _exit(3);
    velgame::open_database(fileset_id::GAME);
    _exit(4);
  });
  EXPECT_TRUE(c.exited_zero()) << c.status;
  EXPECT_EQ(c.err.rfind("1004", 0), 0u) << c.err;
}

// With the cross-process layer on, as the programs run, and off: the lock file's missing
// directory must not cut the designed stop short.
TEST(FileSets, MissingDataDirectoryStopsWithTheProgramsMessage) {
  scratch_root r(false);  // no VEL/DATA: the programs never create directories
  for (bool layer : {false, true}) {
    SCOPED_TRACE(layer ? "layer on" : "layer off");
    fresh_db(vel_program::VELUTIL, r, layer);
    child_result c = run_in_child([] { velutil::open_database(fileset_id::GAME); });
    EXPECT_TRUE(c.exited_zero());
    // the designed stop, with why and what to do after the file's name
    const std::string why = "VEL/DATA/Game.dat: No such file or directory; its directory is missing: check the "
                            "root path (/Z), or install with velsetup";
    EXPECT_EQ(c.out, "\x1b[24;1H\x1b[KCould not create data file: " + r.root + why + " terminating execution");
    EXPECT_EQ(c.err, "");
    fresh_db(vel_program::VELGAME, r, layer);
    c = run_in_child([] { velgame::open_database(fileset_id::GAME); });
    EXPECT_TRUE(c.exited_zero());
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "Could not create data file: " + r.root + why + "\n");
  }
  lock_layer_off();
}

// A fatal store error runs the close procedure of the set opened last: VELGAME's Train set
// in a command's handles is closed (its cached index pages written), the Game set is not.
TEST(FileSets, FatalErrorClosesTheSetOpenedLast) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r);
  child_result c = run_in_child([&] {
    if (chdir(r.root.c_str()) != 0) _exit(3);
    velgame::open_database(fileset_id::GAME);
    put_master(0, 6);  // the index page stays in the cache: the set is never flushed
    DATAFILE tf;
    INDEXFILE ti;
    velgame::open_database(fileset_id::TRAIN, tf, ti);
    ADDTRAIN(tf, ti, 1, 40, 12, 123, 1, 1, 1, 8);
    uint8_t buf[TRAINREC::SIZE];
    GETREC(tf, 99, buf);  // past the end: fatal 100
    _exit(4);
  });
  EXPECT_TRUE(c.exited_zero()) << c.status;
  EXPECT_EQ(c.err.rfind("100:", 0), 0u) << c.err;
  fresh_db(vel_program::VELGAME, r);
  velgame::open_database(fileset_id::GAME);
  DATAFILE tf;
  INDEXFILE ti;
  velgame::open_database(fileset_id::TRAIN, tf, ti);
  TRAINREC t;
  int32_t recno;
  bool found = GETTRAIN(tf, ti, 1, 1, 1, t, recno);
  EXPECT_TRUE(found) << "the Train set was not closed by the error procedure";
  int g, p;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(p, 0) << "the Game set's index was written back though it was not the last set";
  velgame::close_database(fileset_id::TRAIN, tf, ti);
  velgame::close_database(fileset_id::GAME);
}

// A command's set handle closes its set when it goes: the train it added is in the files
// (index pages written) though the process then ends without closing anything.
TEST(FileSets, CommandSetClosesItsFilesWhenItGoes) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r);
  child_result c = run_in_child([&] {
    if (chdir(r.root.c_str()) != 0) _exit(3);
    velgame::open_database(fileset_id::GAME);
    {
      velgame::command_set trains(fileset_id::TRAIN);
      if (!is_open(trains.file) || !is_open(trains.index)) _exit(5);
      ADDTRAIN(trains.file, trains.index, 1, 40, 12, 123, 1, 1, 1, 8);
    }
    _exit(0);
  });
  EXPECT_TRUE(c.exited_zero()) << c.status << c.err;
  fresh_db(vel_program::VELGAME, r);
  velgame::command_set trains(fileset_id::TRAIN);
  TRAINREC t;
  int32_t recno;
  bool found = GETTRAIN(trains.file, trains.index, 1, 1, 1, t, recno);
  EXPECT_TRUE(found) << "the set handle did not close its set";
}

// After a command has closed its Train set the error procedure stays registered; it must
// not reach the command's handles, which are gone.
TEST(FileSets, ErrorProcedureOfAClosedCommandSetDoesNothing) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r);
  velgame::open_database(fileset_id::GAME);
  {
    DATAFILE tf;
    INDEXFILE ti;
    velgame::open_database(fileset_id::TRAIN, tf, ti);
    velgame::close_database(fileset_id::TRAIN, tf, ti);
  }
  ASSERT_NE(KS.TAERRORPROC, nullptr);
  KS.TAERRORPROC();
  EXPECT_TRUE(is_open(GDB.GAMEFILE));
  velgame::close_database(fileset_id::GAME);
}

}  // namespace
