// The commit log inside one process and a forked writer: how much a reader reads when an
// older log's bytes lie past the commits, and a reader that reads without the lock while
// another process commits and empties the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/wal.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

struct scratch {
  std::string root;  // ends in "/"
  std::string file, log;
  struct stat st {};
  scratch(size_t file_bytes) {
    std::string t = std::string(scratch_base()) + "/velwal_unit_XXXXXX";
    root = std::string(mkdtemp(t.data())) + "/";
    fs::create_directories(root + "VEL/DATA");
    file = root + "VEL/DATA/Train.dat";
    log = root + "VEL/DATA/VEL.WAL";
    std::ofstream(file, std::ios::binary) << std::string(file_bytes, '\0');
    stat(file.c_str(), &st);
    wal_configure(log.c_str());
    wal_set_committing(true);
  }
  ~scratch() {
    wal_configure(nullptr);
    fs::remove_all(root);
  }
  void commit(off_t off, const std::vector<uint8_t>& bytes) {
    wal_add(st.st_dev, st.st_ino, file.c_str(), off, bytes.data(), bytes.size());
    wal_end_commit(nullptr);
  }
  std::vector<uint8_t> seen(off_t off, size_t n) {
    std::vector<uint8_t> b(n, 0xEE);
    wal_patch(st.st_dev, st.st_ino, off, b.data(), n);
    return b;
  }
};

// Bytes this process has read by read calls so far.
long long bytes_read() {
  std::ifstream in("/proc/self/io");
  std::string k;
  long long v = 0;
  while (in >> k >> v)
    if (k == "rchar:") return v;
  return -1;
}

TEST(CommitLogReading, StopsAtTheLastCommitThoughAnOlderLogsLongRecordLiesPastIt) {
  scratch s(1 << 20);
  // A first log of a small commit then a long one, emptied when it passes its bound; the
  // next log's first commit ends where the long one's WRITE begins (past its FILE record).
  s.commit(0, std::vector<uint8_t>(100, 1));
  const size_t first_end = fs::file_size(s.log);
  const size_t file_record = first_end - 32 - (9 + 10 + 100) - (9 + 4);
  s.commit(4096, std::vector<uint8_t>(600 << 10, 2));
  ASSERT_FALSE(wal_holds_commits()) << "the long commit was to empty the log";
  const size_t n = 100 + file_record;
  s.commit(0, std::vector<uint8_t>(n, 3));
  ASSERT_GT(fs::file_size(s.log), size_t(600) << 10) << "the emptied log's blocks are kept";

  wal_reset();  // as another process that has read nothing of it
  const long long before = bytes_read();
  wal_catch_up();
  const long long read = bytes_read() - before;
  EXPECT_EQ(s.seen(0, n), std::vector<uint8_t>(n, 3));
  EXPECT_EQ(s.seen(4096, 4), std::vector<uint8_t>(4, 0xEE))
      << "the emptied log's commit was laid over";
  EXPECT_LT(read, 200 << 10) << "bytes read to take up one commit of 100 bytes";
}

TEST(CommitLogReading, AWriteLongerThanARecordHoldsIsReadWhole) {
  scratch s(1 << 20);
  std::vector<uint8_t> big(300 << 10);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  s.commit(1000, big);
  wal_reset();
  wal_catch_up();
  EXPECT_EQ(s.seen(1000, big.size()), big);
  off_t len = 0;
  EXPECT_TRUE(wal_length(s.st.st_dev, s.st.st_ino, len));
  EXPECT_EQ(len, 1000 + static_cast<off_t>(big.size()));
}

// A writer commits the same counter into two places far apart, one commit each time, and
// empties the log now and then; the reader, reading ahead without any lock, must see both
// places alike (a commit whole or not at all) and never the counter going back while the
// log is the same.
TEST(CommitLogReading, AheadOfTheLockACommitIsSeenWholeOrNotAtAll) {
  constexpr off_t A = 100, B = 70000;
  scratch s(1 << 17);
  int last_sent[2];
  ASSERT_EQ(pipe(last_sent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // commits for a third of a second, a few every 100 us
    wal_reset();
    uint32_t last_made = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int i = 1; std::chrono::steady_clock::now() < until; i++) {
      if (i % 4 == 0) usleep(100);
      std::vector<uint8_t> v(3000);
      for (size_t k = 0; k < v.size(); k++) v[k] = static_cast<uint8_t>(i >> (8 * (k % 4)));
      wal_add(s.st.st_dev, s.st.st_ino, s.file.c_str(), A, v.data(), v.size());
      wal_add(s.st.st_dev, s.st.st_ino, s.file.c_str(), B, v.data(), v.size());
      wal_end_commit(nullptr);
      if (i % 700 == 0) wal_checkpoint(nullptr);
      last_made = static_cast<uint32_t>(i);
    }
    _exit(write(last_sent[1], &last_made, 4) == 4 ? 0 : 1);
  }
  close(last_sent[1]);
  wal_reset();
  auto counter = [](const std::vector<uint8_t>& v) {
    uint32_t c = 0;
    std::memcpy(&c, v.data(), 4);
    return c;
  };
  int torn = 0, back = 0, reads = 0, seen_any = 0;
  uint32_t last = 0;
  for (int status = 0; waitpid(child, &status, WNOHANG) == 0; reads++) {
    wal_read_ahead();
    const std::vector<uint8_t> a = s.seen(A, 3000), b = s.seen(B, 3000);
    if (a != b) torn++;
    if (a[0] == 0xEE && a[1] == 0xEE) {  // emptied: nothing in the log yet
      last = 0;
      continue;
    }
    seen_any++;
    if (counter(a) < last) back++;
    last = counter(a);
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(back, 0);
  EXPECT_GT(seen_any, reads / 4) << "the reader seldom saw a commit";
  // Once the writer is done, the reader has its last commit (in the file, when the writer
  // emptied the log last).
  uint32_t last_made = 0;
  ASSERT_EQ(read(last_sent[0], &last_made, 4), 4);
  close(last_sent[0]);
  wal_read_ahead();
  std::vector<uint8_t> now(3000);
  std::ifstream in(s.file, std::ios::binary);
  in.seekg(A);
  in.read(reinterpret_cast<char*>(now.data()), static_cast<std::streamsize>(now.size()));
  wal_patch(s.st.st_dev, s.st.st_ino, A, now.data(), now.size());
  EXPECT_EQ(counter(now), last_made);
}

}  // namespace
