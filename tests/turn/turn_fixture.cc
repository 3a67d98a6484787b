/*
 * Builds small game databases in scratch directories through the database's own add and key
 * routines, and turns the Game, RailRoad and Train sets back into text for comparison. A caller
 * makes a root, opens the sets, adds records with the put_ functions and closes again before a
 * turn runs on that root. The open sets live in the global GDB, so one root is open at a time and
 * the record helpers need an open one. dump_records opens and closes by itself, so call it while
 * the sets are closed; the base map and the plain file helpers work by path alone.
 */
#include "turn/database.h"
#include "tests/turn/turn_fixture.h"
#include "tests/support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// mkdtemp overwrites the six X's in place, so the template is copied into a writable,
// zero-terminated buffer. The slash added afterwards is part of the root, since callers append
// names such as "VEL/DATA/News01.txt" directly.
std::string make_root(const char* tag) {
  std::string tmpl = std::string(scratch_base()) + "/velturn_" + tag + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  std::string root = std::string(buf.data()) + "/";
  std::filesystem::create_directories(root + "VEL/DATA");
  return root;
}

void remove_root(const std::string& root) { std::filesystem::remove_all(root); }

// open_turn_sets takes no path, so gamedb_init has to set the root before it.
void fixture_open(const std::string& root) {
  store_reset();
  gamedb_init(vel_program::VELTURN, root);
  velturn::open_turn_sets();
}

void fixture_close() {
  velturn::close_turn_sets();
  store_reset();
}

// The data record goes in first because add_rec supplies the record number that the index entry
// must carry. N, the key's length, is deduced from the record's own key field.
template <class REC, int N>
static void add_keyed(DATAFILE& f, INDEXFILE& ix, const REC& r, const pstring<N>& key) {
  int32_t recno = 0;
  add_rec(f, recno, r);
  TAKEYSTR k = to_key(key);
  ADDKEY(ix, recno, k);
}

// nextplayer is the number the next player to join would get, so a newest game with two players is
// written with nextplayer 3.
void put_master(int newest, int nextplayer) {
  const GAMEREC r = master_record(newest, nextplayer);
  add_keyed(GDB.GAMEFILE, GDB.GAMEINDEX, r, r.CODE);
}

// Player number 0 in the game key marks the control record. Days, turns and winner are stored in
// one byte, and the four DATA1 values in 16 signed bits, so a goal can be 32767 at most.
void put_control(int g, int days, int turns, int last, int first, int limit, int goal,
                 int winner) {
  GAMEREC r;
  INITGAME(r);
  r.CODE = from_key<2>(game_key(g, 0));
  game_days_per_turn(r) = static_cast<uint8_t>(days);
  game_turns_run(r) = static_cast<uint8_t>(turns);
  game_end_day(r) = static_cast<int16_t>(last);
  game_first_day(r) = static_cast<int16_t>(first);
  game_day_limit(r) = static_cast<int16_t>(limit);
  game_money_goal(r) = static_cast<int16_t>(goal);
  r.WINNER = static_cast<uint8_t>(winner);
  // The six places of the bank's list start as railroads 1 to 6, one number to each place.
  for (int i = 1; i <= 6; ++i) game_for_sale(r, i) = static_cast<uint8_t>(i);
  add_keyed(GDB.GAMEFILE, GDB.GAMEINDEX, r, r.CODE);
}

void put_player(int g, int p, const std::string& company, int bank, int hq,
                const std::string& player, const std::string& system) {
  GAMEREC r;
  INITGAME(r);
  r.CODE = from_key<2>(game_key(g, p));
  player_game(r) = static_cast<uint8_t>(g);
  // With no name given, p = 3 is stored as "PLAYER 3".
  r.PLAYER.set(player.empty() ? "PLAYER " + std::to_string(p) : player);
  r.COMPANY.set(company);
  r.PLAYERBBSNO = system_tag_field(system);
  player_bank(r) = static_cast<int16_t>(bank);
  player_home_city(r) = static_cast<int16_t>(hq);
  player_trains(r) = 1;
  // Starts true so that a test can see the turn clear it.
  r.BOUGHTYES = true;
  add_keyed(GDB.GAMEFILE, GDB.GAMEINDEX, r, r.CODE);
}

// Owner 0 is the bank; any other owner is the number of the player who gets the dividend.
void put_railroad(int g, int r, int owner, int treasury, int dividend) {
  RAILROADREC rec;
  rec.RRCODE = from_key<2>(rr_key(g, r));
  rec.OWNER = static_cast<uint8_t>(owner);
  rec.TREASURY = static_cast<int16_t>(treasury);
  rec.DIVIDEND = static_cast<int16_t>(dividend);
  add_keyed(GDB.RAILROADFILE, GDB.RAILROADINDEX, rec, rec.RRCODE);
}

void put_train(int g, int p, int t, int type, int day, int time, int offer_city) {
  // The values derived from t and p keep trains apart: player 1's train 1 gets 41, 11 and 101, and
  // player 2's train 1 gets 41, 12 and 102.
  TRAINREC tr = new_train(type, 40 + t, 10 + p, 100 + p, g, p, t, day);
  train_speed(tr) = 30;
  train_clock(tr) = static_cast<int16_t>(time);
  train_track_use(tr) = 5;
  train_offer_city(tr) = static_cast<uint8_t>(offer_city);
  train_offer_product(tr, 1) = 3;
  train_offer_destination(tr, 1) = 120;
  add_keyed(GDB.TRAINFILE, GDB.TRAININDEX, tr, tr.CODENO);
}

// Railroad names and cities share the Table set; the letter in the key, 'N' here and 'C' for a
// city, keeps equal numbers apart. There is no game number in the key, so one set of names serves
// all games.
void put_rr_name(int r, const std::string& name) {
  TABLEREC t;
  t.CODE = from_key<2>(table_key('N', r));
  t.DATA4.set("RR" + std::to_string(r));
  t.DATANAME.set(name);
  railroad_base_ones(t) = 10;
  railroad_base_twenties(t) = 4;
  add_keyed(GDB.TABLEFILE, GDB.TABLEINDEX, t, t.CODE);
}

void put_city(int c, const std::string& name) {
  TABLEREC t;
  t.CODE = from_key<2>(table_key('C', c));
  t.DATANAME.set(name);
  city_map_column(t) = 50;
  city_map_row(t) = 12;
  add_keyed(GDB.TABLEFILE, GDB.TABLEINDEX, t, t.CODE);
}

// One price fills the ask, the actual price and the buyer's bid. buyer is used directly as the
// index into BID, so it must be a valid player number.
void put_sale(int g, int p, int n, int rr, int buyer, int price) {
  MARKETREC m;
  m.CODENO = from_key<3>(market_key(g, p, n));
  m.RROFFER = static_cast<uint8_t>(rr);
  m.ASK = static_cast<int16_t>(price);
  m.ACTUAL = static_cast<int16_t>(price);
  m.BID[buyer] = static_cast<int16_t>(price);
  add_keyed(GDB.MARKETFILE, GDB.MARKETINDEX, m, m.CODENO);
}

void put_offer(int g, int p, int rr, int ask) {
  MARKETREC m;
  m.CODENO = from_key<3>(market_key(g, p, 1));
  m.RROFFER = static_cast<uint8_t>(rr);
  m.ASK = static_cast<int16_t>(ask);
  m.ACTUAL = static_cast<int16_t>(ask);
  m.BID[1] = static_cast<int16_t>(ask);
  add_keyed(GDB.MARKETFILE, GDB.MARKETINDEX, m, m.CODENO);
}

void put_base_map(const std::string& root) {
  STRARRAY m;
  // The hundreds digit is (3i + j) % 10, so ten neighbouring columns go through all ten digits.
  // Row 2, column 5 gives 11 % 10 = 1 and 2 * 5 = 10, hence 110. Values stay below 1000, which
  // leaves the ten-thousands place free for weather.
  for (int i = 1; i <= MAPROWS; ++i)
    for (int j = 1; j <= MAPCOLS; ++j)
      m[i][j] = static_cast<int16_t>(100 * ((i * 3 + j) % 10) + (i * j) % 100);
  write_map(base_map_name(root), m);
}

static std::string hex(const uint8_t* b, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Each key byte is shown less 32, so bytes 33 and 35 read as "1.3".
static std::string keytext(const TAKEYSTR& k) {
  std::string s;
  for (int i = 0; i < k.LEN; ++i) {
    if (i) s += '.';
    s += std::to_string(k.CH[i] - 32);
  }
  return s;
}

// Walks the index, not the data file: the order is key order, and a record without an index entry
// does not appear. REC can't be deduced from the arguments, so callers name it.
template <class REC, class FIELDS>
static void dump_set(std::ostringstream& out, const char* kind, DATAFILE& f, INDEXFILE& ix,
                     FIELDS fields) {
  for_each_entry(ix, [&](int32_t recno, const TAKEYSTR& k) {
    uint8_t buf[MAXDATARECSIZE] = {};
    GETREC(f, recno, buf);
    REC r;
    decode(buf, r);
    // The hex of the raw record follows the chosen fields, so a comparison of two dumps also
    // notices a change in a field that isn't printed by name.
    out << kind << " " << keytext(k) << " " << fields(r) << "\n  " << hex(buf, REC::SIZE) << "\n";
    return true;
  });
}

std::string dump_records(const std::string& root) {
  fixture_open(root);
  std::ostringstream out;
  // Byte fields are cast to int because a stream would print them as characters.
  dump_set<GAMEREC>(out, "game", GDB.GAMEFILE, GDB.GAMEINDEX, [](const GAMEREC& r) {
    std::ostringstream s;
    s << "gameno=" << int(r.GAMENO) << " noplayer=" << int(r.NOPLAYER) << " company='"
      << r.COMPANY.str() << "' data1=" << r.DATA1[1] << "," << r.DATA1[2] << "," << r.DATA1[3]
      << "," << r.DATA1[4] << " winner=" << int(r.WINNER) << " bought=" << r.BOUGHTYES
      << " mail=";
    for (int i = 1; i <= 6; ++i) s << (i > 1 ? "," : "") << int(r.MAIL[i]);
    return s.str();
  });
  dump_set<RAILROADREC>(out, "railroad", GDB.RAILROADFILE, GDB.RAILROADINDEX,
                        [](const RAILROADREC& r) {
                          std::ostringstream s;
                          s << "owner=" << int(r.OWNER) << " treasury=" << r.TREASURY
                            << " dividend=" << r.DIVIDEND;
                          return s.str();
                        });
  dump_set<TRAINREC>(out, "train", GDB.TRAINFILE, GDB.TRAININDEX, [](const TRAINREC& r) {
    std::ostringstream s;
    s << "type=" << int(train_kind(r)) << " day=" << train_day(r) << " time=" << train_clock(r)
      << " offercity=" << int(train_offer_city(r));
    return s.str();
  });
  fixture_close();
  return out.str();
}

// Binary mode keeps "\r\n" as it is on disk. A file that can't be opened gives an empty string,
// the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held; an empty text leaves a file of length 0.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}
