// Game, player and master records; the reference table; the track map drawing.
#include <cstdio>

#include "gamedb/gamedb.h"
#include "platform/lock.h"
#include "platform/rng.h"

void INITGAME(GAMEREC& r) {
  int32_t recno = r.RECNO;
  r = GAMEREC{};
  r.RECNO = recno;
  r.CODE.LEN = 2;
  r.CODE.CH[0] = 0;
  r.CODE.CH[1] = 0;
  constexpr std::string_view blank30 = "                              ";
  static_assert(blank30.size() == 30);
  r.PLAYER.set(blank30);
  r.COMPANY.set(blank30);
  r.PLAYERBBSNO.set("    ");
}

// Trailing blanks and NUL bytes are dropped, so a field of four blanks, as INITGAME leaves it,
// gives an empty string. company_label and player_label take that as "no tag" and leave out the
// brackets.
std::string system_tag_text(const KEY4& field) {
  std::string t = field.str();
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

// The inverse of system_tag_text: a longer tag is cut to SYSTEMTAGLEN and a shorter one is filled
// up with blanks, which system_tag_text strips again on the way out.
KEY4 system_tag_field(const std::string& tag) {
  std::string t = tag.substr(0, SYSTEMTAGLEN);
  t.resize(SYSTEMTAGLEN, ' ');
  KEY4 k;
  k.set(t);
  return k;
}

std::string company_label(const std::string& company, const std::string& tag) {
  return tag.empty() ? company : company + " [" + tag + "]";
}

std::string company_label(const GAMEREC& player) {
  return company_label(player.COMPANY.str(), system_tag_text(player.PLAYERBBSNO));
}

// Both name and tag must match. The stored tag is compared after trimming, so tag must come in
// trimmed too: one that ends in a blank matches no record.
bool is_caller(const GAMEREC& r, const std::string& name, const std::string& tag) {
  return r.PLAYER.str() == name && system_tag_text(r.PLAYERBBSNO) == tag;
}

std::string player_label(const std::string& name, const std::string& tag) {
  return tag.empty() ? name : "[" + tag + "] " + name;
}

void INITGAMECONTROL(GAMEREC& r) {
  for (int i = 1; i <= 6; i++) game_for_sale(r, i) = 0;
  // The reset has to come before the terms of the game are set, because it would wipe them.
  INITGAME(r);
  game_end_day(r) = 7;
  game_first_day(r) = 1;
  game_day_limit(r) = 999;
  game_money_goal(r) = 2000;
  game_days_per_turn(r) = 7;
  game_turns_run(r) = 0;
  r.WINNER = 0;
  // Six distinct railroads for sale: a draw equal to an earlier one is drawn again.
  for (int i = 1; i <= 6; i++) {
    bool stored = false;
    while (!stored) {
      // With results from 0 up, the + 1 keeps 0 out of the draw; 0 is the mark of a free slot in
      // this list.
      uint8_t x = static_cast<uint8_t>(1 + rng_random(32));
      // Slots before i are filled, so the first 0 met is slot i itself. With 5 and 12 stored and i
      // = 3, a draw of 12 stops at slot 2 with stored still false and is repeated; a draw of 9
      // passes both and lands in slot 3.
      for (int j = 1; j <= i; j++) {
        if (game_for_sale(r, j) == x) break;
        if (game_for_sale(r, j) == 0) {
          game_for_sale(r, j) = x;
          stored = true;
          break;
        }
      }
    }
  }
}

// Blanking r first means that a failed lookup does not leave the caller with the fields of an
// earlier record; only RECNO is carried over.
bool FINDGAME(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, GAMEREC& r) {
  INITGAME(r);
  critical_region region;
  return find_rec(f, ix, key, r);
}

// The region covers the write alone. A caller that changes what it has read must hold its own
// region from the read to this call, as rewrite_player does, or a change made in between is lost.
bool UPDATEGAME(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, const GAMEREC& r) {
  critical_region region;
  return update_rec(f, ix, key, r);
}

bool find_game(const TAKEYSTR& key, GAMEREC& r) {
  return FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, key, r);
}

bool update_game(const TAKEYSTR& key, const GAMEREC& r) {
  return UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, key, r);
}

// Both counters are stored in one byte, so the arguments must lie in 0..255 to come back
// unchanged.
GAMEREC master_record(int gameno, int nextplayer) {
  GAMEREC m;
  INITGAME(m);
  m.CODE = from_key<2>(master_key());
  master_newest_game(m) = static_cast<uint8_t>(gameno);
  master_next_player(m) = static_cast<uint8_t>(nextplayer);
  return m;
}

// Both results are 0 when there is no master record.
void GETMASTREC(DATAFILE& f, INDEXFILE& ix, int& gameno, int& nextplayer) {
  gameno = 0;
  nextplayer = 0;
  GAMEREC r;
  if (FINDGAME(f, ix, master_key(), r)) {
    gameno = master_newest_game(r);
    nextplayer = master_next_player(r);
  }
}

// Player number 0 is the control record of a game. If it is missing, the output arguments keep the
// values they came in with, so the caller must set them beforehand.
void GETGAME0(DATAFILE& f, INDEXFILE& ix, int g, int& winner, int& lastday, int& firstday,
              int& moneygoal, int& daylimit, bool& bought) {
  GAMEREC r;
  if (!FINDGAME(f, ix, game_key(g, 0), r)) return;
  winner = r.WINNER;
  lastday = game_end_day(r);
  firstday = game_first_day(r);
  moneygoal = game_money_goal(r);
  daylimit = game_day_limit(r);
  bought = r.BOUGHTYES;
}

void UPMASTREC(DATAFILE& f, INDEXFILE& ix, const std::string& gamefilepath) {
  critical_region region;
  int32_t recno = 0;
  GAMEREC r;
  // find_rec is called directly, not through FINDGAME, because the record number is needed for
  // write_rec below.
  if (!find_rec(f, ix, master_key(), r, recno)) return;
  int newgame = 0;
  if (master_next_player(r) > MAXPLAYERS) return;  // already full: nothing to count
  // The counter may reach MAXPLAYERS + 1. In the last game that value is stored and makes later
  // calls return above; in earlier games it is replaced by 1 and the next game is opened.
  master_next_player(r) = static_cast<uint8_t>(master_next_player(r) + 1);
  if (master_next_player(r) > MAXPLAYERS && master_newest_game(r) >= MAXGAMES) {
    // The one-byte counter would wrap (game 256 is game 0, whose map file is the base map)
    // and map file names have two digits: the last game stays full.
    write_rec(f, recno, r);
    // Pending normal output goes out first, so that the message on stderr appears after it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", DATABASE_FULL_TEXT);
    std::fflush(stderr);
    return;
  }
  if (master_next_player(r) > MAXPLAYERS) {
    master_next_player(r) = 1;
    master_newest_game(r) = static_cast<uint8_t>(master_newest_game(r) + 1);
    newgame = master_newest_game(r);
    // The map is copied before the master record is written: if the copy fails, the stored record
    // still names the previous game and not one without a map.
    copy_base_map(gamefilepath, newgame);  // a failure ends the program here
  }
  write_rec(f, recno, r);
  if (newgame == 0) return;
  // The master record is on disk by now, so r can be reused for the control record of the new
  // game.
  INITGAMECONTROL(r);
  TAKEYSTR ck = game_key(newgame, 0);
  r.CODE = from_key<2>(ck);
  add_with_key(f, ix, r, ck);  // a control record already there: nothing added
}

bool FINDXTABLE(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, TABLEREC& r) {
  critical_region region;
  return find_rec(f, ix, key, r);
}

bool find_table(const TAKEYSTR& key, TABLEREC& r) {
  return FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, key, r);
}

bool find_railroad_name(int r, std::string& name) {
  TABLEREC t;
  if (!find_table(table_key('N', r), t)) return false;
  name = t.DATANAME.str();
  return true;
}

STRING36 railroad_name(int r) {
  int fourth = 0, second = 0, first = 0;
  KEY4 abbr;
  STRING36 name;
  // a railroad the table does not name is "NONE"
  (void)FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('N', r), fourth, second, first, abbr,
                   name);
  return name;
}

// The name and abbreviation get their defaults before the lookup, but the three numbers are set
// only on success. Only the second byte of code counts, since the key is rebuilt with 'N' in
// front.
bool FINDRRNAME(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& code, int& fourth, int& second,
                int& first, KEY4& abbreviation, STRING36& name) {
  abbreviation.set("????");
  name.set("NONE");
  TABLEREC t;
  if (!FINDXTABLE(f, ix, key_of_bytes({'N', code.CH[1]}), t)) return false;
  name = t.DATANAME;
  // The length comes from the stored record; the limit keeps readers of name within 36 characters.
  if (name.LEN > 36) name.LEN = 36;
  abbreviation = t.DATA4;
  if (abbreviation.LEN > 4) abbreviation.LEN = 4;
  first = railroad_base_ones(t);
  second = railroad_base_twenties(t);
  fourth = railroad_zone(t);
  return true;
}

// The + 1 makes LASTHOMECITY itself a possible draw. Column and row stay 0, which is off the
// 1-based map, if the table lacks the city; city is set all the same.
void RANDOMCITY(DATAFILE& f, INDEXFILE& ix, int& column, int& row, int& city) {
  column = 0;
  row = 0;
  city = FIRSTHOMECITY + static_cast<int>(rng_random(LASTHOMECITY - FIRSTHOMECITY + 1));
  TABLEREC t;
  if (FINDXTABLE(f, ix, table_key('C', city), t)) {
    column = city_map_column(t);
    row = city_map_row(t);
  }
}

void INITMARKET(MARKETREC& m) {
  m.RROFFER = 0;
  m.ASK = 0;
  m.ACTUAL = 0;
  for (int i = 1; i <= 6; i++) m.BID[i] = 0;
}

namespace {

// Draws every track record listed under code in one owner index: the record's owner
// field (OWNER1 or OWNER2) must equal code; its glyph goes to the cell of TRACKGXY.
void list_rr(INDEXFILE& ix, DATAFILE& track, const TAKEYSTR& code, TRKARRAY& map, bool second) {
  critical_region region;
  const KEY2 want = from_key<2>(code);
  CLEARKEY(ix);
  TAKEYSTR k = code;
  int32_t recno = 0;
  SEARCHKEY(ix, recno, k);
  while (KS.OK) {
    TRACKREC t;
    read_rec(track, recno, t);
    const KEY2& owner = second ? t.OWNER2 : t.OWNER1;
    // Records of one owner are adjacent in the index, so the first record of another owner ends
    // the walk. KS.OK alone would let it run on into the next owner's track.
    if (!(owner == want)) break;
    int x = KEYNUM(t.TRACKGXY.CH[1]);
    int y = KEYNUM(t.TRACKGXY.CH[2]);
    // Coordinates come from the file; one outside the grid is skipped, as it would write beyond
    // the array.
    if (x >= 1 && x <= MAPCOLS && y >= 1 && y <= MAPROWS) map[y][x] = second ? t.RAIL2 : t.RAIL1;
    NEXTKEY(ix, recno, k);
  }
}

}  // namespace

void LISTRR_1(INDEXFILE& rr1, DATAFILE& track, const TAKEYSTR& code, TRKARRAY& map) {
  for (int y = 1; y <= MAPROWS; y++) {
    for (int x = 1; x <= MAPCOLS; x++) map[y][x] = ' ';
  }
  list_rr(rr1, track, code, map, false);
}

// The map is not blanked here, so LISTRR_1 must run first; the other order would erase this
// drawing. Where both draw a cell, RAIL2 stays.
void LISTRR_2(INDEXFILE& rr2, DATAFILE& track, const TAKEYSTR& code, TRKARRAY& map) {
  list_rr(rr2, track, code, map, true);
}

bool ADDTRACK(DATAFILE& track, INDEXFILE& xy, INDEXFILE& rr1, INDEXFILE& rr2,
              const TRACKREC& t) {
  int32_t recno = 0;
  add_rec(track, recno, t);
  TAKEYSTR k = to_key(t.TRACKGXY);
  ADDKEY(xy, recno, k);
  // The position key decides whether the track is accepted. If it is refused, the record just
  // added is removed again, and no owner key points to it because those are added later.
  if (!KS.OK) {
    DELETEREC(track, recno);
    return false;
  }
  k = to_key(t.OWNER1);
  ADDKEY(rr1, recno, k);
  k = to_key(t.OWNER2);
  ADDKEY(rr2, recno, k);
  return true;
}

// ---- read-modify-write

void merge_player_change(const GAMEREC& before, const GAMEREC& after, GAMEREC& fresh) {
  // The bank is merged as a difference, so a payment made by someone else meanwhile survives:
  // before 100, after 70 and fresh 150 give 150 + 70 - 100 = 120.
  player_bank(fresh) = clamp16(player_bank(fresh) + player_bank(after) - player_bank(before));
// A field is copied only if the caller changed it; otherwise fresh keeps what is on file now, even
// if that differs from before.
#define TAKE_CHANGED(field) \
  if (!(after.field == before.field)) fresh.field = after.field
  TAKE_CHANGED(GAMENO);
  TAKE_CHANGED(NOPLAYER);
  TAKE_CHANGED(PLAYER);
  TAKE_CHANGED(COMPANY);
  TAKE_CHANGED(PLAYERBBSNO);
  TAKE_CHANGED(WINNER);
  TAKE_CHANGED(RATE);
  TAKE_CHANGED(XPERT);
  TAKE_CHANGED(BOUGHTYES);
  for (int i = 1; i <= 4; i++) {
    // DATA1[1] is not copied, so it keeps what fresh holds after the bank merge.
    if (i != 1) TAKE_CHANGED(DATA1[i]);
    TAKE_CHANGED(DATA2[i]);
    TAKE_CHANGED(TAXES[i]);
  }
  // Mail flags are compared one by one, so a flag set by a sender since before was read is not
  // cleared.
  for (int i = 1; i <= 6; i++) TAKE_CHANGED(MAIL[i]);
#undef TAKE_CHANGED
}

namespace {
// In one region: reads player p of game g again, lets change alter it, writes it and
// flushes the game file. A missing record: nothing.
template <class F>
void rewrite_player(int g, int p, F change) {
  // Held from the read to the flush; FINDGAME and UPDATEGAME enter regions of their own inside it,
  // so regions must nest.
  critical_region region;
  GAMEREC fresh;
  bool found = false;
  const TAKEYSTR key = game_key(g, p);
  found = FINDGAME(GDB.GAMEFILE, GDB.GAMEINDEX, key, fresh);
  if (!found) return;
  change(fresh);
  (void)UPDATEGAME(GDB.GAMEFILE, GDB.GAMEINDEX, key, fresh);  // read just now in this region
  FLUSHFILE(GDB.GAMEFILE);
}
}  // namespace

// before must be the record as it was read and after the edited copy of it; the merge sees only
// what differs between them.
void write_player_change(int g, int p, const GAMEREC& before, const GAMEREC& after) {
  rewrite_player(g, p, [&](GAMEREC& fresh) { merge_player_change(before, after, fresh); });
}

void apply_bank_difference(int g, int p, int diff) {
  rewrite_player(g, p, [&](GAMEREC& fresh) { player_bank(fresh) = clamp16(long(player_bank(fresh)) + diff); });
}

// Closes the gap at n and frees slot 6: with n = 3, the list 4 9 15 20 2 30 becomes 4 9 20 2 30 0.
// For n = 6 the loop does not run and the last slot is just cleared.
void compact_offer_list(DAT6BBB& offers, int n) {
  if (n < 1 || n > 6) return;
  for (int i = n; i < 6; i++) offers[i] = offers[i + 1];
  offers[6] = 0;
}

int offer_count(const DAT6BBB& offers) {
  int n = 0;
  for (int i = 1; i <= 6; i++) {
    if (offers[i] != 0) n++;
  }
  return n;
}

void take_off_offer_list(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int r) {
  // One region spans the read and the write, so two sales at once cannot put back each other's
  // railroad. One not on the list causes no write.
  critical_region region;
  GAMEREC ctl;
  bool found = FINDGAME(gamefile, gameindex, game_key(g, 0), ctl);
  if (!found) return;
  for (int i = 1; i <= 6; i++) {
    if (game_for_sale(ctl, i) == r) {
      compact_offer_list(game_offers(ctl), i);
      (void)UPDATEGAME(gamefile, gameindex, game_key(g, 0), ctl);  // read in this region
      return;
    }
  }
}
