// VELTURN /A over 98 full games against the same run over one game. Every game has six
// players with four trains each, all 32 railroads owned, and completed market sales. Each
// timed run starts from a fresh copy of the database; only the program's run is timed.
// Prints "ratio turn98 <time98 / (98 x time1)>" and the whole run's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "turn/database.h"
#include "gamedb/gamedb.h"

namespace fs = std::filesystem;

namespace {

// Stores one record and its index entry. add_rec runs first because it fills in the record number
// that ADDKEY then ties to the key.
template <class REC, int N>
void add_keyed(DATAFILE& f, INDEXFILE& ix, const REC& r, const pstring<N>& key) {
  int32_t recno = 0;
  add_rec(f, recno, r);
  TAKEYSTR k = to_key(key);
  ADDKEY(ix, recno, k);
}

// A database of `games` full games (the newest, games + 1, has no players yet).
void build_database(const std::string& root, int games) {
  // root must end in a slash, since paths are made by plain concatenation. Clearing it first keeps
  // records of an earlier build out of this one.
  fs::remove_all(root);
  fs::create_directories(root + "VEL/DATA");
  // The build runs twice in one process with different roots, so store_reset comes both before the
  // sets are opened and after they are closed.
  store_reset();
  gamedb_init(vel_program::VELTURN, root);
  velturn::open_turn_sets();

  const GAMEREC m = master_record(games + 1, 1);
  add_keyed(GDB.GAMEFILE, GDB.GAMEINDEX, m, m.CODE);
  for (int r = 1; r <= MAXRAILROADS; ++r) {
    TABLEREC t;
    t.CODE = from_key<2>(table_key('N', r));
    t.DATA4.set("R" + std::to_string(r));
    t.DATANAME.set("Railroad Number " + std::to_string(r));
    add_keyed(GDB.TABLEFILE, GDB.TABLEINDEX, t, t.CODE);
  }
  for (int c = FIRSTHOMECITY; c <= LASTHOMECITY; ++c) {
    TABLEREC t;
    t.CODE = from_key<2>(table_key('C', c));
    t.DATANAME.set("City " + std::to_string(c));
    add_keyed(GDB.TABLEFILE, GDB.TABLEINDEX, t, t.CODE);
  }
  for (int g = 1; g <= games + 1; ++g) {
    GAMEREC c;
    INITGAMECONTROL(c);
    c.CODE = from_key<2>(game_key(g, 0));
    game_day_limit(c) = 30000;  // neither the day limit nor the goal ends a game during the bench
    game_money_goal(c) = 30000;
    add_keyed(GDB.GAMEFILE, GDB.GAMEINDEX, c, c.CODE);
    // The extra game gets only its control record. With games = 1, game 1 is filled and game 2
    // stops here, before players and railroads.
    if (g > games) break;
    for (int p = 1; p <= MAXPLAYERS; ++p) {
      GAMEREC pl;
      INITGAME(pl);
      pl.CODE = from_key<2>(game_key(g, p));
      player_game(pl) = static_cast<uint8_t>(g);
      pl.PLAYER.set("PLAYER NUMBER " + std::to_string(p));
      pl.COMPANY.set("Holding Company " + std::to_string(p));
      player_bank(pl) = static_cast<int16_t>(100 * p);
      player_home_city(pl) = static_cast<int16_t>(FIRSTHOMECITY + p);
      player_trains(pl) = 1;
      add_keyed(GDB.GAMEFILE, GDB.GAMEINDEX, pl, pl.CODE);
      for (int t = 1; t <= 4; ++t) {
        TRAINREC tr = new_train(1 + (t - 1) % 3, 30 + t, 10 + p, 100 + p, g, p, t, t % 2 ? 1 : 9);
        train_offer_city(tr) = 110;
        add_keyed(GDB.TRAINFILE, GDB.TRAININDEX, tr, tr.CODENO);
      }
      // Offers differ between all twelve sales of a game: player 1 offers railroads 8 and 9, while
      // player 6 wraps round to 1 and 2. The single bid, 40 or 60, sits in the slot after the
      // seller's own number, with player 6 wrapping to slot 1.
      for (int n = 2; n <= 3; ++n) {
        MARKETREC s;
        s.CODENO = from_key<3>(market_key(g, p, n));
        s.RROFFER = static_cast<uint8_t>((p * 5 + n) % 32 + 1);
        s.BID[p % 6 + 1] = static_cast<int16_t>(20 * n);
        add_keyed(GDB.MARKETFILE, GDB.MARKETINDEX, s, s.CODENO);
      }
    }
    for (int r = 1; r <= MAXRAILROADS; ++r) {
      RAILROADREC rr;
      rr.RRCODE = from_key<2>(rr_key(g, r));
      // Deals the railroads out in turn: 1, 7, 13 and so on go to player 1. With 32 railroads and
      // six players, players 1 and 2 own six each and the others five.
      rr.OWNER = static_cast<uint8_t>((r - 1) % MAXPLAYERS + 1);
      rr.TREASURY = static_cast<int16_t>(r * 3);
      add_keyed(GDB.RAILROADFILE, GDB.RAILROADINDEX, rr, rr.RRCODE);
    }
  }
  // BM_turn copies these files straight from disk, so the sets must be closed before the template
  // is used.
  velturn::close_turn_sets();
  store_reset();

  STRARRAY map;
  for (int i = 1; i <= MAPROWS; ++i)
    for (int j = 1; j <= MAPCOLS; ++j) map[i][j] = static_cast<int16_t>(100 * ((i + j) % 10));
  write_map(base_map_name(root), map);
}

std::string velturn_path() {
  if (const char* bin = std::getenv("VEL_BIN_DIR")) return std::string(bin) + "/velturn";
  return (fs::read_symlink("/proc/self/exe").parent_path() / "velturn").string();
}

// Runs the program as a child and waits for it. Only standard output is discarded, so error
// messages still show. A failed exec leaves through _exit, which does not flush the stdio buffers
// inherited from the parent, and its 127 ends the bench below.
void run_velturn(const std::string& root) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    std::string z = "/Z" + root;
    execl(velturn_path().c_str(), "velturn", z.c_str(), "/A", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "VELTURN failed\n");
    std::exit(1);
  }
}

std::string template_root(int games) { return "/tmp/turn_bench_" + std::to_string(games) + "_template/"; }
std::string work_root(int games) { return "/tmp/turn_bench_" + std::to_string(games) + "_run/"; }

// The measured time includes fork, exec and the wait, so process start-up counts in both sizes.
void BM_turn(benchmark::State& state) {
  int games = static_cast<int>(state.range(0));
  for (auto _ : state) {
    fs::remove_all(work_root(games));
    fs::copy(template_root(games), work_root(games), fs::copy_options::recursive);
    auto start = std::chrono::steady_clock::now();
    run_velturn(work_root(games));
    auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  // Every game of the copy got its turn.
  std::string news = work_root(games) + "VEL/DATA/News" + game_map_text(games) + ".txt";
  // Checked once, after the loop. As each iteration rebuilds the work directory, this looks at the
  // last run only.
  if (!fs::exists(news)) state.SkipWithError("the last game was not processed");
}
BENCHMARK(BM_turn)->Arg(1)->Arg(98)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the mean time of each run for the ratio.
struct capture : benchmark::ConsoleReporter {
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates are left out. The accumulated time is in seconds over all iterations, whatever
    // unit the console shows, so dividing gives the mean.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto start = std::chrono::steady_clock::now();
  build_database(template_root(1), 1);
  build_database(template_root(98), 98);
  benchmark::Initialize(&argc, argv);
  capture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match what the library builds from the registration above, including MinTime
  // and manual time. A name that doesn't match reads as 0, and the ratio line is then left out.
  double t1 = reporter.seconds["BM_turn/1/min_time:2.000/manual_time"];
  double t98 = reporter.seconds["BM_turn/98/min_time:2.000/manual_time"];
  // A ratio of 1 means the time grows in step with the games. For example, 10 ms for one game and
  // 490 ms for 98 gives 0.500.
  if (t1 > 0 && t98 > 0) std::printf("ratio turn98 %.3f\n", t98 / (98 * t1));
  for (int g : {1, 98}) {
    fs::remove_all(template_root(g));
    fs::remove_all(work_root(g));
  }
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("whole run %.1f s\n", total);
  benchmark::Shutdown();
  return 0;
}
