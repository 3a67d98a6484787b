// The bank's screens: the caller's train slots, the sales screen and the scrap screen,
// and the loop's commands that open them.
#include <string>

#include "game/database.h"
#include "game/bank.h"
#include "game/commands.h"
#include "game/helpers.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/lock.h"

namespace {
// Lets the caller buy a train or railroad from the bank, or scrap a train for cash. IDTRAINS first
// fills slots, where entry 1 to 4 holds a train's type and 0 means empty, and the fleet index that
// sets scrap values. Each screen then reads the player record afresh, draws a window, takes one
// key as the choice, and stores the outcome through write_player_change inside a critical region.
// The record copy and slots are changed along with the files, so the loop's state matches what was
// written. Afterwards the commands restore the map rows under the window and flush the files.
void at(int x, int y, const std::string& s) {
  SGOTO_XY(x, y);
  SWRITE(s);
}

}  // namespace

void IDTRAINS(DATAFILE& trainfile, INDEXFILE& trainindex, TRAINSLOTSARR& slots,
              int16_t& fleetindex, int g, int p) {
  int sum = 0, count = 0;
  for (int pp = 1; pp <= 6; pp++) {
    for (int t = 1; t <= 4; t++) {
      TRAINREC tr;
      int32_t recno = 0;
      bool found = GETTRAIN(trainfile, trainindex, g, pp, t, tr, recno);
      if (found) {
        sum += train_kind(tr);
        count++;
      }
    }
  }
  fleetindex = static_cast<int16_t>(count == 0 ? 0 : sum * 4 / count);
  for (int t = 1; t <= 4; t++) {
    TRAINREC tr;
    int32_t recno = 0;
    bool found = GETTRAIN(trainfile, trainindex, g, p, t, tr, recno);
    slots[t] = found ? train_kind(tr) : 0;
  }
}

// One routine builds both lists: with trains in slots 1 and 3, taken gives "(1,3)" and not taken
// gives "(2,4)". An empty list comes out as "()".
std::string train_numbers_text(const TRAINSLOTSARR& slots, bool taken) {
  std::string s = "(";
  bool first = true;
  for (int t = 1; t <= 4; t++) {
    if ((slots[t] != 0) != taken) continue;
    if (!first) s += ",";
    s += static_cast<char>('0' + t);
    first = false;
  }
  return s + ")";
}

void SHOWTRAINNOTSELECT(const TRAINSLOTSARR& slots) { SWRITE(train_numbers_text(slots, false)); }
void SHOWTRAINSELECT(const TRAINSLOTSARR& slots) { SWRITE(train_numbers_text(slots, true)); }

void SELECTTRAINNO(uint8_t& trainno, int row, int type, TRAINSLOTSARR& slots) {
  at(5, row, std::string(68, ' '));
  at(5, row, "What train number will this be ");
  SHOWTRAINNOTSELECT(slots);
  SWRITE("? >");
  int n = 0;
  do {
    char k = READCHAR();
    if (k == 27) {  // Escape: no number, nothing bought
      trainno = 0;
      return;
    }
    n = (k >= '1' && k <= '4') ? k - '0' : 0;
  } while (n == 0 || slots[n] != 0);
  slots[n] = static_cast<uint8_t>(type);
  trainno = static_cast<uint8_t>(n);
}

int railroad_price(int g, int r, int sold, std::string& name, bool& has_record,
                   int16_t& treasury) {
  int fourth = 0, second = 0, first = 0;
  KEY4 abbr;
  STRING36 rrname;
  // a railroad the table does not name is "NONE" at the price of base 0
  (void)FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('R', r), fourth, second, first, abbr,
                   rrname);
  name = rrname.str();
  RAILROADREC rr;
  has_record = find_railroad(rr_key(g, r), rr);
  treasury = has_record ? rr.TREASURY : 0;
  return railroad_value(first, second, sold, treasury);
}

namespace {
// The company's trains 1..4 as the train file holds them.
void read_slots(DATAFILE& trainfile, INDEXFILE& trainindex, int g, int p, TRAINSLOTSARR& slots) {
  for (int t = 1; t <= 4; t++) {
    TRAINREC tr;
    int32_t recno = 0;
    bool found = GETTRAIN(trainfile, trainindex, g, p, t, tr, recno);
    slots[t] = found ? train_kind(tr) : 0;
  }
}

// The player record read again for a purchase: what may stop it before anything is claimed.
purchase_outcome may_buy(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int p, int price,
                         GAMEREC& rec) {
  bool found = FINDGAME(gamefile, gameindex, game_key(g, p), rec);
  if (!found) return purchase_outcome::NO_PLAYER;
  if (rec.BOUGHTYES) return purchase_outcome::ALREADY_BOUGHT;
  if (spending_limit(player_bank(rec)) < price) return purchase_outcome::CANNOT_AFFORD;
  return purchase_outcome::BOUGHT;
}

void write_player(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int p, const GAMEREC& rec) {
  (void)UPDATEGAME(gamefile, gameindex, game_key(g, p), rec);  // a missing player: nothing
  FLUSHFILE(gamefile);
}
}  // namespace

purchase_outcome buy_train(DATAFILE& gamefile, INDEXFILE& gameindex, DATAFILE& trainfile,
                           INDEXFILE& trainindex, int g, int p, int type, int trainno, int day,
                           GAMEREC& rec, TRAINSLOTSARR& slots) {
  const train_type* t = train_type_of(type);
  if (t == nullptr || trainno < 1 || trainno > 4) return purchase_outcome::SLOT_TAKEN;
  critical_region region;  // the train and its price, or neither
  read_slots(trainfile, trainindex, g, p, slots);
  purchase_outcome res = may_buy(gamefile, gameindex, g, p, t->price, rec);
  if (res != purchase_outcome::BOUGHT) return res;
  if (slots[trainno] != 0) return purchase_outcome::SLOT_TAKEN;
  int had = 0;
  for (int n = 1; n <= 4; n++) had += slots[n] != 0;
  player_trains(rec) = static_cast<int16_t>(had);
  player_bank(rec) = static_cast<int16_t>(player_bank(rec) - t->price);
  rec.BOUGHTYES = true;
  ADDTRAIN(trainfile, trainindex, type, player_home_column(rec), player_home_row(rec),
           player_home_city(rec), g, p, trainno,
           day);
  write_player(gamefile, gameindex, g, p, rec);
  read_slots(trainfile, trainindex, g, p, slots);
  return res;
}

purchase_outcome buy_railroad(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int p, int r,
                              int price, GAMEREC& rec) {
  critical_region region;  // the railroad, its price and the offer list, or none of them
  purchase_outcome res = may_buy(gamefile, gameindex, g, p, price, rec);
  if (res != purchase_outcome::BOUGHT) return res;
  GAMEREC ctl;
  bool found = FINDGAME(gamefile, gameindex, game_key(g, 0), ctl);
  bool offered = false;
  for (int i = 1; i <= 6; i++) offered = offered || (found && r != 0 && game_for_sale(ctl, i) == r);
  if (!offered) return purchase_outcome::NOT_OFFERED;
  bool ok = addup_railroad(g, r, p, 0);
  if (!ok) return purchase_outcome::SOLD_ELSEWHERE;
  rec.BOUGHTYES = true;
  player_bank(rec) = static_cast<int16_t>(player_bank(rec) - price);
  take_off_offer_list(gamefile, gameindex, g, r);
  write_player(gamefile, gameindex, g, p, rec);
  return res;
}

namespace {

// The railroads the bank offers (the control record's list), each with its price (into
// price[1..6]) and a positive treasury, under the heading on row + 1; returns the last
// row written.
int show_bank_offers(const GAMEREC& ctl, int row, int g, int sold, int price[7]) {
  SET_FOREGROUND(0);
  at(5, row + 1, "Select  Railroad Name");
  at(52, row + 1, "Price");
  at(66, row + 1, "Treasury");
  SET_FOREGROUND(8);
  int y = row + 1;
  for (int i = 1; i <= 6; i++) {
    if (game_for_sale(ctl, i) == 0) continue;
    std::string name;
    bool has_record = false;
    int16_t treasury = 0;
    price[i] = railroad_price(g, game_for_sale(ctl, i), sold, name, has_record, treasury);
    y++;
    at(5, y, "[" + std::to_string(i) + "] " + name);
    at(48, y, "$");
    SHOW100K(static_cast<int16_t>(price[i]));
    at(64, y, "$");
    if (has_record && treasury > 0) SHOW100K(treasury);
  }
  return y;
}

// The three train types with their prices, one row each after row y; returns the last.
int show_train_types(int y) {
  for (const train_type& t : TRAIN_TYPES) {
    y++;
    at(5, y, std::string("[") + t.key + "] " + t.name);
    at(48, y, "$");
    SHOW100K(static_cast<int16_t>(t.price));
  }
  return y;
}

// What the caller's key bought, when it tried to buy anything at all.
struct purchase_try {
  bool tried = false;
  purchase_outcome outcome = purchase_outcome::BOUGHT;
  int trainno = 0;
};

// Buys what the key names: a train type (into the highest free slot, or the one the
// caller picks when more are free) or the railroad of a list entry. The screen's checks
// follow what it showed; the purchase decides again inside its region on the company as
// it is then (another node of it may have bought meanwhile).
purchase_try buy_selection(DATAFILE& gamefile, INDEXFILE& gameindex, DATAFILE& trainfile,
                           INDEXFILE& trainindex, char key, int y, int g, int p, int day,
                           const GAMEREC& ctl, const int price[7], int limit, GAMEREC& rec,
                           TRAINSLOTSARR& slots) {
  int free = 0, highest_free = 0;
  for (int t = 1; t <= 4; t++) {
    if (slots[t] == 0) {
      free++;
      highest_free = t;
    }
  }
  purchase_try out;
  for (const train_type& t : TRAIN_TYPES) {
    if (key != t.key) continue;
    if (free == 0 || limit < t.price) return {};
    uint8_t n = static_cast<uint8_t>(highest_free);
    if (free > 1) {
      SELECTTRAINNO(n, y, t.type, slots);
      if (n == 0) return {};  // Escape: nothing bought
    }
    out.trainno = n;
    out.outcome =
        buy_train(gamefile, gameindex, trainfile, trainindex, g, p, t.type, n, day, rec, slots);
    out.tried = true;
  }
  if (!out.tried && key >= '1' && key <= '6') {
    int n = key - '0';
    int r = game_for_sale(ctl, n);
    if (r == 0 || price[n] > limit) return {};
    out.outcome = buy_railroad(gamefile, gameindex, g, p, r, price[n], rec);
    read_slots(trainfile, trainindex, g, p, slots);  // the visit's slots follow the files
    out.tried = true;
  }
  return out;
}

// Why a purchase the caller tried did not happen ("" when it did, or the player is gone).
std::string purchase_refusal(const purchase_try& t) {
  switch (t.outcome) {
    case purchase_outcome::BOUGHT:
    case purchase_outcome::NO_PLAYER:
      return "";
    case purchase_outcome::ALREADY_BOUGHT:
      return "Your company has already bought from the bank this turn.";
    case purchase_outcome::CANNOT_AFFORD:
      return "Your bank no longer covers that.";
    case purchase_outcome::SLOT_TAKEN:
      return "Train " + std::to_string(t.trainno) + " was just bought on another node.";
    case purchase_outcome::SOLD_ELSEWHERE:
      return "This railroad just sold to another player.";
    case purchase_outcome::NOT_OFFERED:
      return "The bank no longer offers this railroad.";
  }
  return "";
}

}  // namespace

void BUYNEWSTUF(DATAFILE& gamefile, DATAFILE& trainfile, INDEXFILE& gameindex,
                INDEXFILE& trainindex, int row, int& height, int g, int p, int day, int sold,
                GAMEREC& rec, TRAINSLOTSARR& slots) {
  GAMEREC ctl;
  bool found = FINDGAME(gamefile, gameindex, game_key(g, 0), ctl);
  int free = 0;
  for (int t = 1; t <= 4; t++) free += slots[t] == 0;
  int offers = offer_count(game_offers(ctl));
  height = 5 + offers - (free == 0 ? 3 : 0);
  WINDOWCLEAR(row, height, 2);
  if (!found) return;

  int price[7] = {0, 0, 0, 0, 0, 0, 0};
  int y = show_bank_offers(ctl, row, g, sold, price);
  if (free > 0) y = show_train_types(y);
  int limit = spending_limit(player_bank(rec));
  y++;
  SET_COLOR(14, 2);
  at(5, y, "You have $");
  SHOW100K(static_cast<int16_t>(limit));
  SWRITE(" to spend.  Enter selection number or letter. >");
  char key = READCHAR();

  const purchase_try bought = buy_selection(gamefile, gameindex, trainfile, trainindex, key, y, g,
                                            p, day, ctl, price, limit, rec, slots);
  if (!bought.tried) return;
  const std::string why = purchase_refusal(bought);
  if (why.empty()) return;
  SET_COLOR(14, 2);
  at(5, WHEREY(), std::string(68, ' '));
  at(5, WHEREY(), why + "  Press [ENTER] to Continue");
  READCHAR();
}

void SCRAPTRAIN(DATAFILE& trainfile, INDEXFILE& trainindex, int row, int height, int g, int p,
                int fleetindex, GAMEREC& rec, TRAINSLOTSARR& slots) {
  if (fleetindex < 2) return;
  WINDOWCLEAR(row, height, 6);
  // one column per type: the heading, the value and the caller's trains of that type
  struct column {
    int head, value, owned;
  };
  const column cols[] = {{13, 10, 15}, {38, 35, 39}, {55, 55, 59}};
  SET_FOREGROUND(0);
  for (int i = 0; i < 3; i++) at(cols[i].head, row + 1, TRAIN_TYPES[i].name);
  for (int i = 0; i < 3; i++) {
    at(cols[i].value, row + 2, "$");
    SHOW100K(static_cast<int16_t>(scrap_value(TRAIN_TYPES[i].type, fleetindex)));
  }
  for (int i = 0; i < 3; i++) {
    std::string nums;
    for (int t = 1; t <= 4; t++) {
      if (slots[t] != TRAIN_TYPES[i].type) continue;
      if (!nums.empty()) nums += ",";
      nums += static_cast<char>('0' + t);
    }
    if (!nums.empty()) at(cols[i].owned, row + 3, "[" + nums + "]");
  }
  SET_FOREGROUND(14);
  at(54, row + 4, "(Press ENTER to Exit)");
  at(5, row + 4, "Select a train no. to scrap.>");
  char key = READCHAR();
  if (key < '1' || key > '4') return;
  int n = key - '0';
  // the train goes and its scrap value arrives, or neither; the train as it is now (another
  // node of the company may have scrapped it, or bought another under its number)
  critical_region region;
  TRAINREC tr;
  int32_t recno = 0;
  bool found = GETTRAIN(trainfile, trainindex, g, p, n, tr, recno);
  bool ok = false;
  if (found) ok = DELETETRAIN(tr, trainfile, trainindex, recno);
  read_slots(trainfile, trainindex, g, p, slots);
  if (!ok) return;
  const GAMEREC entry = rec;
  const int bank = player_bank(rec) + scrap_value(train_kind(tr), fleetindex);
  player_bank(rec) = static_cast<int16_t>(bank > 32767 ? 32767 : bank);  // held, never wrapped
  write_player_change(g, p, entry, rec);
}

// ---- the loop's commands

// "B": the bank's sales screen, at most one purchase a turn.
void buy_screen(control_state& cs) {
  cs.winrow = 4;
  cs.winheight = 9;
  GAMEREC before = read_player(cs);
  if (before.BOUGHTYES) {
    cs.redraw = false;
    return;
  }
  cs.sold = count_sold(cs.game);
  GAMEREC after = before;
  BUYNEWSTUF(GDB.GAMEFILE, cs.trainfile, GDB.GAMEINDEX, cs.trainindex, cs.winrow, cs.winheight,
             cs.game, cs.player, cs.beginno, cs.sold, after, cs.slots);
  restore_window(cs);  // the purchase wrote the player's change in its own region
  flush_railroads();
  flush_trains(cs);
}

// "S": the scrap screen.
void scrap_screen(control_state& cs) {
  cs.winrow = 4;
  cs.winheight = 4;
  GAMEREC before = read_player(cs);
  GAMEREC after = before;
  SCRAPTRAIN(cs.trainfile, cs.trainindex, cs.winrow, cs.winheight, cs.game, cs.player,
             cs.fleetindex, after, cs.slots);
  restore_window(cs);  // the scrapping wrote the player's change in its own region
  flush_trains(cs);
}
