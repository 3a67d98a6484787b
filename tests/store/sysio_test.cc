// Failures injected at the calls that change the disk: the n-th call fails with the chosen
// error instead of being made, and the calls after it as a full or failing disk would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "store/sysio.h"
#include "tests/support.h"

namespace {

class SysFault : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path.string() + "/f";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    sys_fail_at(0, sys_fault::NONE, 0);
    ::close(fd_);
  }
  scratch_dir dir_{"vel_sysfault", scratch_base()};
  std::string path_;
  int fd_ = -1;
};

// The n-th call fails with the error and writes nothing; a lasting failure fails every
// call after it, of every kind; a failure once lets the next call through.
TEST_F(SysFault, TheNthCallFailsWithTheErrorAndThoseAfterItUnlessOnce) {
  for (int err : {ENOSPC, EIO, EACCES, EROFS}) {
    for (bool once : {false, true}) {
      SCOPED_TRACE(std::string(std::strerror(err)) + (once ? " once" : " lasting"));
      ASSERT_EQ(::ftruncate(fd_, 0), 0);
      const long before = sys_faults_made();
      sys_fail_at(3, sys_fault::ERROR, err, once);
      EXPECT_EQ(sys_pwrite(fd_, "ab", 2, 0), 2);
      EXPECT_EQ(sys_fdatasync(fd_), 0);
      errno = 0;
      EXPECT_EQ(sys_pwrite(fd_, "cd", 2, 2), -1);
      EXPECT_EQ(errno, err);
      EXPECT_EQ(slurp(path_), "ab") << "the failed write wrote nothing";
      errno = 0;
      const int sync = sys_fsync(fd_);
      const int trunc = sys_ftruncate(fd_, 1);
      const int unl = sys_unlink((dir_.path.string() + "/none").c_str());
      if (once) {
        EXPECT_EQ(sync, 0);
        EXPECT_EQ(trunc, 0);
        EXPECT_EQ(slurp(path_), "a");
        EXPECT_EQ(errno, ENOENT) << "the unlink was made";
        EXPECT_EQ(sys_faults_made() - before, 1);
      } else {
        EXPECT_EQ(sync, -1);
        EXPECT_EQ(trunc, -1);
        EXPECT_EQ(unl, -1);
        EXPECT_EQ(errno, err);
        EXPECT_EQ(slurp(path_), "ab");
        EXPECT_EQ(sys_faults_made() - before, 4);
      }
    }
  }
}

// A short write stops after half the bytes: the wrapper returns their count with ENOSPC,
// and the disk stays full. Once, the wrapper writes the rest itself.
TEST_F(SysFault, AShortWriteReturnsTheBytesWrittenWithADiskFull) {
  sys_fail_at(1, sys_fault::SHORT_WRITE, 0);
  errno = 0;
  EXPECT_EQ(sys_write(fd_, "0123456789", 10), 5);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(slurp(path_), "01234");
  EXPECT_EQ(sys_rename(path_.c_str(), (path_ + "2").c_str()), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(sys_pwrite(fd_, "x", 1, 0), -1) << "a write of one byte cannot be cut short";

  sys_fail_at(1, sys_fault::SHORT_WRITE, 0, true);
  const long failed = sys_faults_made();
  EXPECT_EQ(sys_pwrite(fd_, "abcdef", 6, 0), 6);
  EXPECT_EQ(sys_faults_made() - failed, 1) << "the first call was cut short";
  EXPECT_EQ(slurp(path_), "abcdef");

  sys_fail_at(0, sys_fault::NONE, 0);
  EXPECT_EQ(sys_rename(path_.c_str(), (path_ + "2").c_str()), 0) << "off: the calls are made";
}

// The numbering is that of the crash count: every write call of a wrapper counts.
TEST_F(SysFault, CallsAreNumberedAsTheCrashCountNumbersThem) {
  const long start = sys_calls_made();
  sys_fail_at(2, sys_fault::ERROR, EIO, true);
  EXPECT_EQ(sys_pwrite(fd_, "abc", 3, 0), 3);
  EXPECT_EQ(sys_fdatasync(fd_), -1);
  EXPECT_EQ(sys_calls_made() - start, 2) << "a failed call counts as made";
}

// The one read-exactly: the bytes asked for, fewer only where the file ends, -1 on an error;
// a read fails by injection on the reads' own count.
TEST_F(SysFault, AReadGivesTheBytesAskedForOrWhereTheFileEnds) {
  ASSERT_EQ(sys_pwrite(fd_, "0123456789", 10, 0), 10);
  char buf[16] = {};
  EXPECT_EQ(sys_pread(fd_, buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(sys_pread(fd_, buf, 16, 6), 4) << "the file ends after 4";
  EXPECT_EQ(sys_pread(fd_, buf, 4, 10), 0);
  sys_fail_at(1, sys_fault::ERROR, EIO);
  EXPECT_EQ(sys_pread(fd_, buf, 4, 0), 4) << "reads are not the writes' count";
  sys_fail_at(0, sys_fault::NONE, 0);
  // Reads fail on their own count: the second and those after it, or the second alone.
  for (bool once : {false, true}) {
    sys_fail_read_at(2, EIO, once);
    EXPECT_EQ(sys_pread(fd_, buf, 4, 0), 4);
    errno = 0;
    EXPECT_EQ(sys_pread(fd_, buf, 4, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sys_pread(fd_, buf, 4, 0), once ? 4 : -1) << (once ? "once" : "lasting");
  }
  sys_fail_read_at(1, EIO, true);
  EXPECT_EQ(sys_pread_ahead(fd_, buf, 4, 0), 4) << "a read ahead is not on the reads' count";
  EXPECT_EQ(sys_pread(fd_, buf, 4, 0), -1);
  sys_fail_read_at(0, 0);
  EXPECT_EQ(sys_pread(fd_, buf, 4, 0), 4);
  errno = 0;
  EXPECT_EQ(sys_pread(-1, buf, 4, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

// The reading side of the layer: an open that creates nothing, a stat or a listing is no
// call that changes the disk (neither counted nor failed, not even with every write
// failing); a sequential read gives the bytes asked for, fewer only where the file ends; a
// listing gives the names without "." and "..", and fails on what is no directory.
TEST_F(SysFault, ReadingOpensStatsAndListingsAreNotCountedAsChanges) {
  ASSERT_EQ(sys_pwrite(fd_, "0123456789", 10, 0), 10);
  ASSERT_EQ(::mkdir((dir_.path.string() + "/sub").c_str(), 0700), 0);
  const long start = sys_calls_made(), failed = sys_faults_made();
  sys_fail_at(1, sys_fault::ERROR, EIO);
  const int fd = sys_open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int again = sys_open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(again, 0) << "opening an existing file with O_CREAT creates nothing";
  struct stat st;
  EXPECT_EQ(sys_fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 10);
  EXPECT_EQ(sys_stat(path_.c_str(), &st), 0);
  EXPECT_EQ(sys_lstat((dir_.path.string() + "/sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(sys_access(path_.c_str(), R_OK), 0);
  char buf[16] = {};
  EXPECT_EQ(sys_read(fd, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(sys_read(fd, buf, 16), 6) << "the file ends after 6 more";
  EXPECT_EQ(sys_read(fd, buf, 4), 0);
  std::vector<std::string> names;
  EXPECT_TRUE(sys_list_dir(dir_.path.c_str(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "sub"}));
  EXPECT_EQ(sys_close(again), 0);
  EXPECT_EQ(sys_close(fd), 0);
  EXPECT_EQ(sys_calls_made() - start, 0);
  EXPECT_EQ(sys_faults_made() - failed, 0);
  sys_fail_at(0, sys_fault::NONE, 0);

  errno = 0;
  names.clear();
  EXPECT_FALSE(sys_list_dir(path_.c_str(), names));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(sys_list_dir((dir_.path.string() + "/none").c_str(), names));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(sys_stat((dir_.path.string() + "/none").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sys_close(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

// A tree removed whole, a link in it removed as a link: what it points to stays.
TEST_F(SysFault, RemovingATreeTakesWhatItHoldsButNotWhatALinkPointsTo) {
  const std::string top = dir_.path.string() + "/top", outside = dir_.path.string() + "/outside";
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((top + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  for (const std::string& f : {top + "/a", top + "/sub/b", outside + "/keep"}) {
    const int fd = sys_open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    sys_close(fd);
  }
  ASSERT_EQ(::symlink(outside.c_str(), (top + "/sub/link").c_str()), 0);
  EXPECT_EQ(sys_readlink((top + "/sub/link").c_str()), outside);
  EXPECT_TRUE(sys_remove_tree(top.c_str()));
  struct stat st;
  EXPECT_EQ(sys_lstat(top.c_str(), &st), -1);
  EXPECT_EQ(sys_stat((outside + "/keep").c_str(), &st), 0) << "the link's target was followed";
  EXPECT_TRUE(sys_remove_tree(top.c_str())) << "nothing there is nothing left";
  EXPECT_EQ(sys_readlink(path_.c_str()), "") << "no link";
}

// One map from the system's errors to the DOS codes every program reports: an I/O error is
// a read's 100 or a write's 101; an error the map does not know is 0.
TEST(SysDosCode, OneMapForTheStoreAndTheRunTime) {
  const struct {
    int err;
    bool writing;
    int code;
  } cases[] = {
      {ENOENT, false, 2}, {ENOTDIR, false, 3}, {ENAMETOOLONG, false, 3}, {ELOOP, false, 3},
      {EMFILE, false, 4}, {ENFILE, false, 4}, {EACCES, true, 5},        {EPERM, true, 5},
      {EROFS, true, 5},   {EISDIR, false, 5}, {ETXTBSY, true, 5},       {EBADF, false, 6},
      {EIO, false, 100},  {EIO, true, 101},   {ENOSPC, true, 101},      {EDQUOT, true, 101},
      {EFBIG, true, 101}, {EINVAL, false, 0}, {0, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sys_dos_code(c.err, c.writing), c.code) << std::strerror(c.err) << (c.writing ? " writing" : "");
}

}  // namespace
