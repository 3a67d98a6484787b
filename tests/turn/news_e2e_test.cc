// After a turn, a caller reads the game's newspaper with "N" in the door.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/support.h"
#include "tests/turn/turn_fixture.h"

namespace {

// Limit in milliseconds given to each screen wait below, so a prompt that fails to appear ends the
// test with a screen dump.
constexpr int WAIT_MS = 15000;

TEST(TurnNewsInTheDoor, CallerReadsTheNewspaperAfterATurn) {
  std::string root = make_root("e2e");
  fixture_open(root);
  put_master(1, 3);
  put_control(1, 7, 0, 7, 1, 999, 2000);
  // The player name is the upper-case form of the caller's name written to DOOR32.SYS below, and
  // the company name is what the game list is searched for.
  put_player(1, 1, "ALPHA RAILWAYS", 150, 101, "ANN EXAMPLE");
  put_player(1, 2, "BETA LINES", 300, 101);
  put_railroad(1, 1, 1, 10);
  for (int r = 1; r <= 32; ++r) put_rr_name(r, "Line " + std::to_string(r));
  put_city(101, "Boston");
  put_train(1, 1, 1, 1, 3, 1200, 0);
  fixture_close();
  put_base_map(root);
  std::filesystem::create_directories(root + "VEL/menu");
  write_file(root + "VEL/menu/train.ans", "IRONVALE\r\n");
  std::string node = root + "node1";
  std::filesystem::create_directories(node);
  write_file(node + "/VEL.CTL", "INACTIVITY 60\n");
  write_file(node + "/DOOR32.SYS", door32_sys("Ann Example"));

  // The turn runs as its own process and has to finish before the door starts, since the door
  // reads the newspaper this run leaves behind.
  std::string cmd = "cd " + root + " && VEL_SEED=9 " + e2e_bin("velturn") + " /Z" + root +
                    " 1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(root + "VEL/DATA/News01.txt"));

  e2e_session s;
  e2e_options o;
  o.cwd = node;
  o.cp437 = true;
  ASSERT_TRUE(e2e_start_pty(s, e2e_bin("velgame"), {"-D", node, "/Z" + root}, o));
  // Each key is sent only after its prompt is on the screen. The path is intro, game list, then
  // the map zone prompt, where N is accepted.
  ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue . . .", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, " ");
  ASSERT_TRUE(e2e_wait_text(s, "ALPHA RAILWAYS", WAIT_MS)) << e2e_dump(s);  // the game list
  ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue . . .", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, " ");
  ASSERT_TRUE(e2e_wait_text(s, "Enter map zone (0-6)", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, "N");
  ASSERT_TRUE(e2e_wait_text(s, "The Railroad Gazette", WAIT_MS)) << e2e_dump(s);
  ASSERT_TRUE(e2e_wait_text(s, "-Pause-", WAIT_MS)) << e2e_dump(s);
  // The first page: the file's first 21 lines below an empty row, as the turn wrote them.
  std::string paper = read_file(root + "VEL/DATA/News01.txt");
  size_t at = 0;
  for (int row = 2; row <= 22; ++row) {
    size_t end = paper.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    // A newspaper line is 79 characters and a screen row 80, hence the added blank.
    EXPECT_EQ(e2e_row(s, row), paper.substr(at, end - at) + " ") << "row " << row;
    at = end + 2;
  }
  // Row 7 holds the file's sixth line, the first after the five heading lines. The name fills 32
  // columns, and the bank of 150 counts units of 100,000.
  EXPECT_EQ(e2e_row(s, 7).substr(0, 44), "ALPHA RAILWAYS                  $ 15,000,000");
  remove_root(root);
}

}  // namespace
