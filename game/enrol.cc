// Game selection and enrolment: LOADPARM, ADDPROCESS, ADDPLAYER.
#include "game/database.h"
#include "game/enrol.h"

#include <cstdio>

#include "game/helpers.h"
#include "game/state.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"
#include "platform/lock.h"

namespace {

const char* const NO_COMPANY = "none         ";

std::string right2(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2d", n);
  return buf;
}

void company_colour(int p) {
  int fore = 7, back = 0;
  SETCOMPANYCOLOR(p, fore, back);
  SET_COLOR(fore, back);
}

// The notice of unread mail, row 9.
void show_mail_notice() {
  SGOTO_XY(25, 9);
  SET_COLOR(7, 4);
  SWRITE("  ");
  SET_COLOR(15, 1);
  SWRITE("\xDB\xDB You have new Mail \xDB\xDB");
  SET_COLOR(7, 4);
  SWRITE("  ");
}

// Opens the game after the newest one, whose winner is decided: the master record is made to
// count the newest game full, so UPMASTREC opens the next game with its map and control record.
// Runs inside the caller's region.
void open_game_after_won(DATAFILE& f, INDEXFILE& ix, const std::string& root) {
  int32_t recno = 0;
  GAMEREC m;
  if (!find_rec(f, ix, master_key(), m, recno)) return;
  master_next_player(m) = MAXPLAYERS;
  write_rec(f, recno, m);
  UPMASTREC(f, ix, root);
}

// The key of player p of game g as a record CODE.
KEY2 player_code(int g, int p) { return from_key<2>(game_key(g, p)); }

}  // namespace

// The master record, creating game 1 when the database has no game yet (one region, so
// two first callers do not both create it).
void master_with_a_game(DATAFILE& f, INDEXFILE& ix, int& newest, int& next) {
  GETMASTREC(f, ix, newest, next);
  if (newest != 0) return;
  bool created = false;
  {
    critical_region region;
    GETMASTREC(f, ix, newest, next);
    if (newest == 0) {
      UPMASTREC(f, ix, GS.GAMEFILEPATH);
      created = true;
    }
    GETMASTREC(f, ix, newest, next);
  }
  if (created) flush_set(GDB.GAMEFILE, GDB.GAMEINDEX);
}

GAMEREC new_player_record(int g, int p, const std::string& player, const std::string& company,
                          int city, int column, int row, const std::string& system) {
  GAMEREC r;
  INITGAME(r);
  r.CODE = player_code(g, p);
  player_game(r) = static_cast<uint8_t>(g);
  r.PLAYER.set(player);
  r.PLAYERBBSNO = system_tag_field(system);
  r.COMPANY.set(company);
  player_bank(r) = 200;
  player_home_city(r) = static_cast<int16_t>(city);
  player_home_column(r) = static_cast<int16_t>(column);
  player_trains(r) = 1;
  r.DATA2[2] = 0;
  r.DATA2[3] = 0;
  player_home_row(r) = static_cast<int16_t>(row);
  return r;
}

int player_number_of(DATAFILE& gamefile, INDEXFILE& gameindex, int g, const std::string& name,
                     const std::string& system) {
  for (int p = 1; p <= MAXPLAYERS; p++) {
    GAMEREC r;
    bool found = FINDGAME(gamefile, gameindex, game_key(g, p), r);
    if (found && is_caller(r, name, system)) return p;
  }
  return 0;
}

void read_game_values(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int16_t& turnno,
                      int16_t& beginno, bool& soldout, uint8_t& winner, DAT6BBB& ratex) {
  int w = winner, last = turnno, first = beginno, goal = 0, limit = 0;
  GETGAME0(gamefile, gameindex, g, w, last, first, goal, limit, soldout);
  winner = static_cast<uint8_t>(w);
  turnno = static_cast<int16_t>(last);
  beginno = static_cast<int16_t>(first);
  for (int p = 1; p <= MAXPLAYERS; p++) {
    GAMEREC r;
    bool found = FINDGAME(gamefile, gameindex, game_key(g, p), r);
    ratex[p] = found ? (r.RATE > 9 ? 9 : r.RATE) : 0;
  }
}

enrol_result enrol_player(DATAFILE& gamefile, INDEXFILE& gameindex, const std::string& root,
                          const std::string& player, const std::string& company, int city,
                          int column, int row, uint8_t& g, uint8_t& p, const std::string& system) {
  critical_region region;
  int newest = 0, next = 0;
  GETMASTREC(gamefile, gameindex, newest, next);
  g = static_cast<uint8_t>(newest);
  p = static_cast<uint8_t>(next);
  if (newest >= MAXGAMES && next > MAXPLAYERS) return enrol_result::DATABASE_FULL;
  if (newest <= 0 || next < 1 || next > MAXPLAYERS) return enrol_result::NO_GAME;
  int winner = 0, last = 0, first = 0, goal = 0, limit = 0;
  bool bought = false;
  GETGAME0(gamefile, gameindex, newest, winner, last, first, goal, limit, bought);
  if (winner != 0) {
    // Nobody joins a won game: the newcomer opens the next one (as a sixth player would).
    open_game_after_won(gamefile, gameindex, root);
    GETMASTREC(gamefile, gameindex, newest, next);
    g = static_cast<uint8_t>(newest);
    p = static_cast<uint8_t>(next);
    if (newest >= MAXGAMES && next > MAXPLAYERS) return enrol_result::DATABASE_FULL;
    if (newest <= 0 || next < 1 || next > MAXPLAYERS) return enrol_result::NO_GAME;
  }
  if (player_number_of(gamefile, gameindex, newest, player, system) != 0) {
    return enrol_result::ALREADY_PLAYER;
  }
  GAMEREC r;
  bool taken = FINDGAME(gamefile, gameindex, game_key(newest, next), r);
  if (taken) return enrol_result::SLOT_TAKEN;
  r = new_player_record(newest, next, player, company, city, column, row, system);
  int32_t recno = 0;
  add_rec(gamefile, recno, r);
  TAKEYSTR key = game_key(newest, next);
  ADDKEY(gameindex, recno, key);
  UPMASTREC(gamefile, gameindex, root);
  return enrol_result::ENROLLED;
}

void LOADPARM(DATAFILE& GAMEFILE, INDEXFILE& GAMEINDEX, std::string& PLAYER,
              std::string& COMPANYNAME, DAT6BBB& RATEX, uint8_t& SELECTGAME, uint8_t& PLAYERNO,
              uint8_t& WINNER, int16_t& TURNNO, int16_t& BEGINNO, char& NEWX, bool& SOLDOUT) {
  RATEX = DAT6BBB{};
  int newest = 0, next = 0;
  master_with_a_game(GAMEFILE, GAMEINDEX, newest, next);

  if (newest == 1) {
    SELECTGAME = 1;
  } else {
    int choice = 0;
    do {
      SGOTO_XY(20, 7);
      SWRITE("Enter Current Game no: (1-" + right2(newest) + ")>");
      int x = WHEREX(), y = WHEREY();
      SWRITE(std::string(80 - x, ' '));  // over the answer of the previous try, to column 79
      SGOTO_XY(x, y);
      choice = SREAD_NUM_BYTE();
    } while (choice > newest);
    SELECTGAME = static_cast<uint8_t>(choice);
  }

  // The winner is kept (not cleared): the command loop lets the players of a won game
  // look but not play on.
  int w = WINNER, last = TURNNO, first = BEGINNO, goal = 0, limit = 0;
  GETGAME0(GAMEFILE, GAMEINDEX, SELECTGAME, w, last, first, goal, limit, SOLDOUT);
  WINNER = static_cast<uint8_t>(w);
  TURNNO = static_cast<int16_t>(last);
  BEGINNO = static_cast<int16_t>(first);

  NEWX = 'Y';
  PLAYER = DK.USER_FIRST_NAME + " " + DK.USER_LAST_NAME;
  if (PLAYER.size() > 30) PLAYER.resize(30);
  COMPANYNAME = NO_COMPANY;

  SET_COLOR(14, 0);
  SGOTO_XY(2, 13);
  SWRITE("Company Name");
  SGOTO_XY(34, 13);
  SWRITE("Player Name");
  SGOTO_XY(66, 13);
  SWRITE("Bank");
  SET_COLOR(7, 0);

  bool new_mail = false;
  int listed = 0;
  for (int p = 1; p <= MAXPLAYERS; p++) {
    GAMEREC r;
    bool found = FINDGAME(GAMEFILE, GAMEINDEX, game_key(SELECTGAME, p), r);
    if (!found) continue;
    RATEX[p] = r.RATE > 9 ? 9 : r.RATE;
    if (is_caller(r, PLAYER, DK.SYSTEM)) {
      PLAYERNO = static_cast<uint8_t>(p);
      COMPANYNAME = r.COMPANY.str();
      NEWX = 'N';
      for (int k = 1; k <= MAXPLAYERS; k++) {
        if (k != p && player_mail_from(r, k) > 0) new_mail = true;
      }
    }
    listed++;
    int row = 13 + listed;
    SGOTO_XY(1, row);
    company_colour(listed);
    SWRITEC(static_cast<char>('0' + listed));
    SET_COLOR(7, 0);
    SWRITE(" " + r.COMPANY.str());
    SGOTO_XY(34, row);
    SWRITE(player_label(r.PLAYER.str(), system_tag_text(r.PLAYERBBSNO)).substr(0, 31));
    SGOTO_XY(66, row);
    SWRITE("$");
    SHOW100K(player_bank(r));
  }
  if (new_mail) show_mail_notice();
  SET_COLOR(7, 0);
}

bool ADDPLAYER(DATAFILE& gamefile, INDEXFILE& gameindex, uint8_t& g, uint8_t& p,
               const std::string& player, std::string& companyname, int16_t& turnno,
               int16_t& beginno) {
  SET_COLOR(7, 0);
  SGOTO_XY(19, 8);
  SWRITE("Enter your own Railroad Trust Co. Name");
  SGOTO_XY(22, 9);
  SWRITE("\xDA" + std::string(30, '\xC4') + "\xBF");
  SGOTO_XY(23, 10);
  SET_COLOR(7, 1);
  SWRITELN(companyname);
  // the home city is drawn first, so that the caller reads it while typing the name
  int column = 0, row = 0, city = 0;
  RANDOMCITY(GDB.TABLEFILE, GDB.TABLEINDEX, column, row, city);
  TABLEREC home;
  bool named = FINDXTABLE(GDB.TABLEFILE, GDB.TABLEINDEX, table_key('C', city), home);
  if (named) {
    SET_COLOR(14, 0);
    SGOTO_XY(19, 12);
    SWRITE("Your home city is " + home.DATANAME.str() + ".");
  }
  SET_COLOR(DK.STATFORE, DK.STATBACK);
  std::string typed;
  bool escape = false;
  FRAMEENTRY(30, 22, 10, typed, escape);
  SET_COLOR(7, 0);
  if (escape) return false;  // Escape: nobody is enrolled
  companyname = typed;

  uint8_t eg = g, ep = p;
  enrol_result res = enrol_with_first_train(gamefile, gameindex, GS.GAMEFILEPATH, player,
                                            companyname, city, column, row, eg, ep, turnno,
                                            beginno, DK.SYSTEM);
  if (res != enrol_result::ENROLLED) {
    CLEARX(19, 12, 61, 0);  // over the home city's line
    SGOTO_XY(19, 12);
    if (res == enrol_result::GAME_WON) {
      SWRITE("Game " + std::to_string(eg) + " has been won; it takes no new players.");
    } else if (res == enrol_result::SLOT_TAKEN || res == enrol_result::NO_GAME) {
      SWRITE("No place is free in game " + std::to_string(eg) + " just now.");
    } else if (res == enrol_result::DATABASE_FULL) {
      SWRITE(DATABASE_FULL_TEXT);
      std::fprintf(stderr, "%s\n", DATABASE_FULL_TEXT);  // and the sysop
    }
    return false;
  }
  g = eg;
  p = ep;
  return true;
}

enrol_result enrol_with_first_train(DATAFILE& gamefile, INDEXFILE& gameindex,
                                    const std::string& root, const std::string& player,
                                    const std::string& company, int city, int column, int row,
                                    uint8_t& g, uint8_t& p, int16_t& turnno, int16_t& beginno,
                                    const std::string& system) {
  critical_region region;  // the player, the master record and the first train, or nothing
  enrol_result res =
      enrol_player(gamefile, gameindex, root, player, company, city, column, row, g, p, system);
  if (res != enrol_result::ENROLLED) return res;
  // The game joined may not be the one chosen at the prompt: its own calendar, sales state
  // and rates are what play uses, and the first train starts on its turn's first day.
  read_game_values(gamefile, gameindex, g, turnno, beginno, GS.SOLDOUT, GS.WINNER, GS.RATEX);
  velgame::command_set trains(fileset_id::TRAIN);
  ADDTRAIN(trains.file, trains.index, 1, column, row, city, g, p, 1, beginno);
  return res;
}

void ADDPROCESS(DATAFILE& GAMEFILE, INDEXFILE& GAMEINDEX, uint8_t& SELECTGAME,
                uint8_t& PLAYERNO, const std::string& PLAYER, std::string& COMPANYNAME,
                char& NEWX, int16_t TURNNO, int16_t BEGINNO) {
  SET_COLOR(14, 0);
  SGOTO_XY(17, 7);
  SWRITE("  Do you want to read about the game? [Y/N] >");
  char key = READCHAR();
  SET_COLOR(7, 0);
  SGOTO_XY(58, 7);
  SWRITE("       ");
  if (key == 'Y') HELP('0', GS.GAMEFILEPATH);

  int newest = 0, next = 0;
  GETMASTREC(GAMEFILE, GAMEINDEX, newest, next);
  if (newest <= 0) return;  // no master record: no game takes players
  PLAYERNO = static_cast<uint8_t>(next);

  SET_COLOR(7, 0);
  int winner = 0, last = 0, first = 0, goal = 0, limit = 0;
  bool bought = false;
  GETGAME0(GAMEFILE, GAMEINDEX, newest, winner, last, first, goal, limit, bought);
  const int won = winner != 0 ? newest : 0;
  if (won != 0) {
    // A won game takes nobody; joining opens the next game.
    newest++;
    PLAYERNO = 1;
  }
  // The question goes where the earlier one and the game number's answer stood: clear
  // what they covered, from column 17 to the row's end.
  CLEARX(17, 7, 63, 0);
  if (won == 0 && SELECTGAME == newest) {
    SGOTO_XY(17, 7);
    SWRITE("Do you want to be added to game " + std::to_string(newest) + "? [Y/N] >");
  } else {
    SGOTO_XY(20, 6);
    if (won != 0) {
      SWRITE("Game " + std::to_string(won) + " has been won; a new game opens for newcomers.");
    } else {
      SWRITE("You cannot be added to game" + right2(SELECTGAME) + ".");
    }
    SGOTO_XY(20, 7);
    SWRITELN("Do you want to be added to game " + right2(newest) + "? [Y/N]>");
    SWRITE(" ");
  }
  if (READCHAR() != 'Y') return;
  if (player_number_of(GAMEFILE, GAMEINDEX, newest, PLAYER, DK.SYSTEM) != 0) return;

  uint8_t g = static_cast<uint8_t>(newest);
  uint8_t p = PLAYERNO;
  GS.TURNNO = TURNNO;
  GS.BEGINNO = BEGINNO;
  if (!ADDPLAYER(GAMEFILE, GAMEINDEX, g, p, PLAYER, COMPANYNAME, GS.TURNNO, GS.BEGINNO)) {
    return;
  }
  SELECTGAME = g;
  PLAYERNO = p;
  NEWX = 'N';
}
