// One VELTURN run over a small fixture with a fixed VEL_SEED: the newspaper, the log (its
// date and time lines aside) and the changed records match expected files byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/turn/turn_fixture.h"

namespace {

// VEL_SOURCE_DIR when the environment has it, else the folder this test was built from.
std::string golden_dir() {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  return src != nullptr ? std::string(src) + "/tests/turn/golden/" : std::string(TURN_GOLDEN_DIR);
}

std::string run_velturn(const std::string& root, const std::string& args, const char* seed) {
  std::string cmd = "cd " + root + " && VEL_SEED=" + seed + " " + std::getenv("VEL_BIN_DIR") +
                    "/velturn " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  return out;
}

// Compares with a golden file, or writes it when VEL_UPDATE_GOLDEN is set.
void expect_golden(const std::string& name, const std::string& got) {
  std::string path = golden_dir() + name;
  if (std::getenv("VEL_UPDATE_GOLDEN") != nullptr) write_file(path, got);
  std::string want = read_file(path);
  if (want == got) return;
  // Show the first line that differs.
  size_t at = 0, line = 1;
  while (at < want.size() && at < got.size() && want[at] == got[at]) {
    if (want[at] == '\n') ++line;
    ++at;
  }
  size_t ws = want.rfind('\n', at == 0 ? 0 : at - 1), gs = got.rfind('\n', at == 0 ? 0 : at - 1);
  ws = ws == std::string::npos ? 0 : ws + 1;
  gs = gs == std::string::npos ? 0 : gs + 1;
  ADD_FAILURE() << name << " differs at line " << line << "\n  expected: "
                << want.substr(ws, want.find('\n', ws) - ws) << "\n  actual:   "
                << got.substr(gs, got.find('\n', gs) - gs);
}

// Two companies, railroads with known owners and treasuries (one owned railroad without a
// name), trains before, at and after the turn's first day, sales (one of a railroad that
// has no name) and an open offer.
void build_fixture(const std::string& root) {
  fixture_open(root);
  put_master(2, 1);
  put_control(1, 7, 0, 7, 1, 999, 2000);
  put_player(1, 1, "ALPHA RAILWAYS", -5, 101);
  put_player(1, 2, "BETA LINES", 300, 150);
  put_railroad(1, 1, 1, 0);
  put_railroad(1, 2, 1, 3);
  put_railroad(1, 3, 2, 10);
  put_railroad(1, 4, 0, 7);
  put_railroad(1, 5, 2, 101);
  put_railroad(1, 7, 1, 4);
  const char* names[] = {"Baltimore & Ohio", "Pennsylvania", "New York Central", "Erie",
                         "Reading", "Lehigh Valley"};
  for (int r = 1; r <= 32; ++r) {
    if (r == 7) continue;
    put_rr_name(r, r <= 6 ? names[r - 1] : "Line " + std::to_string(r));
  }
  put_city(101, "Boston");
  put_city(102, "New York");
  put_train(1, 1, 1, 1, 3, 1200, 105);
  put_train(1, 1, 2, 2, 9, 500, 0);
  put_train(1, 2, 1, 3, 7, 2000, 110);
  put_train(1, 2, 3, 1, 1, 100, 0);
  put_sale(1, 1, 2, 3, 2, 150);
  put_sale(1, 1, 3, 7, 2, 45);
  put_sale(1, 2, 2, 5, 1, 9);
  put_sale(1, 2, 4, 6, 1, 20);  // after a gap: never listed
  put_offer(1, 1, 2, 40);
  fixture_close();
  put_base_map(root);
}

std::string without_first_lines(const std::string& text, int n) {
  size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) {
    at = text.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  return at == std::string::npos ? "" : text.substr(at);
}

TEST(TurnGolden, OneTurnOfASmallGame) {
  std::string root = make_root("golden");
  build_fixture(root);
  std::string before = dump_records(root);
  std::string console = run_velturn(root, "/Z" + root + " 1", "4242");

  std::string shown_root = root;
  for (char& c : shown_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(console, "Begin VELTurn v1.11\nFile path =" + shown_root +
                         "\nRunning Railroad Turn for Game  1\nEnd of Turn Program\n");
  expect_golden("news01.txt", read_file(root + "VEL/DATA/News01.txt"));
  std::string log = read_file(root + "VEL/DATA/VELTURN.log");
  EXPECT_EQ(log.substr(0, 5), "Date:");
  EXPECT_EQ(log.substr(81, 5), "Time:");
  expect_golden("turnlog.txt", without_first_lines(log, 2));
  std::string after = dump_records(root);
  EXPECT_NE(after, before);
  expect_golden("records.txt", after);
  expect_golden("scores01.asc", read_file(root + "VEL/SCORES01.ASC"));
  expect_golden("scores01.ans", read_file(root + "VEL/SCORES01.ANS"));
  // Track is read when it is there (the web page's map), never created; Mail is neither
  // opened nor created.
  EXPECT_FALSE(std::filesystem::exists(root + "VEL/DATA/Track.dat"));
  EXPECT_FALSE(std::filesystem::exists(root + "VEL/DATA/Mail.dat"));
  // Season 1: the game's map is the base map again.
  EXPECT_EQ(read_file(root + "VEL/DATA/MAP01.dat"), read_file(root + "VEL/DATA/MAP00.vel"));
  remove_root(root);
}

}  // namespace
