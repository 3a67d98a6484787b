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
      bool found = false;
      GETTRAIN(tr, trainfile, trainindex, recno, g, pp, t, found);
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
    bool found = false;
    GETTRAIN(tr, trainfile, trainindex, recno, g, p, t, found);
    slots[t] = found ? train_kind(tr) : 0;
  }
}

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
  bool found = false;
  KEY4 abbr;
  STRING36 rrname;
  FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('R', r), fourth, second, first, found,
             abbr, rrname);
  name = rrname.str();
  RAILROADREC rr;
  has_record = false;
  velgame::FINDRAILROAD(rr, rr_key(g, r), has_record);
  treasury = has_record ? rr.TREASURY : 0;
  return railroad_value(first, second, sold, treasury);
}

void BUYNEWSTUF(DATAFILE& gamefile, DATAFILE& trainfile, INDEXFILE& gameindex,
                INDEXFILE& trainindex, int row, int& height, int g, int p, int day, int sold,
                GAMEREC& rec, TRAINSLOTSARR& slots) {
  const GAMEREC entry = rec;  // what the caller's record was: the purchase writes the change
  GAMEREC ctl;
  bool found = false;
  FINDGAME(gamefile, gameindex, found, game_key(g, 0), ctl);
  int free = 0, highest_free = 0;
  for (int t = 1; t <= 4; t++) {
    if (slots[t] == 0) {
      free++;
      highest_free = t;
    }
  }
  int offers = offer_count(ctl.MAIL);
  height = 5 + offers - (free == 0 ? 3 : 0);
  WINDOWCLEAR(row, height, 2);
  if (!found) return;

  SET_FOREGROUND(0);
  at(5, row + 1, "Select  Railroad Name");
  at(52, row + 1, "Price");
  at(66, row + 1, "Treasury");
  SET_FOREGROUND(8);
  int price[7] = {0, 0, 0, 0, 0, 0, 0};
  int y = row + 1;
  for (int i = 1; i <= 6; i++) {
    if (ctl.MAIL[i] == 0) continue;
    std::string name;
    bool has_record = false;
    int16_t treasury = 0;
    price[i] = railroad_price(g, ctl.MAIL[i], sold, name, has_record, treasury);
    y++;
    at(5, y, "[" + std::to_string(i) + "] " + name);
    at(48, y, "$");
    SHOW100K(static_cast<int16_t>(price[i]));
    at(64, y, "$");
    if (has_record && treasury > 0) SHOW100K(treasury);
  }
  if (free > 0) {
    for (const train_type& t : TRAIN_TYPES) {
      y++;
      at(5, y, std::string("[") + t.key + "] " + t.name);
      at(48, y, "$");
      SHOW100K(static_cast<int16_t>(t.price));
    }
  }
  int limit = spending_limit(rec.DATA1[1]);
  y++;
  SET_COLOR(14, 2);
  at(5, y, "You have $");
  SHOW100K(static_cast<int16_t>(limit));
  SWRITE(" to spend.  Enter selection number or letter. >");
  char key = READCHAR();

  for (const train_type& t : TRAIN_TYPES) {
    if (key != t.key) continue;
    if (free == 0 || limit < t.price) return;
    uint8_t trainno = static_cast<uint8_t>(highest_free);
    if (free == 1) {
      slots[trainno] = static_cast<uint8_t>(t.type);
    } else {
      SELECTTRAINNO(trainno, y, t.type, slots);
      if (trainno == 0) return;
    }
    rec.DATA2[1] = static_cast<int16_t>(4 - free);
    rec.DATA1[1] = static_cast<int16_t>(rec.DATA1[1] - t.price);
    rec.BOUGHTYES = true;
    critical_region region;  // the train and its price, or neither
    ADDTRAIN(trainfile, trainindex, t.type, rec.DATA1[4], rec.DATA2[4], rec.DATA1[3], g, p,
             trainno, day);
    write_player_change(g, p, entry, rec);
    return;
  }
  if (key >= '1' && key <= '6') {
    int n = key - '0';
    int r = ctl.MAIL[n];
    if (r == 0 || price[n] > limit) return;
    bool ok = false;
    {
      critical_region region;  // the railroad, its price and the offer list, or none of them
      velgame::ADDUPRAILROAD(g, r, p, 0, ok);
      if (ok) {
        rec.BOUGHTYES = true;
        rec.DATA1[1] = static_cast<int16_t>(rec.DATA1[1] - price[n]);
        take_off_offer_list(gamefile, gameindex, g, r);
        write_player_change(g, p, entry, rec);
      }
    }
    if (!ok) {
      SET_COLOR(14, 2);
      at(5, WHEREY(), "This railroad just sold to another player.  Press [ENTER] to Continue");
      READCHAR();
    }
  }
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
  TRAINREC tr;
  int32_t recno = 0;
  bool found = false;
  GETTRAIN(tr, trainfile, trainindex, recno, g, p, n, found);
  if (!found) return;
  const GAMEREC entry = rec;
  const int bank = rec.DATA1[1] + scrap_value(slots[n], fleetindex);
  rec.DATA1[1] = static_cast<int16_t>(bank > 32767 ? 32767 : bank);  // held, never wrapped
  bool ok = false;
  critical_region region;  // the train goes and its scrap value arrives, or neither
  DELETETRAIN(tr, trainfile, trainindex, recno, ok);
  write_player_change(g, p, entry, rec);
  slots[n] = 0;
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
  velgame::COUNTSOLD(cs.game, cs.sold);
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
