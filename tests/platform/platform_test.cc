// Platform pieces the game database stands on: DOS names, the generator, the run-time
// error line, atomic replacement and the cross-process regions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>

#include "util/database.h"
#include "game/database.h"
#include "tests/gamedb/fixture.h"
#include "platform/dosname.h"
#include "platform/fileio.h"
#include "platform/rng.h"
#include "platform/rterr.h"

namespace {

// A failed resolve is recorded with its error text but does not stop the test; the caller's
// comparison then runs on whatever host holds.
std::string resolved(const std::string& name) {
  std::string host, err;
  EXPECT_TRUE(dos_resolve(name, host, err)) << err;
  return host;
}

TEST(DosName, ComponentsMatchIgnoringCase) {
  scratch_root r;  // has VEL/DATA
  std::filesystem::create_directories(r.root + "VEL/hElp");
  write_bytes(r.data("Game.dat"), {1});
  struct ncase {
    std::string dos, host;
  };
  // Matching stops mattering at the first missing component: Nope\Sub\x.txt keeps the caller's
  // letters and only its separators turn. help1.txt is missing too, yet its directory still takes
  // the spelling on disk, hElp. Doubled separators collapse to one, and a trailing one survives as
  // a slash.
  const ncase cases[] = {
      {"VEL\\DATA\\Game.dat", "VEL/DATA/Game.dat"},
      {"VEL\\Data\\game.DAT", "VEL/DATA/Game.dat"},
      {"vel/data/GAME.dat", "VEL/DATA/Game.dat"},
      {"VEL\\\\DATA//Game.dat", "VEL/DATA/Game.dat"},
      {"VEL\\Data\\MAP07.dat", "VEL/DATA/MAP07.dat"},          // not there yet: as given
      {"VEL\\Nope\\Sub\\x.txt", "VEL/Nope/Sub/x.txt"},          // missing directory
      {"vel\\HELP\\help1.txt", "VEL/hElp/help1.txt"},
      {"VEL\\DATA\\", "VEL/DATA/"},
  };
  for (const ncase& c : cases) EXPECT_EQ(resolved(r.root + c.dos), r.root + c.host) << c.dos;
}

TEST(DosName, UpperCasedRootReachesTheDirectory) {
  scratch_root r;
  std::string upper = r.root;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The directories above the scratch root must be matched ignoring case as well, not just the
  // part below it. Game.dat was never created here, so it comes back as given.
  EXPECT_EQ(resolved(upper + "VEL\\DATA\\Game.dat"), r.root + "VEL/DATA/Game.dat");
}

TEST(DosName, RelativeNamesStayRelative) {
  scratch_root r;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The working directory belongs to the whole process, so the old one is put back at the end for
  // the tests that follow.
  ASSERT_EQ(chdir(r.root.c_str()), 0);
  EXPECT_EQ(resolved("./VEL\\Data\\x"), "./VEL/DATA/x");
  EXPECT_EQ(resolved("vel\\data\\x"), "VEL/DATA/x");
  ASSERT_EQ(chdir(old), 0);
}

TEST(DosName, TwoSpellingsAreAnErrorNamingBoth) {
  scratch_root r;
  write_bytes(r.data("Game.dat"), {1});
  write_bytes(r.data("GAME.DAT"), {2});
  std::string host, err;
  // The name asked for matches one of the files exactly, and the resolve must still refuse it,
  // because the other differs only in case.
  EXPECT_FALSE(dos_resolve(r.root + "VEL\\DATA\\Game.dat", host, err));
  EXPECT_NE(err.find("Game.dat"), std::string::npos) << err;
  EXPECT_NE(err.find("GAME.DAT"), std::string::npos) << err;
}

// An independent rendering of Random(k): 32-bit draws, rejection above the last whole
// multiple of k.
uint32_t reference_random(std::mt19937& g, uint32_t k) {
  // Needs 64 bits, since a power of two such as 32 gives a limit of 2^32 and rejects nothing. For
  // k = 3 the limit is 4294967295, so one draw is rejected; for k = 3000000000 it is k itself, and
  // about 30% of draws are.
  const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % k);
  uint32_t x;
  do x = static_cast<uint32_t>(g()); while (x >= limit);
  return x % k;
}

TEST(Rng, RandomMatchesMt19937WithRejection) {
  const uint32_t ks[] = {1, 2, 3, 6, 32, 71, 116, 1000003, 3000000000u};
  rng_seed(12345);
  std::mt19937 ref(12345);
  int rejected = 0;
  for (int i = 0; i < 2000; i++) {
    uint32_t k = ks[i % 9];
    if (k == 3000000000u) {
      // Looks at the next draw on a copy, so that ref stays in step with the generator under test.
      std::mt19937 peek = ref;
      if (static_cast<uint32_t>(peek()) >= 3000000000u) rejected++;
    }
    ASSERT_EQ(rng_random(k), reference_random(ref, k)) << "draw " << i << " k " << k;
  }
  EXPECT_GT(rejected, 0) << "the rejection path was never taken";
  rng_seed(7);
  std::mt19937 r7(7);
  for (int i = 0; i < 100; i++) {
    double x = rng_real();
    // One draw divided by 2^32; the largest, 4294967295, still gives a value below 1.
    EXPECT_EQ(x, static_cast<uint32_t>(r7()) / 4294967296.0);
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
}

TEST(Rng, VelSeedAndTheWeatherReseed) {
  setenv("VEL_SEED", "99", 1);
  rng_randomize();
  uint32_t a = rng_random(1000000);
  rng_seed(99);
  EXPECT_EQ(a, rng_random(1000000));
  // The argument is added to VEL_SEED, not to the generator's current state: 99 + 3 must give the
  // same sequence as seed 102.
  rng_reseed_weather(3);
  uint32_t w = rng_random(1000000);
  rng_seed(102);
  EXPECT_EQ(w, rng_random(1000000));
  setenv("VEL_SEED", "-1", 1);
  // The variable is read again at each reseed, and a negative seed is accepted: -1 + 1 = 0.
  rng_reseed_weather(1);
  uint32_t z = rng_random(1000000);
  rng_seed(0);
  EXPECT_EQ(z, rng_random(1000000));
  setenv("VEL_SEED", "12abc", 1);
  long long s;
  // A number with trailing letters is refused whole, not read as 12.
  EXPECT_FALSE(rng_env_seed(s));
  unsetenv("VEL_SEED");
  EXPECT_FALSE(rng_env_seed(s));
  EXPECT_EQ(rng_random(0), 0u);
}

TEST(RunTimeError, OneLineOnStandardErrorAndExitZero) {
  EXPECT_EXIT(run_time_error(RT_DISK_READ_ERROR, "/x/VEL/DATA/MAP01.dat", "disk read error"),
              testing::ExitedWithCode(0),
              "^Runtime error 100: /x/VEL/DATA/MAP01.dat: disk read error\n$");
  EXPECT_EQ(rt_dos_code(ENOENT, 0), 2);
  EXPECT_EQ(rt_dos_code(ENOTDIR, 0), 3);
  EXPECT_EQ(rt_dos_code(EACCES, 0), 5);
  EXPECT_EQ(rt_dos_code(ENOSPC, 0), 101);
  EXPECT_EQ(rt_dos_code(EBADF, 0), 103);
  EXPECT_EQ(rt_dos_code(EIO, RT_DISK_WRITE_ERROR), 101);
  EXPECT_EQ(rt_dos_code(EIO, RT_FILE_NOT_FOUND), 100);
  EXPECT_EQ(rt_dos_code(EMFILE, RT_FILE_NOT_FOUND), 4) << "too many open files, as the store says";
  EXPECT_EQ(rt_dos_code(ENFILE, RT_FILE_NOT_FOUND), 4);
  EXPECT_EQ(rt_dos_code(EINVAL, RT_FILE_NOT_FOUND), RT_FILE_NOT_FOUND) << "unknown: the fallback";
}

// The line names the file by its real path, never the DOS-style name the program built
// (an upper-cased root, backslashes, the spelling of the program), and advises what fits.
TEST(RunTimeError, TheRealPathAndWhatToDo) {
  scratch_root r;
  std::filesystem::create_directories(r.root + "VEL/Help");
  std::string upper_root = r.root;
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct rt_case {
    int err, code;
    std::string name, line;
  };
  const rt_case cases[] = {
      {ENOENT, RT_FILE_NOT_FOUND, upper_root + "VEl\\Help\\help0.txt",
       r.root + "VEL/Help/help0.txt: No such file or directory; restore the file from the installation or a backup"},
      {EACCES, RT_ACCESS_DENIED, upper_root + "VEL\\DATA\\News01.txt",
       r.root + "VEL/DATA/News01.txt: Permission denied; give this program's user access to it (run the programs as the owner of VEL/DATA)"},
      {ENOSPC, RT_DISK_WRITE_ERROR, upper_root + "VEL\\DATA\\MAP01.dat",
       r.root + "VEL/DATA/MAP01.dat: the disk is full (No space left on device); free space on the disk, then start the program again"},
      // a failed write is no full disk: the disk is what to check
      {EIO, RT_DISK_WRITE_ERROR, upper_root + "VEL\\DATA\\VEL.LCK",
       r.root + "VEL/DATA/VEL.LCK: the disk failed to write (Input/output error); check the disk, then run velutil --check"},
      {EIO, RT_DISK_READ_ERROR, upper_root + "VEL\\DATA\\MAP01.dat",
       r.root + "VEL/DATA/MAP01.dat: the disk failed to read (Input/output error); check the disk, then run velutil --check"},
      {EROFS, RT_ACCESS_DENIED, upper_root + "VEL\\DATA\\News01.txt",
       r.root + "VEL/DATA/News01.txt: the file system is read-only (Read-only file system); make it writable, then start the program again"},
      {ENOTDIR, RT_PATH_NOT_FOUND, "/nowhere\\VEL\\x.txt",
       "/nowhere/VEL/x.txt: Not a directory; a directory on the path is missing: check the root path (/Z)"},
  };
  const auto literal = [](const std::string& t) {
    std::string re;
    for (char ch : t) {
      if (std::strchr("\\^$.|?*+()[]{}", ch)) re += '\\';
      re += ch;
    }
    return re;
  };
  for (const rt_case& c : cases) {
    const int fallback = c.code == RT_DISK_WRITE_ERROR ? RT_DISK_WRITE_ERROR : RT_DISK_READ_ERROR;
    EXPECT_EXIT(run_time_error_errno(c.err, c.name, fallback), testing::ExitedWithCode(0),
                "^" + literal("Runtime error " + std::to_string(c.code) + ": " + c.line) + "\n$")
        << c.name;
  }
}

TEST(AtomicFile, CommitReplacesDiscardKeepsTheOld) {
  scratch_root r;
  const std::string path = r.data("News01.txt");
  write_bytes(path, {'o', 'l', 'd'});
  {
    atomic_file af;
    ASSERT_TRUE(atomic_open(af, path));
    ASSERT_TRUE(atomic_write(af, "new", 3));
    EXPECT_EQ(file_bytes(path), (std::vector<uint8_t>{'o', 'l', 'd'})) << "visible before commit";
    ASSERT_TRUE(atomic_commit(af));
  }
  EXPECT_EQ(file_bytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
  {
    atomic_file af;
    ASSERT_TRUE(atomic_open(af, path));
    ASSERT_TRUE(atomic_write(af, "xx", 2));
  }  // destroyed without commit
  EXPECT_EQ(file_bytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(r.root + "VEL/DATA")) {
    (void)e;
    n++;
  }
  EXPECT_EQ(n, 1) << "a temporary file was left behind";
  // A file made new gives others no access (a replaced one keeps its mode, below).
  const std::string fresh = r.data("News02.txt");
  {
    atomic_file af;
    ASSERT_TRUE(atomic_open(af, fresh));
    ASSERT_TRUE(atomic_write(af, "new", 3));
    ASSERT_TRUE(atomic_commit(af));
  }
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "others get no access";
}

// A file replaced whole keeps the owner, group and mode of the file it replaces (velturn run
// by root once left root's 0640 copies that no caller could open); a file made new takes
// its directory's owner and group. The owners are tried only where this process may give
// files away (root); the mode everywhere.
TEST(AtomicFile, AReplacedFileKeepsItsOwnerGroupAndMode) {
  scratch_root r;
  const bool root = geteuid() == 0;
  const std::string dir = r.root + "VEL/DATA";
  if (root) {
    ASSERT_EQ(chown(dir.c_str(), 4321, 4322), 0);
  }
  const std::string path = r.data("SCORES01.ASC");
  write_bytes(path, {'o', 'l', 'd'});
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 4323, 4324), 0);
  }
  const std::string fresh = r.data("News01.txt");
  const mode_t mask = umask(027);  // a root shell's usual umask
  for (const std::string& p : {path, fresh}) {
    atomic_file af;
    ASSERT_TRUE(atomic_open(af, p));
    ASSERT_TRUE(atomic_write(af, "new", 3));
    ASSERT_TRUE(atomic_commit(af));
  }
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4323u);
    EXPECT_EQ(st.st_gid, 4324u);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

// ---- the regions

TEST(Lock, CounterRisesOncePerWritingRegionAndNotForReads) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r, true);
  velgame::open_database(fileset_id::GAME);
  const uint64_t c0 = lock_read_counter();
  {
    critical_region outer;
    put_master(0, 6);  // several writes
    {
      critical_region inner;
      bool found;
      GAMEREC g;
      found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, master_key(), g);
      EXPECT_TRUE(found);
    }
    EXPECT_EQ(dv_depth(), 1);
  }
  EXPECT_EQ(dv_depth(), 0);
  const uint64_t c1 = lock_read_counter();
  EXPECT_EQ(c1, c0 + 1);
  int g, p;
  GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, g, p);
  EXPECT_EQ(p, 6);
  EXPECT_EQ(lock_read_counter(), c1) << "a read-only region changed the counter";
  std::vector<uint8_t> lck = file_bytes(r.data("VEL.LCK"));
  ASSERT_EQ(lck.size(), 16u);
  EXPECT_EQ(lck[0], static_cast<uint8_t>(c1));
  uint64_t holder = 0;
  for (int i = 15; i >= 8; i--) holder = (holder << 8) | lck[i];
  EXPECT_EQ(holder, static_cast<uint64_t>(getpid())) << "the holder's pid after the counter";
  struct stat st;
  ASSERT_EQ(stat(r.data("VEL.LCK").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
  velgame::close_database(fileset_id::GAME);
  lock_layer_off();
}

TEST(Lock, RegionHoldsOffAnotherProcess) {
  scratch_root r;
  fresh_db(vel_program::VELGAME, r, true);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // Entered before the fork, so the child cannot reach the lock first.
  DV_BEGIN_CRITICAL();
  pid_t pid = fork();
  if (pid == 0) {
    // The child must wait for the parent's region to end.
    lock_layer_on(GDB.GAMEFILEPATH.c_str());
    DV_BEGIN_CRITICAL();
    char c = 'c';
    if (write(pipefd[1], &c, 1) != 1) _exit(1);
    DV_END_CRITICAL();
    _exit(0);
  }
  // Gives the child time to reach the lock and block there. The zero timeout below then makes
  // select a plain look at the pipe, which must still be empty.
  usleep(200 * 1000);
  fd_set s;
  FD_ZERO(&s);
  FD_SET(pipefd[0], &s);
  timeval tv{0, 0};
  EXPECT_EQ(select(pipefd[0] + 1, &s, nullptr, nullptr, &tv), 0) << "the child got in";
  DV_END_CRITICAL();
  char c;
  // Blocks until the child, let in by the end of the parent's region, has written its byte.
  EXPECT_EQ(read(pipefd[0], &c, 1), 1);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(pipefd[0]);
  close(pipefd[1]);
  lock_layer_off();
}

// Waiters get the lock in the order they came for it, and a holder that takes it again at
// once (the turn of every game, region after region) waits behind them; a first waiter
// stopped while it waits (Ctrl-Z) holds the next one up for a second, not for ever. Each
// process writes its letter to a pipe inside its region, so the pipe holds the order the
// lock went round.
TEST(Lock, WaitersGetTheLockInTheirOrderBeforeTheHolderAgain) {
  struct order_case {
    const char* what;
    const char* waiters;  // a letter per waiter, in the order they come
    bool again;           // the holder takes the lock again as soon as it lets it go
    bool stop_first;      // the first waiter is stopped while it waits, and let go later
    const char* want;
  };
  for (const order_case& c : {order_case{"two waiters", "ab", false, false, "Hab"},
                              order_case{"the holder again at once", "a", true, false, "Hah"},
                              order_case{"the first waiter stopped", "ab", false, true, "Hba"}}) {
    SCOPED_TRACE(c.what);
    scratch_root r;
    fresh_db(vel_program::VELGAME, r, false);
    int order[2], go[2];
    ASSERT_EQ(pipe(order), 0);
    ASSERT_EQ(pipe(go), 0);
    auto in_region = [&](char letter) {
      DV_BEGIN_CRITICAL();
      if (write(order[1], &letter, 1) != 1) _exit(1);
      if (letter == 'H') {
        char b;
        if (read(go[0], &b, 1) != 1) _exit(1);  // held until the waiters wait
      }
      DV_END_CRITICAL();
    };
    std::vector<pid_t> kids;
    auto spawn = [&](std::function<void()> body) {
      const pid_t pid = fork();
      if (pid == 0) {
        lock_layer_on(GDB.GAMEFILEPATH.c_str());
        body();
        _exit(0);
      }
      kids.push_back(pid);
    };
    spawn([&] {
      in_region('H');
      if (c.again) in_region('h');
    });
    std::string got(1, 0);
    ASSERT_EQ(read(order[0], &got[0], 1), 1);
    for (const char* w = c.waiters; *w; ++w) {
      spawn([&, letter = *w] { in_region(letter); });
      usleep(200 * 1000);  // it waits for the lock by now
      if (c.stop_first && w == c.waiters) kill(kids.back(), SIGSTOP);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    if (c.stop_first) {
      pollfd p{order[0], POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 5000), 1) << "the second waiter got in past the stopped one";
      kill(kids[1], SIGCONT);
    }
    for (pid_t pid : kids) {
      int status;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    char b;
    fcntl(order[0], F_SETFL, O_NONBLOCK);
    while (read(order[0], &b, 1) == 1) got += b;
    EXPECT_EQ(got, c.want);
    for (int fd : {order[0], order[1], go[0], go[1]}) close(fd);
  }
}

// The wait for a lock another process holds: the hook hears a tick about every tenth of a
// second, the notice naming the holder once the notice time has passed, and the lock's
// coming (DONE) after a notice; a holder that stays past the wait bound is given up on.
struct wait_events {
  std::vector<lock_wait> seen;
  int count(lock_wait_event e) const {
    int n = 0;
    for (const lock_wait& w : seen) n += w.event == e;
    return n;
  }
};
wait_events g_waits;
struct gave_up {};
void record_wait(const lock_wait& w) {
  g_waits.seen.push_back(w);
  if (w.event == lock_wait_event::GIVE_UP) throw gave_up{};
}

TEST(Lock, WaitForAnotherProcessNamesItAndIsBounded) {
  struct wait_case {
    const char* what;
    int hold_ms;  // how long the other process keeps its region
    bool gives_up;
  };
  for (const wait_case& c : {wait_case{"released after the notice", 1600, false},
                             wait_case{"held past the wait bound", 5000, true}}) {
    SCOPED_TRACE(c.what);
    scratch_root r;
    fresh_db(vel_program::VELGAME, r, false);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      lock_layer_on(GDB.GAMEFILEPATH.c_str());
      DV_BEGIN_CRITICAL();
      char b = 1;
      if (write(ready[1], &b, 1) != 1) _exit(1);
      usleep(c.hold_ms * 1000);
      DV_END_CRITICAL();
      _exit(0);
    }
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    setenv("VEL_LOCK_NOTICE", "1", 1);
    setenv("VEL_LOCK_WAIT", "2", 1);
    lock_layer_on(GDB.GAMEFILEPATH.c_str());
    lock_set_wait_hook(record_wait);
    g_waits = {};
    const auto t0 = std::chrono::steady_clock::now();
    bool threw = false;
    try {
      DV_BEGIN_CRITICAL();
      DV_END_CRITICAL();
    } catch (const gave_up&) {
      threw = true;
    }
    const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
    lock_set_wait_hook(nullptr);
    lock_layer_off();
    unsetenv("VEL_LOCK_NOTICE");
    unsetenv("VEL_LOCK_WAIT");
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);

    EXPECT_EQ(threw, c.gives_up);
    EXPECT_EQ(g_waits.count(lock_wait_event::NOTICE), 1);
    EXPECT_GE(g_waits.count(lock_wait_event::TICK), 6) << "the program's limits ran meanwhile";
    for (const lock_wait& w : g_waits.seen) {
      if (w.event == lock_wait_event::NOTICE) {
        EXPECT_EQ(w.holder, pid);
        EXPECT_GE(w.waited_ms, 1000);
        EXPECT_EQ(lock_wait_text(w), "waiting for the database lock (held by process " +
                                         std::to_string(pid) + ")");
      }
      if (w.event == lock_wait_event::GIVE_UP) {
        EXPECT_GE(w.waited_ms, 2000);
        EXPECT_EQ(lock_wait_text(w), "gave up waiting for the database lock after 2 s (held by process " +
                                         std::to_string(pid) + ")");
      }
    }
    EXPECT_EQ(g_waits.count(lock_wait_event::DONE), c.gives_up ? 0 : 1);
    EXPECT_EQ(g_waits.count(lock_wait_event::GIVE_UP), c.gives_up ? 1 : 0);
    EXPECT_LT(ms, c.gives_up ? 2600 : 2000);
  }
}

// Bounds that are not whole seconds in range are named on standard error and not used.
TEST(Lock, BoundsFromTheEnvironment) {
  struct bound_case {
    const char* notice;
    const char* wait;
    const char* hold;
    lock_bounds want;
    bool warned;
  };
  const lock_bounds def;
  for (const bound_case& c : {bound_case{nullptr, nullptr, nullptr, def, false},
                              bound_case{"0", "5", "4", {0, 5000, 4000}, false},
                              bound_case{"2", "0", "x", {2000, def.wait_ms, def.hold_ms}, true},
                              bound_case{"-1", "3s", "86401", def, true}}) {
    SCOPED_TRACE(std::string(c.notice ? c.notice : "-") + " " + (c.wait ? c.wait : "-"));
    for (auto [name, v] : {std::pair{"VEL_LOCK_NOTICE", c.notice}, std::pair{"VEL_LOCK_WAIT", c.wait},
                           std::pair{"VEL_LOCK_HOLD", c.hold}}) {
      if (v) setenv(name, v, 1);
      else unsetenv(name);
    }
    scratch_root r;
    testing::internal::CaptureStderr();
    lock_layer_on(r.root.c_str());
    const lock_bounds b = lock_current_bounds();
    const std::string err = testing::internal::GetCapturedStderr();
    lock_layer_off();
    EXPECT_EQ(b.notice_ms, c.want.notice_ms);
    EXPECT_EQ(b.wait_ms, c.want.wait_ms);
    EXPECT_EQ(b.hold_ms, c.want.hold_ms);
    EXPECT_EQ(err.find("is not a whole number of seconds") != std::string::npos, c.warned) << err;
  }
  for (const char* n : {"VEL_LOCK_NOTICE", "VEL_LOCK_WAIT", "VEL_LOCK_HOLD"}) unsetenv(n);
}

// Another process adds records; this one sees them at its next region (header re-read,
// pages dropped) with the layer on, and keeps its stale header with it off.
TEST(Lock, NextRegionSeesAnotherProcessesChanges) {
  for (bool layer : {true, false}) {
    scratch_root r;
    fresh_db(vel_program::VELGAME, r, layer);
    velgame::open_database(fileset_id::RAILROAD);
    EXPECT_EQ(FILELEN(GDB.RAILROADFILE), 1);
    pid_t pid = fork();
    if (pid == 0) {
      for (int rr = 1; rr <= 5; rr++) EXPECT_TRUE(addup_railroad(1, rr, 0, rr));
      _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    RAILROADREC rec;
    bool found = find_railroad(rr_key(1, 5), rec);
    if (layer) {
      EXPECT_EQ(FILELEN(GDB.RAILROADFILE), 6);
      EXPECT_TRUE(found);
      EXPECT_EQ(rec.TREASURY, 5);
    } else {
      EXPECT_EQ(FILELEN(GDB.RAILROADFILE), 1) << "without the layer the header is the process's own";
    }
    velgame::close_database(fileset_id::RAILROAD);
    lock_layer_off();
  }
}

// Takes the lock in a child within a few seconds; false when it could not.
bool child_gets_lock(const scratch_root& r) {
  child_result c = run_in_child([&] {
    // If the lock is still held, the alarm's signal kills the child, so the helper returns false
    // instead of hanging.
    alarm(5);
    lock_layer_on(r.root.c_str());
    DV_BEGIN_CRITICAL();
    DV_END_CRITICAL();
  });
  return c.exited_zero();
}

TEST(Lock, AbortEndsEveryRegion) {
  scratch_root r;
  fresh_db(vel_program::VELUTIL, r, true);
  DV_BEGIN_CRITICAL();
  DV_BEGIN_CRITICAL();
  // One call must undo both nested begins. The depth alone would not prove that the lock was
  // released, so another process then tries to take it.
  dv_end_all();
  EXPECT_EQ(dv_depth(), 0);
  EXPECT_TRUE(child_gets_lock(r));

  child_result c = run_in_child([] {
    DV_BEGIN_CRITICAL();
    velutil::ABORT("Could not create data file: x");
  });
  EXPECT_TRUE(c.exited_zero());
  // The escape codes move to row 24, column 1 and clear that line before the message is shown.
  EXPECT_EQ(c.out, "\x1b[24;1H\x1b[KCould not create data file: x terminating execution");
  c = run_in_child([] {
    // Set in the child's own copy of memory, so the parent remains VELUTIL.
    GDB.PROGRAM = vel_program::VELGAME;
    DV_BEGIN_CRITICAL();
    gamedb_abort("Could not create index file y");
  });
  EXPECT_TRUE(c.exited_zero());
  EXPECT_EQ(c.out, "") << "VELGAME shows nothing to the caller";
  EXPECT_EQ(c.err, "Could not create index file y\n");
  lock_layer_off();
}

}  // namespace
