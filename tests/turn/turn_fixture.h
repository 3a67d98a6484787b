// Small databases for VELTURN's tests and benchmark, built with the game database's own
// routines, and a text dump of the records a turn changes.
#pragma once

#include <string>

#include "gamedb/gamedb.h"

// A fresh root directory (ends in "/") holding VEL/DATA/.
std::string make_root(const char* tag);
void remove_root(const std::string& root);

// Opens (creating) the Game, RailRoad, Table, Train and Market sets of root in GDB, and
// closes them again. Between the two, the put_ helpers add records with their keys.
void fixture_open(const std::string& root);
void fixture_close();

void put_master(int newest, int nextplayer);
// A control record: days per turn, turns run, DATA1 = (last, first, limit, goal), winner.
void put_control(int g, int days, int turns, int last, int first, int limit, int goal,
                 int winner = 0);
// A player record; the player's name is "PLAYER p" unless given; system: a hub's tag.
void put_player(int g, int p, const std::string& company, int bank, int hq,
                const std::string& player = "", const std::string& system = "");
void put_railroad(int g, int r, int owner, int treasury, int dividend = 0);
void put_train(int g, int p, int t, int type, int day, int time, int offer_city);
void put_rr_name(int r, const std::string& name);
void put_city(int c, const std::string& name);
// A completed sale in seller p's slot n: railroad rr bought by buyer for price.
void put_sale(int g, int p, int n, int rr, int buyer, int price);
void put_offer(int g, int p, int rr, int ask);  // an open offer (slot 1)

// Writes a base map of varied terrain (every terrain digit, open land included).
void put_base_map(const std::string& root);

// The Game, RailRoad and Train records of root as text, one line per record in key
// order: the fields that matter and the record's bytes in hex.
std::string dump_records(const std::string& root);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
