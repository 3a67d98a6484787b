// Checking an installation against the rules the game plays by. Every breach is reported
// with a rule tag (see world.h); nothing on disk is created or changed.
//
// The move rule is read here as the train screen applies it between two neighbouring
// cells X and Y of a railroad's line: the map glyph of X must open towards Y and that of
// Y back towards X, and the railroad's own glyph in Y must open back towards X, so that
// the railroad is among the candidates of the move and no switch is asked for. In a city
// cell every entry has glyph 4 (open on all sides).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "platform/dosname.h"
#include "store/sysio.h"
#include "store/format.h"
#include "tools/world.h"

namespace {

// One of the four moves between neighbouring cells. dc and dr are the column and row offsets, arm
// is the side that must be open in the cell left, back the opposite side that must be open in the
// cell entered, and command the digit handed to move_allowed.
struct step {
  int dc, dr, arm, back;
  char command;
  const char* name;
};
// Rows count downwards, so north is dr -1. East from (60, 20) leads to (61, 20) and needs ARM_E
// open in the first cell and ARM_W in the second. arm and back must stay opposites, or check_lines
// would link cells that do not meet.
constexpr step STEPS[] = {
    {0, -1, ARM_N, ARM_S, '8', "north"},
    {1, 0, ARM_E, ARM_W, '6', "east"},
    {0, 1, ARM_S, ARM_N, '2', "south"},
    {-1, 0, ARM_W, ARM_E, '4', "west"},
};

// One owner of a cell with its glyph, as entries_at flattens it out of the two-owner track
// records.
struct entry {
  int owner;  // railroad 1..99, city above 100
  uint8_t glyph;
};

// Collects the breaches of one installation. The read_ methods fill map, cells and the table maps
// and report what is wrong with the files themselves; the check_ methods then compare those
// in-memory copies with each other, so the readers have to run first.
struct checker {
  std::vector<world_breach> out;
  std::string root;

  void breach(const char* rule, const std::string& text) { out.push_back({rule, text}); }
  // The arguments pass through C varargs, so strings go in as c_str(), never as std::string. A
  // text longer than 399 characters is cut off by snprintf.
  template <class... A>
  void breachf(const char* rule, const char* fmt, A... a) {
    char buf[400];
    std::snprintf(buf, sizeof buf, fmt, a...);
    breach(rule, buf);
  }

  // ---- files

  // The host name of a DOS-style name, or "" with a breach.
  std::string host(const std::string& dosname) {
    // Callers take the empty result as "already reported" and give up without a second breach.
    std::string h, error;
    if (!dos_resolve(dosname, h, error)) {
      breach("files", error);
      return "";
    }
    return h;
  }

  // Reads the record size from a store file's header; -1 with a breach when the file is
  // missing or too short to have a header.
  int header_size(const std::string& h) {
    // The header is read directly, ahead of the store's own open call, so that a missing file or a
    // wrong record size becomes a breach that names the figures.
    int fd = sys_open(h.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      breach("files", h + ": missing");
      return -1;
    }
    uint8_t hdr[FILEHEADERSIZE];
    ssize_t n = sys_pread(fd, hdr, sizeof hdr, 0);
    sys_close(fd);
    // One comparison covers both a short file and a failed read, which returns -1.
    if (n != FILEHEADERSIZE) {
      breach("files", h + ": no file header");
      return -1;
    }
    return get_le16(hdr + HDR_ITEMSIZE);
  }

  // Returns true only with f open, and the caller must then close it with CLOSEFILE. On false a
  // breach has been added and there is nothing to close.
  bool open_data(DATAFILE& f, const std::string& dosname, int recsize) {
    std::string h = host(dosname);
    if (h.empty()) return false;
    int size = header_size(h);
    if (size < 0) return false;
    if (size != recsize) {
      breachf("files", "%s: records of %d bytes, expected %d", h.c_str(), size, recsize);
      return false;
    }
    OPENFILE(f, h.c_str(), recsize);
    // KS.OK is shared store state, so it has to be read before another store call is made. breach
    // touches no store state, which is why the return below can use it again.
    if (!KS.OK) breach("files", h + ": cannot be opened");
    return KS.OK;
  }

  // Works like open_data, but an index header holds the page size, which follows from the key
  // length. A file built for another key length is caught here before OPENINDEX gets it.
  bool open_index(INDEXFILE& ix, const std::string& dosname, int keylen, int dups) {
    std::string h = host(dosname);
    if (h.empty()) return false;
    int size = header_size(h);
    if (size < 0) return false;
    if (size != page_bytes(keylen)) {
      breachf("files", "%s: pages of %d bytes, key length %d needs %d", h.c_str(), size, keylen,
              page_bytes(keylen));
      return false;
    }
    OPENINDEX(ix, h.c_str(), keylen, dups);
    if (!KS.OK) breach("files", h + ": cannot be opened");
    return KS.OK;
  }

  // Record numbers of the live records (those not on the free chain).
  std::vector<int32_t> live_records(DATAFILE& f) {
    // The chain's marks are indexed by record number. Counting starts at record 1 and stops before
    // NUMREC: with NUMREC 5 and record 3 freed, the live records are 1, 2 and 4.
    const std::vector<uint8_t> freed = walk_free_chain(f).on_chain;
    std::vector<int32_t> live;
    for (int32_t i = 1; i < f.NUMREC; i++) {
      if (!freed[static_cast<size_t>(i)]) live.push_back(i);
    }
    return live;
  }

  // Static, because store_check is given a plain function and a context pointer. The context must
  // be the checker itself, as check_store passes it.
  static void report_store(const char* text, void* ctx) {
    static_cast<checker*>(ctx)->breach("store", text);
  }

  // Compares a data file with one of its indexes. Both must be open; key_offset comes from the
  // fileset's description of that index, and each finding arrives through report_store under the
  // tag "store".
  void check_store(DATAFILE& f, INDEXFILE& ix, int key_offset) {
    store_check_opts opts;
    opts.key_offset = key_offset;
    store_check(f, ix, opts, report_store, this);
  }

  // Every (record number, key) entry of an index, walked in key order.
  std::multimap<int32_t, std::string> entries_of(INDEXFILE& ix) {
    // A multimap, since a damaged index may list one record under several keys and read_track has
    // to see them all.
    std::multimap<int32_t, std::string> m;
    for_each_entry(ix, [&](int32_t recno, const TAKEYSTR& k) {
      m.insert({recno, key_text(k)});
      // The answer is true up to 1000000 entries and false after that, which bounds what a damaged
      // index can pile up in memory.
      return m.size() <= 1000000;
    });
    return m;
  }

  // ---- the installation

  STRARRAY map;
  // Set only once all rows are decoded. Without it world_check skips the cell, line and storm
  // rules, which would otherwise judge a map that was never read.
  bool have_map = false;
  bool have_table = false;
  // By the number decoded from the record's key; a later record with the same key replaces an
  // earlier one.
  std::map<int, TABLEREC> cities, products, railroads;
  // Track: cell -> slot -> record
  std::map<std::pair<int, int>, std::map<int, TRACKREC>> cells;
  std::map<int, int> unknown_rr;  // railroads in the track without a table record (reported once)

  // Arguments are column then row, while map is indexed row first. UNPACK splits the cell value: t
  // is the track code and d3 the terrain digit, so a city cell gives t = 99 and d3 = 9.
  int code_at(int c, int r) const {
    int16_t d5, d4, d3, t;
    UNPACK(d5, d4, d3, t, map[r][c]);
    return t;
  }
  int terrain_at(int c, int r) const {
    int16_t d5, d4, d3, t;
    UNPACK(d5, d4, d3, t, map[r][c]);
    return d3;
  }
  uint8_t map_glyph(int c, int r) const {
    // 32 is the blank, which check_cells treats as "draws no glyph".
    uint8_t ch = 32;
    GETGRAFX(ch, code_at(c, r));
    return ch;
  }

  void read_map(const std::string& dosname) {
    std::string h = host(dosname);
    if (h.empty()) return;
    int fd = sys_open(h.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      breach("files", h + ": missing");
      return;
    }
    // One byte more than a proper map, so that a file which is too long can be told from one that
    // fits: it fills the extra byte and got becomes MAPFILESIZE + 1.
    std::vector<uint8_t> buf(MAPFILESIZE + 1);
    const ssize_t n = sys_pread(fd, buf.data(), buf.size(), 0);
    // A failed read counts as 0 bytes and is therefore reported as a map that is too short.
    const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
    sys_close(fd);
    if (got != static_cast<size_t>(MAPFILESIZE)) {
      breachf("files", "%s: %s than %d bytes", h.c_str(), got < MAPFILESIZE ? "shorter" : "longer",
              MAPFILESIZE);
      // A map that is too long still holds every row and is checked further. One that is too short
      // would leave rows without data, so reading stops.
      if (got < static_cast<size_t>(MAPFILESIZE)) return;
    }
    // Rows are numbered from 1 but stored from offset 0: row 3 starts at 2 * RECFORMSIZE.
    for (int r = 1; r <= MAPROWS; r++) decode_row(buf.data() + (r - 1) * RECFORMSIZE, map[r]);
    have_map = true;
  }

  void read_table() {
    auto f = std::make_unique<DATAFILE>();
    auto ix = std::make_unique<INDEXFILE>();
    const fileset& set = fileset_of(fileset_id::TABLE);
    // The fileset holds pointers to members of GDB, so the file name used is the one GDB holds at
    // this moment; gamedb_init has to have run.
    bool fo = open_data(*f, GDB.*(set.name), set.recsize);
    bool io = fo && open_index(*ix, GDB.*(set.ix[0].name), set.ix[0].keylen, set.ix[0].dupflag);
    // The data file alone decides this. With a broken index the records can still be read by
    // number, and check_table needs no more than that.
    have_table = fo;
    if (fo) {
      for (int32_t r : live_records(*f)) {
        TABLEREC t;
        read_rec(*f, r, t);
        // A table key is a kind letter and one character holding the number. With any other length
        // CH[1] could not be trusted as a number, so the record is left out of the maps.
        if (t.CODE.length() != 2) {
          breachf("store", "Table.dat record %d: key of %d characters", r, t.CODE.length());
          continue;
        }
        int n = KEYNUM(t.CODE.CH[1]);
        // Letters other than C and P select railroads here; the next line drops those that are not
        // N before anything is stored.
        auto& kind = t.CODE.CH[0] == 'C' ? cities : t.CODE.CH[0] == 'P' ? products : railroads;
        if (t.CODE.CH[0] != 'C' && t.CODE.CH[0] != 'P' && t.CODE.CH[0] != 'N') continue;
        kind[n] = t;
      }
    }
    if (io) {
      check_store(*f, *ix, set.ix[0].key_offset);
      CLOSEINDEX(*ix);
    }
    if (fo) CLOSEFILE(*f);
  }

  void read_game() {
    auto f = std::make_unique<DATAFILE>();
    auto ix = std::make_unique<INDEXFILE>();
    const fileset& set = fileset_of(fileset_id::GAME);
    bool fo = open_data(*f, GDB.*(set.name), set.recsize);
    // The index is tried only after the data file opened, because both store_check and GETMASTREC
    // work on the pair.
    bool io = fo && open_index(*ix, GDB.*(set.ix[0].name), set.ix[0].keylen, set.ix[0].dupflag);
    if (io) {
      check_store(*f, *ix, set.ix[0].key_offset);
      // next starts at 0, outside the valid range 1..MAXPLAYERS, so a lookup that leaves it alone
      // is reported as a missing master record.
      int gameno = 0, next = 0;
      GETMASTREC(*f, *ix, gameno, next);
      if (next < 1 || next > MAXPLAYERS) {
        breachf("master", "the master record is missing or names player %d as the next to join", next);
      }
      CLOSEINDEX(*ix);
    }
    if (fo) CLOSEFILE(*f);
  }

  void read_track() {
    auto f = std::make_unique<DATAFILE>();
    auto xy = std::make_unique<INDEXFILE>();
    auto rr1 = std::make_unique<INDEXFILE>();
    auto rr2 = std::make_unique<INDEXFILE>();
    const fileset& set = fileset_of(fileset_id::TRACK);
    // Without the data file cells stays empty. The later rules still run and then report each
    // track code on the map as having no records.
    if (!open_data(*f, GDB.*(set.name), set.recsize)) return;
    INDEXFILE* ixs[3] = {xy.get(), rr1.get(), rr2.get()};
    const char* label[3];
    bool open[3];
    std::multimap<int32_t, std::string> entries[3];
    // The three indexes are opened independently. One that fails is reported and left out by its
    // open flag, while the others are still compared with the records.
    for (int i = 0; i < 3; i++) {
      const fileset_index& fx = set.ix[i];
      label[i] = fx.file;
      open[i] = open_index(*ixs[i], GDB.*(fx.name), fx.keylen, fx.dupflag);
      if (open[i]) {
        check_store(*f, *ixs[i], fx.key_offset);
        entries[i] = entries_of(*ixs[i]);
      }
    }
    for (int32_t r : live_records(*f)) {
      TRACKREC t;
      read_rec(*f, r, t);
      std::string keys[3] = {t.TRACKGXY.str(), t.OWNER1.str(), t.OWNER2.str()};
      for (int i = 0; i < 3; i++) {
        if (!open[i]) continue;
        // Entries are keyed by record number, so this range is everything index i says about
        // record r. One of its keys must equal the key rebuilt from the record. Only this
        // direction is tested here: from record to index.
        auto range = entries[i].equal_range(r);
        bool found = false;
        for (auto it = range.first; it != range.second; ++it) found |= it->second == keys[i];
        if (!found) {
          breachf("track-index", "track record %d (cell key \"%s\") is not in %s under \"%s\"", r,
                  keys[0].c_str(), label[i], keys[i].c_str());
        }
      }
      if (t.TRACKGXY.length() != 4 || t.TRACKGXY.CH[0] != ' ') {
        breachf("slots", "track record %d: cell key \"%s\" is not blank, column, row, slot", r,
                keys[0].c_str());
        continue;
      }
      // Column, row and slot are one character each, decoded by KEYNUM: slot 1 of cell (60, 20) is
      // a blank followed by the characters for 60, 20 and 1. Records that fail the tests here
      // never enter cells, so the map coordinates and slots used later are in range.
      int x = KEYNUM(t.TRACKGXY.CH[1]), y = KEYNUM(t.TRACKGXY.CH[2]), s = KEYNUM(t.TRACKGXY.CH[3]);
      if (x < 1 || x > MAPCOLS || y < 1 || y > MAPROWS) {
        breachf("slots", "track record %d names cell (%d, %d) outside the map", r, x, y);
        continue;
      }
      if (s < 1 || s > 2) {
        breachf("slots", "cell (%d, %d) has a record in slot %d; a cell has slots 1 and 2", x, y, s);
        continue;
      }
      cells[{x, y}][s] = t;
    }
    for (int i = 0; i < 3; i++) {
      if (open[i]) CLOSEINDEX(*ixs[i]);
    }
    CLOSEFILE(*f);
  }

  // The entries of a cell in slot order; blank owners left out.
  std::vector<entry> entries_at(int c, int r) {
    std::vector<entry> v;
    auto it = cells.find({c, r});
    if (it == cells.end()) return v;
    // The map is ordered by slot, so slot 1 comes first. A city cell with city 101 and railroads 5
    // and 9 holds (101, 5) in slot 1 and (9, blank) in slot 2, which gives the list 101, 5, 9.
    // Later rules rely on the city standing at index 0.
    for (auto& [slot, t] : it->second) {
      if (t.OWNER1.length() == 2 && t.OWNER1.CH[1] != ' ') v.push_back({KEYNUM(t.OWNER1.CH[1]), t.RAIL1});
      if (t.OWNER2.length() == 2 && t.OWNER2.CH[1] != ' ') v.push_back({KEYNUM(t.OWNER2.CH[1]), t.RAIL2});
    }
    return v;
  }

  // ---- the rules

  void check_table() {
    // The loop runs over the numbers that must exist rather than over the records found, since
    // only so can a missing one be noticed.
    for (int c = FIRSTCITY; c <= LASTCITY; c++) {
      auto it = cities.find(c);
      if (it == cities.end()) {
        breachf("cities", "city %d has no table record", c);
        continue;
      }
      const TABLEREC& t = it->second;
      int x = city_map_column(t), y = city_map_row(t);
      if (x < 1 || x > MAPCOLS || y < 1 || y > MAPROWS) {
        breachf("cities", "city %d (%s) lies at (%d, %d), outside the map", c, t.DATANAME.str().c_str(), x, y);
      }
      for (int k = 1; k <= 4; k++) {
        // A product number of 0 passes, as a city may ship fewer than four products.
        if (city_product(t, k) > NPRODUCTS) {
          breachf("cities", "city %d (%s) ships product %d, which does not exist", c,
                  t.DATANAME.str().c_str(), city_product(t, k));
        }
      }
    }
    for (int p = 1; p <= NPRODUCTS; p++) {
      auto it = products.find(p);
      if (it == products.end()) {
        breachf("products", "product %d has no table record", p);
        continue;
      }
      for (int k = 1; k <= 5; k++) {
        int d = product_destination(it->second, k);
        // Destination 0 means any city and needs no record.
        if (d != 0 && !cities.count(d)) {
          breachf("products", "product %d (%s) goes to city %d, which does not exist", p,
                  it->second.DATANAME.str().c_str(), d);
        }
      }
    }
    for (int r = 1; r <= NRAILROADS; r++) {
      auto it = railroads.find(r);
      if (it == railroads.end()) {
        breachf("railroads", "railroad %d has no table record", r);
        continue;
      }
      const TABLEREC& t = it->second;
      std::string abbr = t.DATA4.str();
      // The abbreviation must lead back to the railroad's own number. If railroad 7 had one that
      // abbrev_number resolves to 3, choosing it would select the wrong railroad.
      int n = abbrev_number(abbr);
      if (n != r) {
        breachf("abbreviation", "railroad %d's abbreviation \"%s\" selects railroad %d", r, abbr.c_str(), n);
      }
      if (railroad_zone(t) < 1 || railroad_zone(t) > 6) {
        breachf("zone", "railroad %d (%s) is shown in zone %d, not one of 1..6", r, abbr.c_str(), railroad_zone(t));
      }
    }
  }

  // Visits every cell of the map, not just those with records, so that a code without records is
  // found as well as records without a code. A second pass then starts from the city table.
  void check_cells() {
    for (int y = 1; y <= MAPROWS; y++) {
      for (int x = 1; x <= MAPCOLS; x++) {
        int16_t v = map[y][x];
        int16_t d5, d4, d3, t;
        UNPACK(d5, d4, d3, t, v);
        auto cit = cells.find({x, y});
        bool has_records = cit != cells.end();
        std::vector<entry> es = entries_at(x, y);
        if (v < 0 || d5 != 0 || d4 != 0) {
          breachf("terrain", "cell (%d, %d) holds %d: the base map has no weather or train marks", x, y, v);
        }
        if (has_records && !cit->second.count(1)) {
          breachf("slots", "cell (%d, %d) has a slot-2 record but no slot 1", x, y);
        }
        // Either sign is enough. If map and records disagree, the cell is still held to the column
        // and terrain rules.
        bool track = has_records || t != 0;
        if ((x == 1 || x == MAPCOLS) && (track || d3 == 9)) {
          breachf("columns", "cell (%d, %d) carries track or a city; columns 1 and %d must not", x, y, MAPCOLS);
        }
        if (track && d3 != 1 && d3 != 2 && d3 != 3 && d3 != 9) {
          breachf("terrain", "track in cell (%d, %d) on terrain %d", x, y, d3);
        }
        if (d3 == 2 && !track) breachf("terrain", "bridge cell (%d, %d) without track", x, y);
        std::set<int> seen;
        for (size_t i = 0; i < es.size(); i++) {
          // insert reports false for an owner already seen, for instance a railroad entered in
          // both slots.
          if (!seen.insert(es[i].owner).second) {
            breachf("slots", "cell (%d, %d) lists owner %d twice", x, y, es[i].owner);
          }
          if (es[i].owner > 100 && i != 0) {
            breachf("city-cell", "cell (%d, %d) names city %d outside slot 1's first owner", x, y, es[i].owner);
          }
          // The count is raised after the comparison, so a railroad without a table record is
          // reported at its first cell only, however many cells it runs through.
          if (es[i].owner <= 100 && !railroads.count(es[i].owner) && unknown_rr[es[i].owner]++ == 0) {
            breachf("railroads", "cell (%d, %d) carries railroad %d, which has no table record", x, y, es[i].owner);
          }
        }
        bool city_cell = !es.empty() && es[0].owner > 100;
        // Any one of the three signs sends the cell to check_city_cell, which reports the signs
        // that do not agree. The glyph rules further down must not see city cells: their code is
        // 99 and not a union of arms.
        if (d3 == 9 || t == 99 || city_cell) {
          check_city_cell(x, y, d3, t, es);
          continue;
        }
        if (!has_records) {
          if (t != 0) breachf("glyph", "cell (%d, %d) has track code %d but no track records", x, y, t);
          continue;
        }
        int uni = 0;
        for (const entry& e : es) {
          int o = glyph_openings(e.glyph);
          // The glyph is turned into its open sides and back again. One that does not come back as
          // itself is a different drawing with the same openings, or no track at all.
          if (o == 0 || arms_glyph(o) != e.glyph) {
            breachf("glyph", "railroad %d's glyph %d in cell (%d, %d) is not a single-line track glyph",
                    e.owner, e.glyph, x, y);
          }
          // The map shows all railroads of a cell in one glyph: a north-south line and an
          // east-west line together open all four sides, and the cell's code must be the one for
          // that crossing.
          uni |= o;
        }
        if (es.empty()) breachf("glyph", "cell (%d, %d) has track records naming no railroad", x, y);
        uint8_t ch = 32;
        GETGRAFX(ch, t);
        if (t == 0 || ch == 32) {
          breachf("glyph", "track cell (%d, %d) has code %d, which draws no glyph", x, y, t);
        } else if (t != arms_code(uni)) {
          breachf("glyph", "cell (%d, %d) has code %d, the union of its railroads' glyphs is %d", x, y, t,
                  arms_code(uni));
        }
      }
    }
    // every city of the table on its city cell
    for (auto& [c, t] : cities) {
      // The opposite direction to the cell pass: a city whose cell does not name it would go
      // unnoticed there if the cell carries no sign of a city.
      int x = city_map_column(t), y = city_map_row(t);
      // check_table has already reported a position outside the map.
      if (x < 1 || x > MAPCOLS || y < 1 || y > MAPROWS) continue;
      std::vector<entry> es = entries_at(x, y);
      if (es.empty() || es[0].owner != c) {
        breachf("city-cell", "city %d (%s) at (%d, %d): slot 1 of the cell does not name it", c,
                t.DATANAME.str().c_str(), x, y);
        continue;
      }
      // The first entry is the city itself, so a single entry means that no railroad calls there.
      if (es.size() < 2) {
        breachf("city-line", "city %d (%s) is on no railroad", c, t.DATANAME.str().c_str());
      }
    }
  }

  void check_city_cell(int x, int y, int d3, int t, const std::vector<entry>& es) {
    if (d3 != 9 || t != 99) {
      breachf("city-cell", "city cell (%d, %d) has terrain %d and code %d, not 9 and 99", x, y, d3, t);
    }
    if (es.empty() || es[0].owner <= 100) {
      breachf("city-cell", "city cell (%d, %d): slot 1's first owner names no city", x, y);
      // The tests below need a city number in es[0].
      return;
    }
    if (!cities.count(es[0].owner)) {
      breachf("city-cell", "cell (%d, %d) names city %d, which has no table record", x, y, es[0].owner);
    } else {
      const TABLEREC& c = cities[es[0].owner];
      if (city_map_column(c) != x || city_map_row(c) != y) {
        breachf("city-cell", "cell (%d, %d) names city %d, whose table record places it at (%d, %d)", x, y,
                es[0].owner, city_map_column(c), city_map_row(c));
      }
    }
    // The city's own entry is included, so it has to carry glyph 4 as well.
    for (const entry& e : es) {
      if (e.glyph != 4) {
        breachf("city-cell", "owner %d in city cell (%d, %d) has glyph %d, not 4", e.owner, x, y, e.glyph);
      }
    }
  }

  bool is_city(int x, int y) {
    std::vector<entry> es = entries_at(x, y);
    return !es.empty() && es[0].owner > 100;
  }

  void check_lines() {
    // railroad -> cell -> its glyph there
    std::map<int, std::map<std::pair<int, int>, uint8_t>> lines;
    for (auto& [cell, slots] : cells) {
      for (const entry& e : entries_at(cell.first, cell.second)) {
        // Leaves out the cities' own entries, so each line holds just the cells where that
        // railroad is listed, city cells included.
        if (e.owner >= 1 && e.owner <= 100) lines[e.owner][cell] = e.glyph;
      }
    }
    for (int r = 1; r <= NRAILROADS; r++) {
      auto lit = lines.find(r);
      if (lit == lines.end()) {
        breachf("two-cities", "railroad %d has no track", r);
        continue;
      }
      auto& line = lit->second;
      auto opens = [&](std::pair<int, int> cell) -> int {
        // A city cell counts as open on all sides whatever glyph is stored, so two neighbouring
        // city cells on the same line are linked.
        return is_city(cell.first, cell.second) ? (ARM_N | ARM_E | ARM_S | ARM_W) : glyph_openings(line[cell]);
      };
      auto links = [&](std::pair<int, int> a, const step& s) {
        std::pair<int, int> b{a.first + s.dc, a.second + s.dr};
        // count has to come first: opens looks the cell up with line[cell], which would add a
        // missing cell to the line and upset the size comparison at the end.
        return line.count(b) && (opens(a) & s.arm) && (opens(b) & s.back);
      };
      int city_count = 0;
      for (auto& [cell, glyph] : line) {
        auto [x, y] = cell;
        bool city = is_city(x, y);
        if (city) {
          city_count++;
          continue;
        }
        int o = glyph_openings(glyph);
        int n = 0;
        for (const step& s : STEPS) n += (o & s.arm) ? 1 : 0;
        // A line may end only in a city, so a cell outside one needs at least two open sides, one
        // to come in and one to go on.
        if (n < 2) breachf("drivable", "railroad %d dead-ends in cell (%d, %d)", r, x, y);
        for (const step& s : STEPS) {
          if (!(o & s.arm)) continue;
          std::pair<int, int> b{x + s.dc, y + s.dr};
          // Tested before line[b] is read below, which would otherwise insert the cell.
          if (!line.count(b)) {
            breachf("drivable", "railroad %d leads %s from (%d, %d) into a cell without its track", r, s.name, x, y);
            continue;
          }
          uint8_t own_b = is_city(b.first, b.second) ? 4 : line[b];
          // The second test catches what the first lets through. Say the railroad leaves (60, 20)
          // eastwards and the map glyph of (61, 20) opens west only because of another railroad
          // there: the map glyphs agree, but the railroad's own glyph in (61, 20) refuses the
          // move.
          if (!move_allowed(s.command, map_glyph(x, y), map_glyph(b.first, b.second)) ||
              !move_allowed(s.command, map_glyph(x, y), own_b)) {
            breachf("drivable", "railroad %d: the move %s from (%d, %d) to (%d, %d) is refused", r, s.name,
                    x, y, b.first, b.second);
          }
        }
      }
      // a city is on the line where a neighbour's track of the railroad opens towards it
      for (auto& [cell, glyph] : line) {
        if (!is_city(cell.first, cell.second)) continue;
        bool reached = false;
        for (const step& s : STEPS) reached |= links(cell, s);
        // A line of a single cell has no neighbour to be reached from; it is reported as
        // "two-cities" instead.
        if (!reached && line.size() > 1) {
          breachf("connected", "railroad %d is listed in city cell (%d, %d) but its track does not lead there", r,
                  cell.first, cell.second);
        }
      }
      // one connected line
      std::set<std::pair<int, int>> seen{line.begin()->first};
      // Flood fill from the line's first cell, the one with the lowest column and then the lowest
      // row. A cell is queued only when insert finds it new, so loops in the track end the walk
      // too.
      std::vector<std::pair<int, int>> todo{line.begin()->first};
      while (!todo.empty()) {
        auto a = todo.back();
        todo.pop_back();
        for (const step& s : STEPS) {
          std::pair<int, int> b{a.first + s.dc, a.second + s.dr};
          if (links(a, s) && seen.insert(b).second) todo.push_back(b);
        }
      }
      // Only cells of the line can get into seen, so equal sizes mean that all were reached. If 40
      // of 52 cells are, the other 12 lie on a separate piece.
      if (seen.size() != line.size()) {
        breachf("connected", "railroad %d's track falls apart: %zu of its %zu cells are reached from (%d, %d)", r,
                seen.size(), line.size(), line.begin()->first.first, line.begin()->first.second);
      }
      if (city_count < 2) breachf("two-cities", "railroad %d reaches %d of the two cities a line needs", r, city_count);
    }
  }

  void check_storms() {
    // One open land cell among these 13 rows and 50 columns is enough, so the search ends at the
    // first. The bounds stand for the area where storms fall and must change together with it.
    for (int y = 17; y <= 29; y++) {
      for (int x = 60; x <= 109; x++) {
        if (terrain_at(x, y) == 1) return;
      }
    }
    breach("storms", "no open land (terrain 1) in rows 17..29, columns 60..109, where rain storms fall");
  }
};

}  // namespace

std::vector<world_breach> world_check(const std::string& root) {
  auto ck = std::make_unique<checker>();
  ck->root = root;
  store_reset();
  // Has to come before the readers, which take their file names from GDB.
  gamedb_init(vel_program::VELGAME, root);
  ck->read_map(base_map_name(GDB.GAMEFILEPATH));
  ck->read_table();
  ck->read_track();
  ck->read_game();
  // Skipped when Table.dat could not be opened; the file breach already says so, and every city,
  // product and railroad would be listed as missing besides.
  if (ck->have_table) ck->check_table();
  if (ck->have_map) {
    ck->check_cells();
    ck->check_lines();
    ck->check_storms();
  }
  return ck->out;
}
