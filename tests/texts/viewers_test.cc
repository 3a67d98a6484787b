// The installed menu and intro as the door really shows them: the game's own
// MENU inside the rate window, and the intro screen through the door kit's
// screen model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/helpers.h"
#include "platform/cp437.h"
#include "platform/door.h"
#include "platform/screen.h"
#include "tools/texts.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

std::string repo_dir() {
  const char* s = std::getenv("VEL_SOURCE_DIR");
  return s ? s : TEXTS_REPO_DIR;
}

struct installation : scratch_dir {
  installation() : scratch_dir("vel_viewers_") {
    ok = velsetup_write_texts(path.c_str(), (repo_dir() + "/data/texts").c_str());
  }
  bool ok = false;
};

TEST(viewers, rate_menu_stays_inside_the_rate_window) {
  installation inst;
  ASSERT_TRUE(inst.ok);
  door_init_memory("");
  SET_COLOR(7, 0);
  SCLRSCR();
  // The rate screen: the window from row 2, height 13, kind 5; then the menu.
  WINDOWCLEAR(2, 13, 5);
  SET_COLOR(7, 5);
  MENU('1', inst.path.string() + "/");
  const SCREENMODEL& s = door_screen();
  EXPECT_EQ(screen_row(s, 2).substr(26, 27), "  Select Switching Rates   ");
  for (int y = 2; y <= 16; ++y) {
    EXPECT_EQ(screen_cell(s, 3, y).CH, 219) << "left frame, row " << y;
    EXPECT_EQ(screen_cell(s, 77, y).CH, 219) << "right frame, row " << y;
    EXPECT_EQ(screen_row(s, y).substr(77), "   ") << "beyond the frame, row " << y;
  }
  // The prompt's row 15 and the free row 14 are still blank inside the frame.
  EXPECT_EQ(screen_row(s, 14).substr(3, 73), std::string(73, ' '));
  EXPECT_EQ(screen_row(s, 15).substr(3, 73), std::string(73, ' '));
  // Rates 0..9 on rows 4..13 from column 22.
  for (int r = 0; r <= 9; ++r) {
    EXPECT_EQ(screen_row(s, 4 + r).substr(21, 2), " " + std::to_string(r)) << "rate " << r;
  }
}

// The source picture's rows as CP437, colour marks removed, padded to 80.
std::vector<std::string> intro_rows(const std::string& source) {
  std::vector<std::string> rows;
  std::stringstream ss(source);
  for (std::string l; std::getline(ss, l);) {
    std::string plain;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '{' && i + 1 < l.size() && l[i + 1] == '{') {
        plain += '{';
        ++i;
      } else if (l[i] == '{') {
        i = l.find('}', i);
      } else {
        plain += l[i];
      }
    }
    std::string cp, error;
    EXPECT_TRUE(text_to_cp437(plain, cp, error)) << error;
    cp.resize(80, ' ');
    rows.push_back(cp);
  }
  return rows;
}

TEST(viewers, intro_draws_its_picture_on_the_kits_screen) {
  installation inst;
  ASSERT_TRUE(inst.ok);
  std::string ans = slurp(inst.path / "VEL" / "Menu" / "train.ans");
  std::vector<std::string> want = intro_rows(slurp(repo_dir() + "/data/texts/intro.txt"));
  // As the door shows it: the screen cleared in 7 on 0, then 3825 bytes (the
  // file followed by NULs), then the pause prompt's line end.
  SCREENMODEL s;
  screen_init(s, 24);
  screen_feed(s, "\x1b[0m\x1b[2J");
  std::string shown = ans;
  shown.resize(3825, '\0');
  screen_feed(s, shown);
  EXPECT_EQ(s.FORE, 7);
  EXPECT_EQ(s.BACK, 0);
  screen_feed(s, "\r\n Press any key to continue . . .");
  for (int y = 1; y <= 25; ++y) {
    std::string expect = y <= static_cast<int>(want.size()) ? want[y - 1] : std::string(80, ' ');
    if (y == static_cast<int>(want.size()) + 1) {
      expect = " Press any key to continue . . .";
      expect.resize(80, ' ');
    }
    EXPECT_EQ(utf8_from_cp437(screen_row(s, y)), utf8_from_cp437(expect)) << "row " << y;
  }
  // The picture is in colour, not all light grey.
  EXPECT_EQ(screen_cell(s, 13, 3).FORE, 14);  // the title
}

}  // namespace
