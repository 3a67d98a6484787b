// Data files: byte format, free chain, header write-back, and the fatal path.
#include <fcntl.h>

#include <cstring>
#include <functional>
#include <regex>

#include "fixture.h"

namespace {

using DataFileTest = StoreTest;

std::vector<uint8_t> record_of(int size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// Adds a record of f's size filled with fill; the record number ADDREC gave it.
int32_t add_filled(DATAFILE& f, uint8_t fill) {
  int32_t r = 0;
  auto rec = record_of(f.ITEMSIZE, fill);
  ADDREC(f, r, rec.data());
  return r;
}

// The header takes up a whole record: three 4-byte fields and a 2-byte item size make 14 bytes,
// and the rest is zero. Size 14 therefore has no padding, while 110 has 96 bytes of it. FILELEN
// counts the header, so a file without data has length 1.
TEST_F(DataFileTest, EmptyFileIsOneHeaderRecordOfEachSize) {
  for (int size : {14, 15, 55, 62, 110}) {
    SCOPED_TRACE(size);
    DATAFILE f;
    std::string name = "empty" + std::to_string(size) + ".dat";
    MAKEFILE(f, name.c_str(), size);
    ASSERT_TRUE(KS.OK);
    EXPECT_EQ(KS.TASTATUS, 0);
    EXPECT_EQ(FILELEN(f), 1);
    CLOSEFILE(f);
    std::vector<uint8_t> want(size, 0);
    want[0] = want[1] = want[2] = want[3] = 0xFF;  // FIRSTFREE = -1
    // Each size here is below 256, so the high byte at offset 13 stays zero.
    want[12] = static_cast<uint8_t>(size);
    EXPECT_EQ(file_bytes(name), want);
  }
}

// The smallest and largest sizes allowed are 14 and 110: 111 gives status 1000, and 13 and 0 give
// 1001.
TEST_F(DataFileTest, RecordSizeOutOfRangeIsFatal) {
  struct {
    int size;
    const char* status;
  } cases[] = {{111, "1000"}, {13, "1001"}, {0, "1001"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.size);
    // EXPECT_EXIT runs the block in a child process. The parent sees none of the child's memory
    // and can judge it only by its exit code and the files it leaves behind.
    EXPECT_EXIT(
        {
          expect_store_halt();
          DATAFILE f;
          MAKEFILE(f, "x.dat", c.size);
        },
        ::testing::ExitedWithCode(0), "");
    auto lines = file_lines("KEYSTORE.ERR");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], std::string("Error ") + c.status +
                            ": Rebuild the index files with VELUTIL to recover.");
  }
}

TEST_F(DataFileTest, FreedRecordsAreReusedLastFreedFirst) {
  DATAFILE f;
  MAKEFILE(f, "t.dat", 20);
  for (int i = 1; i <= 6; i++) EXPECT_EQ(add_filled(f, static_cast<uint8_t>(i)), i);
  DELETEREC(f, 5);
  DELETEREC(f, 3);
  EXPECT_EQ(FILELEN(f), 7);
  EXPECT_EQ(add_filled(f, 0xAA), 3);
  EXPECT_EQ(add_filled(f, 0xAA), 5);
  EXPECT_EQ(add_filled(f, 0xAA), 7);
  EXPECT_EQ(FILELEN(f), 8);
  CLOSEFILE(f);
}

TEST_F(DataFileTest, HeaderReachesDiskOnlyAtFlushAndFreedRecordIsLinkThenZeros) {
  DATAFILE f;
  MAKEFILE(f, "h.dat", 16);
  for (int i = 1; i <= 6; i++) add_filled(f, static_cast<uint8_t>(0x10 + i));
  DELETEREC(f, 5);
  DELETEREC(f, 3);
  auto before = file_bytes("h.dat");
  ASSERT_GE(before.size(), 16u);  // the records may wait in the cache until the flush
  EXPECT_EQ(le32_at(before, 0), -1) << "header changed before the flush";
  EXPECT_EQ(le32_at(before, 4), 0);
  FLUSHFILE(f);
  auto after = file_bytes("h.dat");
  ASSERT_EQ(after.size(), 7u * 16);
  EXPECT_EQ(le32_at(after, 0), 3);   // FIRSTFREE
  EXPECT_EQ(le32_at(after, 4), 2);   // NUMBERFREE
  EXPECT_EQ(le32_at(after, 8), 0);   // INT1
  EXPECT_EQ(after[12], 16);          // ITEMSIZE
  EXPECT_EQ(after[13], 0);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 14, after.begin() + 16), std::vector<uint8_t>(2, 0));
  // record 3 links to 5, record 5 ends the chain; both zero-filled after the link
  std::vector<uint8_t> rec3(after.begin() + 3 * 16, after.begin() + 4 * 16);
  std::vector<uint8_t> rec5(after.begin() + 5 * 16, after.begin() + 6 * 16);
  EXPECT_EQ(le32_at(rec3, 0), 5);
  EXPECT_EQ(le32_at(rec5, 0), -1);
  EXPECT_EQ(std::vector<uint8_t>(rec3.begin() + 4, rec3.end()), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(std::vector<uint8_t>(rec5.begin() + 4, rec5.end()), std::vector<uint8_t>(12, 0));
  // untouched records are as written
  EXPECT_EQ(after[4 * 16], 0x14);
  CLOSEFILE(f);

  DATAFILE g;
  OPENFILE(g, "h.dat", 16);
  ASSERT_TRUE(KS.OK);
  EXPECT_EQ(g.FIRSTFREE, 3);
  EXPECT_EQ(g.NUMBERFREE, 2);
  EXPECT_EQ(FILELEN(g), 7);
  std::vector<uint8_t> got(16);
  GETREC(g, 6, got.data());
  EXPECT_EQ(got, record_of(16, 0x16));
  EXPECT_EQ(add_filled(g, 1), 3);
  CLOSEFILE(g);
}

TEST_F(DataFileTest, MissingFileIsNotFatalAndMakeFileClearsStatus) {
  DATAFILE f;
  OPENFILE(f, "missing.dat", 30);
  EXPECT_FALSE(KS.OK);
  EXPECT_EQ(KS.TASTATUS, 2);
  DATAFILE other;
  OPENFILE(other, "missing.dat", 30);
  EXPECT_EQ(KS.TASTATUS, 2);
  (void)FILELEN(other);
  EXPECT_EQ(KS.TASTATUS, 0) << "any other operation leaves the status 0";
  OPENFILE(f, "missing.dat", 30);
  MAKEFILE(f, "missing.dat", 30);
  EXPECT_TRUE(KS.OK);
  EXPECT_EQ(KS.TASTATUS, 0);
  EXPECT_EQ(FILELEN(f), 1);
  EXPECT_EQ(add_filled(f, 7), 1);
  CLOSEFILE(f);
}

// Here the status is 0 although the call failed, so a caller of MAKEFILE has to test KS.OK and not
// TASTATUS.
TEST_F(DataFileTest, FileThatCannotBeCreatedReportsOkFalseWithStatusZero) {
  DATAFILE f;
  MAKEFILE(f, "no/such/dir/x.dat", 30);
  EXPECT_FALSE(KS.OK);
  EXPECT_EQ(KS.TASTATUS, 0);
}

TEST_F(DataFileTest, PartialTailIsNotARecordAndNextAddOverwritesIt) {
  {
    DATAFILE f;
    MAKEFILE(f, "p.dat", 20);
    add_filled(f, 9);
    add_filled(f, 9);
    CLOSEFILE(f);
  }
  auto bytes = file_bytes("p.dat");
  bytes.resize(bytes.size() + 7, 0xEE);  // a crash in the middle of an append
  write_bytes("p.dat", bytes);
  DATAFILE f;
  OPENFILE(f, "p.dat", 20);
  ASSERT_TRUE(KS.OK);
  EXPECT_EQ(FILELEN(f), 3);
  std::vector<std::string> reports;
  EXPECT_EQ(store_check_data(f, collect_report, &reports), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("partial record of 7 bytes"), std::string::npos) << reports[0];
  EXPECT_EQ(add_filled(f, 0x33), 3);
  FLUSHFILE(f);
  EXPECT_EQ(file_bytes("p.dat").size(), 4u * 20);
  EXPECT_EQ(store_check_data(f, nullptr, nullptr), 0);
  CLOSEFILE(f);
}

// A header record cut short (the disk filled while the file was made) still is record 0:
// the first record added must not land on it.
TEST_F(DataFileTest, ShortHeaderRecordIsStillRecordZero) {
  {
    DATAFILE f;
    MAKEFILE(f, "h.dat", 55);
    CLOSEFILE(f);
  }
  auto bytes = file_bytes("h.dat");
  bytes.resize(30);
  write_bytes("h.dat", bytes);
  DATAFILE f;
  OPENFILE(f, "h.dat", 55);
  ASSERT_TRUE(KS.OK);
  EXPECT_EQ(FILELEN(f), 1);
  EXPECT_EQ(add_filled(f, 0x44), 1);
  CLOSEFILE(f);
  OPENFILE(f, "h.dat", 55);
  ASSERT_TRUE(KS.OK);
  EXPECT_EQ(FILELEN(f), 2);
  std::vector<uint8_t> got(55);
  GETREC(f, 1, got.data());
  EXPECT_EQ(got, record_of(55, 0x44));
  CLOSEFILE(f);
}

// ---- the fatal path

// The error procedure leaves a mark per call in errorproc.calls.
void count_errorproc() {
  // The procedure runs in the child of a death test, where a counter in memory would be lost to
  // the parent. One byte is appended per call, so the file size is the number of calls.
  int fd = ::open("errorproc.calls", O_WRONLY | O_CREAT | O_APPEND, 0644);
  (void)!::write(fd, "x", 1);
  ::close(fd);
}

// Runs body in a child with standard error (the console line) redirected to console.out and the counting error
// procedure installed; the child must end with exit code 0.
void expect_fatal(const std::function<void()>& body) {
  // Should body return, the child exits with 1 and the test fails. The error procedure is set in
  // the child only, so the parent's KS keeps its own.
  EXPECT_EXIT(
      {
        expect_store_halt();
        if (!std::freopen("console.out", "w", stderr)) std::abort();
        KS.TAERRORPROC = count_errorproc;
        body();
        std::fprintf(stderr, "returned from a fatal error\n");
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DataFileTest, RecordSizeMismatchWritesTheSixLineReport) {
  {
    DATAFILE f;
    MAKEFILE(f, "Train.dat", 55);
    CLOSEFILE(f);
  }
  // A full path, to show that the report repeats the name just as it was passed to the open.
  std::string name = dir_ + "/Train.dat";
  expect_fatal([&] {
    DATAFILE f;
    OPENFILE(f, name.c_str(), 62);
  });
  auto lines = file_lines("KEYSTORE.ERR");
  ASSERT_EQ(lines.size(), 6u);
  // Hours, minutes, seconds, day and month may have one digit or two, since they are not padded;
  // two spaces follow "at".
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(Record Store Fatal Error generated at  \d{1,2}:\d{1,2}:\d{1,2} \d{1,2}/\d{1,2}/\d{4})")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Error 1003: Rebuild the index files with VELUTIL to recover.");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "File: " + name);
  EXPECT_EQ(lines[5], "Record: 0");
  auto console = file_bytes("console.out");
  EXPECT_EQ(std::string(console.begin(), console.end()),
            "1003: Rebuild the index files with VELUTIL to recover. File: " + name + ", record 0\n");
  // The error procedure ran exactly once for the one failure.
  EXPECT_EQ(file_bytes("errorproc.calls").size(), 1u);
  // the file itself is untouched
  EXPECT_EQ(file_bytes("Train.dat").size(), 55u);
  // The size on disk is still 55; the 62 asked for has not reached the header.
  EXPECT_EQ(file_bytes("Train.dat")[12], 55);
}

// The fatal line says what happened in plain words and advises what fits: a full disk or a
// refused permission is no damaged index, and rebuilding the indexes would not help.
TEST_F(DataFileTest, TheFatalLineSaysWhatHappenedAndWhatToDo) {
  struct words_case {
    uint16_t status;
    int err;
    const char* line;
  };
  const words_case cases[] = {
      {101, ENOSPC, "101: the disk is full (No space left on device): free space on the disk, then start the program again. "},
      {101, EDQUOT, "101: the disk quota is used up (Disk quota exceeded): free space on the disk, then start the program again. "},
      {101, 0, "101: the file could not be written whole (the disk may be full): free space on the disk, then start the program again. "},
      {101, EIO, "101: the disk failed to write (Input/output error): check the disk, then run velutil --check. "},
      {100, EIO, "100: the disk failed to read (Input/output error): check the disk, then run velutil --check. "},
      {5, EACCES, "5: permission denied (Permission denied): give this program's user read and write access to the file "
                  "(run the programs as the owner of VEL/DATA). "},
      {5, EROFS, "5: the file system is read-only (Read-only file system): make it writable, then start the program again. "},
      {2, ENOENT, "2: the file is missing (No such file or directory): restore it from a backup, or run velutil --check. "},
      {4, EMFILE, "4: too many open files (Too many open files): raise the limit on open files (ulimit -n). "},
      // a record cut short, or a page that breaks the format: damage that a rebuild mends
      {100, 0, "100: Rebuild the index files with VELUTIL to recover. "},
      {PAGEDAMAGED, 0, "1006: Rebuild the index files with VELUTIL to recover. "},
  };
  for (const words_case& c : cases) {
    expect_fatal([&] {
      KS.TASTATUS = c.status;
      errno = c.err;
      STOREFAILURE("/data/Game.dat", 7);
    });
    auto console = file_bytes("console.out");
    EXPECT_EQ(std::string(console.begin(), console.end()), std::string(c.line) + "File: /data/Game.dat, record 7\n")
        << c.status << " " << c.err;
  }
}

// A real full disk: /dev/full refuses every write with ENOSPC.
TEST_F(DataFileTest, AFullDiskIsSaidToBeFull) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  expect_fatal([] {
    DATAFILE f;
    MAKEFILE(f, "/dev/full", 20);
    std::vector<uint8_t> rec(20, 1);
    int32_t r;
    ADDREC(f, r, rec.data());
    FLUSHFILE(f);
  });
  auto console = file_bytes("console.out");
  const std::string line(console.begin(), console.end());
  EXPECT_NE(line.find("the disk is full"), std::string::npos) << line;
  EXPECT_EQ(line.find("Rebuild"), std::string::npos) << line;
}

// The programs' error procedures close the set opened last, which may hold the very file
// whose open failed: that close must write the header back as it stands on disk.
DATAFILE g_mismatch_data;
// The error procedure is a plain function pointer, so the lambdas that close these handles can
// capture nothing and need globals.
INDEXFILE g_mismatch_index;

TEST_F(DataFileTest, ClosingAFileWhoseOpenFailedOnItsSizeKeepsItsHeader) {
  {
    DATAFILE f;
    MAKEFILE(f, "m.dat", 55);
    std::vector<uint8_t> rec(55, 7);
    int32_t r;
    for (int i = 0; i < 3; i++) ADDREC(f, r, rec.data());
    // Leaves FIRSTFREE 2 and NUMBERFREE 1 in the header. With an empty chain, a header wrongly
    // reset to its initial state could pass unnoticed.
    DELETEREC(f, 2);
    CLOSEFILE(f);
    INDEXFILE ix;
    // Made with key length 3 and opened below with 2, which changes the item size and so makes the
    // open fail.
    MAKEINDEX(ix, "m.ix", 3, NODUPLICATES);
    for (const char* s : {"AAA", "BBB"}) {
      TAKEYSTR k = make_key(s);
      ADDKEY(ix, 1, k);
    }
    CLOSEINDEX(ix);
  }
  struct {
    const char* name;
    std::function<void()> open;
    void (*close)();
  } cases[] = {
      {"m.dat", [] { OPENFILE(g_mismatch_data, "m.dat", 62); },
       [] { CLOSEFILE(g_mismatch_data); }},
      {"m.ix", [] { OPENINDEX(g_mismatch_index, "m.ix", 2, NODUPLICATES); },
       [] { CLOSEINDEX(g_mismatch_index); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = file_bytes(c.name);
    // Guards the comparison below, which would prove nothing for a missing or empty file.
    ASSERT_GT(before.size(), 14u);
    EXPECT_EXIT(
        {
          expect_store_halt();
          if (!std::freopen("console.out", "w", stdout)) std::abort();
          KS.TAERRORPROC = c.close;
          c.open();
          std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    // The child closed the handle after the failed open, so what it wrote back must equal the old
    // bytes.
    EXPECT_EQ(file_bytes(c.name), before);
  }
}

TEST_F(DataFileTest, ReadPastTheEndIsFatalWithStatus100AndTheRecord) {
  expect_fatal([] {
    DATAFILE f;
    MAKEFILE(f, "r.dat", 20);
    std::vector<uint8_t> rec(20, 1);
    int32_t r;
    ADDREC(f, r, rec.data());
    // With the header and one record FILELEN is 2 and the last record is 1, so this asks for the
    // first one past the end.
    GETREC(f, FILELEN(f), rec.data());
  });
  auto lines = file_lines("KEYSTORE.ERR");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "Error 100: Rebuild the index files with VELUTIL to recover.");
  EXPECT_EQ(lines[4], "File: r.dat");
  EXPECT_EQ(lines[5], "Record: 2");
}

// The handle in the child is static because the error procedure, a lambda without captures, has to
// use it too.
TEST_F(DataFileTest, FatalErrorInsideTheErrorProcedureHaltsAtOnce) {
  EXPECT_EXIT(
      {
        expect_store_halt();
        if (!std::freopen("console.out", "w", stdout)) std::abort();
        static DATAFILE f;
        MAKEFILE(f, "e.dat", 20);
        KS.TAERRORPROC = [] {
          count_errorproc();
          std::vector<uint8_t> rec(20);
          GETREC(f, 99, rec.data());  // fails again inside the handler
          // Must not be reached: the failure above ends the process, so errorproc.calls holds one
          // byte and not two.
          count_errorproc();
        };
        std::vector<uint8_t> rec(20);
        GETREC(f, 50, rec.data());
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_bytes("errorproc.calls").size(), 1u);
  auto lines = file_lines("KEYSTORE.ERR");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "Record: 50") << "the second failure must not rewrite the report";
}

// Calls STOREFAILURE directly, with the status set by hand. Without a file name the report has
// five lines, and the record line moves up from index 5 to 4.
TEST_F(DataFileTest, EmptyFileNameLeavesOutTheFileLine) {
  EXPECT_EXIT(
      {
        expect_store_halt();
        if (!std::freopen("console.out", "w", stdout)) std::abort();
        KS.TASTATUS = MEMOVERFLOW;
        STOREFAILURE("", 0);
      },
      ::testing::ExitedWithCode(0), "");
  auto lines = file_lines("KEYSTORE.ERR");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "Error 1005: Rebuild the index files with VELUTIL to recover.");
  EXPECT_EQ(lines[4], "Record: 0");
}

// A file of no bytes (created, then killed before its header was written) is named as such,
// for a data file and an index alike, and is left as it is.
TEST_F(DataFileTest, ZeroLengthFileIsNamedEmptyAndLeftAlone) {
  write_bytes("z.dat", {});
  write_bytes("z.ix", {});
  const std::function<void()> opens[] = {
      [] { DATAFILE f; OPENFILE(f, "z.dat", 20); },
      [] { INDEXFILE x; OPENINDEX(x, "z.ix", 2, NODUPLICATES); },
  };
  const char* names[] = {"z.dat", "z.ix"};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(names[i]);
    expect_fatal(opens[i]);
    auto lines = file_lines("KEYSTORE.ERR");
    // Still six lines the second time round: a new report replaces the previous one and is not
    // appended to it.
    ASSERT_EQ(lines.size(), 6u);
    // An empty file has a message of its own, which names the file and the repair command in place
    // of the usual advice to rebuild the indexes.
    EXPECT_EQ(lines[2], std::string("Error 100: ") + names[i] + " is empty: run velutil --repair");
    auto console = file_bytes("console.out");
    EXPECT_EQ(std::string(console.begin(), console.end()),
              std::string("100: ") + names[i] + " is empty: run velutil --repair File: " +
                  names[i] + ", record 0\n");
    EXPECT_TRUE(file_bytes(names[i]).empty()) << "the empty file was written";
  }
}

// The report file goes to the report directory, is never written through a symbolic or a
// hard link, and is created 0660 whatever the umask.
TEST_F(DataFileTest, ReportFileNeverFollowsALinkAndIsNotWorldReadable) {
  ASSERT_EQ(mkdir("data", 0770), 0);
  write_bytes("victim.txt", {'k', 'e', 'e', 'p'});
  struct {
    const char* what;
    std::function<void()> make_link;
    // Whether a new report file is expected. With a link in the way only the console line appears,
    // and the link's target must keep its text.
    bool written;
  } cases[] = {
      {"symbolic link", [] { ASSERT_EQ(symlink("../victim.txt", "data/KEYSTORE.ERR"), 0); }, false},
      {"hard link", [] { ASSERT_EQ(link("victim.txt", "data/KEYSTORE.ERR"), 0); }, false},
      {"no file", [] {}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link left by the case before, or the next one could not be made. In the first
    // case there is nothing to remove, and the result is ignored.
    unlink("data/KEYSTORE.ERR");
    c.make_link();
    // With a umask of 0 no permission bits are masked off, so a file created with a wider mode
    // than 0660 would show it.
    mode_t old = umask(0);
    expect_fatal([] {
      store_set_report_dir("data");
      KS.TASTATUS = 1003;
      STOREFAILURE("x.dat", 0);
    });
    umask(old);
    EXPECT_EQ(file_bytes("victim.txt"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(file_bytes("console.out").empty()) << "no console line";
    struct stat st;
    // lstat looks at the directory entry itself, where stat would follow the symbolic link to
    // victim.txt.
    ASSERT_EQ(lstat("data/KEYSTORE.ERR", &st), 0);
    if (c.written) {
      EXPECT_EQ(st.st_mode & 0777, 0660u);
      EXPECT_EQ(file_lines("data/KEYSTORE.ERR").size(), 6u);
    }
  }
  EXPECT_FALSE(file_bytes("KEYSTORE.ERR").size()) << "written in the current directory";
}

// A file opened for reading only is never written: not by a flush, a close, nor the
// writeback of the cross-process layer.
TEST_F(DataFileTest, ReadOnlyOpenWritesNothing) {
  {
    DATAFILE f;
    MAKEFILE(f, "ro.dat", 20);
    std::vector<uint8_t> rec(20, 3);
    int32_t r;
    ADDREC(f, r, rec.data());
    ADDREC(f, r, rec.data());
    // Gives the header a free chain, so the test can see that a read-only open still reads
    // FIRSTFREE from the disk.
    DELETEREC(f, 1);
    CLOSEFILE(f);
  }
  auto before = file_bytes("ro.dat");
  struct stat st0;
  ASSERT_EQ(stat("ro.dat", &st0), 0);
  DATAFILE f;
  OPENFILEREADONLY(f, "ro.dat", 20);
  ASSERT_TRUE(KS.OK);
  // The header and two records: the freed record 1 still counts.
  EXPECT_EQ(FILELEN(f), 3);
  EXPECT_EQ(f.FIRSTFREE, 1);
  f.NUMBERFREE = 7;  // a header changed in memory must not reach the file
  FLUSHFILE(f);
  // The writeback goes over the open files on its own, without being handed this one, so it must
  // leave out read-only handles too.
  store_writeback_all();
  CLOSEFILE(f);
  EXPECT_EQ(file_bytes("ro.dat"), before);
  DATAFILE missing;
  OPENFILEREADONLY(missing, "none.dat", 20);
  EXPECT_FALSE(KS.OK);
  EXPECT_FALSE(file_bytes("none.dat").size()) << "a read-only open created the file";
}

}  // namespace
