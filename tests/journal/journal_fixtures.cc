#include "tests/journal/journal_fixtures.h"

#include "tests/turn/turn_fixture.h"

// Three games: two with players, railroads of every owner, trains behind and ahead of the
// turn and a completed sale; the third with one player and no railroad records yet, so its
// turn adds 32 records and grows the files.
std::string turn_fixture() {
  std::string root = make_root("jnlturn");
  put_base_map(root);
  fixture_open(root);
  put_master(4, 1);
  for (int r = 1; r <= 32; ++r) put_rr_name(r, "Line " + std::to_string(r));
  put_city(101, "Boston");
  put_control(1, 7, 3, 28, 22, 999, 2000);
  put_player(1, 1, "FIRST LINES", 150, 101);
  put_player(1, 2, "SECOND LINES", -3, 101);
  for (int r = 1; r <= 32; ++r) put_railroad(1, r, r % 3, r * 5);
  put_train(1, 1, 1, 1, 20, 1200, 101);
  put_train(1, 2, 1, 3, 30, 100, 0);
  put_control(2, 5, 7, 40, 36, 999, 2000);
  put_player(2, 1, "ALPHA", 1990, 101);
  put_player(2, 2, "BETA", 10, 101);
  put_player(2, 3, "GAMMA", 400, 101);
  for (int r = 1; r <= 20; ++r) put_railroad(2, r, r % 4, 11);
  put_train(2, 3, 2, 2, 1, 0, 101);
  put_sale(2, 1, 2, 4, 2, 35);
  put_control(3, 7, 0, 7, 1, 999, 2000);
  put_player(3, 1, "LONE LINES", 200, 101);
  fixture_close();
  return root;
}

// Game 1 with five players: the next caller is its sixth, which opens game 2.
std::string enrol_fixture() {
  std::string root = make_root("jnlenrol");
  put_base_map(root);
  fixture_open(root);
  put_master(1, 6);
  put_city(101, "Boston");
  put_control(1, 7, 2, 21, 15, 999, 2000);
  for (int p = 1; p <= 5; ++p) put_player(1, p, "COMPANY " + std::to_string(p), 200, 101);
  put_train(1, 1, 1, 1, 15, 0, 0);
  fixture_close();
  return root;
}

// Game 1: player 2 offers railroad 5 with player 1's bid on it, and has sold one before.
std::string accept_fixture() {
  std::string root = make_root("jnlaccept");
  put_base_map(root);
  fixture_open(root);
  put_master(2, 1);
  put_rr_name(5, "Line 5");
  put_control(1, 7, 2, 21, 15, 999, 2000);
  put_player(1, 1, "BUYER LINES", 500, 101);
  put_player(1, 2, "SELLER LINES", 120, 101);
  put_railroad(1, 5, 2, 9);
  put_railroad(1, 6, 1, 3);
  put_offer(1, 2, 5, 40);
  put_sale(1, 2, 2, 7, 1, 25);
  fixture_close();
  return root;
}

