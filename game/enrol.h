// Game selection and enrolment: LOADPARM and ADDPROCESS (declared in game/play.h) and the
// pieces they share.
//
// Enrolment and concurrency. Two callers on two nodes may say "Y" to the same offer at the
// same moment. Nothing is decided while a caller types: once the company name is in, one
// critical region re-reads the master record (the newest game and the next player number,
// which may have moved on meanwhile), repeats the already-a-player check and the won-game
// check for that game, adds the player record and its key, and counts the player in with
// UPMASTREC. So two callers always get different player numbers, and a game filled by the
// other caller meanwhile sends this one to the next game.
//
// A won game. Its players may still look (map, lists, help, news, mail) but not play on;
// nobody new joins it: the offer names the winner and takes no answer, and the enrolment
// region refuses as well when the turn processor decided the winner while the caller typed.
#pragma once

#include <cstdint>
#include <string>

#include "game/play.h"
#include "gamedb/records.h"
#include "store/store.h"

// The master record (newest game, next player number), making game 1 first in its own
// region when the database has no game yet (a fresh installation's first caller).
void master_with_a_game(DATAFILE& f, INDEXFILE& ix, int& newest, int& next);

// The outcome of the enrolment region.
enum class enrol_result { ENROLLED, ALREADY_PLAYER, GAME_WON, SLOT_TAKEN, NO_GAME, DATABASE_FULL };

// The region that enrols a caller whose company name has been typed: re-reads the master
// record, checks, adds player record and key, UPMASTREC. g and p come back as the game and
// player number given (ENROLLED) or as the newest game and next number seen. city, column
// and row are the home city drawn before (RANDOMCITY). system is a hub caller's system tag
// ("" on a single BBS): the caller is the player of that name and system. Flushes nothing.
enrol_result enrol_player(DATAFILE& gamefile, INDEXFILE& gameindex, const std::string& root,
                          const std::string& player, const std::string& company, int city,
                          int column, int row, uint8_t& g, uint8_t& p,
                          const std::string& system = "");

// enrol_player and, once enrolled, the game's values read again into the visit state
// (turnno, beginno, SOLDOUT, the winner, the rates) and the new player's train 1 at the home
// city: all in one critical region, so a crash leaves all of it or none.
enrol_result enrol_with_first_train(DATAFILE& gamefile, INDEXFILE& gameindex,
                                    const std::string& root, const std::string& player,
                                    const std::string& company, int city, int column, int row,
                                    uint8_t& g, uint8_t& p, int16_t& turnno, int16_t& beginno,
                                    const std::string& system = "");

// The player record a new company starts with.
GAMEREC new_player_record(int g, int p, const std::string& player, const std::string& company,
                          int city, int column, int row, const std::string& system = "");

// The player number of name of system in game g (0 when not a player).
int player_number_of(DATAFILE& gamefile, INDEXFILE& gameindex, int g, const std::string& name,
                     const std::string& system = "");

// Reads what play needs of game g: turn values, SOLDOUT, the winner and every player's
// switching rate (capped at 9, 0 for an empty slot). Values of a missing control record
// are left as they are.
void read_game_values(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int16_t& turnno,
                      int16_t& beginno, bool& soldout, uint8_t& winner, DAT6BBB& ratex);

// Asks for the company name, draws the home city, enrols (enrol_player) and gives the new
// player train 1. g and p: the game and player number offered; they come back as the ones
// enrolled. After enrolling the game's values (turn, SOLDOUT, rates) are read again into
// the visit state. Returns true when the caller was enrolled.
bool ADDPLAYER(DATAFILE& gamefile, INDEXFILE& gameindex, uint8_t& g, uint8_t& p,
               const std::string& player, std::string& companyname, int16_t& turnno,
               int16_t& beginno);
