// What the door kit sends, read back by a real terminal emulator (libvterm): after any mix
// of moves, colour changes and text (much of it repeating what the screen already shows,
// so that the kit holds cells back, defers moves and colour changes, and runs into the
// last column), the terminal shows exactly the kit's own screen, cursor included.
#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <string>

#include "platform/door.h"
#include "platform/screen.h"

namespace {

constexpr int PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct terminal {
  VTerm* vt = vterm_new(SCREEN_ROWS, SCREEN_COLS);
  VTermScreen* screen = nullptr;
  terminal() {
    vterm_set_utf8(vt, 0);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
  }
  ~terminal() { vterm_free(vt); }
  void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }

  // Differences from the kit's model in rows 1..24 and the cursor, as text ("" when none).
  std::string differences() {
    const SCREENMODEL& m = door_screen();
    std::string out;
    for (int r = 1; r < SCREEN_ROWS; r++) {
      for (int c = 1; c <= SCREEN_COLS; c++) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{r - 1, c - 1}, &cell);
        const int ch = cell.chars[0] == 0 ? ' ' : static_cast<int>(cell.chars[0]);
        int fg = 7, bg = 0;
        if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
          fg = PC_OF_ANSI[cell.fg.indexed.idx & 7] | (cell.fg.indexed.idx & 8);
        }
        if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
          bg = PC_OF_ANSI[cell.bg.indexed.idx & 7];
        }
        if (cell.attrs.bold) fg |= 8;
        const SCREENCELL& want = m.CELLS[r - 1][c - 1];
        const bool same = ch == want.CH && bg == want.BACK && (ch == ' ' || fg == (want.FORE & 15));
        if (!same && out.size() < 400) {
          out += "(" + std::to_string(c) + "," + std::to_string(r) + ") shows '" +
                 static_cast<char>(ch) + "' " + std::to_string(fg) + "/" + std::to_string(bg) +
                 ", the kit has '" + static_cast<char>(want.CH) + "' " +
                 std::to_string(want.FORE) + "/" + std::to_string(want.BACK) + "; ";
        }
      }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    // a wrap the kit has pending stands at column 80 on the terminal too
    if (pos.row + 1 != m.Y || pos.col + 1 != m.X) {
      out += "cursor at (" + std::to_string(pos.col + 1) + "," + std::to_string(pos.row + 1) +
             "), the kit's at (" + std::to_string(m.X) + "," + std::to_string(m.Y) + ")";
    }
    return out;
  }
};

class WireScreen : public ::testing::TestWithParam<unsigned> {};

TEST_P(WireScreen, TheTerminalShowsTheKitsScreen) {
  door_init_memory("");
  terminal t;
  std::mt19937 rng(GetParam());
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  SCLRSCR();
  const char alphabet[] = " ab";
  for (int op = 0; op < 4000; op++) {
    const SCREENMODEL& m = door_screen();
    switch (pick(0, 9)) {
      case 0:
      case 1:  // a move, often near where the cursor is
        if (pick(0, 1)) {
          SGOTO_XY(pick(1, SCREEN_COLS), pick(1, 22));
        } else {
          SGOTO_XY(std::clamp(m.X + pick(-3, 3), 1, SCREEN_COLS), std::clamp(m.Y + pick(-1, 1), 1, 22));
        }
        break;
      case 2:
      case 3:  // a colour, often one of few
        SET_COLOR(pick(0, 1) ? pick(0, 15) : 7 + 7 * pick(0, 1), pick(0, 3) ? 0 : pick(0, 7));
        break;
      case 4:
      case 5:
      case 6: {  // what the screen shows already from the cursor on
        std::string s;
        const int n = pick(1, 6);
        for (int i = 0; i < n && m.X + i <= SCREEN_COLS; i++) s += static_cast<char>(m.CELLS[m.Y - 1][m.X - 1 + i].CH);
        if (m.Y < 23) SWRITE(s);
        break;
      }
      case 7:
      case 8: {  // new text, at most up to the start of the next row
        std::string s;
        const int n = pick(1, 5);
        for (int i = 0; i < n; i++) s += alphabet[pick(0, 2)];
        if (m.Y < 23) SWRITE(s);
        break;
      }
      case 9:
        door_flush();
        t.feed(door_memory().CAPTURE);
        door_memory().CAPTURE.clear();
        ASSERT_EQ(t.differences(), "") << "after operation " << op;
        break;
    }
  }
  door_flush();
  t.feed(door_memory().CAPTURE);
  EXPECT_EQ(t.differences(), "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, WireScreen, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
