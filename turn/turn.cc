#include "turn/turn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "gamedb/market.h"
#include "turn/database.h"
#include "platform/fileio.h"
#include "platform/lock.h"
#include "platform/rng.h"
#include "store/sysio.h"
#include "platform/rterr.h"
#include "store/journal.h"
#include "turn/command_line.h"
#include "turn/weather.h"

namespace velturn {

static void console(turn_state& ts, const std::string& line) {
  std::fputs(line.c_str(), ts.CONSOLE);
  std::fputc('\n', ts.CONSOLE);
  std::fflush(ts.CONSOLE);
}

// ---- record routines

static bool city_name(int city, std::string& name) {
  if (city < 0 || city > 255 - 32) return false;
  TABLEREC t;
  bool found = find_table(table_key('C', city), t);
  if (found) name = t.DATANAME.str();
  return found;
}

// ---- the turn's steps

void LOADTABLES(turn_state& ts, int game) {
  ts.TRAINMAST = {};
  for (std::string& n : ts.NAMEX) n.clear();
  ts.INCOME = {};
  ts.STOCKS = {};
  for (int r = 1; r <= MAXRAILROADS; ++r) {
    TAKEYSTR key = rr_key(game, r);
    RAILROADREC rec;
    bool found = FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, key, rec);
    if (found) {
      rec.TREASURY = clamp16(long(rec.TREASURY) + 2);
      rec.DIVIDEND = static_cast<int16_t>(rec.TREASURY / 2);
      rec.TREASURY = static_cast<int16_t>(rec.TREASURY - rec.DIVIDEND);
      if (rec.OWNER >= 1 && rec.OWNER <= MAXPLAYERS) {
        ts.STOCKS[rec.OWNER][r] = static_cast<uint8_t>(ts.STOCKS[rec.OWNER][r] + 1);
        ts.INCOME[r][1] = rec.OWNER;
      }
      ts.INCOME[r][2] = rec.DIVIDEND;
      ts.INCOME[r][3] = rec.TREASURY;
    } else {
      rec = RAILROADREC{};
      rec.RRCODE = from_key<2>(key);
    }
    put_railroad(key, rec);
  }
  flush_set(GDB.RAILROADFILE, GDB.RAILROADINDEX);
}

// Puts up to six bank railroads in list[1] to list[6]; unused places stay 0. all_sold is set to
// true when the bank has none left but never to false, so the caller must start it as false.
void NEWFORSALE(turn_state& ts, DAT6BBB& list, bool& all_sold) {
  list = {};
  int unowned[MAXRAILROADS];
  int n = 0;
  for (int r = 1; r <= MAXRAILROADS; ++r)
    if (ts.INCOME[r][1] == 0) unowned[n++] = r;
  if (n == 0) {
    all_sold = true;
    return;
  }
  if (n <= 6) {
    for (int i = 0; i < n; ++i) list[i + 1] = static_cast<uint8_t>(unowned[i]);
    return;
  }
  for (int i = 1; i <= 6; ++i) {
    bool fresh;
    int r;
    // Draws again until the railroad is not yet in the list. At least seven are unowned here and
    // at most five are taken, so a free one is always left.
    do {
      r = unowned[rng_random(static_cast<uint32_t>(n))];
      fresh = true;
      for (int j = 1; j < i; ++j)
        if (list[j] == r) fresh = false;
    } while (!fresh);
    list[i] = static_cast<uint8_t>(r);
  }
}

// Railroad r as the next line of a newspaper list, when the table names it.
static void add_news_railroad(const turn_state& ts, int r, news_railroad* rails, int& nrails) {
  news_railroad& line = rails[nrails];
  if (!find_railroad_name(r, line.name)) return;
  line.number = r;
  line.treasury = ts.INCOME[r][3];
  line.dividend = ts.INCOME[r][2];
  ++nrails;
}

// Player p's company block in the newspaper and the player's settlement: a debt shrinks
// by $100,000, the turn's purchase is free again, the dividends of the player's railroads
// go into the bank, the winner's test, the record written and the standings' row.
static void settle_player(turn_state& ts, int game, int p) {
  GAMEREC& pl = ts.GAME;
  ts.NAMEX[p - 1] = company_label(pl);
  int16_t& bank = player_bank(pl);
  if (bank < 0) bank = static_cast<int16_t>(bank + 1);

  std::string hq;
  bool have_hq = city_name(player_home_city(pl), hq);
  news_railroad rails[MAXRAILROADS];
  int nrails = 0;
  for (int r = 1; r <= MAXRAILROADS; ++r) {
    if (ts.STOCKS[p][r] != 0) add_news_railroad(ts, r, rails, nrails);
  }
  news_company(ts.NEWS, ts.BEGINNO, game, ts.NAMEX[p - 1], bank, have_hq ? &hq : nullptr, rails,
               nrails);

  pl.BOUGHTYES = false;
  long sum = bank;
  for (int r = 1; r <= MAXRAILROADS; ++r)
    if (ts.INCOME[r][1] == p) sum += ts.INCOME[r][2];
  bank = clamp16(sum);

  // The money goal, the never-set day field, and the day limit reached by this turn.
  bool qualifies = bank > ts.WINGOAL || player_day(pl) > ts.WINTIME || game_end_day(ts.GAME0) >= ts.WINTIME;
  if (qualifies && bank > ts.WINAMT) {
    ts.WINAMT = bank;
    ts.WINNER = p;
  }
  (void)update_game(game_key(game, p), pl);  // read in this turn's region

  standing row;
  row.player = p;
  row.company = pl.COMPANY.str();
  row.name = pl.PLAYER.str();
  row.bank = bank;
  row.system = system_tag_text(pl.PLAYERBBSNO);
  for (int r = 1; r <= MAXRAILROADS; ++r)
    if (ts.STOCKS[p][r] != 0) ++row.railroads;
  ts.STANDINGS.rows.push_back(row);
}

// The trains of player p: counted for the newspaper and the standings, marked on the
// standings' map, their city's offers forgotten, a train whose date is before the turn's
// first day brought up to it.
static void bring_trains(turn_state& ts, int game, int p) {
  for (int t = 1; t <= 9; ++t) {
    TRAINREC tr;
    int32_t recno = 0;
    if (!GETTRAIN(GDB.TRAINFILE, GDB.TRAININDEX, game, p, t, tr, recno)) continue;
    int type = train_kind(tr);
    if (type >= 1 && type <= 3) ts.TRAINMAST[p][type] = static_cast<uint8_t>(ts.TRAINMAST[p][type] + 1);
    if (!ts.STANDINGS.rows.empty() && ts.STANDINGS.rows.back().player == p)
      ++ts.STANDINGS.rows.back().trains;
    ts.MAPVIEW.trains.push_back({tr.XCOORD, tr.YCOORD, p});
    train_offer_city(tr) = 0;
    if (train_day(tr) < ts.BEGINNO) {
      train_day(tr) = static_cast<int16_t>(ts.BEGINNO);
      train_clock(tr) = 0;
    }
    (void)UPDATETRAIN(tr, GDB.TRAINFILE, GDB.TRAININDEX, recno);  // a failed write is fatal
  }
}

// The rest of the newspaper: the bank's railroads, every company's rolling stock, the
// market's offers and bids, the weather forecast and the winner.
static void news_rest(turn_state& ts, int game) {
  news_railroad rails[MAXRAILROADS];
  int nrails = 0;
  for (int r = 1; r <= MAXRAILROADS; ++r) {
    if (ts.INCOME[r][1] == 0) add_news_railroad(ts, r, rails, nrails);
  }
  news_bank_railroads(ts.NEWS, ts.BEGINNO, game, rails, nrails);

  int counts[MAXPLAYERS][3];
  for (int p = 1; p <= MAXPLAYERS; ++p)
    for (int k = 1; k <= 3; ++k) counts[p - 1][k - 1] = ts.TRAINMAST[p][k];
  news_rolling_stock(ts.NEWS, ts.NAMEX, counts);

  std::vector<news_sale> sales;
  for (int p = 1; p <= MAXPLAYERS; ++p) {
    for (int n = 2; n <= 255 - 32; ++n) {
      MARKETREC m;
      bool found = FINDMARKET(GDB.MARKETFILE, GDB.MARKETINDEX, market_key(game, p, n), m);
      if (!found) break;
      news_sale s;
      s.seller = p;
      if (!find_railroad_name(m.RROFFER, s.railroad)) s.railroad = "unknown railroad";
      for (int k = 1; k <= MAXPLAYERS; ++k) s.bid[k - 1] = m.BID[k];
      sales.push_back(s);
    }
  }
  news_sales(ts.NEWS, ts.NAMEX, sales.data(), static_cast<int>(sales.size()));

  // This turn's weather over the base map: the game's map file, and the web page's map.
  if (!ts.RUNDATA) READMAP(ts.BASEMAP, base_map_name(ts.GAMEFILEPATH));  // its error line
  ts.MAPVIEW.cells = ts.BASEMAP;
  const std::string forecast = WEATHER(ts.MAPVIEW.cells, game, ts.ABSTURN);
  write_map_host(ts.FILES.map, ts.MAPVIEW.cells);
  news_forecast(ts.NEWS, forecast);
  if (ts.WINNER != 0) news_winner(ts.NEWS, ts.NAMEX[ts.WINNER - 1]);
}

// Appends to the log; inside a game's region the lines are part of the region (a turn
// that does not take effect leaves no line).
static void log_write(turn_state& ts, const std::string& text) {
  // The write goes to an explicit offset, so LOGPOS must move on by the length of each text or the
  // next one would overwrite it.
  if (!jnl_file_write(ts.LOGFD, ts.LOGHOST.c_str(), ts.LOGPOS, text.data(), text.size()))
    run_time_error_errno(errno, ts.LOGNAME, RT_DISK_WRITE_ERROR);
  ts.LOGPOS += static_cast<off_t>(text.size());
}

// The line of a journal rolled back on the way in, on the console and in the log.
static void report_recovery(turn_state& ts) {
  std::string line = lock_recovery_line();
  if (line.empty()) return;
  console(ts, line);
  std::string padded = blank_line();
  insert_at(padded, 1, line);
  // insert_at cuts the line to 79 characters; a longer recovery message is put back whole, since
  // here the full text matters more than the width.
  if (line.size() > padded.size()) padded = line;
  log_write(ts, padded + "\r\n");
}

// What every game's web map shares, read once in a run outside the games' regions: the
// base map (when it is there; a turn without one stops in its region with the read's
// error), the track of every railroad, the cities.
static void read_run_data(turn_state& ts) {
  if (ts.RUNDATA) return;
  const std::string base = rt_host_path(base_map_name(ts.GAMEFILEPATH));
  if (sys_access(base.c_str(), R_OK) != 0) return;
  READMAP(ts.BASEMAP, base_map_name(ts.GAMEFILEPATH));
  standings_map& m = ts.MAPBASE;
  critical_region region;
  // The track file is installation data: read when it is there, never created.
  if (sys_access(rt_host_path(GDB.TRACKFILENM).c_str(), R_OK) == 0) {
    DATAFILE track;
    bool created = false;
    OPENDATAFILE(track, GDB.TRACKFILENM, TRACKREC::SIZE, created);
    uint8_t rec[TRACKREC::SIZE];
    for (int32_t n = 1; n < FILELEN(track); ++n) {
      GETREC(track, n, rec);
      TRACKREC t;
      decode(rec, t);
      if (t.TRACKGXY.LEN != 4) continue;  // a freed record
      const int x = KEYNUM(t.TRACKGXY.CH[1]), y = KEYNUM(t.TRACKGXY.CH[2]);
      auto piece = [&](const KEY2& owner, uint8_t glyph) {
        const int r = owner.LEN == 2 ? KEYNUM(owner.CH[1]) : 0;
        if (r >= 1 && r <= MAXRAILROADS && glyph > ' ') m.track.push_back({x, y, glyph, r});
      };
      piece(t.OWNER1, t.RAIL1);
      piece(t.OWNER2, t.RAIL2);
    }
    CLOSEFILE(track);
  }
  for (int c = 101; c <= 255 - 32; ++c) {
    TABLEREC city;
    bool found = find_table(table_key('C', c), city);
    if (found) m.cities.push_back({city_map_column(city), city_map_row(city), city.DATANAME.str()});
  }
  ts.RUNDATA = true;
}

// The map of the web standings: the game's map as this turn's weather left it (drawn with
// the newspaper's forecast), the track of every railroad with its owner, the cities (the
// trains were gathered with the players).
static void gather_map(turn_state& ts) {
  standings_map& m = ts.MAPVIEW;
  for (int r = 1; r <= MAXRAILROADS; ++r) m.owner[r] = ts.INCOME[r][1];
  m.track = ts.MAPBASE.track;
  m.cities = ts.MAPBASE.cities;
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", ts.NOW.tm_year + 1900, ts.NOW.tm_mon + 1,
                ts.NOW.tm_mday, ts.NOW.tm_hour, ts.NOW.tm_min);
  m.date = date;
}

// Gathers a standings file's content; replace_bulletins writes it.
static void write_standings(atomic_file& f, const std::string& text, const std::string& name) {
  if (!atomic_write(f, text.data(), text.size())) run_time_error_errno(errno, name, RT_DISK_WRITE_ERROR);
}

// True when RailRoad.IX lists no railroad of the game while RailRoad.dat holds records of
// it: an index lost or emptied by a crash, under which every railroad would be read as
// the bank's (owned ones offered for sale again, dividends stopped).
static bool railroad_index_lost(int game) {
  critical_region region;
  TAKEYSTR k = rr_key(game, 0);
  // Kept from before the search, because the test after it reads k again and must compare with the
  // game that was asked for.
  const uint8_t g = k.CH[0];
  int32_t recno = 0;
  SEARCHKEY(GDB.RAILROADINDEX, recno, k);
  if (KS.OK && k.LEN >= 1 && k.CH[0] == g) return false;
  uint8_t rec[RAILROADREC::SIZE];
  // Reached only when the index has no railroad of this game. A new game has no records in the
  // data file either, so the scan ends with false and LOADTABLES can create them.
  for (int32_t r = 1; r < FILELEN(GDB.RAILROADFILE); ++r) {
    GETREC(GDB.RAILROADFILE, r, rec);
    if (rec[4] == 2 && rec[5] == g) return true;  // the key field: length 2, game first
  }
  return false;
}

// The newest game's state for /A and /N: whether a player has joined it and whether it
// has a winner.
struct newest_game {
  bool players = false;
  bool won = false;
};
static newest_game newest_game_state(int newest) {
  newest_game n;
  if (newest < 1) return n;
  GAMEREC r;
  bool found = false;
  found = find_game(game_key(newest, 0), r);
  n.won = found && r.WINNER != 0;
  for (int p = 1; p <= MAXPLAYERS && !n.players; ++p) n.players = find_game(game_key(newest, p), r);
  return n;
}

// ---- after a game's turn has taken effect
//
// From then on a failure (its bulletins, a later game, the closing of the files) must not
// look like a turn that did not happen: a sysop who ran velturn again would give the game
// a second turn. The failure's own line comes first, then "turn done, clean-up failed"
// naming the games whose turn took effect, and the exit code is 3.

namespace {
// What the hooks without an argument (the atexit handler, KS.HALT, KS.MADE) need of the run.
struct turn_hooks {
  const turn_state* done = nullptr;  // the run, once a game's turn has taken effect
  turn_state* ending = nullptr;      // the run, while a game's turn's region is ending
  int ending_game = 0;               // that game
  bool ending_whole = false;         // its region has made its whole change
};
turn_hooks TH;

void say_turns_done() {
  if (TH.done == nullptr || TH.done->DONE.empty()) return;
  std::string games;
  for (int g : TH.done->DONE) games += (games.empty() ? "" : ", ") + std::to_string(g);
  std::fflush(stdout);
  std::fprintf(stderr, "turn done, clean-up failed: the turn of game %s took effect; do not run velturn for %s again\n",
               games.c_str(), TH.done->DONE.size() == 1 ? "it" : "them");
  std::fflush(stderr);
  TH.done = nullptr;
}

[[noreturn]] void halt_after_turns(int code) {
  say_turns_done();
  std::_Exit(code);
}
}  // namespace

static void turn_took_effect(turn_state& ts, int game) {
  ts.DONE.push_back(game);
  if (TH.done == nullptr) {
    static bool registered = false;
    if (!registered) std::atexit(say_turns_done);
    registered = true;
    if (KS.HALT == nullptr) KS.HALT = halt_after_turns;
  }
  TH.done = &ts;
  KS.EXITCODE = EXIT_TURN_DONE;
  rt_set_exit_code(EXIT_TURN_DONE);
}

// The game's newspaper and standings, gathered with its turn, replaced once the turn has
// taken effect: the BBS never shows a turn that a crash then rolls back. They are one
// change of their own, whole or not at all; a crash before it ends leaves the last
// turn's bulletins.
static void replace_bulletins(turn_state& ts) {
  critical_region region;
  for (atomic_file* f : {&ts.NEWSFILE, &ts.SCORESANS, &ts.SCORESASC, &ts.SCORESHTML}) {
    const std::string name = f->final_path;
    if (f->open && !atomic_commit(*f)) run_time_error_errno(errno, name, RT_DISK_WRITE_ERROR);
  }
}

static bool turn_game_region(turn_state& ts, int game);

// The game whose turn's region is ending, once the region has made its whole change: a
// failure from there on comes after the turn took effect (the journal's emptied header
// could not be synced).
namespace {
void ending_turn_made() {
  if (TH.ending && TH.ending_whole) turn_took_effect(*TH.ending, TH.ending_game);
}
}  // namespace

// Before the game's region: its names resolved and the run's shared data read, work that
// need not hold the lock.
static void prepare_game(turn_state& ts, int game) {
  ts.GAMENO = static_cast<uint8_t>(game);
  ts.GAMESTR = game_map_text(game);
  ts.NEWS = NEWSPAPER{};
  ts.NEWSNAME = ts.GAMEFILEPATH + "VEL\\DATA\\News" + ts.GAMESTR + ".txt";
  ts.FILES.news = rt_host_path(ts.NEWSNAME);
  ts.FILES.ans = rt_host_path(standings_ans_name(ts.GAMEFILEPATH, game));
  ts.FILES.asc = rt_host_path(standings_asc_name(ts.GAMEFILEPATH, game));
  ts.FILES.html = rt_host_path(standings_html_name(ts.GAMEFILEPATH, game));
  ts.FILES.map = rt_host_path(game_map_name(ts.GAMEFILEPATH, game));
  read_run_data(ts);
}

// After the game's turn has taken effect: the standings' files made from the rows and the
// map gathered in the region, outside it.
static void write_standings_files(turn_state& ts) {
  write_standings(ts.SCORESANS, standings_ansi(ts.STANDINGS), ts.FILES.ans);
  write_standings(ts.SCORESASC, standings_text(ts.STANDINGS), ts.FILES.asc);
  gather_map(ts);
  write_standings(ts.SCORESHTML, standings_html(ts.STANDINGS, ts.MAPVIEW), ts.FILES.html);
}

void TURN_GAME(turn_state& ts, int game) {
  prepare_game(ts, game);
  TH.ending = &ts;
  TH.ending_game = game;
  TH.ending_whole = false;
  KS.MADE = ending_turn_made;
  const bool turned = turn_game_region(ts, game);
  KS.MADE = nullptr;
  TH.ending = nullptr;
  if (!turned) return;
  turn_took_effect(ts, game);
  write_standings_files(ts);
  replace_bulletins(ts);
}

// Whether the game gets its turn: its control record there (read into GAME0), the game not
// won, and its railroad index whole (a game refused for that is counted in FAILED).
static bool game_turn_runs(turn_state& ts, int game) {
  if (!find_game(game_key(game, 0), ts.GAME0) || ts.GAME0.WINNER != 0) return false;
  if (!railroad_index_lost(game)) return true;
  std::fflush(ts.CONSOLE);
  std::fprintf(stderr, "Game %d not run: %s lists none of its railroads while %s holds them: run velutil --repair\n",
               game, GDB.RAILROADINDEX.DATAF.NAME, GDB.RAILROADFILE.NAME);
  std::fflush(stderr);
  ts.FAILED++;
  return false;
}

static void open_bulletin(atomic_file& f, const std::string& host, const std::string& name) {
  if (!atomic_open(f, host)) run_time_error_errno(errno, name, RT_PATH_NOT_FOUND);
}

// The turn's start: the winner's tests, the bulletins begun, the dividends paid, the
// calendar advanced, the log's block and the bank's railroads for sale.
static void begin_game_turn(turn_state& ts, int game) {
  console(ts, "Running Railroad Turn for Game " + right_int(game, 2));
  ts.WINGOAL = game_money_goal(ts.GAME0);
  ts.WINTIME = game_day_limit(ts.GAME0);
  ts.WINAMT = 0;
  ts.WINNER = 0;

  open_bulletin(ts.NEWSFILE, ts.FILES.news, ts.NEWSNAME);
  ts.STANDINGS = standings_table{};
  ts.MAPVIEW = standings_map{};
  open_bulletin(ts.SCORESANS, ts.FILES.ans, standings_ans_name(ts.GAMEFILEPATH, game));
  open_bulletin(ts.SCORESASC, ts.FILES.asc, standings_asc_name(ts.GAMEFILEPATH, game));
  open_bulletin(ts.SCORESHTML, ts.FILES.html, standings_html_name(ts.GAMEFILEPATH, game));

  LOADTABLES(ts, game);

  ts.TURNNO = game_end_day(ts.GAME0);
  ts.BEGINNO = ts.TURNNO;
  HEADLINE(ts.NEWS, ts.BEGINNO, game, ts.NEWS.PAGE, ts.NEWS.LINE);

  game_first_day(ts.GAME0) = static_cast<int16_t>(ts.TURNNO);
  game_end_day(ts.GAME0) = clamp16(long(ts.TURNNO) + game_days_per_turn(ts.GAME0));
  game_turns_run(ts.GAME0) = static_cast<uint8_t>(game_turns_run(ts.GAME0) + 1);
  ts.ABSTURN = game_turns_run(ts.GAME0);

  log_write(ts, log_game(game, ts.BEGINNO));

  bool all_sold = false;
  NEWFORSALE(ts, game_offers(ts.GAME0), all_sold);
  if (all_sold) ts.GAME0.BOUGHTYES = true;
}

// The turn's end: the rest of the newspaper, the winner and the control record written.
static void end_game_turn(turn_state& ts, int game) {
  news_rest(ts, game);
  ts.GAME0.WINNER = static_cast<uint8_t>(ts.WINNER);
  (void)update_game(game_key(game, 0), ts.GAME0);  // read in this turn's region
  if (!atomic_write(ts.NEWSFILE, ts.NEWS.text.data(), ts.NEWS.text.size()))
    run_time_error_errno(errno, ts.NEWSNAME, RT_DISK_WRITE_ERROR);
  ts.STANDINGS.game = game;
  ts.STANDINGS.turn = game_turns_run(ts.GAME0);
  ts.STANDINGS.day = ts.BEGINNO;
  ts.STANDINGS.goal = ts.WINGOAL;
  ts.STANDINGS.winner = ts.WINNER;
}

// The game's turn as one critical region; false when the game was skipped or refused.
static bool turn_game_region(turn_state& ts, int game) {
  critical_region region;
  if (!game_turn_runs(ts, game)) return false;
  begin_game_turn(ts, game);
  for (int p = 1; p <= MAXPLAYERS; ++p) {
    if (!find_game(game_key(game, p), ts.GAME)) continue;
    settle_player(ts, game, p);
    bring_trains(ts, game, p);
  }
  end_game_turn(ts, game);
  TH.ending_whole = true;  // the region's end makes it take effect
  return true;
}

// The command line and the seed; a return of 0 or more ends the run with that code (a
// line said why), -1 goes on.
static int read_command_line(turn_state& ts, const std::vector<std::string>& params) {
  ts.PARAMS = params;
  if (const std::string seed = rng_env_problem(); !seed.empty()) {
    std::fprintf(stderr, "velturn: %s.\n", seed.c_str());
    return 2;
  }
  console(ts, "Begin VELTurn v1.11");
  rng_randomize();
  ts.GAMEFILEPATH = DEFAULTROOT;
  GETFILEPATH(ts.PARAMS, ts.GAMEFILEPATH);
  console(ts, "File path =" + ts.GAMEFILEPATH);

  GETALLOKPARM(ts.PARAMS, ts.ALLOK);
  GETNEWESTPARM(ts.PARAMS, ts.NEWOK);
  // Only no parameter at all means game 1: a line that gives only the root path (a cron
  // line that forgot /A) would otherwise end quietly having run nothing.
  bool named = ts.ALLOK || ts.NEWOK || ts.PARAMS.empty();
  for (const std::string& p : ts.PARAMS) {
    int g = 0;
    named = named || param_game_number(p, g);
  }
  if (named) return -1;
  std::fflush(ts.CONSOLE);
  std::fputs("No game named: give game numbers or /A.\n", stderr);
  std::fflush(stderr);
  return 2;
}

// The database's programs' layer and the lock layer, for the root path.
static void open_run(turn_state& ts) {
  gamedb_init(vel_program::VELTURN, ts.GAMEFILEPATH);
  if (const std::string w = data_owner_warning(ts.GAMEFILEPATH); !w.empty()) {
    std::fflush(ts.CONSOLE);
    std::fprintf(stderr, "velturn: %s\n", w.c_str());
  }
  GDB.ABORT = velturn::ABORT;
  lock_layer_on(GDB.GAMEFILEPATH.c_str());
}

// The newest game's state, for /A and /N (a line when /A alone leaves it out).
static newest_game read_newest_game(turn_state& ts) {
  newest_game newest;
  open_database(fileset_id::GAME);
  {
    critical_region region;
    int next = 0;
    GETMASTREC(GDB.GAMEFILE, GDB.GAMEINDEX, ts.HIGAME, next);
    newest = newest_game_state(ts.HIGAME);
  }
  close_database(fileset_id::GAME);
  if (ts.ALLOK && !ts.NEWOK && newest.players && !newest.won) {
    std::fflush(ts.CONSOLE);
    std::fprintf(stderr,
                 "Game %d is the newest game and still takes players: /A leaves it; add /N to "
                 "turn it too.\n",
                 ts.HIGAME);
    std::fflush(stderr);
  }
  return newest;
}

// The games to turn, in order, into GAMES.
static void choose_games(turn_state& ts) {
  ts.DEFAULTOK = false;
  ts.GAMES.clear();
  newest_game newest;
  if (ts.ALLOK || ts.NEWOK) newest = read_newest_game(ts);
  if (ts.ALLOK) {
    for (int g = 1; g < ts.HIGAME; ++g) ts.GAMES.push_back(g);
  } else if (ts.PARAMS.empty()) {
    ts.GAMES.push_back(1);
    ts.DEFAULTOK = true;
  } else {
    for (const std::string& p : ts.PARAMS) {
      int g = 0;
      if (param_game_number(p, g)) ts.GAMES.push_back(g);
    }
  }
  // The newest game from its first player on: one that nobody has joined keeps its calendar
  // (its turns would run towards the day limit with nobody in the game).
  if (ts.NEWOK && ts.HIGAME >= 1 && newest.players &&
      std::find(ts.GAMES.begin(), ts.GAMES.end(), ts.HIGAME) == ts.GAMES.end())
    ts.GAMES.push_back(ts.HIGAME);
  ts.MAXGAME = static_cast<int>(ts.GAMES.size());
}

// The log made anew with its heading, durable before the first game's region.
static void start_log(turn_state& ts) {
  if (!ts.HAVENOW) {
    std::time_t t = std::time(nullptr);
    localtime_r(&t, &ts.NOW);
  }
  ts.LOGNAME = ts.GAMEFILEPATH + "VEL\\DATA\\VELTURN.log";
  ts.LOGHOST = rt_host_path(ts.LOGNAME);
  // The log is made anew outside any region: a journal a crash left live is recovered
  // first (its region's log lines are among what recovery compares).
  if (jnl_live_on_disk()) {
    critical_region recover;
  }
  ts.LOGFD = sys_open(ts.LOGHOST.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (ts.LOGFD < 0) run_time_error_errno(errno, ts.LOGNAME, RT_PATH_NOT_FOUND);
  ts.LOGPOS = 0;
  log_write(ts, log_heading(ts.NOW));
  // The emptied log and its name reach the disk before the first game's region: a power cut
  // after it must not bring back the last run's lines (nor lose the file) under this run's.
  if (!vel_commit(ts.LOGFD) || sys_sync_dir_of(ts.LOGHOST.c_str()) != 0)
    run_time_error_errno(errno, ts.LOGNAME, RT_DISK_WRITE_ERROR);
}

// Every chosen game's turn, each a region of its own.
static void turn_games(turn_state& ts) {
  open_turn_sets();
  report_recovery(ts);
  // The callers waiting for the lock when a game's region ends get it before the next
  // game's region (the lock layer's line of waiters).
  for (ts.GAMEIND = 1; ts.GAMEIND <= ts.MAXGAME; ++ts.GAMEIND) TURN_GAME(ts, ts.GAMES[ts.GAMEIND - 1]);
}

// The run's end: the log closed once its last lines are durable, the sets closed.
static void end_run(turn_state& ts) {
  // The next run cuts the log outside any region: the emptying of a journal that holds this
  // run's lines must be durable before that.
  jnl_settle();
  sys_close(ts.LOGFD);
  ts.LOGFD = -1;
  console(ts, "End of Turn Program");
  close_turn_sets();
  lock_layer_off();
}

int velturn_main(turn_state& ts, const std::vector<std::string>& params) {
  // A batch program: every failure (a store stop, a file error, ABORT) ends with exit 1.
  KS.EXITCODE = 1;
  rt_set_exit_code(1);
  TH.done = nullptr;
  ts.DONE.clear();
  if (const int code = read_command_line(ts, params); code >= 0) return code;
  open_run(ts);
  choose_games(ts);
  // /A (or /N) with no game to turn ends here, before the log is made.
  if ((ts.ALLOK || ts.NEWOK) && ts.GAMES.empty()) {
    std::string line = lock_recovery_line();
    if (!line.empty()) console(ts, line);
    lock_layer_off();
    return 0;
  }
  start_log(ts);
  turn_games(ts);
  end_run(ts);
  TH.done = nullptr;  // the run got through
  return ts.FAILED == 0 ? 0 : 1;
}

}  // namespace velturn
